/*
 * Stretches a passphrase and salt into up to 1024 bytes of key material. BcryptPbkdf hashes the
 * passphrase once, then makes one 32-byte block per counter value by XORing the results of chained
 * BcryptHash calls, and interleaves the blocks across the output. Each BcryptHash starts from a
 * new Blowfish state, which is copied from a table of pi's digits computed on first use and shared
 * from then on. The results must match OpenSSH's bit for bit, so the byte orders and the order of
 * the key schedule steps are fixed.
 */
#include "crypto/bcrypt_pbkdf.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>

namespace qv {

namespace {

constexpr int kWords = 18 + 4 * 256; // Blowfish's P-array and S-boxes

// Blowfish's initial state is the fractional part of pi in hexadecimal: computed once here (by
// Machin's formula) rather than kept as a table of a thousand words.
struct PiWords {
    // In the order the state uses them: 18 P-array words, then the four S-boxes of 256 words each.
    uint32_t w[kWords];
    PiWords() {
        // Fixed-point numbers scaled by 2^bits. The series for 1/5 runs to about 7,200 terms, each
        // rounded down; even multiplied by 16 the error stays below 2^20, well inside the guard
        // bits that are shifted away later.
        const int bits = 32 * kWords + 64; // 64 guard bits
        BN_CTX* ctx = BN_CTX_new();
        BIGNUM *pi = BN_new(), *term = BN_new(), *part = BN_new(), *sum = BN_new();
        // Sums 1/x - 1/(3x^3) + 1/(5x^5) and so on, where term holds the scaled power of 1/x. It
        // ends when term has shrunk to zero.
        auto arctan = [&](unsigned long x, BIGNUM* out) { // 2^bits * arctan(1/x)
            BN_zero(out);
            BN_one(term);
            BN_lshift(term, term, bits);
            BN_div_word(term, x);
            for (unsigned long k = 0; !BN_is_zero(term); ++k) {
                BN_copy(part, term);
                BN_div_word(part, 2 * k + 1);
                if (k % 2)
                    BN_sub(out, out, part);
                else
                    BN_add(out, out, part);
                BN_div_word(term, x * x);
            }
        };
        // Machin's formula: pi = 16 arctan(1/5) - 4 arctan(1/239).
        arctan(5, sum);
        BN_mul_word(sum, 16);
        arctan(239, pi);
        BN_mul_word(pi, 4);
        BN_sub(pi, sum, pi);
        BN_rshift(pi, pi, 64);
        BN_mask_bits(pi, 32 * kWords); // the fraction: 3 is gone
        std::vector<uint8_t> bytes(4 * kWords);
        BN_bn2binpad(pi, bytes.data(), static_cast<int>(bytes.size()));
        for (int i = 0; i < kWords; ++i)
            w[i] = uint32_t{bytes[4 * i]} << 24 | uint32_t{bytes[4 * i + 1]} << 16 |
                   uint32_t{bytes[4 * i + 2]} << 8 | bytes[4 * i + 3];
        BN_free(pi);
        BN_free(term);
        BN_free(part);
        BN_free(sum);
        BN_CTX_free(ctx);
    }
};

struct Blowfish {
    uint32_t p[18];
    uint32_t s[4][256];
    Blowfish() {
        // A function-local static, so the costly computation runs once, even if several threads
        // arrive together.
        static const PiWords pi;
        std::memcpy(p, pi.w, sizeof p);
        std::memcpy(s, pi.w + 18, sizeof s);
    }
    ~Blowfish() { OPENSSL_cleanse(this, sizeof *this); }
    uint32_t F(uint32_t x) const {
        return ((s[0][x >> 24] + s[1][(x >> 16) & 0xff]) ^ s[2][(x >> 8) & 0xff]) + s[3][x & 0xff];
    }
    // Sixteen rounds, two per pass, so the halves need no swapping inside the loop; the crossed
    // assignment at the end does the final swap.
    void Encipher(uint32_t& l, uint32_t& r) const {
        uint32_t xl = l, xr = r;
        xl ^= p[0];
        for (int i = 1; i <= 16; i += 2) {
            xr ^= F(xl) ^ p[i];
            xl ^= F(xr) ^ p[i + 1];
        }
        xr ^= p[17];
        l = xr;
        r = xl;
    }
    // The next big-endian word of data, cycling through it.
    static uint32_t Word(const uint8_t* data, size_t n, size_t& at) {
        // n must not be zero. The position can wrap in the middle of a word and carries over to
        // the next call through at.
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i) {
            if (at >= n)
                at = 0;
            w = w << 8 | data[at++];
        }
        return w;
    }
    // Blowfish_expandstate (with salt) and Blowfish_expand0state (without).
    void Expand(const uint8_t* salt, size_t saltLen, const uint8_t* key, size_t keyLen) {
        // The key is folded into the whole P-array before any enciphering. A 64-byte key has 16
        // words, so the last two P entries reuse its first two.
        size_t j = 0;
        for (uint32_t& w : p)
            w ^= Word(key, keyLen, j);
        j = 0;
        uint32_t l = 0, r = 0;
        // Each output replaces part of the state and feeds the next encipherment, so the order
        // matters: P first, then the S-boxes, 521 encipherments in all. The salt position runs on
        // from P into the boxes.
        auto next = [&](uint32_t& a, uint32_t& b) {
            if (salt) {
                l ^= Word(salt, saltLen, j);
                r ^= Word(salt, saltLen, j);
            }
            Encipher(l, r);
            a = l;
            b = r;
        };
        for (int i = 0; i < 18; i += 2)
            next(p[i], p[i + 1]);
        for (auto& box : s)
            for (int k = 0; k < 256; k += 2)
                next(box[k], box[k + 1]);
    }
};

// The bcrypt hash of OpenSSH's bcrypt_pbkdf: 32 bytes from the SHA-512 of the passphrase and
// of the salt.
void BcryptHash(const uint8_t pass[64], const uint8_t salt[64], uint8_t out[32]) {
    Blowfish bf;
    bf.Expand(salt, 64, pass, 64);
    // This loop is the expensive part: 128 full key schedules, salt before passphrase in each
    // pass.
    for (int i = 0; i < 64; ++i) {
        bf.Expand(nullptr, 0, salt, 64);
        bf.Expand(nullptr, 0, pass, 64);
    }
    static const char kMagic[] = "OxychromaticBlowfishSwatDynamite";
    uint32_t c[8];
    size_t j = 0;
    for (uint32_t& w : c)
        w = Blowfish::Word(reinterpret_cast<const uint8_t*>(kMagic), 32, j);
    for (int i = 0; i < 64; ++i)
        for (int b = 0; b < 8; b += 2)
            bf.Encipher(c[b], c[b + 1]);
    for (int i = 0; i < 8; ++i) { // each word little-endian
        out[4 * i + 3] = static_cast<uint8_t>(c[i] >> 24);
        out[4 * i + 2] = static_cast<uint8_t>(c[i] >> 16);
        out[4 * i + 1] = static_cast<uint8_t>(c[i] >> 8);
        out[4 * i] = static_cast<uint8_t>(c[i]);
    }
    OPENSSL_cleanse(c, sizeof c);
}

} // namespace

