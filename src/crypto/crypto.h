#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>
#include <openssl/md5.h>

namespace qv {

// The two key-mixing strings: 25 ASCII letters and digits each.
struct KeyMix {
    std::string_view prefix;
    std::string_view suffix;
};

// The pair this build was configured with.
const KeyMix& BuildKeyMix();

constexpr int kCipherEncrypt = 0;
constexpr int kCipherDecrypt = 1;
constexpr size_t kKeyBufferSize = 4096;

// Blowfish in 64-bit cipher feedback under the key and IV derived from the key material.
// Consecutive calls continue one stream, as one call over the joined buffers would.
class CfbCipher {
public:
    CfbCipher() = default;
    ~CfbCipher(); // wipes the key schedule and the feedback register
    CfbCipher(const CfbCipher&) = delete;
    CfbCipher& operator=(const CfbCipher&) = delete;

    // Builds the key buffer from the key material and derives key and IV from it. False when the
    // key file cannot be opened or holds fewer than 4096 bytes, or a digest fails.
    bool Derive(std::string_view passphrase, const std::string& keyFile, const KeyMix& mix = BuildKeyMix());

    void Encrypt(const uint8_t* in, uint8_t* out, size_t length);
    // Long runs are shared between two threads: a block's plaintext needs only the ciphertext
    // block before it.
    void Decrypt(const uint8_t* in, uint8_t* out, size_t length);
    // Decrypt, and feed the plaintext in order into md5 while the second thread still works.
    void DecryptAndDigest(const uint8_t* in, uint8_t* out, size_t length, MD5state_st* md5);

private:
    bool DecryptInTwoThreads(BF_LONG reg[2], const uint8_t* in, uint8_t* out, size_t blocks, MD5state_st* md5);

    BF_KEY schedule_{};
    uint8_t iv_[8]{};
    int num_ = 0;
};

// Encrypts (direction 0) or decrypts (direction 1) length bytes from in to out under the key
// material. False on a key file that cannot be read or is shorter than 4096 bytes, a failed
// digest, or any other direction (after the key derivation has run).
bool CipherBuffer(std::string_view passphrase, const std::string& keyFile, int direction, const uint8_t* in,
                  uint8_t* out, size_t length, const KeyMix& mix = BuildKeyMix());

// True when the file can be opened for reading and is larger than 4096 bytes.
bool IsUsableKeyFile(const std::string& path);

} // namespace qv
