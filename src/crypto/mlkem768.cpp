/*
 * Generates key pairs, encapsulates a 32-byte key and recovers it, using arithmetic on polynomials
 * of 256 coefficients modulo 3329. Secrets and noise come from hashed seeds and go through Ntt,
 * products are summed there by MultiplyAdd, and InverseNtt brings the sums back before they are
 * rounded and packed. Encrypt draws all its randomness from its arguments, so Decaps can repeat
 * the encryption that Encaps made and compare the results byte for byte. KeyGen fixes the layout
 * of both keys, and the other two find their parts by the same offsets. The only state shared
 * between calls is a constant table built on first use.
 */
#include "crypto/mlkem768.h"

#include <cstring>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace qv::mlkem768 {

namespace {

// A polynomial packed at d bits per coefficient takes 32 * d bytes, so a ciphertext is 32 * (10 *
// 3 + 4) = 1088 bytes.
constexpr int kN = 256, kK = 3, kEta1 = 2, kEta2 = 2, kDu = 10, kDv = 4;
constexpr uint32_t kQ = 3329;
constexpr size_t kPolyBytes = 384; // ByteEncode12 of one polynomial

using Poly = uint16_t[kN]; // coefficients in [0, q)

// One hash or extendable output over the concatenation of parts.
void Hash(const EVP_MD* md, std::initializer_list<std::pair<const uint8_t*, size_t>> parts, uint8_t* out,
          size_t outLen) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, md, nullptr);
    for (const auto& [p, n] : parts)
        EVP_DigestUpdate(ctx, p, n);
    // Only the extendable outputs honour outLen. A fixed digest writes its own full size, so out
    // must have room for it: 64 bytes for SHA3-512, 32 for SHA3-256.
    if (EVP_MD_get_flags(md) & EVP_MD_FLAG_XOF)
        EVP_DigestFinalXOF(ctx, out, outLen);
    else
        EVP_DigestFinal_ex(ctx, out, nullptr);
    EVP_MD_CTX_free(ctx);
}

uint32_t Reduce(uint32_t x) { // x < 2^32; the division by a constant is a multiplication
    return x % kQ;
}

uint16_t Sub(uint16_t a, uint16_t b) {
    // q is added first so that the unsigned difference cannot wrap; this needs b to be at most a +
    // q, which holds for reduced values.
    return static_cast<uint16_t>(Reduce(a + kQ - b));
}

uint16_t Add(uint16_t a, uint16_t b) {
    return static_cast<uint16_t>(Reduce(uint32_t{a} + b));
}

uint16_t Mul(uint16_t a, uint16_t b) {
    // The widening keeps the product out of signed int; for reduced inputs it is at most 3328 *
    // 3328 = 11075584.
    return static_cast<uint16_t>(Reduce(uint32_t{a} * b));
}

// 17^BitRev7(i) and 17^(2 BitRev7(i) + 1) mod q.
struct Zetas {
    uint16_t zeta[128], gamma[128];
    Zetas() {
        for (int i = 0; i < 128; ++i) {
            int rev = 0;
            // Reverses the seven bits of i: 1 becomes 64, so zeta[1] is 17^64 = 1729 and gamma[1]
            // is 17^129 = 3312.
            for (int b = 0; b < 7; ++b)
                rev |= ((i >> b) & 1) << (6 - b);
            uint32_t z = 1;
            for (int e = 0; e < rev; ++e)
                z = z * 17 % kQ;
            zeta[i] = static_cast<uint16_t>(z);
            gamma[i] = static_cast<uint16_t>(z * z % kQ * 17 % kQ);
        }
    }
};
const Zetas& Z() {
    // A function-local static, so concurrent first callers still build the table once.
    static const Zetas z;
    return z;
}

