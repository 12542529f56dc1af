// The age format's post-quantum hybrid recipient: MLKEM768-X25519 (X-Wing), the file key sealed
// under HPKE's base mode with HKDF-SHA-256 and ChaCha20-Poly1305.
#include <cstring>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "crypto/age.h"
#include "crypto/age_internal.h"
#include "crypto/mlkem768.h"
#include "crypto/random.h"

namespace qv::age {

using namespace internal;

namespace {

// Expands a 32-byte seed into a hybrid key pair, and wraps or unwraps a file key for it.
// HybridStanza encapsulates to the ML-KEM key and runs X25519 with an ephemeral key; UnwrapHybrid
// gets the same two secrets from the private side, after Expand has rebuilt the keys. From there
// both take one path: Combine joins the secrets, KeySchedule makes the AEAD key and nonce, and the
// file key is sealed or opened. A label or an order changed in these helpers makes existing
// stanzas fail their tag.
constexpr std::string_view kInfo = "age-encryption.org/mlkem768x25519";
// HPKE's suite: the KEM MLKEM768-X25519 (0x647a), HKDF-SHA256 (1), ChaCha20Poly1305 (3).
constexpr uint8_t kSuite[] = {'H', 'P', 'K', 'E', 0x64, 0x7a, 0x00, 0x01, 0x00, 0x03};
constexpr uint8_t kXWingLabel[] = {0x5c, 0x2e, 0x2f, 0x2f, 0x5e, 0x5c}; // "\.//^\"

// What a 32-byte identity expands to: the ML-KEM decapsulation key, the X25519 secret, and the
// recipient (the ML-KEM encapsulation key, then the X25519 public key). Wiped when it goes.
struct Expanded {
    SecureBuffer dk{mlkem768::kDecapsulationKeyBytes};
    Key32 x;
    uint8_t pk[kHybridPublic] = {};
};

// SHAKE256 stretches the seed to 96 bytes: the first 64 feed ML-KEM's key generation as two
// 32-byte halves, the last 32 are the X25519 secret. Nothing random enters, so the seed alone is
// enough to store. The X25519 public key lands behind the 1184-byte encapsulation key, which makes
// the 1216 bytes of a recipient.
bool Expand(const uint8_t seed[32], Expanded& e) {
    uint8_t wide[96];
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_shake256(), nullptr) == 1 &&
                    EVP_DigestUpdate(ctx, seed, 32) == 1 && EVP_DigestFinalXOF(ctx, wide, sizeof wide) == 1;
    EVP_MD_CTX_free(ctx);
    if (ok) {
        mlkem768::KeyGen(wide, wide + 32, e.pk, e.dk.data());
        std::memcpy(e.x.b, wide + 64, 32);
    }
    OPENSSL_cleanse(wide, sizeof wide);
    return ok && PublicKeyOfX25519(e.x.b, e.pk + mlkem768::kEncapsulationKeyBytes);
}

// X-Wing's combiner: SHA3-256(ss_M || ss_X || ct_X || pk_X || label).
bool Combine(const uint8_t ssM[32], const uint8_t ssX[32], const uint8_t ctX[32], const uint8_t pkX[32],
             uint8_t out[32]) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Each of the four inputs is 32 bytes, so the concatenation needs no length fields. Hashing
    // ct_X and pk_X ties the result to this one exchange, and both sides must feed the parts in
    // this order.
    const bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha3_256(), nullptr) == 1 &&
                    EVP_DigestUpdate(ctx, ssM, 32) == 1 && EVP_DigestUpdate(ctx, ssX, 32) == 1 &&
                    EVP_DigestUpdate(ctx, ctX, 32) == 1 && EVP_DigestUpdate(ctx, pkX, 32) == 1 &&
                    EVP_DigestUpdate(ctx, kXWingLabel, sizeof kXWingLabel) == 1 &&
                    EVP_DigestFinal_ex(ctx, out, nullptr) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

