/*
 * Handles the age format's keys, armor and header, up to recovering the file key. ReadHeader
 * removes any armor through Dearmor and passes the binary bytes to ParseHeader, which splits them
 * into stanzas; UnwrapFileKey then tries the caller's identities or passphrase on those stanzas.
 * Recipients and identities are written as Bech32 text, while X25519 shares, scrypt salts, stanza
 * bodies and the MAC are unpadded base64. Shape errors are reported as Damaged, and a key that
 * merely fails to open a stanza ends in NoMatch.
 */
#include "crypto/age.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include "crypto/age_internal.h"
#include "textfile/big_buffer.h"

namespace qv::age {

using namespace internal;

namespace {

constexpr int kMaxWorkFactor = 22; // as the age tool: a file cannot make us work for minutes

// --- Base64: the format's is unpadded and must be canonical; the armor's is padded.

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 for anything outside the alphabet, '=' included, so padding has to be removed before
// B64Decode sees the text.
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

// --- Bech32 (BIP173), without its length limit.

constexpr char kBech32[] = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

// Runs a 30-bit checksum register over five-bit values; the five bits pushed out at the top choose
// which generators are mixed back in. A valid string, with its expanded prefix in front and its
// checksum at the end, leaves exactly 1.
uint32_t Polymod(const std::vector<uint8_t>& values) {
    constexpr uint32_t kGen[] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
    uint32_t chk = 1;
    for (uint8_t v : values) {
        const uint32_t top = chk >> 25;
        // The shift binds tighter than the xor. Masking to 25 bits first keeps the register within
        // 30 bits.
        chk = (chk & 0x1ffffff) << 5 ^ v;
        for (int i = 0; i < 5; ++i)
            if ((top >> i) & 1)
                chk ^= kGen[i];
    }
    return chk;
}

// Puts the high three bits of every character first, then a zero, then the low five bits: "age"
// becomes 3 3 3 0 1 7 5. Callers lower-case the prefix beforehand, since 'A' would give 2 instead
// of 3 and change the checksum.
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
        // acc is never masked: old bits run off the top, and at most 12 low ones (four left over
        // plus eight new) still matter.
        acc = acc << 8 | data[i];
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            five.push_back(static_cast<uint8_t>((acc >> bits) & 31));
        }
    }
    // The last group is filled with zero bits on the right. A 32-byte key has 256 bits, so 51 full
    // groups leave one bit and the 52nd value carries it with four zeros.
    if (bits > 0)
        five.push_back(static_cast<uint8_t>((acc << (5 - bits)) & 31));
    std::string lowerHrp(hrp);
    std::transform(lowerHrp.begin(), lowerHrp.end(), lowerHrp.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    std::vector<uint8_t> values = HrpExpand(lowerHrp);
    values.insert(values.end(), five.begin(), five.end());
    values.insert(values.end(), 6, 0);
    // The six zeros hold the checksum's place. The remainder xor 1 is the 30-bit value that brings
    // Polymod to 1 once it replaces them; it is written five bits at a time, highest first.
    const uint32_t mod = Polymod(values) ^ 1;
    std::string out = lowerHrp + "1";
    for (uint8_t v : five)
        out += kBech32[v];
    for (int i = 0; i < 6; ++i)
        out += kBech32[(mod >> (5 * (5 - i))) & 31];
    // Case changes only after the checksum is computed, because the checksum is defined over the
    // lower-case prefix.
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
    // Bech32 allows either case but not a mixture; past this test the string can be lowered
    // without hiding a malformed one.
    if (lower && upper)
        return false;
    std::string t(s);
    std::transform(t.begin(), t.end(), t.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    // The last '1' separates, because the data alphabet has no '1' while a prefix may contain one.
    // At least six characters must follow for the checksum, which also keeps the later removal of
    // six values from underflowing.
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
    // Fewer than five bits may remain and they must be zero, so a key has one data spelling: 52
    // values hold 260 bits, which is 32 bytes and four zero bits. data is already filled when this
    // fails, so callers must go by the result.
    return bits < 5 && (acc & ((1u << bits) - 1)) == 0;
}

// --- Primitives from libcrypto.

bool PublicFromSecret(const uint8_t secret[32], uint8_t out[32]) {
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret, 32);
    size_t len = 32;
    const bool ok = key && EVP_PKEY_get_raw_public_key(key, out, &len) == 1 && len == 32;
    // EVP_PKEY_free accepts null, so a key that failed to load takes the same way out.
    EVP_PKEY_free(key);
    return ok;
}