bool BcryptPbkdf(std::string_view passphrase, const uint8_t* salt, size_t saltLength, unsigned rounds,
                 uint8_t* out, size_t length) {
    if (rounds < 1 || length == 0 || length > 1024 || saltLength == 0 || saltLength > (1u << 20))
        return false;
    // The stride is the number of blocks needed and amount the bytes taken from each. A length of
    // 48 gives stride 2 and amount 24: block 1 fills the even positions, block 2 the odd ones.
    const size_t stride = (length + 31) / 32;
    size_t amount = (length + stride - 1) / stride;
    uint8_t pass[64], saltHash[64], tmp[32], block[32];
    SHA512(reinterpret_cast<const uint8_t*>(passphrase.data()), passphrase.size(), pass);
    std::vector<uint8_t> counted(salt, salt + saltLength);
    counted.resize(saltLength + 4);
    size_t left = length;
    for (uint32_t count = 1; left > 0; ++count) {
        counted[saltLength] = static_cast<uint8_t>(count >> 24);
        counted[saltLength + 1] = static_cast<uint8_t>(count >> 16);
        counted[saltLength + 2] = static_cast<uint8_t>(count >> 8);
        counted[saltLength + 3] = static_cast<uint8_t>(count);
        SHA512(counted.data(), counted.size(), saltHash);
        BcryptHash(pass, saltHash, tmp);
        std::memcpy(block, tmp, sizeof block);
        // Later rounds hash the previous result instead of the salt, so they cannot run in
        // parallel; block gathers the XOR of them all.
        for (unsigned r = 1; r < rounds; ++r) {
            SHA512(tmp, sizeof tmp, saltHash);
            BcryptHash(pass, saltHash, tmp);
            for (size_t i = 0; i < sizeof block; ++i)
                block[i] ^= tmp[i];
        }
        // The output is spread across the key, so every byte needs every block.
        amount = std::min(amount, left);
        size_t i = 0;
        for (; i < amount; ++i) {
            // Later blocks can run past the end. For length 97, stride is 4 and amount 25, but
            // block 2 would put its last byte at 24 * 4 + 1 = 97, so it stops after 24, and left
            // drops by what was really written.
            const size_t dest = i * stride + (count - 1);
            if (dest >= length)
                break;
            out[dest] = block[i];
        }
        left -= i;
    }
    OPENSSL_cleanse(pass, sizeof pass);
    OPENSSL_cleanse(saltHash, sizeof saltHash);
    OPENSSL_cleanse(tmp, sizeof tmp);
    OPENSSL_cleanse(block, sizeof block);
    OPENSSL_cleanse(counted.data(), counted.size());
    return true;
}

} // namespace qv
