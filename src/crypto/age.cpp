#include "crypto/age.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include "textfile/big_buffer.h"

namespace qv::age {

namespace {

constexpr std::string_view kVersionLine = "age-encryption.org/v1\n";
constexpr std::string_view kArmorBegin = "-----BEGIN AGE ENCRYPTED FILE-----";
constexpr std::string_view kArmorEnd = "-----END AGE ENCRYPTED FILE-----";
constexpr size_t kChunk = 64 * 1024;
constexpr size_t kTag = 16;
constexpr size_t kFileKey = 16;
constexpr int kMaxWorkFactor = 22; // as the age tool: a file cannot make us work for minutes

// --- Base64: the format's is unpadded and must be canonical; the armor's is padded.

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int B64Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

std::string B64Encode(const uint8_t* p, size_t n, bool pad) {
    std::string out;
    out.reserve((n + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const uint32_t v = p[i] << 16 | p[i + 1] << 8 | p[i + 2];
        for (int s = 18; s >= 0; s -= 6)
            out += kB64[(v >> s) & 63];
    }
    if (n - i == 1) {
        const uint32_t v = p[i] << 16;
        out += kB64[(v >> 18) & 63];
        out += kB64[(v >> 12) & 63];
        if (pad)
            out += "==";
    } else if (n - i == 2) {
        const uint32_t v = p[i] << 16 | p[i + 1] << 8;
        out += kB64[(v >> 18) & 63];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        if (pad)
            out += '=';
    }
    return out;
}

// Unpadded, canonical: the bits a last partial group leaves over must be zero.
bool B64Decode(std::string_view s, std::vector<uint8_t>& out) {
    if (s.size() % 4 == 1)
        return false;
    out.clear();
    uint32_t acc = 0;
    int bits = 0;
    for (char c : s) {
        const int v = B64Value(c);
        if (v < 0)
            return false;
        acc = acc << 6 | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(acc >> bits));
            acc &= (1u << bits) - 1;
        }
    }
    return acc == 0;
}

// --- Bech32 (BIP173), without its length limit.

constexpr char kBech32[] = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

uint32_t Polymod(const std::vector<uint8_t>& values) {
    constexpr uint32_t kGen[] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
    uint32_t chk = 1;
    for (uint8_t v : values) {
        const uint32_t top = chk >> 25;
        chk = (chk & 0x1ffffff) << 5 ^ v;
        for (int i = 0; i < 5; ++i)
            if ((top >> i) & 1)
                chk ^= kGen[i];
    }
    return chk;
}

std::vector<uint8_t> HrpExpand(std::string_view hrp) {
    std::vector<uint8_t> v;
    for (char c : hrp)
        v.push_back(static_cast<uint8_t>(c) >> 5);
    v.push_back(0);
    for (char c : hrp)
        v.push_back(static_cast<uint8_t>(c) & 31);
    return v;
}

std::string Bech32Encode(std::string_view hrp, const uint8_t* data, size_t n, bool upper) {
    std::vector<uint8_t> five;
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < n; ++i) {
        acc = acc << 8 | data[i];
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            five.push_back(static_cast<uint8_t>((acc >> bits) & 31));
        }
    }
    if (bits > 0)
        five.push_back(static_cast<uint8_t>((acc << (5 - bits)) & 31));
    std::string lowerHrp(hrp);
    std::transform(lowerHrp.begin(), lowerHrp.end(), lowerHrp.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    std::vector<uint8_t> values = HrpExpand(lowerHrp);
    values.insert(values.end(), five.begin(), five.end());
    values.insert(values.end(), 6, 0);
    const uint32_t mod = Polymod(values) ^ 1;
    std::string out = lowerHrp + "1";
    for (uint8_t v : five)
        out += kBech32[v];
    for (int i = 0; i < 6; ++i)
        out += kBech32[(mod >> (5 * (5 - i))) & 31];
    if (upper)
        std::transform(out.begin(), out.end(), out.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

// The data of a Bech32 string whose human-readable part is hrp (compared without case).
bool Bech32Decode(std::string_view s, std::string_view hrp, std::vector<uint8_t>& data) {
    bool lower = false, upper = false;
    for (char c : s) {
        if (c < 33 || c > 126)
            return false;
        lower |= c >= 'a' && c <= 'z';
        upper |= c >= 'A' && c <= 'Z';
    }
    if (lower && upper)
        return false;
    std::string t(s);
    std::transform(t.begin(), t.end(), t.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    const size_t sep = t.rfind('1');
    if (sep == std::string::npos || sep == 0 || sep + 7 > t.size())
        return false;
    std::string want(hrp);
    std::transform(want.begin(), want.end(), want.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    if (t.substr(0, sep) != want)
        return false;
    std::vector<uint8_t> values = HrpExpand(want);
    std::vector<uint8_t> five;
    for (size_t i = sep + 1; i < t.size(); ++i) {
        const char* at = std::strchr(kBech32, t[i]);
        if (!at || !*at)
            return false;
        five.push_back(static_cast<uint8_t>(at - kBech32));
    }
    values.insert(values.end(), five.begin(), five.end());
    if (Polymod(values) != 1)
        return false;
    five.resize(five.size() - 6);
    data.clear();
    uint32_t acc = 0;
    int bits = 0;
    for (uint8_t v : five) {
        acc = acc << 5 | v;
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            data.push_back(static_cast<uint8_t>(acc >> bits));
        }
    }
    return bits < 5 && (acc & ((1u << bits) - 1)) == 0;
}

// --- Primitives from libcrypto.

bool Hkdf(const uint8_t* ikm, size_t ikmLen, const uint8_t* salt, size_t saltLen, std::string_view info,
          uint8_t out[32]) {
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
    EVP_KDF_free(kdf);
    if (!ctx)
        return false;
    char digest[] = "SHA256";
    uint8_t none = 0;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(ikm), ikmLen),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, saltLen ? const_cast<uint8_t*>(salt) : &none, saltLen),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
        OSSL_PARAM_construct_end(),
    };
    const bool ok = EVP_KDF_derive(ctx, out, 32, params) == 1;
    EVP_KDF_CTX_free(ctx);
    return ok;
}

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
        return Init(key, nonce, 1) && (n == 0 || EVP_EncryptUpdate(ctx, out, &len, in, static_cast<int>(n)) == 1) &&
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
        const bool ok = EVP_CipherInit_ex2(ctx, ready == encrypt ? nullptr : cipher, key, nonce, encrypt, nullptr) == 1;
        ready = ok ? encrypt : -1;
        return ok;
    }
    EVP_CIPHER_CTX* ctx;
    EVP_CIPHER* cipher;
    int ready = -1; // the direction the context is set up for
};

