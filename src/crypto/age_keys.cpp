// The keys of the age format: X25519 key pairs and their Bech32 forms, recipients and identity
// files, and the key derivations (HKDF, scrypt) from libcrypto.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <unistd.h>

#include "crypto/age.h"
#include "crypto/age_internal.h"
#include "crypto/random.h"

namespace qv::age {

using namespace internal;

namespace {

// Gives each line of text (its CR before the LF dropped) that is neither blank nor a "#"
// comment to take; false, with the line number in badLine, at the first it refuses. trim also
// drops spaces and tabs around a line.
template <class F> bool ForEachKeyLine(std::string_view text, bool trim, size_t* badLine, F&& take) {
    // Blank and comment lines count too, so badLine matches what a text editor shows: in "#
    // a\n\nbad" the refused line is 3. The count starts at one.
    size_t number = 0;
    while (!text.empty()) {
        ++number;
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // On a last line without LF, end is npos and the rest is taken whole. Adding 1 to npos
        // would wrap to 0, remove nothing and loop forever.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        while (trim && !line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        while (trim && !line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        // Tested after the trimming, so with trim an indented "#" line is a comment and a line of
        // spaces is blank. Without trim both reach take as they stand.
        if (line.empty() || line[0] == '#')
            continue;
        if (!take(line, number)) {
            if (badLine)
                *badLine = number;
            return false;
        }
    }
    return true;
}

} // namespace

namespace internal {

bool PublicKeyOfX25519(const uint8_t secret[32], uint8_t out[32]) {
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret, 32);
    size_t len = 32;
    // The && keeps a null key out of the second call, and freeing null below does nothing, so a
    // failure needs no early return.
    const bool ok = key && EVP_PKEY_get_raw_public_key(key, out, &len) == 1 && len == 32;
    EVP_PKEY_free(key);
    return ok;
}

bool Hkdf(const uint8_t* ikm, size_t ikmLen, const uint8_t* salt, size_t saltLen, std::string_view info,
          uint8_t out[32]) {
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
    // The context holds its own reference to the fetched KDF, so this one can go at once, whether
    // or not the context was made.
    EVP_KDF_free(kdf);
    if (!ctx)
        return false;
    char digest[] = "SHA256";
    // Gives an empty salt a valid address with length 0, because callers may pass nullptr for it,
    // as the header's MAC key derivation does. HKDF then works as with a salt of 32 zero bytes.
    uint8_t none = 0;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(ikm), ikmLen),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, saltLen ? const_cast<uint8_t*>(salt) : &none,
                                          saltLen),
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
    // The order matters: the derivation is initialised on our key before the peer is set, and each
    // step runs only if the one before succeeded. The frees below accept null, so all paths share
    // them.
    const bool ok = ctx && theirs && EVP_PKEY_derive_init(ctx) == 1 &&
                    EVP_PKEY_derive_set_peer(ctx, theirs) == 1 && EVP_PKEY_derive(ctx, out, &len) == 1 &&
                    len == 32;
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(mine);
    EVP_PKEY_free(theirs);
    return ok;
}

bool X25519Shared(const uint8_t scalar[32], const uint8_t point[32], uint8_t out[32]) {
    static constexpr uint8_t kZero[32] = {};
    // The comparison takes the same time wherever the bytes differ, since out is secret. On
    // refusal out may already have been written, so callers must go by the result.
    return X25519(scalar, point, out) && CRYPTO_memcmp(out, kZero, 32) != 0;
}

// The salt given to scrypt is the label followed by the 16 random bytes, 28 + 16 = 44 in all.
// workFactor is the base-2 logarithm of the cost and must be at least 1, as scrypt refuses a cost
// of 1, and small enough that neither the shift nor the memory sum overflows.
bool ScryptKey(std::string_view passphrase, const uint8_t salt[16], int workFactor, uint8_t out[32]) {
    constexpr std::string_view kLabel = "age-encryption.org/v1/scrypt";
    uint8_t s[kLabel.size() + 16];
    std::memcpy(s, kLabel.data(), kLabel.size());
    std::memcpy(s + kLabel.size(), salt, 16);
    const uint64_t n = uint64_t{1} << workFactor;
    // libcrypto refuses to run when its need exceeds this limit, and its default is too low for
    // large work factors. The tables take 128 * 8 * n bytes, and the 64 MiB on top leaves room for
    // the smaller buffers. At work factor 18 that is 256 MiB + 64 MiB = 320 MiB.
    const uint64_t maxmem = 128 * 8 * n + (64u << 20);
    return EVP_PBE_scrypt(passphrase.data(), passphrase.size(), s, sizeof s, n, 8, 1, maxmem, out, 32) == 1;
}

uint64_t ScryptMemory(int workFactor) {
    // The same 128 * r * N as in ScryptKey with r = 8, without the margin: 1024 << 18 is 256 MiB.
    return (uint64_t{128} * 8) << workFactor;
}

