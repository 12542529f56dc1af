#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The framing of an OpenPGP message, read only as far as the session-key packets that open it:
// what a file is encrypted for. Nothing here decrypts; gpg reads every packet that matters.
namespace qv::openpgp::packets {

// The session-key packets at the start of a message (RFC 4880 5.1, 5.3; marker packets skipped).
struct SessionKeys {
    bool valid = false;              // the bytes begin with at least one well-formed such packet
    size_t passphrases = 0;          // symmetric-key packets: a passphrase opens the message
    std::vector<std::string> keyIds; // public-key packets' long key ids, 16 hex digits
    size_t hidden = 0;               // public-key packets whose key id is thrown (all zero)
};

// Binary packets; the bytes may be only the message's beginning.
SessionKeys ReadSessionKeys(const uint8_t* bytes, size_t size);

// The binary packets of an armored message's first lines (enough for its session-key packets);
// empty when the bytes do not begin, after white space, with "-----BEGIN PGP MESSAGE-----".
std::vector<uint8_t> Dearmor(const uint8_t* bytes, size_t size, size_t most);

// What follows an armored message's last line, from the line after it; empty when that is only
// white space or the message has no last line.
std::string AfterArmor(const uint8_t* bytes, size_t size);

} // namespace qv::openpgp::packets