void Ntt(Poly f) {
    // The seven layers have 1 + 2 + ... + 64 = 127 blocks and take zeta[1] to zeta[127] in turn;
    // zeta[0] is not used. The transform stops at len 2, which leaves 128 pairs, not 256 separate
    // values.
    int i = 1;
    for (int len = 128; len >= 2; len /= 2)
        for (int start = 0; start < kN; start += 2 * len) {
            const uint16_t zeta = Z().zeta[i++];
            for (int j = start; j < start + len; ++j) {
                const uint16_t t = Mul(zeta, f[j + len]);
                // The upper half is written first because it still needs the old f[j].
                f[j + len] = Sub(f[j], t);
                f[j] = Add(f[j], t);
            }
        }
}

void InverseNtt(Poly f) {
    // Undoes the layers of Ntt in reverse, so the same table is walked from 127 down to 1.
    int i = 127;
    for (int len = 2; len <= 128; len *= 2)
        for (int start = 0; start < kN; start += 2 * len) {
            const uint16_t zeta = Z().zeta[i--];
            for (int j = start; j < start + len; ++j) {
                const uint16_t t = f[j];
                f[j] = Add(t, f[j + len]);
                f[j + len] = Mul(zeta, Sub(f[j + len], t));
            }
        }
    // Each of the seven layers leaves a factor of 2, together 128. 128 * 3303 = 422784 = 127 *
    // 3329 + 1, so this multiplication removes it.
    for (int j = 0; j < kN; ++j)
        f[j] = Mul(f[j], 3303); // 128^-1 mod q
}

// h += f * g in the NTT domain.
void MultiplyAdd(const Poly f, const Poly g, Poly h) {
    // Each pair is a polynomial of degree one, multiplied modulo X^2 - gamma[i], which is why a1 *
    // b1 folds back into the constant term. As the result is added, h must hold zeros or a reduced
    // polynomial beforehand.
    for (int i = 0; i < 128; ++i) {
        const uint16_t a0 = f[2 * i], a1 = f[2 * i + 1], b0 = g[2 * i], b1 = g[2 * i + 1];
        const uint16_t c0 = Add(Mul(a0, b0), Mul(Mul(a1, b1), Z().gamma[i]));
        const uint16_t c1 = Add(Mul(a0, b1), Mul(a1, b0));
        h[2 * i] = Add(h[2 * i], c0);
        h[2 * i + 1] = Add(h[2 * i + 1], c1);
    }
}

// SampleNTT(rho || j || i). The matrix is public: the number of bytes read may show.
void SampleNtt(const uint8_t rho[32], uint8_t j, uint8_t i, Poly a) {
    uint8_t seed[34];
    std::memcpy(seed, rho, 32);
    seed[32] = j;
    seed[33] = i;
    // OpenSSL 3.0 cannot squeeze a SHAKE twice; a longer output begins with the shorter one.
    for (size_t length = 168 * 5;; length *= 2) {
        std::vector<uint8_t> b(length);
        Hash(EVP_shake128(), {{seed, sizeof seed}}, b.data(), length);
        int n = 0;
        // Three bytes give two 12-bit candidates, and those of q or more are dropped to keep the
        // values uniform. Bytes FF 2F 01 give 4095, dropped, and 18, kept. The first 840 bytes
        // give 560 candidates for 256 places; if too few pass, the next round starts again from n
        // = 0 with twice the output.
        for (size_t p = 0; p + 3 <= length && n < kN; p += 3) {
            const uint16_t d1 = static_cast<uint16_t>(b[p] | ((b[p + 1] & 15) << 8));
            const uint16_t d2 = static_cast<uint16_t>((b[p + 1] >> 4) | (b[p + 2] << 4));
            if (d1 < kQ)
                a[n++] = d1;
            if (d2 < kQ && n < kN)
                a[n++] = d2;
        }
        if (n == kN)
            return;
    }
}