bool IsVchar(char c) {
    return c >= 0x21 && c <= 0x7E;
}

std::vector<std::string> SplitArgs(std::string_view line, bool& ok) {
    std::vector<std::string> args;
    ok = true;
    size_t at = 0;
    // The test is <= so that a trailing space yields one more, empty argument and is refused. An
    // empty line likewise gives one empty argument with ok false; the result therefore has at
    // least one element, which UnwrapFileKey relies on when it reads args[0].
    while (at <= line.size()) {
        const size_t space = line.find(' ', at);
        const std::string_view arg =
            line.substr(at, space == std::string_view::npos ? line.npos : space - at);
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

// --- What the payload stream shares with the rest of the format.

namespace internal {

std::string B64Encode(const uint8_t* p, size_t n, bool pad) {
    std::string out;
    out.reserve((n + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const uint32_t v = p[i] << 16 | p[i + 1] << 8 | p[i + 2];
        for (int s = 18; s >= 0; s -= 6)
            out += kB64[(v >> s) & 63];
    }
    // One byte left over needs two characters and two bytes need three. The unused low bits go out
    // as zeros, which is the form B64Decode insists on.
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
    // A lone character after full groups of four carries six bits, too few for a byte, so no
    // encoder produces that length.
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
            // Drops the bits just written out, so that at the end acc holds only what is left
            // over.
            acc &= (1u << bits) - 1;
        }
    }
    // "QQ" decodes to 0x41 with four zero bits left and passes; "QR" gives the same byte but
    // leaves 0001 and is refused. out may hold bytes even on failure.
    return acc == 0;
}

bool Hkdf(const uint8_t* ikm, size_t ikmLen, const uint8_t* salt, size_t saltLen, std::string_view info,
          uint8_t out[32]) {
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
    // The context holds its own reference to the algorithm, so this one can go at once, whether or
    // not the context was made.
    EVP_KDF_free(kdf);
    if (!ctx)
        return false;
    char digest[] = "SHA256";
    // Gives the salt parameter a real address when saltLen is 0, so callers may then pass a null
    // salt.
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

bool X25519(const uint8_t secret[32], const uint8_t peer[32], uint8_t out[32]) {
    EVP_PKEY* mine = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret, 32);
    EVP_PKEY* theirs = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer, 32);
    EVP_PKEY_CTX* ctx = mine ? EVP_PKEY_CTX_new(mine, nullptr) : nullptr;
    size_t len = 32;
    // The chain stops at the first failing step, so a key or context that could not be made is not
    // used further. The free calls below accept null, which lets success and failure share one
    // exit.
    const bool ok = ctx && theirs && EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, theirs) == 1 &&
                    EVP_PKEY_derive(ctx, out, &len) == 1 && len == 32;
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(mine);
    EVP_PKEY_free(theirs);
    return ok;
}

bool ScryptKey(std::string_view passphrase, const uint8_t salt[16], int workFactor, uint8_t out[32]) {
    constexpr std::string_view kLabel = "age-encryption.org/v1/scrypt";
    // The salt scrypt gets is the label followed by the stanza's 16 bytes, 44 in all. Changing the
    // label or the order would give other wrap keys and leave existing files closed.
    uint8_t s[kLabel.size() + 16];
    std::memcpy(s, kLabel.data(), kLabel.size());
    std::memcpy(s + kLabel.size(), salt, 16);
    const uint64_t n = uint64_t{1} << workFactor;
    // With r = 8 scrypt needs about 1024 bytes per unit of n: 256 MiB at factor 18, 4 GiB at 22.
    // OpenSSL refuses to run above maxmem, so the limit grows with n and adds 64 MiB for the
    // smaller buffers.
    const uint64_t maxmem = 128 * 8 * n + (64u << 20);
    return EVP_PBE_scrypt(passphrase.data(), passphrase.size(), s, sizeof s, n, 8, 1, maxmem, out, 32) == 1;
}

