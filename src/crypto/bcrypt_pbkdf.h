#pragma once

// bcrypt_pbkdf, the key derivation that protects OpenSSH private keys: SHA-512 and the bcrypt
// hash (Blowfish's expensive key schedule), as OpenSSH defines it. Ours because libcrypto has no
// such function and no access to Blowfish's key schedule.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qv {

// Derives length bytes (at most 1024) into out; false for a bad argument.
bool BcryptPbkdf(std::string_view passphrase, const uint8_t* salt, size_t saltLength, unsigned rounds,
                 uint8_t* out, size_t length);

} // namespace qv