// SamplePolyCBD_eta(PRF_eta(s, nonce)).
void SampleCbd(const uint8_t s[32], uint8_t nonce, int eta, Poly f) {
    uint8_t b[64 * 3];
    Hash(EVP_shake256(), {{s, 32}, {&nonce, 1}}, b, 64 * static_cast<size_t>(eta));
    auto bit = [&](int k) { return (b[k >> 3] >> (k & 7)) & 1; };
    // Each coefficient uses 2 * eta bits and is the count of ones in the first half less that in
    // the second, so it lies in -eta to eta. Adding q keeps it from going negative: -1 is stored
    // as 3328.
    for (int i = 0; i < kN; ++i) {
        int x = 0, y = 0;
        for (int j = 0; j < eta; ++j) {
            x += bit(2 * i * eta + j);
            y += bit(2 * i * eta + eta + j);
        }
        f[i] = static_cast<uint16_t>(Reduce(static_cast<uint32_t>(x + static_cast<int>(kQ) - y)));
    }
    OPENSSL_cleanse(b, sizeof b);
}

void Encode(const Poly f, int d, uint8_t* out) {
    // The bits are ORed in below, so the output must start as zeros. Lowest bits go first, and
    // Decode reads them in the same order.
    std::memset(out, 0, 32 * static_cast<size_t>(d));
    int bitAt = 0;
    for (int i = 0; i < kN; ++i)
        for (int j = 0; j < d; ++j, ++bitAt)
            out[bitAt >> 3] |= static_cast<uint8_t>(((f[i] >> j) & 1) << (bitAt & 7));
}

// ByteDecode_d; for d = 12 the values are left as they are, for the input check to see.
void Decode(const uint8_t* in, int d, Poly f) {
    int bitAt = 0;
    for (int i = 0; i < kN; ++i) {
        uint16_t v = 0;
        for (int j = 0; j < d; ++j, ++bitAt)
            v = static_cast<uint16_t>(v | (((in[bitAt >> 3] >> (bitAt & 7)) & 1) << j));
        f[i] = v;
    }
}

uint16_t Compress(uint16_t x, int d) { // round(2^d x / q) mod 2^d
    // The mask makes the top of the range wrap to 0: for d = 4, 3328 rounds to 16, which becomes
    // 0, as 3328 is next to 0 modulo q.
    return static_cast<uint16_t>(((static_cast<uint32_t>(x) << d) + kQ / 2) / kQ & ((1u << d) - 1));
}

uint16_t Decompress(uint16_t y, int d) { // round(q y / 2^d)
    // For d = 4, 8 gives (8 * 3329 + 8) >> 4 = 1665. d must be at least 1 for the rounding term.
    return static_cast<uint16_t>((static_cast<uint32_t>(y) * kQ + (1u << (d - 1))) >> d);
}

struct Pke {
    Poly a[kK][kK]; // Â[i][j]
    Poly t[kK];     // t̂
};

void ExpandMatrix(const uint8_t rho[32], Poly a[kK][kK]) {
    for (int i = 0; i < kK; ++i)
        for (int j = 0; j < kK; ++j)
            SampleNtt(rho, static_cast<uint8_t>(j), static_cast<uint8_t>(i), a[i][j]);
}

// K-PKE.Encrypt(ek, m, r); ek's polynomials already decoded and checked.
void Encrypt(const Poly t[kK], const uint8_t rho[32], const uint8_t m[32], const uint8_t r[32], uint8_t* c) {
    Poly a[kK][kK];
    ExpandMatrix(rho, a);
    Poly y[kK], e1[kK], e2;
    // Every polynomial needs its own nonce, or noise would repeat: y takes 0 to 2, e1 3 to 5 and
    // e2 6.
    uint8_t nonce = 0;
    for (int i = 0; i < kK; ++i)
        SampleCbd(r, nonce++, kEta1, y[i]);
    for (int i = 0; i < kK; ++i)
        SampleCbd(r, nonce++, kEta2, e1[i]);
    SampleCbd(r, nonce, kEta2, e2);
    for (int i = 0; i < kK; ++i)
        Ntt(y[i]);
    // The matrix is used transposed here, a[j][i], against a[i][j] in KeyGen; decryption cancels
    // only with this pairing. The noise e1 was never transformed, so it is added after InverseNtt.
    for (int i = 0; i < kK; ++i) {
        Poly u{};
        for (int j = 0; j < kK; ++j)
            MultiplyAdd(a[j][i], y[j], u);
        InverseNtt(u);
        for (int n = 0; n < kN; ++n)
            u[n] = Compress(Add(u[n], e1[i][n]), kDu);
        Encode(u, kDu, c + 32 * kDu * i);
    }
    Poly v{};
    for (int j = 0; j < kK; ++j)
        MultiplyAdd(t[j], y[j], v);
    InverseNtt(v);
    for (int n = 0; n < kN; ++n) {
        const uint16_t bit = (m[n >> 3] >> (n & 7)) & 1;
        // A set bit adds 1665, half of q, the point farthest from 0, so that Decaps can still tell
        // it from a clear one through the noise.
        const uint16_t mu = static_cast<uint16_t>(bit * ((kQ + 1) / 2)); // Decompress1
        v[n] = Compress(Add(Add(v[n], e2[n]), mu), kDv);
    }
    Encode(v, kDv, c + 32 * kDu * kK);
    OPENSSL_cleanse(y, sizeof y);
    OPENSSL_cleanse(e1, sizeof e1);
    OPENSSL_cleanse(e2, sizeof e2);
    OPENSSL_cleanse(v, sizeof v);
}

