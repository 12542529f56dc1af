#include "crypto/ssh_keys.h"

#include <algorithm>
#include <cstring>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include "crypto/base64_value.h"
#include "crypto/bcrypt_pbkdf.h"

namespace qv::ssh {

namespace {

constexpr std::string_view kBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view kEnd = "-----END OPENSSH PRIVATE KEY-----";
constexpr std::string_view kMagic{"openssh-key-v1\0", 15};

// Standard base64 with padding; whitespace between characters allowed. False at anything else.
bool Base64(std::string_view s, std::vector<uint8_t>& out) {
    out.clear();
    uint32_t acc = 0;
    int bits = 0, pad = 0;
    for (char c : s) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        if (c == '=') {
            ++pad;
            continue;
        }
        const int v = Base64Value(c);
        if (v < 0 || pad)
            return false;
        acc = acc << 6 | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(acc >> bits));
        }
    }
    return pad <= 2;
}

// SSH's wire encoding, read with bounds.
struct Reader {
    const uint8_t* p;
    size_t n;
    bool ok = true;
    uint32_t U32() {
        if (n < 4) {
            ok = false;
            return 0;
        }
        const uint32_t v = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
        p += 4, n -= 4;
        return v;
    }
    std::string_view String() {
        const uint32_t len = U32();
        if (!ok || len > n) {
            ok = false;
            return {};
        }
        std::string_view s(reinterpret_cast<const char*>(p), len);
        p += len, n -= len;
        return s;
    }
    // An mpint as an unsigned big-endian number, its sign byte dropped.
    std::vector<uint8_t> Mpint() {
        std::string_view s = String();
        while (!s.empty() && s[0] == 0)
            s.remove_prefix(1);
        return {s.begin(), s.end()};
    }
};

bool ParseBlob(const uint8_t* blob, size_t size, PublicKey& key) {
    Reader r{blob, size};
    const std::string_view type = r.String();
    if (type == "ssh-ed25519") {
        const std::string_view pk = r.String();
        if (!r.ok || r.n != 0 || pk.size() != 32)
            return false;
        key.type = Type::Ed25519;
        std::memcpy(key.ed25519, pk.data(), 32);
    } else if (type == "ssh-rsa") {
        key.e = r.Mpint();
        key.n = r.Mpint();
        if (!r.ok || r.n != 0 || key.e.empty() || key.n.empty())
            return false;
        key.type = Type::Rsa;
    } else {
        return false;
    }
    key.wire.assign(blob, blob + size);
    return true;
}

EVP_PKEY* RsaFrom(const std::vector<std::vector<uint8_t>>& parts, bool secret) {
    // parts: n, e, then d, p, q, iqmp for a secret key.
    BN_CTX* ctx = BN_CTX_new();
    std::vector<BIGNUM*> bn;
    for (const auto& p : parts)
        bn.push_back(BN_bin2bn(p.data(), static_cast<int>(p.size()), nullptr));
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    EVP_PKEY* key = nullptr;
    bool ok = ctx && bld && std::all_of(bn.begin(), bn.end(), [](BIGNUM* b) { return b != nullptr; }) &&
              OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn[0]) &&
              OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, bn[1]);
    BIGNUM *dp = BN_secure_new(), *dq = BN_secure_new(), *t = BN_secure_new();
    if (ok && secret) {
        // d mod (p - 1) and d mod (q - 1), which the file does not hold.
        ok = BN_sub(t, bn[3], BN_value_one()) && BN_mod(dp, bn[2], t, ctx) &&
             BN_sub(t, bn[4], BN_value_one()) && BN_mod(dq, bn[2], t, ctx) &&
             OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_D, bn[2]) &&
             OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR1, bn[3]) &&
             OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR2, bn[4]) &&
             OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT1, dp) &&
             OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT2, dq) &&
             OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, bn[5]);
    }
    OSSL_PARAM* params = ok ? OSSL_PARAM_BLD_to_param(bld) : nullptr;
    EVP_PKEY_CTX* pctx = params ? EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr) : nullptr;
    if (pctx && EVP_PKEY_fromdata_init(pctx) == 1)
        EVP_PKEY_fromdata(pctx, &key, secret ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(pctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    for (BIGNUM* b : bn)
        BN_clear_free(b);
    BN_clear_free(dp);
    BN_clear_free(dq);
    BN_clear_free(t);
    BN_CTX_free(ctx);
    return key;
}

bool AesCtr(const uint8_t key[32], const uint8_t iv[16], uint8_t* data, size_t n) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    const bool ok = ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_ctr(), nullptr, key, iv) == 1 &&
                    EVP_DecryptUpdate(ctx, data, &len, data, static_cast<int>(n)) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

} // namespace

