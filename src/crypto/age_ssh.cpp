// The age format's SSH recipients: ssh-ed25519 (X25519 on the Ed25519 key's Montgomery form,
// tweaked by the key itself) and ssh-rsa (RSA-OAEP with SHA-256), each stanza tagged with the
// first four bytes of the key's SHA-256.
#include <cstring>
#include <vector>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include "crypto/age.h"
#include "crypto/age_internal.h"
#include "crypto/random.h"
#include "crypto/ssh_keys.h"

namespace qv::age {

using namespace internal;

namespace {

// Both labels are used without a terminating NUL, one as HKDF info and the other as the OAEP
// label. They are part of the format: change a byte and existing stanzas of that type no longer
// open.
constexpr std::string_view kEd25519Label = "age-encryption.org/v1/ssh-ed25519";
constexpr std::string_view kRsaLabel = "age-encryption.org/v1/ssh-rsa";

// Four digest bytes become six unpadded base64 characters. So short a tag only narrows down which
// identities to try; two different keys can share one.
std::string Tag(const ssh::PublicKey& key) {
    uint8_t h[32];
    SHA256(key.wire.data(), key.wire.size(), h);
    return B64Encode(h, 4, false);
}

// The Ed25519 public key's Montgomery u-coordinate: (1 + y) / (1 - y) mod 2^255 - 19.
bool MontgomeryOf(const uint8_t ed[32], uint8_t out[32]) {
    // SSH keys hold y little-endian while BN_bin2bn reads big-endian, hence the reversal, which
    // also brings the sign bit to the top of be[0].
    uint8_t be[32];
    for (int i = 0; i < 32; ++i)
        be[i] = ed[31 - i];
    be[0] &= 0x7f; // the sign of x
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM *p = BN_new(), *y = BN_bin2bn(be, 32, nullptr), *num = BN_new(), *den = BN_new(), *u = BN_new();
    // The chain stops at the first failure. A y of p or more is refused as non-canonical, and y =
    // 1 is refused because its denominator is zero and has no inverse. The Ed25519 base point, y =
    // 4/5, gives (9/5) / (1/5) = 9, the base coordinate of X25519.
    bool ok = ctx && p && y && num && den && u && BN_set_bit(p, 255) && BN_sub_word(p, 19) &&
              BN_cmp(y, p) < 0 && BN_copy(num, y) && BN_add_word(num, 1) && BN_one(den) &&
              BN_mod_sub(den, den, y, p, ctx) && !BN_is_zero(den) && BN_mod_inverse(den, den, p, ctx) &&
              BN_mod_mul(u, num, den, p, ctx) && BN_bn2lebinpad(u, out, 32) == 32;
    BN_free(p);
    BN_free(y);
    BN_free(num);
    BN_free(den);
    BN_free(u);
    BN_CTX_free(ctx);
    return ok;
}

// The tweak that binds the shared secret to the SSH key: HKDF-SHA-256 of no secret, salted by
// the key. By HMAC, since libcrypto's HKDF takes no empty secret.
bool Tweak(const ssh::PublicKey& key, uint8_t out[32]) {
    uint8_t prk[32], info[kEd25519Label.size() + 1];
    unsigned len = 32;
    static const uint8_t kNone = 0;
    std::memcpy(info, kEd25519Label.data(), kEd25519Label.size());
    // HKDF's expand step ends the info with a block counter. One HMAC block already fills the 32
    // bytes wanted, so the counter is only ever 1.
    info[kEd25519Label.size()] = 1;
    const bool ok =
        HMAC(EVP_sha256(), key.wire.data(), static_cast<int>(key.wire.size()), &kNone, 0, prk, &len) &&
        HMAC(EVP_sha256(), prk, 32, info, sizeof info, out, &len);
    OPENSSL_cleanse(prk, sizeof prk);
    return ok;
}

// The caller frees the returned context; on failure it is freed here and null comes back. Both the
// OAEP and MGF1 digests are set explicitly because libcrypto would otherwise default to SHA-1.
EVP_PKEY_CTX* OaepContext(EVP_PKEY* key, bool encrypt) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    bool ok = ctx && (encrypt ? EVP_PKEY_encrypt_init(ctx) : EVP_PKEY_decrypt_init(ctx)) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
              EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256()) == 1 &&
              EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) == 1;
    if (ok) { // the context owns the label once it takes it
        // set0 takes over a heap block and later frees it, so the static label has to be copied
        // first. The copy is freed here only if the context did not take it.
        auto* label = static_cast<unsigned char*>(OPENSSL_memdup(kRsaLabel.data(), kRsaLabel.size()));
        ok = label && EVP_PKEY_CTX_set0_rsa_oaep_label(ctx, label, static_cast<int>(kRsaLabel.size())) == 1;
        if (!ok)
            OPENSSL_free(label);
    }
    if (!ok) {
        EVP_PKEY_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

} // namespace