// The encapsulation key's polynomials; false when one is not reduced modulo q.
bool DecodeKey(const uint8_t* ek, Poly t[kK]) {
    // Gathers the result over all coefficients without stopping early, so t is filled even when
    // the answer is false. 12 bits can hold up to 4095, and 3329 and above are refused.
    uint16_t bad = 0;
    for (int i = 0; i < kK; ++i) {
        Decode(ek + kPolyBytes * i, 12, t[i]);
        for (int n = 0; n < kN; ++n)
            bad |= static_cast<uint16_t>(t[i][n] >= kQ);
    }
    return bad == 0;
}

} // namespace

void KeyGen(const uint8_t d[32], const uint8_t z[32], uint8_t ek[kEncapsulationKeyBytes],
            uint8_t dk[kDecapsulationKeyBytes]) {
    uint8_t seed[33], g[64];
    std::memcpy(seed, d, 32);
    seed[32] = kK;
    Hash(EVP_sha3_512(), {{seed, sizeof seed}}, g, sizeof g);
    // The first half is published in ek and expands to the matrix; the second stays secret and
    // seeds s and e.
    const uint8_t* rho = g;
    const uint8_t* sigma = g + 32;
    Poly a[kK][kK], s[kK], e[kK];
    ExpandMatrix(rho, a);
    uint8_t nonce = 0;
    for (int i = 0; i < kK; ++i)
        SampleCbd(sigma, nonce++, kEta1, s[i]);
    for (int i = 0; i < kK; ++i)
        SampleCbd(sigma, nonce++, kEta1, e[i]);
    for (int i = 0; i < kK; ++i) {
        Ntt(s[i]);
        Ntt(e[i]);
    }
    for (int i = 0; i < kK; ++i) {
        Poly t;
        // Starting from the noise lets MultiplyAdd build a * s + e in place.
        std::memcpy(t, e[i], sizeof t);
        for (int j = 0; j < kK; ++j)
            MultiplyAdd(a[i][j], s[j], t);
        Encode(t, 12, ek + kPolyBytes * i);
        // s is stored already transformed, so Decaps multiplies with it directly.
        Encode(s[i], 12, dk + kPolyBytes * i);
    }
    std::memcpy(ek + kPolyBytes * kK, rho, 32);
    // dk is s (1152 bytes), ek (1184), the hash of ek (32) and z (32), 2400 in all. ek must be
    // complete before it is copied and hashed here.
    uint8_t* at = dk + kPolyBytes * kK;
    std::memcpy(at, ek, kEncapsulationKeyBytes);
    at += kEncapsulationKeyBytes;
    Hash(EVP_sha3_256(), {{ek, kEncapsulationKeyBytes}}, at, 32);
    std::memcpy(at + 32, z, 32);
    OPENSSL_cleanse(seed, sizeof seed);
    OPENSSL_cleanse(g, sizeof g);
    OPENSSL_cleanse(s, sizeof s);
    OPENSSL_cleanse(e, sizeof e);
}