size_t PublicKey::Bits() const {
    if (n.empty())
        return 0;
    size_t bits = n.size() * 8;
    for (uint8_t top = n[0]; !(top & 0x80) && bits > 0; top = static_cast<uint8_t>(top << 1))
        --bits;
    return bits;
}

bool ParsePublicLine(std::string_view line, PublicKey& key, std::string* why) {
    auto fail = [why](const char* w) {
        if (why)
            *why = w;
        return false;
    };
    // Options before the key, as authorized_keys allows: the key begins at its type.
    size_t at = std::string_view::npos;
    for (std::string_view type : {"ssh-ed25519 ", "ssh-rsa "}) {
        const size_t found = line.starts_with(type) ? 0 : line.find(" " + std::string(type));
        if (found != std::string_view::npos)
            at = std::min(at, found == 0 ? 0 : found + 1);
    }
    if (at == std::string_view::npos)
        return fail("not an ssh-ed25519 or ssh-rsa public key");
    line.remove_prefix(at);
    const size_t space = line.find(' ');
    std::string_view type = line.substr(0, space), rest = line.substr(space + 1);
    while (!rest.empty() && rest[0] == ' ')
        rest.remove_prefix(1);
    const std::string_view encoded = rest.substr(0, rest.find_first_of(" \t"));
    std::vector<uint8_t> blob;
    if (!Base64(encoded, blob) || !ParseBlob(blob.data(), blob.size(), key))
        return fail("the key's data is damaged");
    if ((type == "ssh-ed25519") != (key.type == Type::Ed25519))
        return fail("the key's data is of another type than its line says");
    if (key.type == Type::Rsa && key.Bits() < 2048)
        return fail("an RSA key of fewer than 2048 bits is too weak");
    return true;
}

PrivateKey::PrivateKey(PrivateKey&& o) noexcept
    : pub(std::move(o.pub)), seed(std::move(o.seed)), rsa(std::exchange(o.rsa, nullptr)) {}

PrivateKey::~PrivateKey() {
    EVP_PKEY_free(rsa);
}

bool IsPrivateKeyFile(std::string_view text) {
    while (!text.empty() && (text[0] == ' ' || text[0] == '\n' || text[0] == '\r' || text[0] == '\t'))
        text.remove_prefix(1);
    return text.starts_with(kBegin);
}

namespace {

// The file's binary body; false when it is no well-formed armor.
bool Body(std::string_view text, std::vector<uint8_t>& body) {
    const size_t begin = text.find(kBegin), end = text.find(kEnd);
    if (begin == std::string_view::npos || end == std::string_view::npos || end < begin)
        return false;
    const size_t from = begin + kBegin.size();
    return Base64(text.substr(from, end - from), body) && body.size() > kMagic.size() &&
           std::memcmp(body.data(), kMagic.data(), kMagic.size()) == 0;
}

} // namespace

bool IsEncrypted(std::string_view text) {
    std::vector<uint8_t> body;
    if (!Body(text, body))
        return false;
    Reader r{body.data() + kMagic.size(), body.size() - kMagic.size()};
    return r.ok && r.String() != "none";
}