bool ScryptMemoryAvailable(int workFactor) {
    // MemAvailable: what can be had without swapping, page cache included.
    std::FILE* f = std::fopen("/proc/meminfo", "re");
    if (!f)
        return true; // unknown: the allocation itself will tell
    char line[128];
    unsigned long long kib = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f))
        found = std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1;
    std::fclose(f);
    // The kernel gives the figure in KiB, hence the 1024. If the line isn't found the answer is
    // yes, as when the file can't be opened. It is only a snapshot: ScryptKey can still fail
    // afterwards.
    return !found || ScryptMemory(workFactor) <= uint64_t{kib} * 1024;
}

} // namespace internal

// A low-order point is refused here, as the format says: every secret key would share the
// all-zero secret with it, so a file sealed for it could be opened by anyone.
bool ParseRecipient(std::string_view text, PublicKey& key) {
    std::vector<uint8_t> data;
    // The prefix test is case-sensitive, so an upper-case recipient is refused. An "age1pq1..."
    // text passes it too, but then fails on its human-readable part, which runs to the last "1"
    // and is "age1pq", not "age".
    if (text.size() < 4 || !(text.substr(0, 4) == "age1") || !Bech32Decode(text, "age", data) ||
        data.size() != 32)
        return false;
    // Any scalar serves, since X25519 makes each one a multiple of 8 and that takes every
    // low-order point to zero. It is no secret, and the shared result is thrown away.
    static constexpr uint8_t kAnyScalar[32] = {0x40, 1,  2,  3,  4,  5,  6,  7,  8,  9,   10,
                                               11,   12, 13, 14, 15, 16, 17, 18, 19, 20,  21,
                                               22,   23, 24, 25, 26, 27, 28, 29, 30, 0x41};
    uint8_t shared[32];
    if (!X25519Shared(kAnyScalar, data.data(), shared))
        return false;
    // key is written only once every check has passed, so a refused text leaves it as it was.
    std::copy(data.begin(), data.end(), key.begin());
    return true;
}

std::string EncodeRecipient(const PublicKey& key) {
    return Bech32Encode("age", key.data(), key.size(), false);
}

bool ParseHybridRecipient(std::string_view text, HybridKey& key) {
    std::vector<uint8_t> data;
    // Only the encoding and the length of 1216 bytes are checked here; the key's contents are not
    // examined.
    if (!text.starts_with("age1pq1") || !Bech32Decode(text, "age1pq", data) || data.size() != kHybridPublic)
        return false;
    key = std::move(data);
    return true;
}

std::string EncodeHybridRecipient(const HybridKey& key) {
    return Bech32Encode("age1pq", key.data(), key.size(), false);
}

bool ParseRecipientInto(std::string_view line, Recipients& to, std::string* why) {
    PublicKey key;
    HybridKey hybrid;
    ssh::PublicKey sshKey;
    if (ParseRecipient(line, key)) {
        to.keys.push_back(key);
    } else if (ParseHybridRecipient(line, hybrid)) {
        // The SSH test below looks for "ssh-" anywhere in the line, not just at its start. It
        // can't catch a valid age recipient, as those were tried first.
        to.hybridKeys.push_back(std::move(hybrid));
    } else if (line.find("ssh-") != std::string_view::npos) {
        if (!ssh::ParsePublicLine(line, sshKey, why))
            return false;
        to.sshKeys.push_back(std::move(sshKey));
    } else {
        if (why)
            *why = "no age recipient (age1..., age1pq1..., or an SSH public key)";
        return false;
    }
    return true;
}

// Recipients are appended as they are read, so after a refusal those from the lines before badLine
// remain in to.
bool ParseRecipients(std::string_view text, Recipients& to, size_t* badLine) {
    return ForEachKeyLine(text, true, badLine,
                          [&to](std::string_view line, size_t) { return ParseRecipientInto(line, to); });
}

// An empty result means no problem, and to is then filled. The last two checks look at all of to,
// so recipients it held before the call count as well.
std::string RecipientsProblem(std::string_view text, Recipients& to) {
    size_t bad = 0;
    if (!ParseRecipients(text, to, &bad))
        return "Line " + std::to_string(bad) + " is no public key (age1..., age1pq1... or an SSH key line).";
    if (to.NoKeys())
        return "No recipient was given.";
    if (to.Mixed())
        return "Post-quantum public keys (age1pq1...) cannot be mixed with classic ones (age1..., SSH keys): "
               "the "
               "file would be no safer than the classic ones.";
    return {};
}

bool ParseRecipients(std::string_view text, std::vector<PublicKey>& keys, size_t* badLine) {
    return ForEachKeyLine(text, true, badLine, [&keys](std::string_view line, size_t) {
        PublicKey key;
        if (!ParseRecipient(line, key))
            return false;
        keys.push_back(key);
        return true;
    });
}