namespace internal {

// Writes stanza only on success. Any key type other than Rsa takes the Ed25519 path.
Status SshStanza(const ssh::PublicKey& key, const uint8_t* fileKey, Aead& aead, std::string& stanza) {
    if (key.type == ssh::Type::Rsa) {
        EVP_PKEY* pub = ssh::RsaPublic(key);
        EVP_PKEY_CTX* ctx = pub ? OaepContext(pub, true) : nullptr;
        size_t len = 0;
        std::vector<uint8_t> body;
        // With a null output the call only reports the largest possible size; the second call
        // encrypts and sets the length really used.
        bool ok = ctx && EVP_PKEY_encrypt(ctx, nullptr, &len, fileKey, kFileKey) == 1;
        if (ok) {
            body.resize(len);
            ok = EVP_PKEY_encrypt(ctx, body.data(), &len, fileKey, kFileKey) == 1;
            body.resize(len);
        }
        EVP_PKEY_CTX_free(ctx);
        EVP_PKEY_free(pub);
        if (!ok)
            return Status::NoMatch;
        stanza = "-> ssh-rsa " + Tag(key) + "\n" + BodyLines(body.data(), body.size());
        return Status::Ok;
    }
    Key32 ephemeral, shared, tweak, tweaked, wrap;
    uint8_t theirs[32], share[32], salt[64], body[32];
    if (!DrawRandom(ephemeral.b, 32))
        return Status::NoRandom;
    // The sender computes X25519(ephemeral, theirs) and then multiplies by the tweak. UnwrapSsh
    // reaches the same point from the private scalar and the share, so both sides must apply the
    // tweak last, to the shared secret.
    if (!MontgomeryOf(key.ed25519, theirs) || !PublicKeyOfX25519(ephemeral.b, share) ||
        !X25519Shared(ephemeral.b, theirs, shared.b) || !Tweak(key, tweak.b) ||
        !X25519Shared(tweak.b, shared.b, tweaked.b))
        return Status::NoMatch; // no usable public key
    // The salt is the ephemeral share followed by the recipient's Montgomery key; UnwrapSsh must
    // build it in the same order to get the same wrap key.
    std::memcpy(salt, share, 32);
    std::memcpy(salt + 32, theirs, 32);
    // A fixed nonce suffices because each wrap key comes from a fresh ephemeral key and seals a
    // single file key.
    if (!Hkdf(tweaked.b, 32, salt, 64, kEd25519Label, wrap.b) ||
        !aead.Seal(wrap.b, kZeroNonce, fileKey, kFileKey, body))
        return Status::NoMemory;
    stanza = "-> ssh-ed25519 " + Tag(key) + " " + B64Encode(share, 32, false) + "\n" +
             B64Encode(body, 32, false) + "\n";
    return Status::Ok;
}

// Expects st.args to hold at least the type name, and treats every name but ssh-ed25519 as RSA. A
// malformed stanza is Damaged even when there are no identities to try.
Status UnwrapSsh(const Stanza& st, const Keys& keys, Aead& aead, uint8_t fileKey[kFileKey]) {
    const bool ed = st.args[0] == "ssh-ed25519";
    std::vector<uint8_t> tag, share;
    if (st.args.size() != (ed ? 3u : 2u) || !B64Decode(st.args[1], tag) || tag.size() != 4 ||
        (ed && (!B64Decode(st.args[2], share) || share.size() != 32 || st.body.size() != 32)))
        return Status::Damaged;
    if (!keys.sshIdentities)
        return Status::NoMatch;
    for (const ssh::PrivateKey& id : *keys.sshIdentities) {
        if ((id.pub.type == ssh::Type::Ed25519) != ed || Tag(id.pub) != st.args[1])
            continue;
        if (!ed) {
            EVP_PKEY_CTX* ctx = id.rsa ? OaepContext(id.rsa, false) : nullptr;
            // The extra byte keeps the buffer non-empty for an empty body, since a null output
            // pointer would turn the decryption into a size query.
            std::vector<uint8_t> out(st.body.size() + 1);
            size_t len = out.size();
            const bool ok =
                ctx && EVP_PKEY_decrypt(ctx, out.data(), &len, st.body.data(), st.body.size()) == 1;
            EVP_PKEY_CTX_free(ctx);
            const bool fits = ok && len == kFileKey;
            if (fits)
                std::memcpy(fileKey, out.data(), kFileKey);
            OPENSSL_cleanse(out.data(), out.size());
            if (!fits)
                return Status::Damaged; // its own tag, but not its key
            return Status::Ok;
        }
        Key32 secret, shared, tweak, tweaked, wrap;
        uint8_t digest[64], mine[32], salt[64];
        // An Ed25519 private scalar is the first half of the seed's SHA-512. The same scalar
        // serves for X25519, so mine equals the u-coordinate the sender derived from the public
        // key.
        SHA512(id.seed.data(), 32, digest);
        std::memcpy(secret.b, digest, 32);
        OPENSSL_cleanse(digest, sizeof digest);
        if (!PublicKeyOfX25519(secret.b, mine) || !X25519Shared(secret.b, share.data(), shared.b) ||
            !Tweak(id.pub, tweak.b) || !X25519Shared(tweak.b, shared.b, tweaked.b))
            return Status::Damaged;
        std::memcpy(salt, share.data(), 32);
        std::memcpy(salt + 32, mine, 32);
        if (!Hkdf(tweaked.b, 32, salt, 64, kEd25519Label, wrap.b))
            return Status::NoMemory;
        // A failed unseal moves on to the next identity, as tags may collide; if none opens the
        // stanza, the result is NoMatch.
        if (aead.Unseal(wrap.b, kZeroNonce, st.body.data(), st.body.size(), fileKey))
            return Status::Ok;
    }
    return Status::NoMatch;
}

} // namespace internal

} // namespace qv::age