Status ParsePrivateKey(std::string_view text, std::string_view passphrase, PrivateKey& key) {
    std::vector<uint8_t> body;
    if (!IsPrivateKeyFile(text))
        return Status::NotOpenSsh;
    if (!Body(text, body))
        return Status::Damaged;
    Reader r{body.data() + kMagic.size(), body.size() - kMagic.size()};
    const std::string_view cipher = r.String(), kdf = r.String(), kdfOptions = r.String();
    const uint32_t count = r.U32();
    const std::string_view publicBlob = r.String();
    std::string_view secret = r.String();
    if (!r.ok || count < 1)
        return Status::Damaged;
    if (!ParseBlob(reinterpret_cast<const uint8_t*>(publicBlob.data()), publicBlob.size(), key.pub))
        return Status::Unsupported;
    SecureBuffer plain(secret.size());
    std::memcpy(plain.data(), secret.data(), secret.size());
    if (cipher != "none" || kdf != "none") {
        if (cipher != "aes256-ctr" || kdf != "bcrypt")
            return Status::Unsupported;
        if (passphrase.empty())
            return Status::NeedsPassphrase;
        Reader o{reinterpret_cast<const uint8_t*>(kdfOptions.data()), kdfOptions.size()};
        const std::string_view salt = o.String();
        const uint32_t rounds = o.U32();
        // Rounds beyond what any key uses would hold the window for minutes: refused.
        if (!o.ok || salt.empty() || rounds == 0 || rounds > 4096 || secret.size() % 16)
            return Status::Damaged;
        uint8_t derived[48];
        const bool ok = BcryptPbkdf(passphrase, reinterpret_cast<const uint8_t*>(salt.data()), salt.size(),
                                    rounds, derived, sizeof derived) &&
                        AesCtr(derived, derived + 32, plain.data(), plain.size());
        OPENSSL_cleanse(derived, sizeof derived);
        if (!ok)
            return Status::Damaged;
    }
    Reader s{plain.data(), plain.size()};
    const uint32_t check1 = s.U32(), check2 = s.U32();
    if (!s.ok || check1 != check2)
        return cipher == "none" ? Status::Damaged : Status::WrongPassphrase;
    const std::string_view type = s.String();
    if (type == "ssh-ed25519" && key.pub.type == Type::Ed25519) {
        const std::string_view pk = s.String(), sk = s.String();
        if (!s.ok || pk.size() != 32 || sk.size() != 64 || std::memcmp(pk.data(), key.pub.ed25519, 32) != 0 ||
            std::memcmp(sk.data() + 32, pk.data(), 32) != 0)
            return Status::Damaged;
        if (!key.seed.Allocate(32))
            return Status::Damaged;
        std::memcpy(key.seed.data(), sk.data(), 32);
        return Status::Ok;
    }
    if (type == "ssh-rsa" && key.pub.type == Type::Rsa) {
        std::vector<std::vector<uint8_t>> parts(6);
        parts[0] = s.Mpint(); // n
        parts[1] = s.Mpint(); // e
        parts[2] = s.Mpint(); // d
        parts[5] = s.Mpint(); // iqmp
        parts[3] = s.Mpint(); // p
        parts[4] = s.Mpint(); // q
        const bool same = s.ok && parts[0] == key.pub.n && parts[1] == key.pub.e;
        key.rsa = same ? RsaFrom(parts, true) : nullptr;
        for (auto& p : parts)
            OPENSSL_cleanse(p.data(), p.size());
        return key.rsa ? Status::Ok : Status::Damaged;
    }
    return Status::Unsupported;
}

const char* Describe(Status status) {
    switch (status) {
    case Status::Ok:
        return "";
    case Status::NotOpenSsh:
        return "not an OpenSSH private key";
    case Status::NeedsPassphrase:
        return "the key is protected by a passphrase";
    case Status::WrongPassphrase:
        return "the passphrase does not open the key";
    case Status::Unsupported:
        return "a kind of SSH key age does not use (only ssh-ed25519 and ssh-rsa)";
    case Status::Damaged:
        return "the key file is damaged";
    }
    return "";
}

EVP_PKEY* RsaPublic(const PublicKey& key) {
    return key.type == Type::Rsa ? RsaFrom({key.n, key.e}, false) : nullptr;
}

} // namespace qv::ssh