bool Encaps(const uint8_t ek[kEncapsulationKeyBytes], const uint8_t m[32], uint8_t ct[kCiphertextBytes],
            uint8_t key[kSharedSecretBytes]) {
    Poly t[kK];
    if (!DecodeKey(ek, t))
        return false;
    uint8_t input[64], g[64];
    std::memcpy(input, m, 32);
    // Hashing ek in with m ties the shared key to this recipient's key. The first half of g
    // becomes the shared key, the second the seed for Encrypt's noise.
    Hash(EVP_sha3_256(), {{ek, kEncapsulationKeyBytes}}, input + 32, 32);
    Hash(EVP_sha3_512(), {{input, sizeof input}}, g, sizeof g);
    Encrypt(t, ek + kPolyBytes * kK, m, g + 32, ct);
    std::memcpy(key, g, 32);
    OPENSSL_cleanse(input, sizeof input);
    OPENSSL_cleanse(g, sizeof g);
    return true;
}

void Decaps(const uint8_t dk[kDecapsulationKeyBytes], const uint8_t ct[kCiphertextBytes],
            uint8_t key[kSharedSecretBytes]) {
    const uint8_t* ekPke = dk + kPolyBytes * kK;
    const uint8_t* h = ekPke + kEncapsulationKeyBytes;
    const uint8_t* z = h + 32;
    // K-PKE.Decrypt.
    Poly s[kK], w{};
    for (int i = 0; i < kK; ++i) {
        Decode(dk + kPolyBytes * i, 12, s[i]);
        Poly u;
        Decode(ct + 32 * kDu * i, kDu, u);
        for (int n = 0; n < kN; ++n)
            u[n] = Decompress(u[n], kDu);
        Ntt(u);
        MultiplyAdd(s[i], u, w);
    }
    InverseNtt(w);
    Poly v;
    Decode(ct + 32 * kDu * kK, kDv, v);
    uint8_t input[64];
    std::memset(input, 0, 32);
    for (int n = 0; n < kN; ++n) {
        // What remains after the subtraction is the bit times 1665 plus small noise; 833 to 2496
        // read as 1, the rest as 0.
        const uint16_t bit = Compress(Sub(Decompress(v[n], kDv), w[n]), 1);
        input[n >> 3] = static_cast<uint8_t>(input[n >> 3] | (bit << (n & 7)));
    }
    std::memcpy(input + 32, h, 32);
    uint8_t g[64], rejected[32];
    Hash(EVP_sha3_512(), {{input, sizeof input}}, g, sizeof g);
    // Computed whether or not it is needed, so that the work is the same for a good and a bad
    // ciphertext.
    Hash(EVP_shake256(), {{z, 32}, {ct, kCiphertextBytes}}, rejected, sizeof rejected);
    Poly t[kK];
    DecodeKey(ekPke, t); // our own key: reduced
    uint8_t again[kCiphertextBytes];
    Encrypt(t, ekPke + kPolyBytes * kK, input, g + 32, again);
    // Implicit rejection, without a branch on the comparison.
    const uint8_t keep = static_cast<uint8_t>(
        (static_cast<unsigned>(CRYPTO_memcmp(again, ct, kCiphertextBytes) != 0) - 1u) & 0xFF);
    // keep is 0xFF when the ciphertexts match (0 - 1, cut to a byte) and 0 when they differ (1 -
    // 1), so each byte comes wholly from g or wholly from rejected.
    for (int i = 0; i < 32; ++i)
        key[i] = static_cast<uint8_t>((g[i] & keep) | (rejected[i] & ~keep));
    OPENSSL_cleanse(s, sizeof s);
    OPENSSL_cleanse(w, sizeof w);
    OPENSSL_cleanse(input, sizeof input);
    OPENSSL_cleanse(g, sizeof g);
    OPENSSL_cleanse(rejected, sizeof rejected);
}

} // namespace qv::mlkem768
