#pragma once

// What the parts of the age format share: the text encodings, the keys, the header and the
// payload stream. Not for other callers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "crypto/age.h"

namespace qv::age::internal {

inline constexpr std::string_view kVersionLine = "age-encryption.org/v1\n";
inline constexpr std::string_view kArmorBegin = "-----BEGIN AGE ENCRYPTED FILE-----";
inline constexpr std::string_view kArmorEnd = "-----END AGE ENCRYPTED FILE-----";
inline constexpr size_t kChunk = 64 * 1024;
inline constexpr size_t kTag = 16;
inline constexpr size_t kFileKey = 16;
inline constexpr uint8_t kZeroNonce[12] = {};

// The format's base64 is unpadded and must be canonical; the armor's (pad) is padded.
std::string B64Encode(const uint8_t* p, size_t n, bool pad);
bool B64Decode(std::string_view s, std::vector<uint8_t>& out);
// A stanza's body as its lines: 64 columns each, the last shorter (empty when the rest fill them).
inline std::string BodyLines(const uint8_t* p, size_t n) {
    const std::string b64 = B64Encode(p, n, false);
    std::string out;
    size_t at = 0;
    for (; b64.size() - at >= 64; at += 64)
        out += b64.substr(at, 64) + "\n";
    return out + b64.substr(at) + "\n";
}
// Bech32 (BIP173) without its length limit. Decoding gives the human-readable part in lower
// case, or checks it against hrp (compared without case). Keys pass through: nothing is left.
std::string Bech32Encode(std::string_view hrp, const uint8_t* data, size_t n, bool upper);
bool Bech32Decode(std::string_view s, std::string* hrp, std::vector<uint8_t>& data);
bool Bech32Decode(std::string_view s, std::string_view hrp, std::vector<uint8_t>& data);
// A binary file in the armor the editor and the tool write.
std::string Armor(const uint8_t* binary, size_t size);

bool Hkdf(const uint8_t* ikm, size_t ikmLen, const uint8_t* salt, size_t saltLen, std::string_view info,
          uint8_t out[32]);
bool X25519(const uint8_t secret[32], const uint8_t peer[32], uint8_t out[32]);
bool PublicKeyOfX25519(const uint8_t secret[32], uint8_t out[32]);
// X25519 refusing the all-zero result of a low-order point, as the format says every recipient
// type must.
bool X25519Shared(const uint8_t scalar[32], const uint8_t point[32], uint8_t out[32]);
bool ScryptKey(std::string_view passphrase, const uint8_t salt[16], int workFactor, uint8_t out[32]);
// Whether the machine has the memory scrypt needs at this work factor free.
bool ScryptMemoryAvailable(int workFactor);
// The nonce of payload chunk counter, the last one marked.
void ChunkNonce(uint64_t counter, bool last, uint8_t nonce[12]);
// The file key from the stanzas that keys can open: Ok, NoMatch, Damaged or TooCostly.
Status UnwrapFileKey(const Header& header, const Keys& keys, uint8_t fileKey[kFileKey]);

// ChaCha20-Poly1305 with key and a 12-byte nonce, no associated data. Seal writes n + 16
// bytes; Unseal takes n bytes with the tag at their end. The cipher is looked up once: for
// each 64 KiB chunk, looking it up again costs more than a tenth of the chunk's work.
struct Aead {
    Aead() : ctx(EVP_CIPHER_CTX_new()), cipher(EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr)) {}
    ~Aead() {
        EVP_CIPHER_CTX_free(ctx);
        EVP_CIPHER_free(cipher);
    }
    Aead(const Aead&) = delete;
    Aead& operator=(const Aead&) = delete;

    bool Seal(const uint8_t key[32], const uint8_t nonce[12], const uint8_t* in, size_t n, uint8_t* out) {
        int len = 0;
        return Init(key, nonce, 1) &&
               (n == 0 || EVP_EncryptUpdate(ctx, out, &len, in, static_cast<int>(n)) == 1) &&
               EVP_EncryptFinal_ex(ctx, out + n, &len) == 1 &&
               EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kTag, out + n) == 1;
    }
    bool Unseal(const uint8_t key[32], const uint8_t nonce[12], const uint8_t* in, size_t n, uint8_t* out) {
        if (n < kTag)
            return false;
        int len = 0;
        uint8_t tag[kTag];
        std::memcpy(tag, in + n - kTag, kTag);
        return Init(key, nonce, 0) &&
               (n == kTag || EVP_DecryptUpdate(ctx, out, &len, in, static_cast<int>(n - kTag)) == 1) &&
               EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, kTag, tag) == 1 &&
               EVP_DecryptFinal_ex(ctx, out + (n - kTag), &len) == 1;
    }
    bool Init(const uint8_t key[32], const uint8_t nonce[12], int encrypt) {
        if (!ctx || !cipher)
            return false;
        const bool ok =
            EVP_CipherInit_ex2(ctx, ready == encrypt ? nullptr : cipher, key, nonce, encrypt, nullptr) == 1;
        ready = ok ? encrypt : -1;
        return ok;
    }
    EVP_CIPHER_CTX* ctx;
    EVP_CIPHER* cipher;
    int ready = -1; // the direction the context is set up for
};

// A wrap key, wiped on the way out.
struct Key32 {
    uint8_t b[32] = {};
    ~Key32() { OPENSSL_cleanse(b, sizeof b); }
};

// The post-quantum hybrid recipient (age_hybrid.cpp): its public key, of the ML-KEM-768
// encapsulation key and an X25519 key, and its stanza's encapsulated key.
inline constexpr size_t kHybridPublic = 1216;
inline constexpr size_t kHybridEnc = 1120;
bool HybridRecipientOf(const uint8_t seed[32], uint8_t recipient[kHybridPublic]);
Status HybridStanza(const uint8_t recipient[kHybridPublic], const uint8_t* fileKey, Aead& aead,
                    std::string& stanza);
Status UnwrapHybrid(const Stanza& st, const Keys& keys, Aead& aead, uint8_t fileKey[kFileKey]);

// The SSH recipients (age_ssh.cpp).
Status SshStanza(const ssh::PublicKey& key, const uint8_t* fileKey, Aead& aead, std::string& stanza);
Status UnwrapSsh(const Stanza& st, const Keys& keys, Aead& aead, uint8_t fileKey[kFileKey]);

} // namespace qv::age::internal