// HPKE's LabeledExtract and LabeledExpand (RFC 9180, 4), over HMAC-SHA-256.
bool LabeledExtract(const uint8_t* salt, size_t saltLen, std::string_view label, const uint8_t* ikm,
                    size_t ikmLen, uint8_t out[32]) {
    std::vector<uint8_t> input;
    // Reserved in full so that input never moves while it is filled, and the wipe below reaches
    // its only copy. For "info_hash" that is 7 + 10 + 9 + 33 = 59 bytes.
    input.reserve(7 + sizeof kSuite + label.size() + ikmLen);
    input.insert(input.end(), {'H', 'P', 'K', 'E', '-', 'v', '1'});
    input.insert(input.end(), kSuite, kSuite + sizeof kSuite);
    input.insert(input.end(), label.begin(), label.end());
    input.insert(input.end(), ikm, ikm + ikmLen);
    unsigned len = 32;
    static const uint8_t kNone = 0;
    // An empty salt still passes a real pointer, because OpenSSL's HMAC interface can take a null
    // key to mean that an earlier one is kept. A key of no bytes is padded with zeros, which
    // equals HKDF's default salt.
    const bool ok = HMAC(EVP_sha256(), saltLen ? salt : &kNone, static_cast<int>(saltLen), input.data(),
                         input.size(), out, &len) != nullptr;
    OPENSSL_cleanse(input.data(), input.size());
    return ok;
}

bool LabeledExpand(const uint8_t prk[32], std::string_view label, const uint8_t* info, size_t infoLen,
                   size_t length, uint8_t* out) {
    std::vector<uint8_t> input;
    // The output length leads as two big-endian bytes, the high one fixed at 0. Because it is
    // hashed too, a 12-byte output is no prefix of a 32-byte one made under the same label.
    input.insert(input.end(), {0, static_cast<uint8_t>(length), 'H', 'P', 'K', 'E', '-', 'v', '1'});
    input.insert(input.end(), kSuite, kSuite + sizeof kSuite);
    input.insert(input.end(), label.begin(), label.end());
    input.insert(input.end(), info, info + infoLen);
    input.push_back(1); // one block of HKDF-Expand: length <= 32
    uint8_t block[32];
    unsigned len = 32;
    const bool ok = HMAC(EVP_sha256(), prk, 32, input.data(), input.size(), block, &len) != nullptr;
    std::memcpy(out, block, length);
    OPENSSL_cleanse(block, sizeof block);
    return ok;
}

// HPKE's key schedule in the base mode: the AEAD key and nonce for a KEM's shared secret.
bool KeySchedule(const uint8_t shared[32], uint8_t key[32], uint8_t nonce[12]) {
    // The context is 1 mode byte, the 32-byte psk_id_hash from offset 1 and the 32-byte info_hash
    // from offset 33: 65 bytes.
    uint8_t context[65], secret[32];
    context[0] = 0; // mode_base
    // Base mode has no pre-shared key, so its id and the key itself go in as empty input. The
    // KEM's shared secret enters the "secret" step as the salt, not as the key material. The base
    // nonce serves unchanged because a single message is sealed under each key.
    const bool ok = LabeledExtract(nullptr, 0, "psk_id_hash", nullptr, 0, context + 1) &&
                    LabeledExtract(nullptr, 0, "info_hash", reinterpret_cast<const uint8_t*>(kInfo.data()),
                                   kInfo.size(), context + 33) &&
                    LabeledExtract(shared, 32, "secret", nullptr, 0, secret) &&
                    LabeledExpand(secret, "key", context, sizeof context, 32, key) &&
                    LabeledExpand(secret, "base_nonce", context, sizeof context, 12, nonce);
    OPENSSL_cleanse(secret, sizeof secret);
    return ok;
}

} // namespace

