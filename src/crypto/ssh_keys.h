#pragma once

// OpenSSH keys as age uses them: public-key lines (as authorized_keys and a forge's .keys page
// hold them) and private-key files (unencrypted, or under a passphrase by bcrypt-pbkdf and
// AES-256-CTR), of the kinds ssh-ed25519 and ssh-rsa.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "buffers/secure_buffer.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace qv::ssh {

enum class Type { Ed25519, Rsa };

struct PublicKey {
    Type type = Type::Ed25519;
    std::vector<uint8_t> wire; // the key's SSH encoding, as its line holds it in base64
    uint8_t ed25519[32] = {};
    std::vector<uint8_t> n, e; // an RSA key's modulus and exponent, big-endian
    size_t Bits() const;       // an RSA key's size
};

// "ssh-ed25519 AAAA... comment" or "ssh-rsa AAAA... comment", options before it allowed as an
// authorized_keys line has them. False, with why, at anything else.
bool ParsePublicLine(std::string_view line, PublicKey& key, std::string* why = nullptr);

struct PrivateKey {
    PublicKey pub;
    SecureBuffer seed;       // an Ed25519 key's 32-byte seed
    EVP_PKEY* rsa = nullptr; // an RSA key, owned
    PrivateKey() = default;
    PrivateKey(PrivateKey&& o) noexcept;
    PrivateKey& operator=(PrivateKey&&) = delete;
    ~PrivateKey();
};

enum class Status { Ok, NotOpenSsh, NeedsPassphrase, WrongPassphrase, Unsupported, Damaged };

// Whether text is an OpenSSH private-key file ("-----BEGIN OPENSSH PRIVATE KEY-----").
bool IsPrivateKeyFile(std::string_view text);
// Whether such a file is protected by a passphrase.
bool IsEncrypted(std::string_view text);
// Its first key. passphrase is used only when the file is protected.
Status ParsePrivateKey(std::string_view text, std::string_view passphrase, PrivateKey& key);
const char* Describe(Status status);

// EVP_PKEY of an RSA public key.
EVP_PKEY* RsaPublic(const PublicKey& key);

} // namespace qv::ssh