constexpr uint8_t kZeroNonce[12] = {};

bool X25519(const uint8_t secret[32], const uint8_t peer[32], uint8_t out[32]) {
    EVP_PKEY* mine = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret, 32);
    EVP_PKEY* theirs = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer, 32);
    EVP_PKEY_CTX* ctx = mine ? EVP_PKEY_CTX_new(mine, nullptr) : nullptr;
    size_t len = 32;
    const bool ok = ctx && theirs && EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, theirs) == 1 &&
                    EVP_PKEY_derive(ctx, out, &len) == 1 && len == 32;
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(mine);
    EVP_PKEY_free(theirs);
    return ok;
}

bool PublicFromSecret(const uint8_t secret[32], uint8_t out[32]) {
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret, 32);
    size_t len = 32;
    const bool ok = key && EVP_PKEY_get_raw_public_key(key, out, &len) == 1 && len == 32;
    EVP_PKEY_free(key);
    return ok;
}

bool ScryptKey(std::string_view passphrase, const uint8_t salt[16], int workFactor, uint8_t out[32]) {
    constexpr std::string_view kLabel = "age-encryption.org/v1/scrypt";
    uint8_t s[kLabel.size() + 16];
    std::memcpy(s, kLabel.data(), kLabel.size());
    std::memcpy(s + kLabel.size(), salt, 16);
    const uint64_t n = uint64_t{1} << workFactor;
    const uint64_t maxmem = 128 * 8 * n + (64u << 20);
    return EVP_PBE_scrypt(passphrase.data(), passphrase.size(), s, sizeof s, n, 8, 1, maxmem, out, 32) == 1;
}

// A wrap key, wiped on the way out.
struct Key32 {
    uint8_t b[32] = {};
    ~Key32() { OPENSSL_cleanse(b, sizeof b); }
};

void ChunkNonce(uint64_t counter, bool last, uint8_t nonce[12]) {
    std::memset(nonce, 0, 12);
    for (int i = 0; i < 8; ++i)
        nonce[10 - i] = static_cast<uint8_t>(counter >> (8 * i));
    nonce[11] = last ? 1 : 0;
}

bool IsVchar(char c) { return c >= 0x21 && c <= 0x7E; }

std::vector<std::string> SplitArgs(std::string_view line, bool& ok) {
    std::vector<std::string> args;
    ok = true;
    size_t at = 0;
    while (at <= line.size()) {
        const size_t space = line.find(' ', at);
        const std::string_view arg = line.substr(at, space == std::string_view::npos ? line.npos : space - at);
        if (arg.empty() || !std::all_of(arg.begin(), arg.end(), IsVchar))
            ok = false;
        args.emplace_back(arg);
        if (space == std::string_view::npos)
            break;
        at = space + 1;
    }
    return args;
}

} // namespace

// --- Keys

bool ParseRecipient(std::string_view text, PublicKey& key) {
    std::vector<uint8_t> data;
    if (text.size() < 4 || !(text.substr(0, 4) == "age1") || !Bech32Decode(text, "age", data) || data.size() != 32)
        return false;
    std::copy(data.begin(), data.end(), key.begin());
    return true;
}

