#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "buffers/safe_file.h"
#include "buffers/secure_buffer.h"
#include "crypto/ssh_keys.h"

// The age file format, version 1 (age-encryption.org/v1): a text header whose recipient
// stanzas each wrap the file key, authenticated by an HMAC, then the text in 64 KiB
// ChaCha20-Poly1305 chunks. Recipients: a passphrase (scrypt) or X25519 public keys. Built on
// OpenSSL's libcrypto alone.
namespace qv::age {

enum class Status {
    Ok,
    NotAge,          // no age file at all
    NoMatch,         // well formed, but no stanza opens with what was given
    Damaged,         // a header, MAC, armor or payload that breaks the format's rules
    TooCostly,       // an scrypt work factor above what we accept
    WorkNeedsMemory, // an scrypt work factor whose memory the machine does not have free
    Canceled,        // the user stopped the passphrase's work
    NoRandom,        // the random generator failed: nothing was sealed
    NoMemory,
    WriteFailed,
    ReadFailed, // the text's source failed
    Mixed,      // post-quantum recipients beside classic ones: refused, as age refuses them
};

using PublicKey = std::array<uint8_t, 32>;

// A secret key of 32 bytes, in memory that stays out of core files: an X25519 key, or the seed
// of a post-quantum hybrid (ML-KEM-768 with X25519) key.
class SecretKey {
public:
    enum class Kind { X25519, Hybrid };
    SecretKey() : key_(32) {}
    explicit SecretKey(Kind k) : kind(k), key_(32) {}
    uint8_t* data() { return key_.data(); }
    const uint8_t* data() const { return key_.data(); }
    Kind kind = Kind::X25519;

private:
    SecureBuffer key_;
};

// A post-quantum hybrid recipient: "age1pq1..." of its 1216 bytes.
using HybridKey = std::vector<uint8_t>;

// "age1..." to its key; false when it is no such recipient.
bool ParseRecipient(std::string_view text, PublicKey& key);
std::string EncodeRecipient(const PublicKey& key);
bool ParseHybridRecipient(std::string_view text, HybridKey& key);
std::string EncodeHybridRecipient(const HybridKey& key);
// The lines of a recipients file (or of a dialog's box): one public key each, blank lines and
// "#" comments left out, spaces around a key allowed. False, with the line number, at anything
// else.
bool ParseRecipients(std::string_view text, std::vector<PublicKey>& keys, size_t* badLine = nullptr);
struct Recipients;
// The same into what a file is sealed for: X25519 and post-quantum hybrid keys, and SSH public
// keys (ssh-ed25519, ssh-rsa of 2048 bits or more) as authorized_keys lines hold them.
bool ParseRecipients(std::string_view text, Recipients& to, size_t* badLine = nullptr);
// What is wrong with a list of recipients as a dialog's box holds it, in a sentence, or empty
// when to then holds them all: a line that is no key, none at all, or post-quantum keys beside
// classic ones.
std::string RecipientsProblem(std::string_view text, Recipients& to);
// One such line; false, with why, when it is none.
bool ParseRecipientInto(std::string_view line, Recipients& to, std::string* why = nullptr);
// The lines of an identity file: "AGE-SECRET-KEY-1..." and "AGE-SECRET-KEY-PQ-1..." keys, "#"
// comments and blank lines. Identities of kinds this program does not use (a plugin's) are
// skipped, their line numbers put in otherKinds. False, with the line number, at anything else.
bool ParseIdentities(std::string_view text, std::vector<SecretKey>& keys, size_t* badLine = nullptr,
                     std::vector<size_t>* otherKinds = nullptr);
std::string EncodeIdentity(const SecretKey& key);
// A new key pair, for tests and key files; false when the random generator fails.
[[nodiscard]] bool GenerateIdentity(SecretKey& secret, PublicKey& recipient);
[[nodiscard]] bool GenerateHybridIdentity(SecretKey& secret, HybridKey& recipient);
bool PublicOf(const SecretKey& secret, PublicKey& recipient); // an X25519 key's
bool PublicOf(const SecretKey& secret, HybridKey& recipient); // a hybrid key's
// The recipient line of an identity, of either kind.
std::string RecipientOf(const SecretKey& secret);

// What a file is sealed for.
struct Recipients {
    bool usePassphrase = false;
    std::string passphrase; // UTF-8, as typed
    int workFactor = 18;    // log2 of scrypt's N
    std::vector<PublicKey> keys;
    std::vector<HybridKey> hybridKeys; // never beside other keys or a passphrase
    std::vector<ssh::PublicKey> sshKeys;
    bool armor = false;
    bool NoKeys() const { return keys.empty() && hybridKeys.empty() && sshKeys.empty(); }
    // Post-quantum keys beside anything a quantum computer could open: refused.
    bool Mixed() const { return !hybridKeys.empty() && (usePassphrase || !keys.empty() || !sshKeys.empty()); }
};

// One stanza as read: its arguments and its body.
struct Stanza {
    std::vector<std::string> args;
    std::vector<uint8_t> body;
};

struct Header {
    std::vector<Stanza> stanzas;
    size_t length = 0; // bytes up to and including the MAC line
};

// Whether the bytes begin like an age file, binary or armored.
bool LooksLikeAge(const uint8_t* bytes, size_t size);
// Whether the bytes are armored: the whole file is then decoded first.
bool IsArmored(const uint8_t* bytes, size_t size);
// The binary file inside an armored one; Damaged when the armor breaks its rules.
Status Dearmor(const uint8_t* bytes, size_t size, std::vector<uint8_t>& binary);
// The header of a binary file, parsed by its strict rules; the MAC is not checked here.
Status ParseHeader(const uint8_t* bytes, size_t size, Header& header);
// The header of a whole file, binary or armored: an armored one is decoded into binary first,
// and bytes and size then name that binary file.
Status ReadHeader(const uint8_t*& bytes, size_t& size, std::vector<uint8_t>& binary, Header& header);

// What opening may use: a passphrase for an scrypt stanza, identities for X25519 and hybrid
// ones, SSH private keys for ssh-ed25519 and ssh-rsa ones.
// derive, when given, runs the passphrase's scrypt work in its stead (behind a busy window that
// can stop it): false means stopped.
struct Keys {
    using Derive = std::function<bool(std::string_view passphrase, const uint8_t salt[16], int workFactor,
                                      uint8_t out[32])>;
    bool hasPassphrase = false;
    std::string_view passphrase;
    const std::vector<SecretKey>* identities = nullptr;
    const std::vector<ssh::PrivateKey>* sshIdentities = nullptr;
    Derive derive;
};

// The scrypt stanza's wrap key for a passphrase: the work Keys::derive may run elsewhere.
bool ScryptWrapKey(std::string_view passphrase, const uint8_t salt[16], int workFactor, uint8_t out[32]);

// What sealing a file again for the same recipients needs: its header as it stands (every
// stanza and the MAC line, in the binary form) and the file key the stanzas wrap, which stays
// out of core files. A text sealed again under them opens for everyone the file was sealed for.
struct SealedFor {
    std::vector<uint8_t> header;
    SecureBuffer fileKey;
    bool Empty() const { return header.empty(); }
};

// Opens a whole file (binary or armored) into text, which gets all of it or, on any failure,
// nothing: a payload that fails anywhere releases no text.
Status Open(const uint8_t* file, size_t size, const Keys& keys, SecureBuffer& text, size_t& textSize);
// The same where the file lies: its first textSize bytes become the text, and the rest is
// wiped. The text is then held once, in the memory the file was read into. On failure all of
// it is wiped.
// kept, when given, gets what sealing the file again needs.
Status OpenInPlace(uint8_t* file, size_t size, const Keys& keys, size_t& textSize, SealedFor* kept = nullptr);
// Opens a whole file into sink a slice at a time, so that its text is never held whole. With
// checkFirst every chunk's tag is checked before the first byte goes out, and a damaged file
// gives the sink nothing (a file changed meanwhile stops where it changed). Without it, text
// goes out as it is opened: for a sink that is thrown away on failure, such as a file linked
// only once complete.
Status Open(const uint8_t* file, size_t size, const Keys& keys, ByteSink& sink, bool checkFirst);

// Where sealing reads its text from (see ByteSource).
using Source = ByteSource;

// Seals text for the recipients, with a fresh file key and nonce, into sink. The text is read
// in slices, each sealed on both cores: it is never gathered whole (a text already in memory is
// sealed where it lies). made, when given, gets the header and file key, for sealing again.
Status Seal(Source& text, const Recipients& to, ByteSink& sink, SealedFor* made = nullptr);
// Seals text again under a file's header and file key, with a fresh payload nonce (and so a
// fresh payload key): every recipient and passphrase of the file opens the result.
Status SealAgain(Source& text, const SealedFor& sealed, ByteSink& sink);
Status Seal(const uint8_t* text, size_t size, const Recipients& to, ByteSink& sink);

// Words for a status, for messages.
const char* Describe(Status status);

} // namespace qv::age
