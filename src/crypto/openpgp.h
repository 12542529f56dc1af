#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "buffers/big_buffer.h"
#include "buffers/safe_file.h"

// OpenPGP files (gpg -c, gpg -e, the pass store), through GPGME and the user's own GnuPG: their
// keyring, their agent and their pinentry for a protected secret key. No OpenPGP of our own:
// gpg reads and writes every packet. Plaintext passes between gpg and us through pipes, into
// and out of memory of ours; never through a file.
namespace qv::openpgp {

enum class Status {
    Ok,
    NotOpenPgp,      // no encrypted OpenPGP message at all
    Damaged,         // gpg found the message broken, altered or unsupported
    WrongPassphrase, // a passphrase was given and does not open it
    NoSecretKey,     // no secret key of the keyring opens it, and no passphrase does
    Canceled,        // the user cancelled a prompt (ours or the agent's pinentry)
    NoEngine,        // GnuPG is not installed, or too old
    KeyUnusable,     // a recipient key is missing, expired, revoked or not trusted: nothing written
    NoMemory,
    WriteFailed,
    ReadFailed, // the text's source failed
    Failed,     // anything else gpg reported; the detail says what
};

// What a file is encrypted for, as Save encrypts it again.
struct SealedFor {
    bool armored = false;            // ASCII armor, not binary packets
    bool passphrase = false;         // a passphrase opens it
    std::vector<std::string> keyIds; // the public keys it is for: long key ids, 16 hex digits
    bool hidden = false;             // the keys' ids are thrown (gpg --throw-keyids, -R)
    std::string trailer;             // what followed an armored message, written back after it
    bool Empty() const { return !passphrase && keyIds.empty() && !hidden; }
};

// A signed file's signature, as opening found it.
struct Signature {
    enum Kind { None, Good, Bad, UnknownKey, Unchecked } kind = None;
    std::string signer;     // "Name <e-mail>", or the fingerprint where the key is not known
    bool certified = false; // the signer's key is valid in the keyring's trust model
    bool keyExpired = false, keyRevoked = false;
    // The status bar's words for it; empty for an unsigned file.
    std::string Describe() const;
};

// Whether the bytes are to be read as an encrypted OpenPGP message: binary packets that begin,
// after any marker packets, with a key's or a passphrase's session-key packet of a version gpg
// writes, bare or in armor (after white space). gpg then decides whether the rest is whole: one
// it refuses is damaged, never a text. A signed message that is not encrypted is
// not one. The bytes may be only the file's beginning.
bool LooksLikeOpenPgp(const uint8_t* bytes, size_t size);

// Asks for the passphrase of a file encrypted to one; false when the user cancels.
using AskPassphrase = std::function<bool(std::string& passphrase)>;

// Decrypts a whole file into text (grown as needed, out of core files, wiped when replaced), only
// where gpg -d would succeed: the integrity check, the compression and the literal data each
// read whole, else Damaged and no text. A BAD signature still opens (signature says so).
// A passphrase is asked through ask (GPGME's loopback: our prompt, never gpg's); a public-key
// file is opened by the user's agent, which asks through the user's pinentry for a protected
// key. sealed gets what the file is encrypted for (every key and a passphrase beside them, where
// only a key was used to open it), signature its signature. passphrase, when given, gets the
// passphrase that opened it: empty where a key did. detail: gpg's words for a failure.
Status Open(const uint8_t* file, size_t size, const AskPassphrase& ask, ByteBlock& text, size_t& textSize,
            SealedFor& sealed, Signature& signature, std::string* passphrase = nullptr,
            std::string* detail = nullptr);

// What a file is encrypted for, without opening it: the key ids it names, whether some are
// hidden, and whether a passphrase opens it.
Status Describe(const uint8_t* file, size_t size, SealedFor& sealed, std::string* detail = nullptr);

// Encrypts what text gives for to (its keys, and passphrase when to.passphrase; armored when
// to.armored, followed by to.trailer; the keys' ids thrown when to.hidden) into sink. Every key is checked
// first: one that is missing, expired, revoked, disabled, unable to encrypt or not valid in the keyring stops
// it before the first byte, with detail naming it.
Status Seal(ByteSource& text, const SealedFor& to, std::string_view passphrase, ByteSink& sink,
            std::string* detail = nullptr);

// The key a recipient names as gpg -r takes it (a fingerprint, a key id, an e-mail address or
// part of a user id): the fingerprint of the first key of the keyring that matches and can be
// encrypted to. KeyUnusable, with detail saying so, when none does.
Status FindRecipient(const std::string& pattern, std::string& fingerprint, std::string* detail = nullptr);
// The primary user id of the key with this id or fingerprint; empty when it is not in the keyring.
std::string UserIdOf(const std::string& keyId);

// The keyring's public keys that can be encrypted to, for choosing recipients.
struct PublicKey {
    std::string fingerprint;
    std::string keyId;  // the long key id
    std::string userId; // the primary user id, "Name <e-mail>"
    std::vector<std::string> otherUserIds;
    bool certified = false; // valid in the keyring's trust model: gpg encrypts to it without asking
};
Status ListPublicKeys(std::vector<PublicKey>& keys, std::string* detail = nullptr);

} // namespace qv::openpgp