// The counter lies big-endian in bytes 3 to 10, with bytes 0 to 2 zero and the last-chunk mark in
// byte 11. Counter 258 on the last chunk sets byte 9 to 1, byte 10 to 2 and byte 11 to 1. Because
// the mark is part of the nonce, a stream cut off after an earlier chunk does not pass as
// complete.
void ChunkNonce(uint64_t counter, bool last, uint8_t nonce[12]) {
    std::memset(nonce, 0, 12);
    for (int i = 0; i < 8; ++i)
        nonce[10 - i] = static_cast<uint8_t>(counter >> (8 * i));
    nonce[11] = last ? 1 : 0;
}

// The file key from the stanzas that keys can open: Ok, NoMatch, Damaged or TooCostly.
Status UnwrapFileKey(const Header& header, const Keys& keys, uint8_t fileKey[kFileKey]) {
    // The whole list is looked at before any key is tried, so the answer does not depend on where
    // the scrypt stanza stands.
    bool hasScrypt = false;
    for (const Stanza& st : header.stanzas)
        hasScrypt |= !st.args.empty() && st.args[0] == "scrypt";
    if (hasScrypt && header.stanzas.size() != 1)
        return Status::Damaged; // a passphrase file names no other recipient
    Aead aead;
    for (const Stanza& st : header.stanzas) {
        if (st.args[0] == "X25519") {
            std::vector<uint8_t> share;
            // Shape is checked before asking whether there are identities, so a malformed stanza
            // makes the file Damaged whatever keys were given. The 32-byte body is a 16-byte file
            // key and its 16-byte Poly1305 tag.
            if (st.args.size() != 2 || !B64Decode(st.args[1], share) || share.size() != 32 ||
                st.body.size() != 32)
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
                // The salt is the stanza's share, then this identity's own public key. Both sides
                // must use this order to reach the same wrap key.
                std::memcpy(salt, share.data(), 32);
                std::memcpy(salt + 32, mine.data(), 32);
                if (!Hkdf(shared.b, 32, salt, 64, "age-encryption.org/v1/X25519", wrap.b))
                    return Status::NoMemory;
                // A failed unseal only says that the stanza was made for another key, so the
                // search goes on with the next identity and then the next stanza.
                if (aead.Unseal(wrap.b, kZeroNonce, st.body.data(), st.body.size(), fileKey))
                    return Status::Ok;
            }
        } else if (st.args[0] == "scrypt") {
            std::vector<uint8_t> salt;
            if (st.args.size() != 3 || !B64Decode(st.args[1], salt) || salt.size() != 16 ||
                st.body.size() != 32)
                return Status::Damaged;
            const std::string& wf = st.args[2];
            // One or two digits without a leading zero: "18" passes, while "0", "08" and "+9" do
            // not. This also means std::stoi below cannot throw.
            if (wf.empty() || wf.size() > 2 || wf[0] < '1' || wf[0] > '9' ||
                !std::all_of(wf.begin(), wf.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return Status::Damaged;
            const int workFactor = std::stoi(wf);
            // Comes before the cost check, so TooCostly is reported only when a passphrase was
            // given; otherwise the result is NoMatch.
            if (!keys.hasPassphrase)
                continue;
            // Must stand before ScryptKey: the factor comes from the file, and each step up
            // doubles both time and memory.
            if (workFactor > kMaxWorkFactor)
                return Status::TooCostly;
            Key32 wrap;
            if (!ScryptKey(keys.passphrase, salt.data(), workFactor, wrap.b))
                return Status::NoMemory;
            // A wrong passphrase fails here and ends as NoMatch, since an scrypt stanza is the
            // only one in its file.
            if (aead.Unseal(wrap.b, kZeroNonce, st.body.data(), st.body.size(), fileKey))
                return Status::Ok;
        }
        // Any other stanza is someone else's.
    }
    return Status::NoMatch;
}

} // namespace internal