bool ParseIdentities(std::string_view text, std::vector<SecretKey>& keys, size_t* badLine,
                     std::vector<size_t>* otherKinds) {
    // Without trim, a space or tab around an identity stays part of the line handed to the
    // decoder.
    return ForEachKeyLine(text, false, badLine, [&](std::string_view line, size_t number) {
        std::vector<uint8_t> data;
        data.reserve(line.size()); // grown once: no copy of a key is left in freed memory
        std::string hrp;
        const bool decoded = Bech32Decode(line, &hrp, data);
        // The decoder gives the human-readable part in lower case, so the case of the line itself
        // has to be tested here. Digits and hyphens pass.
        const bool upper =
            std::all_of(line.begin(), line.end(), [](char c) { return !(c >= 'a' && c <= 'z'); });
        // Prefix, human-readable part and length must all agree. An "AGE-SECRET-KEY-1" line that
        // decodes to 31 bytes is not ours, and is kept out of the other kinds below as well, so it
        // is refused.
        const bool classic = decoded && upper && line.starts_with("AGE-SECRET-KEY-1") &&
                             hrp == "age-secret-key-" && data.size() == 32;
        const bool hybrid = decoded && upper && line.starts_with("AGE-SECRET-KEY-PQ-1") &&
                            hrp == "age-secret-key-pq-" && data.size() == 32;
        const bool ours = classic || hybrid;
        if (ours) {
            keys.emplace_back(hybrid ? SecretKey::Kind::Hybrid : SecretKey::Kind::X25519);
            std::memcpy(keys.back().data(), data.data(), 32);
        }
        // Must follow the copy into keys. It runs for each line, ours or not, and covers the whole
        // capacity, so bytes beyond the final size are wiped too.
        OPENSSL_cleanse(data.data(), data.capacity());
        // Another kind of identity (a plugin's) is someone else's to use.
        const bool other =
            !ours && decoded && hrp.starts_with("age-") && hrp != "age-secret-key-" &&
            hrp != "age-secret-key-pq-" &&
            std::all_of(line.begin(), line.end(), [](char c) { return !(c >= 'a' && c <= 'z'); });
        // Such a line is accepted even when otherKinds is null; the caller then doesn't learn that
        // it was passed over.
        if (other && otherKinds)
            otherKinds->push_back(number);
        return ours || other;
    });
}

std::string EncodeIdentity(const SecretKey& key) {
    // Upper case is required for ParseIdentities to take the text back. Bech32 adds the "1" after
    // the prefix. The string returned holds the secret key.
    return Bech32Encode(key.kind == SecretKey::Kind::Hybrid ? "AGE-SECRET-KEY-PQ-" : "AGE-SECRET-KEY-",
                        key.data(), 32, true);
}

bool PublicOf(const SecretKey& secret, PublicKey& recipient) {
    return secret.kind == SecretKey::Kind::X25519 && PublicKeyOfX25519(secret.data(), recipient.data());
}

bool PublicOf(const SecretKey& secret, HybridKey& recipient) {
    // Done before the kind is tested, because HybridRecipientOf writes straight into the buffer.
    // When the result is false, recipient has its full size but holds no usable key.
    recipient.resize(kHybridPublic);
    return secret.kind == SecretKey::Kind::Hybrid && HybridRecipientOf(secret.data(), recipient.data());
}

std::string RecipientOf(const SecretKey& secret) {
    PublicKey classic;
    HybridKey hybrid;
    // Each PublicOf refuses a secret of the other kind, so at most one branch gives a text. An
    // empty string means the public key could not be derived.
    return PublicOf(secret, classic)  ? EncodeRecipient(classic)
           : PublicOf(secret, hybrid) ? EncodeHybridRecipient(hybrid)
                                      : std::string();
}

bool GenerateHybridIdentity(SecretKey& secret, HybridKey& recipient) {
    // Set first, because PublicOf tests it. If the draw fails nothing is derived, and neither
    // output may be used.
    secret.kind = SecretKey::Kind::Hybrid;
    return DrawRandom(secret.data(), 32) && PublicOf(secret, recipient);
}

bool ScryptWrapKey(std::string_view passphrase, const uint8_t salt[16], int workFactor, uint8_t out[32]) {
    return ScryptKey(passphrase, salt, workFactor, out);
}

bool GenerateIdentity(SecretKey& secret, PublicKey& recipient) {
    // Any 32 random bytes make a valid X25519 secret, as the scalar's fixed bits are set during
    // the computation, so no draw has to be rejected and repeated.
    secret.kind = SecretKey::Kind::X25519;
    return DrawRandom(secret.data(), 32) && PublicOf(secret, recipient);
}

} // namespace qv::age