std::string EncodeRecipient(const PublicKey& key) { return Bech32Encode("age", key.data(), key.size(), false); }

namespace {

// Gives each line of text (its CR before the LF dropped) that is neither blank nor a "#"
// comment to take; false, with the line number in badLine, at the first it refuses. trim also
// drops spaces and tabs around a line.
template <class F>
bool ForEachKeyLine(std::string_view text, bool trim, size_t* badLine, F&& take) {
    size_t number = 0;
    while (!text.empty()) {
        ++number;
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        while (trim && !line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        while (trim && !line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if (line.empty() || line[0] == '#')
            continue;
        if (!take(line)) {
            if (badLine)
                *badLine = number;
            return false;
        }
    }
    return true;
}

} // namespace

bool ParseRecipients(std::string_view text, std::vector<PublicKey>& keys, size_t* badLine) {
    return ForEachKeyLine(text, true, badLine, [&keys](std::string_view line) {
        PublicKey key;
        if (!ParseRecipient(line, key))
            return false;
        keys.push_back(key);
        return true;
    });
}

bool ParseIdentities(std::string_view text, std::vector<SecretKey>& keys, size_t* badLine) {
    return ForEachKeyLine(text, false, badLine, [&keys](std::string_view line) {
        std::vector<uint8_t> data;
        const bool ok = line.size() > 16 && line.substr(0, 16) == "AGE-SECRET-KEY-1" &&
                        Bech32Decode(line, "AGE-SECRET-KEY-", data) && data.size() == 32;
        if (ok) {
            keys.emplace_back();
            std::memcpy(keys.back().data(), data.data(), 32);
        }
        OPENSSL_cleanse(data.data(), data.size());
        return ok;
    });
}

std::string EncodeIdentity(const SecretKey& key) { return Bech32Encode("AGE-SECRET-KEY-", key.data(), 32, true); }

bool PublicOf(const SecretKey& secret, PublicKey& recipient) {
    return PublicFromSecret(secret.data(), recipient.data());
}

void GenerateIdentity(SecretKey& secret, PublicKey& recipient) {
    RAND_bytes(secret.data(), 32);
    PublicOf(secret, recipient);
}

// --- Recognising, armor and header

bool IsArmored(const uint8_t* bytes, size_t size) {
    size_t i = 0;
    while (i < size && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n'))
        ++i;
    return size - i >= kArmorBegin.size() && std::memcmp(bytes + i, kArmorBegin.data(), kArmorBegin.size()) == 0;
}

bool LooksLikeAge(const uint8_t* bytes, size_t size) {
    constexpr std::string_view kPrefix = "age-encryption.org/";
    return (size >= kPrefix.size() && std::memcmp(bytes, kPrefix.data(), kPrefix.size()) == 0) ||
           IsArmored(bytes, size);
}

Status Dearmor(const uint8_t* bytes, size_t size, std::vector<uint8_t>& binary) {
    std::string_view s(reinterpret_cast<const char*>(bytes), size);
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    std::vector<std::string_view> lines;
    while (!s.empty()) {
        const size_t end = s.find('\n');
        std::string_view line = s.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        s.remove_prefix(end == std::string_view::npos ? s.size() : end + 1);
    }
    if (lines.size() < 3 || lines.front() != kArmorBegin || lines.back() != kArmorEnd)
        return Status::Damaged;
    std::string body;
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        const bool last = i + 2 == lines.size();
        if (lines[i].empty() || lines[i].size() > 64 || (!last && lines[i].size() != 64))
            return Status::Damaged;
        body += lines[i];
    }
    if (body.size() % 4 != 0)
        return Status::Damaged;
    size_t pad = 0;
    while (pad < 2 && !body.empty() && body[body.size() - 1 - pad] == '=')
        ++pad;
    const std::string_view data(body.data(), body.size() - pad);
    if (data.find('=') != std::string_view::npos || (pad > 0 && data.size() % 4 != 4 - pad))
        return Status::Damaged;
    return B64Decode(data, binary) ? Status::Ok : Status::Damaged;
}

Status ParseHeader(const uint8_t* bytes, size_t size, Header& header) {
    std::string_view s(reinterpret_cast<const char*>(bytes), size);
    if (!s.starts_with(kVersionLine))
        return s.starts_with("age-encryption.org/") ? Status::Damaged : Status::NotAge;
    size_t at = kVersionLine.size();
    auto nextLine = [&](std::string_view& line) {
        const size_t end = s.find('\n', at);
        if (end == std::string_view::npos)
            return false;
        line = s.substr(at, end - at);
        at = end + 1;
        return true;
    };
    header.stanzas.clear();
    std::string_view line;
    if (!nextLine(line))
        return Status::Damaged;
    while (line.starts_with("-> ")) {
        bool ok = false;
        Stanza stanza;
        stanza.args = SplitArgs(line.substr(3), ok);
        if (!ok)
            return Status::Damaged;
        std::string body;
        for (;;) {
            if (!nextLine(line) || line.size() > 64)
                return Status::Damaged;
            body += line;
            if (line.size() < 64)
                break;
        }
        if (!B64Decode(body, stanza.body))
            return Status::Damaged;
        header.stanzas.push_back(std::move(stanza));
        if (!nextLine(line))
            return Status::Damaged;
    }
    std::vector<uint8_t> mac;
    if (header.stanzas.empty() || !line.starts_with("--- ") || line.size() != 4 + 43 || !B64Decode(line.substr(4), mac) ||
        mac.size() != 32)
        return Status::Damaged;
    header.length = at;
    return Status::Ok;
}

Status ReadHeader(const uint8_t*& bytes, size_t& size, std::vector<uint8_t>& binary, Header& header) {
    if (IsArmored(bytes, size)) {
        if (Status st = Dearmor(bytes, size, binary); st != Status::Ok)
            return st;
        bytes = binary.data();
        size = binary.size();
    }
    return ParseHeader(bytes, size, header);
}

// --- Opening

namespace {

// The file key from the stanzas that keys can open: Ok, NoMatch, Damaged or TooCostly.
Status UnwrapFileKey(const Header& header, const Keys& keys, uint8_t fileKey[kFileKey]) {
    bool hasScrypt = false;
    for (const Stanza& st : header.stanzas)
        hasScrypt |= !st.args.empty() && st.args[0] == "scrypt";
    if (hasScrypt && header.stanzas.size() != 1)
        return Status::Damaged; // a passphrase file names no other recipient
    Aead aead;
    for (const Stanza& st : header.stanzas) {
        if (st.args[0] == "X25519") {
            std::vector<uint8_t> share;
            if (st.args.size() != 2 || !B64Decode(st.args[1], share) || share.size() != 32 || st.body.size() != 32)
                return Status::Damaged;
            if (!keys.identities)
                continue;
            for (const SecretKey& id : *keys.identities) {
                Key32 shared, wrap;
                uint8_t salt[64];
                PublicKey mine;
                if (!PublicOf(id, mine) || !X25519(id.data(), share.data(), shared.b))
                    return Status::Damaged;
                static constexpr uint8_t kZero[32] = {};
                if (CRYPTO_memcmp(shared.b, kZero, 32) == 0)
                    return Status::Damaged; // a low-order share: the format says abort
                std::memcpy(salt, share.data(), 32);
                std::memcpy(salt + 32, mine.data(), 32);
                if (!Hkdf(shared.b, 32, salt, 64, "age-encryption.org/v1/X25519", wrap.b))
                    return Status::NoMemory;
                if (aead.Unseal(wrap.b, kZeroNonce, st.body.data(), st.body.size(), fileKey))
                    return Status::Ok;
            }
        } else if (st.args[0] == "scrypt") {
            std::vector<uint8_t> salt;
            if (st.args.size() != 3 || !B64Decode(st.args[1], salt) || salt.size() != 16 || st.body.size() != 32)
                return Status::Damaged;
            const std::string& wf = st.args[2];
            if (wf.empty() || wf.size() > 2 || wf[0] < '1' || wf[0] > '9' ||
                !std::all_of(wf.begin(), wf.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return Status::Damaged;
            const int workFactor = std::stoi(wf);
            if (!keys.hasPassphrase)
                continue;
            if (workFactor > kMaxWorkFactor)
                return Status::TooCostly;
            Key32 wrap;
            if (!ScryptKey(keys.passphrase, salt.data(), workFactor, wrap.b))
                return Status::NoMemory;
            if (aead.Unseal(wrap.b, kZeroNonce, st.body.data(), st.body.size(), fileKey))
                return Status::Ok;
        }
        // Any other stanza is someone else's.
    }
    return Status::NoMatch;
}

} // namespace

namespace {

constexpr size_t kFull = kChunk + kTag; // a sealed chunk that is not the last

// An authenticated header's payload, ready to be opened chunk by chunk.
struct Payload {
    const uint8_t* chunks = nullptr;
    size_t count = 0;    // chunks, the last included
    size_t lastSize = 0; // sealed bytes of the last
    size_t plainSize = 0;
    Key32 key;

    size_t SealedSize(size_t i) const { return i + 1 == count ? lastSize : kFull; }
};

// Reads the header, unwraps the file key, checks the MAC and lays out the payload. An armored
// file is decoded into dearmored, which the payload then points into.
Status Begin(const uint8_t* file, size_t size, const Keys& keys, std::vector<uint8_t>& dearmored, Payload& p,
             SealedFor* kept = nullptr) {
    Header header;
    if (Status st = ReadHeader(file, size, dearmored, header); st != Status::Ok)
        return st;
    Key32 fileKeyBuf;
    uint8_t* fileKey = fileKeyBuf.b;
    if (Status st = UnwrapFileKey(header, keys, fileKey); st != Status::Ok)
        return st;
    // The MAC covers the header up to and including "---".
    Key32 macKey, mac;
    unsigned macLen = 32;
    std::vector<uint8_t> stored;
    const size_t macStart = header.length - 1 - 43; // the MAC's base64 after "--- "
    if (!Hkdf(fileKey, kFileKey, nullptr, 0, "header", macKey.b) ||
        !HMAC(EVP_sha256(), macKey.b, 32, file, macStart - 1, mac.b, &macLen) ||
        !B64Decode(std::string_view(reinterpret_cast<const char*>(file) + macStart, 43), stored) ||
        CRYPTO_memcmp(stored.data(), mac.b, 32) != 0)
        return Status::Damaged;
    if (kept) {
        try {
            kept->header.assign(file, file + header.length);
        } catch (const std::bad_alloc&) {
            return Status::NoMemory;
        }
        if (!kept->fileKey.Allocate(kFileKey))
            return Status::NoMemory;
        std::memcpy(kept->fileKey.data(), fileKey, kFileKey);
    }
    // The payload: a nonce, then the chunks.
    const uint8_t* payload = file + header.length;
    const size_t payloadSize = size - header.length;
    if (payloadSize < 16 + kTag)
        return Status::Damaged;
    if (!Hkdf(fileKey, kFileKey, payload, 16, "payload", p.key.b))
        return Status::NoMemory;
    p.chunks = payload + 16;
    const size_t chunksSize = payloadSize - 16;
    p.count = (chunksSize + kFull - 1) / kFull;
    p.lastSize = chunksSize - (p.count - 1) * kFull;
    if (p.lastSize < kTag || (p.lastSize == kTag && p.count > 1))
        return Status::Damaged; // only an empty text ends in an empty chunk
    p.plainSize = chunksSize - p.count * kTag;
    return Status::Ok;
}

// Checks a chunk's tag without deciphering it: Poly1305 under the one-time key from ChaCha20's
// first block, over the ciphertext padded to 16 bytes and then its length, as the AEAD does.
// It costs about a third of opening the chunk, so a whole file can be checked before any of its
// text goes out.
class TagCheck {
public:
    TagCheck() : cipher_(EVP_CIPHER_CTX_new()) {
        EVP_MAC* mac = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
        mac_ = mac ? EVP_MAC_CTX_new(mac) : nullptr;
        EVP_MAC_free(mac);
    }
    ~TagCheck() {
        EVP_CIPHER_CTX_free(cipher_);
        EVP_MAC_CTX_free(mac_);
    }
    TagCheck(const TagCheck&) = delete;
    TagCheck& operator=(const TagCheck&) = delete;

    bool Valid(const uint8_t key[32], const uint8_t nonce[12], const uint8_t* in, size_t n) {
        if (!cipher_ || !mac_ || n < kTag)
            return false;
        uint8_t iv[16] = {}; // a block counter of 0, then the nonce
        std::memcpy(iv + 4, nonce, 12);
        Key32 oneTime;
        static constexpr uint8_t kZeros[32] = {};
        int len = 0;
        const size_t textSize = n - kTag;
        uint8_t lengths[16] = {}; // no associated data, then the ciphertext's length
        for (int i = 0; i < 8; ++i)
            lengths[8 + i] = static_cast<uint8_t>(static_cast<uint64_t>(textSize) >> (8 * i));
        uint8_t tag[kTag];
        size_t tagLen = 0;
        return EVP_EncryptInit_ex(cipher_, EVP_chacha20(), nullptr, key, iv) == 1 &&
               EVP_EncryptUpdate(cipher_, oneTime.b, &len, kZeros, 32) == 1 &&
               EVP_MAC_init(mac_, oneTime.b, 32, nullptr) == 1 && EVP_MAC_update(mac_, in, textSize) == 1 &&
               EVP_MAC_update(mac_, kZeros, (16 - textSize % 16) % 16) == 1 &&
               EVP_MAC_update(mac_, lengths, sizeof lengths) == 1 && EVP_MAC_final(mac_, tag, &tagLen, kTag) == 1 &&
               tagLen == kTag && CRYPTO_memcmp(tag, in + textSize, kTag) == 0;
    }

private:
    EVP_CIPHER_CTX* cipher_;
    EVP_MAC_CTX* mac_;
};

// Opens chunk i into out, which takes its text.
bool OpenChunk(const Payload& p, size_t i, uint8_t* out, Aead& aead) {
    uint8_t nonce[12];
    ChunkNonce(i, i + 1 == p.count, nonce);
    return aead.Unseal(p.key.b, nonce, p.chunks + i * kFull, p.SealedSize(i), out);
}

// Opens chunks [from, to) in order into out, the text of chunk from first; false at the first
// that fails. Each chunk goes through scratch, so out may lie over the chunks themselves as long
// as it trails them: a chunk's text then only covers chunks already opened.
bool OpenChunks(const Payload& p, size_t from, size_t to, uint8_t* out, uint8_t* scratch) {
    Aead aead;
    for (size_t i = from; i < to; ++i) {
        const size_t n = p.SealedSize(i) - kTag;
        if (!OpenChunk(p, i, scratch ? scratch : out, aead))
            return false;
        if (scratch)
            std::memcpy(out, scratch, n);
        out += n;
    }
    return true;
}

// Opens chunks [first, first + count) into out, on two cores.
bool OpenOnTwoCores(const Payload& p, size_t first, size_t count, uint8_t* out) {
    std::atomic<bool> failed{false};
    OnTwoCores(count, 8, [&](auto take) {
        Aead aead;
        for (size_t i; !failed && take(i);)
            if (!OpenChunk(p, first + i, out + i * kChunk, aead))
                failed = true;
    });
    return !failed;
}

} // namespace

Status Open(const uint8_t* file, size_t size, const Keys& keys, SecureBuffer& text, size_t& textSize) {
    textSize = 0;
    std::vector<uint8_t> dearmored;
    Payload p;
    if (Status st = Begin(file, size, keys, dearmored, p); st != Status::Ok)
        return st;
    if (!text.Allocate(p.plainSize))
        return Status::NoMemory;
    PrefaultToFill(text.data(), p.plainSize); // fresh memory is found faster by two threads at once
    if (!OpenOnTwoCores(p, 0, p.count, text.data())) {
        text.Release(); // wiped: nothing of a damaged payload is released
        return Status::Damaged;
    }
    textSize = p.plainSize;
    return Status::Ok;
}

Status OpenInPlace(uint8_t* file, size_t size, const Keys& keys, size_t& textSize, SealedFor* kept) {
    textSize = 0;
    std::vector<uint8_t> dearmored;
    Payload p;
    if (Status st = Begin(file, size, keys, dearmored, p, kept); st != Status::Ok)
        return st;
    // Every chunk's text lies before the chunk (the header and the tags make up the
    // difference), so each half is opened front to back over itself. The second half (from
    // count / 2, as InTwoHalves splits) would put its first chunks' text over the first half's
    // last chunks while that half may still be reading them: those wait in a side block until
    // both halves are done. An armored file was decoded elsewhere: its text lands apart.
    constexpr size_t kInTwoFrom = 32; // chunks
    const bool apart = !dearmored.empty();
    const size_t half = p.count / 2;
    const size_t firstHalfEnd = static_cast<size_t>(p.chunks - file) + half * kFull;
    const size_t waiting = apart || p.count < kInTwoFrom
                               ? 0
                               : std::min(p.count - half, (firstHalfEnd + kChunk - 1) / kChunk - half);
    SecureBuffer scratch[2], side;
    if (!apart && (!scratch[0].Allocate(kChunk) || !scratch[1].Allocate(kChunk)))
        return Status::NoMemory;
    if (waiting && !side.Allocate(waiting * kChunk))
        return Status::NoMemory;
    std::atomic<bool> failed{false};
    bool inTwo = false;
    InTwoHalves(p.count, kInTwoFrom, [&](size_t from, size_t to) {
        const bool second = from != 0;
        bool ok = true;
        if (second) {
            inTwo = true;
            const size_t early = std::min(to, from + waiting);
            ok = OpenChunks(p, from, early, side.data(), nullptr) &&
                 OpenChunks(p, early, to, file + early * kChunk, scratch[1].data());
        } else {
            ok = OpenChunks(p, from, to, file, scratch[0].data());
        }
        if (!ok)
            failed = true;
    });
    if (!failed && inTwo && waiting)
        std::memcpy(file + half * kChunk, side.data(), std::min(waiting * kChunk, p.plainSize - half * kChunk));
    if (failed) {
        OPENSSL_cleanse(file, size); // the file's bytes are now part text: none of it is released
        if (kept) {
            kept->header.clear();
            kept->fileKey.Release();
        }
        return Status::Damaged;
    }
    if (p.plainSize < size)
        OPENSSL_cleanse(file + p.plainSize, size - p.plainSize);
    textSize = p.plainSize;
    return Status::Ok;
}

Status Open(const uint8_t* file, size_t size, const Keys& keys, ByteSink& sink, bool checkFirst) {
    std::vector<uint8_t> dearmored;
    Payload p;
    if (Status st = Begin(file, size, keys, dearmored, p); st != Status::Ok)
        return st;
    if (checkFirst) {
        std::atomic<bool> failed{false};
        OnTwoCores(p.count, 32, [&](auto take) {
            TagCheck check;
            uint8_t nonce[12];
            for (size_t i; !failed && take(i);) {
                ChunkNonce(i, i + 1 == p.count, nonce);
                if (!check.Valid(p.key.b, nonce, p.chunks + i * kFull, p.SealedSize(i)))
                    failed = true;
            }
        });
        if (failed)
            return Status::Damaged;
    }
    sink.Expect(p.plainSize);
    // Then opened a slice at a time, on two cores, and written: the text is never held whole.
    // (Opening checks each tag again, so a file changed since the check stops at the change.)
    constexpr size_t kSliceChunks = 128;
    SecureBuffer slice;
    if (!slice.Allocate(std::min(p.count, kSliceChunks) * kChunk))
        return Status::NoMemory;
    for (size_t first = 0; first < p.count; first += kSliceChunks) {
        const size_t count = std::min(kSliceChunks, p.count - first);
        if (!OpenOnTwoCores(p, first, count, slice.data()))
            return Status::Damaged;
        const size_t n = std::min(count * kChunk, p.plainSize - first * kChunk);
        if (!sink.Write(slice.data(), n))
            return Status::WriteFailed;
    }
    return Status::Ok;
}

// --- Sealing

namespace {

class MemorySource final : public Source {
public:
    MemorySource(const uint8_t* text, size_t size) : text_(text), left_(size) {}
    const uint8_t* Whole(size_t& size) override {
        size = left_;
        return text_;
    }
    long Read(uint8_t* into, size_t n) override {
        n = std::min(n, left_);
        if (n)
            std::memcpy(into, text_, n);
        text_ += n, left_ -= n;
        return static_cast<long>(n);
    }

private:
    const uint8_t* text_;
    size_t left_;
};

// Fills [into, into + n) from source as far as it goes; the bytes read, or -1.
long Fill(Source& source, uint8_t* into, size_t n) {
    size_t got = 0;
    while (got < n) {
        const long r = source.Read(into + got, n - got);
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        got += static_cast<size_t>(r);
    }
    return static_cast<long>(got);
}

} // namespace

Status Seal(const uint8_t* text, size_t size, const Recipients& to, ByteSink& sink) {
    MemorySource source(text, size);
    return Seal(source, to, sink);
}

namespace {

// The payload after a header: a fresh nonce, then the text in chunks under the key the file key
// and the nonce give.
Status SealPayload(Source& text, const std::string& header, const uint8_t* fileKey, bool armor, ByteSink& sink) {
    uint8_t nonce[16];
    Key32 payloadKey;
    if (RAND_bytes(nonce, sizeof nonce) != 1 || !Hkdf(fileKey, kFileKey, nonce, 16, "payload", payloadKey.b))
        return Status::NoMemory;

    // The text in slices: each read whole, its chunks sealed on two cores, then written. One
    // byte read ahead tells whether a slice holds the final chunk. A text already in memory is
    // sealed where it lies. An armored file is gathered whole and written as text.
    // A stream's slices start at one chunk and double up to the full size, so that a short
    // text takes (and wipes) little memory.
    constexpr size_t kSliceChunks = 128;
    size_t wholeSize = 0;
    const uint8_t* whole = text.Whole(wholeSize);
    size_t sliceChunks = whole ? std::clamp((wholeSize + kChunk - 1) / kChunk, size_t{1}, kSliceChunks) : 1;
    SecureBuffer plain, sealed;
    size_t room = 0; // chunks the buffers hold
    auto makeRoom = [&](size_t chunks) {
        if (chunks <= room)
            return true;
        const uint8_t carriedByte = whole || !plain.data() ? 0 : plain.data()[0];
        if ((!whole && !plain.Allocate(chunks * kChunk + 1)) || !sealed.Allocate(chunks * (kChunk + kTag)))
            return false;
        if (!whole)
            plain.data()[0] = carriedByte;
        room = chunks;
        return true;
    };
    std::vector<uint8_t> armored;
    auto emit = [&](const void* p, size_t n) {
        if (armor) {
            armored.insert(armored.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
            return true;
        }
        return sink.Write(p, n);
    };
    if (whole && !armor) {
        const size_t chunks = wholeSize == 0 ? 1 : (wholeSize + kChunk - 1) / kChunk;
        sink.Expect(header.size() + sizeof nonce + wholeSize + chunks * kTag);
    }
    if (!emit(header.data(), header.size()) || !emit(nonce, sizeof nonce))
        return Status::WriteFailed;
    const uint8_t* key = payloadKey.b;
    size_t first = 0;   // the slice's first chunk
    size_t carried = 0; // the byte read ahead, at plain[0]
    for (;;) {
        if (!makeRoom(sliceChunks))
            return Status::NoMemory;
        const size_t slice = sliceChunks * kChunk;
        const uint8_t* in = plain.data();
        size_t size = 0;
        bool final = false;
        uint8_t ahead = 0;
        if (whole) {
            in = whole + first * kChunk;
            size = std::min(slice, wholeSize - first * kChunk);
            final = first * kChunk + size == wholeSize;
        } else {
            const long got = Fill(text, plain.data() + carried, slice - carried);
            if (got < 0)
                return Status::ReadFailed;
            size = carried + static_cast<size_t>(got);
            final = size < slice;
            if (!final) {
                const long more = Fill(text, &ahead, 1);
                if (more < 0)
                    return Status::ReadFailed;
                final = more == 0;
            }
        }
        const size_t count = size == 0 ? 1 : (size + kChunk - 1) / kChunk;
        std::atomic<bool> failed{false};
        uint8_t* out = sealed.data();
        OnTwoCores(count, 8, [&](auto take) {
            Aead chunkAead;
            uint8_t chunkNonce[12];
            for (size_t j; !failed && take(j);) {
                const bool last = final && j + 1 == count;
                const size_t len = std::min(kChunk, size - j * kChunk);
                ChunkNonce(first + j, last, chunkNonce);
                if (!chunkAead.Seal(key, chunkNonce, in + j * kChunk, len, out + j * (kChunk + kTag)))
                    failed = true;
            }
        });
        if (failed)
            return Status::NoMemory;
        if (!emit(out, size + count * kTag))
            return Status::WriteFailed;
        if (final)
            break;
        first += count;
        if (!whole) {
            plain.data()[0] = ahead;
            carried = 1;
        }
        sliceChunks = std::min(sliceChunks * 2, kSliceChunks);
    }
    if (armor) {
        const std::string b64 = B64Encode(armored.data(), armored.size(), true);
        std::string armored = std::string(kArmorBegin) + "\n";
        for (size_t at = 0; at < b64.size(); at += 64)
            armored += b64.substr(at, 64) + "\n";
        armored += std::string(kArmorEnd) + "\n";
        if (!sink.Write(armored.data(), armored.size()))
            return Status::WriteFailed;
    }
    return Status::Ok;
}

} // namespace

Status Seal(Source& text, const Recipients& to, ByteSink& sink, SealedFor* made) {
    if (!to.usePassphrase && to.keys.empty())
        return Status::NoMatch;
    Key32 fileKeyBuf;
    uint8_t* fileKey = fileKeyBuf.b;
    if (RAND_bytes(fileKey, kFileKey) != 1)
        return Status::NoMemory;
    Aead aead;
    std::string header(kVersionLine);
    auto stanza = [&header](const std::string& args, const uint8_t body[32]) {
        header += "-> " + args + "\n" + B64Encode(body, 32, false) + "\n";
    };
    if (to.usePassphrase) {
        uint8_t salt[16], body[32];
        Key32 wrap;
        if (RAND_bytes(salt, sizeof salt) != 1 || !ScryptKey(to.passphrase, salt, to.workFactor, wrap.b) ||
            !aead.Seal(wrap.b, kZeroNonce, fileKey, kFileKey, body))
            return Status::NoMemory;
        stanza("scrypt " + B64Encode(salt, 16, false) + " " + std::to_string(to.workFactor), body);
    }
    for (const PublicKey& recipient : to.keys) {
        SecretKey ephemeral;
        PublicKey share;
        Key32 shared, wrap;
        uint8_t salt[64], body[32];
        GenerateIdentity(ephemeral, share);
        if (!X25519(ephemeral.data(), recipient.data(), shared.b))
            return Status::NoMatch; // no usable public key
        std::memcpy(salt, share.data(), 32);
        std::memcpy(salt + 32, recipient.data(), 32);
        if (!Hkdf(shared.b, 32, salt, 64, "age-encryption.org/v1/X25519", wrap.b) ||
            !aead.Seal(wrap.b, kZeroNonce, fileKey, kFileKey, body))
            return Status::NoMemory;
        stanza("X25519 " + B64Encode(share.data(), 32, false), body);
    }
    header += "---";
    Key32 macKey, mac;
    unsigned macLen = 32;
    if (!Hkdf(fileKey, kFileKey, nullptr, 0, "header", macKey.b) ||
        !HMAC(EVP_sha256(), macKey.b, 32, reinterpret_cast<const uint8_t*>(header.data()), header.size(), mac.b,
              &macLen))
        return Status::NoMemory;
    header += " " + B64Encode(mac.b, 32, false) + "\n";
    if (made) {
        made->header.assign(header.begin(), header.end());
        if (!made->fileKey.Allocate(kFileKey))
            return Status::NoMemory;
        std::memcpy(made->fileKey.data(), fileKey, kFileKey);
    }
    return SealPayload(text, header, fileKey, to.armor, sink);
}

Status SealAgain(Source& text, const SealedFor& sealed, ByteSink& sink) {
    if (sealed.Empty() || sealed.fileKey.size() != kFileKey)
        return Status::NoMatch;
    const std::string header(sealed.header.begin(), sealed.header.end());
    return SealPayload(text, header, sealed.fileKey.data(), false, sink);
}

const char* Describe(Status status) {
    switch (status) {
    case Status::Ok:
        return "done";
    case Status::NotAge:
        return "not an age file";
    case Status::NoMatch:
        return "no identity or passphrase given opens this file";
    case Status::Damaged:
        return "the file is damaged or not a valid age file";
    case Status::TooCostly:
        return "the passphrase's work factor is larger than 2^22";
    case Status::NoMemory:
        return "not enough memory";
    case Status::WriteFailed:
        return "cannot write the output";
    case Status::ReadFailed:
        return "cannot read the text";
    }
    return "";
}

} // namespace qv::age