// --- Keys

bool ParseRecipient(std::string_view text, PublicKey& key) {
    std::vector<uint8_t> data;
    // Asking for a lower-case "age1" refuses the all-capitals spelling that Bech32Decode alone
    // would accept.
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
        // Blank and comment lines are counted too, so badLine, which starts at 1, matches what an
        // editor shows.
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
        // Tested after trimming, so an indented "#" is a comment only when trim is set; otherwise
        // the line goes to take.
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
    // Keys are appended, and those read before a refused line stay in keys, so a caller that gets
    // false should not use the list as complete.
    return ForEachKeyLine(text, true, badLine, [&keys](std::string_view line) {
        PublicKey key;
        if (!ParseRecipient(line, key))
            return false;
        keys.push_back(key);
        return true;
    });
}

bool ParseIdentities(std::string_view text, std::vector<SecretKey>& keys, size_t* badLine) {
    // Without trimming, an identity with a space before or after it is refused.
    return ForEachKeyLine(text, false, badLine, [&keys](std::string_view line) {
        std::vector<uint8_t> data;
        const bool ok = line.size() > 16 && line.substr(0, 16) == "AGE-SECRET-KEY-1" &&
                        Bech32Decode(line, "AGE-SECRET-KEY-", data) && data.size() == 32;
        if (ok) {
            // The element is made in place and filled there, so no separate SecretKey holds the
            // secret on the way.
            keys.emplace_back();
            std::memcpy(keys.back().data(), data.data(), 32);
        }
        // Runs for refused lines as well, because a line can decode to bytes and still fail the
        // length test.
        OPENSSL_cleanse(data.data(), data.size());
        return ok;
    });
}

// The prefix keeps its closing hyphen and Bech32Encode adds the '1' after it, which together make
// the "AGE-SECRET-KEY-1" that ParseIdentities looks for.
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
    // i never passes size, so the subtraction cannot wrap. Only the begin line is looked at;
    // whether the rest holds up is for Dearmor to decide.
    return size - i >= kArmorBegin.size() && std::memcmp(bytes + i, kArmorBegin.data(), kArmorBegin.size()) == 0;
}

bool LooksLikeAge(const uint8_t* bytes, size_t size) {
    // The version is left out on purpose of the match: a file of another version still counts as
    // age here, and ParseHeader then calls it Damaged rather than NotAge.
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
    // Three lines is the least: begin, one line of base64 and end. It also ensures that the body
    // is not empty below.
    if (lines.size() < 3 || lines.front() != kArmorBegin || lines.back() != kArmorEnd)
        return Status::Damaged;
    std::string body;
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        const bool last = i + 2 == lines.size();
        // Every body line but the last has exactly 64 characters, and the last has 1 to 64.
        if (lines[i].empty() || lines[i].size() > 64 || (!last && lines[i].size() != 64))
            return Status::Damaged;
        body += lines[i];
    }
    if (body.size() % 4 != 0)
        return Status::Damaged;
    size_t pad = 0;
    // Takes at most two '=' as padding. "QQ==" leaves "QQ", one byte; in "Q===" the third '='
    // stays in data and is refused, as one in the middle would be.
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
    // A line counts only with its LF, so a header cut off in mid-line fails. at always rests just
    // behind the last line taken.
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
            // A line under 64 characters ends the body, so a body that fills its lines exactly
            // needs an empty line after it: 48 bytes make 64 characters and then an empty line,
            // while 32 bytes make a single line of 43.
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
    // Here line is the first one that did not start a stanza. 32 MAC bytes take 43 characters
    // without padding, hence the fixed length.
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
        // From here on bytes points into binary, so the caller must keep that vector alive and
        // unchanged while using it. header.length then counts decoded bytes, not armored ones.
        bytes = binary.data();
        size = binary.size();
    }
    return ParseHeader(bytes, size, header);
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
        // The 22 is written out in the text and has to follow kMaxWorkFactor when that changes.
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