namespace internal {

// The recipient buffer is written only on success.
bool HybridRecipientOf(const uint8_t seed[32], uint8_t recipient[kHybridPublic]) {
    Expanded e;
    if (!Expand(seed, e))
        return false;
    std::memcpy(recipient, e.pk, kHybridPublic);
    return true;
}

Status HybridStanza(const uint8_t recipient[kHybridPublic], const uint8_t* fileKey, Aead& aead,
                    std::string& stanza) {
    // enc takes the 1088-byte ML-KEM ciphertext, then the 32-byte ephemeral X25519 public key that
    // ctX points to.
    uint8_t enc[kHybridEnc], body[kFileKey + kTag], nonce[12];
    Key32 m, ephemeral, ssM, ssX, shared, key;
    // Both values are drawn anew for each stanza, so its AEAD key and nonce are its own even when
    // the same recipient is sealed for again.
    if (!DrawRandom(m.b, 32) || !DrawRandom(ephemeral.b, 32))
        return Status::NoRandom;
    const uint8_t* pkX = recipient + mlkem768::kEncapsulationKeyBytes;
    uint8_t* ctX = enc + mlkem768::kCiphertextBytes;
    if (!mlkem768::Encaps(recipient, m.b, enc, ssM.b) || !PublicKeyOfX25519(ephemeral.b, ctX) ||
        !X25519(ephemeral.b, pkX, ssX.b))
        return Status::NoMatch; // no usable public key
    if (!Combine(ssM.b, ssX.b, ctX, pkX, shared.b) || !KeySchedule(shared.b, key.b, nonce) ||
        !aead.Seal(key.b, nonce, fileKey, kFileKey, body))
        return Status::NoMemory;
    // Only the body is bound to 64 columns; the encapsulation is an argument and stays on one
    // line. The 32-byte body gives 43 characters, a short line, which is how ParseHeader knows
    // that the body ends. On failure stanza is left as it was.
    stanza = "-> mlkem768x25519 " + B64Encode(enc, sizeof enc, false) + "\n" +
             B64Encode(body, sizeof body, false) + "\n";
    return Status::Ok;
}

Status UnwrapHybrid(const Stanza& st, const Keys& keys, Aead& aead, uint8_t fileKey[kFileKey]) {
    std::vector<uint8_t> enc;
    if (st.args.size() != 2 || !B64Decode(st.args[1], enc) || enc.size() != kHybridEnc ||
        st.body.size() != kFileKey + kTag)
        return Status::Damaged;
    if (!keys.identities)
        return Status::NoMatch;
    const uint8_t* ctX = enc.data() + mlkem768::kCiphertextBytes;
    for (const SecretKey& id : *keys.identities) {
        // Identities of both kinds share one list; an X25519 secret must not be expanded as a
        // hybrid seed.
        if (id.kind != SecretKey::Kind::Hybrid)
            continue;
        // The key pair is rebuilt from the seed for each identity tried, and lives for that one
        // pass of the loop.
        Expanded e;
        Key32 ssM, ssX, shared, key;
        uint8_t nonce[12];
        if (!Expand(id.data(), e))
            return Status::NoMemory;
        // ML-KEM rejects implicitly: a ciphertext made for another key yields a pseudorandom
        // secret and no error. A wrong identity therefore shows only when Unseal fails below.
        mlkem768::Decaps(e.dk.data(), enc.data(), ssM.b);
        // A low-order share gives the all-zero secret, which the format forbids.
        if (!X25519Shared(e.x.b, ctX, ssX.b))
            return Status::Damaged;
        // The public key hashed here is the one derived from the seed. It equals the key the
        // sealer used only if the stanza was made for this identity.
        if (!Combine(ssM.b, ssX.b, ctX, e.pk + mlkem768::kEncapsulationKeyBytes, shared.b) ||
            !KeySchedule(shared.b, key.b, nonce))
            return Status::NoMemory;
        // A failed tag moves on to the next identity, so fileKey holds the key only after Ok.
        if (aead.Unseal(key.b, nonce, st.body.data(), st.body.size(), fileKey))
            return Status::Ok;
    }
    return Status::NoMatch;
}

} // namespace internal

} // namespace qv::age
