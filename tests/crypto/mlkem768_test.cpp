#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "crypto/mlkem768.h"

namespace qv {
namespace {

std::string Hex(const uint8_t* p, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += digits[p[i] >> 4], out += digits[p[i] & 15];
    return out;
}

// The community's accumulated vectors: inputs drawn from one SHAKE-128 stream of an empty input,
// every output written into another; its first 32 bytes after 10,000 tests are published. They
// cover implicit rejection (a random ciphertext) and the edge cases random inputs reach.
TEST(MlKem768, AccumulatedVectorsOfTenThousandTests) {
    constexpr size_t kTests = 10000;
    constexpr size_t kPerTest = 32 + 32 + 32 + mlkem768::kCiphertextBytes;
    std::vector<uint8_t> stream(kTests * kPerTest);
    EVP_MD_CTX* in = EVP_MD_CTX_new();
    ASSERT_TRUE(EVP_DigestInit_ex(in, EVP_shake128(), nullptr));
    ASSERT_TRUE(EVP_DigestFinalXOF(in, stream.data(), stream.size()));
    EVP_MD_CTX_free(in);
    ASSERT_EQ(Hex(stream.data(), 16), "7f9c2ba4e88f827d616045507605853e");
    EVP_MD_CTX* out = EVP_MD_CTX_new();
    ASSERT_TRUE(EVP_DigestInit_ex(out, EVP_shake128(), nullptr));
    std::vector<uint8_t> ek(mlkem768::kEncapsulationKeyBytes), dk(mlkem768::kDecapsulationKeyBytes),
        ct(mlkem768::kCiphertextBytes);
    uint8_t key[32], back[32], rejected[32];
    size_t mismatches = 0;
    for (size_t t = 0; t < kTests; ++t) {
        const uint8_t* d = stream.data() + t * kPerTest;
        const uint8_t *z = d + 32, *m = d + 64, *randomCt = d + 96;
        mlkem768::KeyGen(d, z, ek.data(), dk.data());
        ASSERT_TRUE(mlkem768::Encaps(ek.data(), m, ct.data(), key));
        mlkem768::Decaps(dk.data(), ct.data(), back);
        mismatches += std::memcmp(key, back, 32) != 0;
        mlkem768::Decaps(dk.data(), randomCt, rejected);
        EVP_DigestUpdate(out, ek.data(), ek.size());
        EVP_DigestUpdate(out, dk.data(), dk.size());
        EVP_DigestUpdate(out, ct.data(), ct.size());
        EVP_DigestUpdate(out, key, 32);
        EVP_DigestUpdate(out, rejected, 32);
    }
    uint8_t digest[32];
    EVP_DigestFinalXOF(out, digest, sizeof digest);
    EVP_MD_CTX_free(out);
    EXPECT_EQ(mismatches, 0u) << "Decaps gave another key than Encaps";
    EXPECT_EQ(Hex(digest, 32), "f959d18d3d1180121433bf0e05f11e7908cf9d03edc150b2b07cb90bef5bc1c1");
}

// An encapsulation key with a coefficient of q or more is refused: nothing is encapsulated to it.
TEST(MlKem768, AnUnreducedEncapsulationKeyIsRefused) {
    uint8_t d[32] = {1}, z[32] = {2}, m[32] = {3}, key[32];
    std::vector<uint8_t> ek(mlkem768::kEncapsulationKeyBytes), dk(mlkem768::kDecapsulationKeyBytes),
        ct(mlkem768::kCiphertextBytes);
    mlkem768::KeyGen(d, z, ek.data(), dk.data());
    for (const size_t coefficient : {size_t{0}, size_t{1}, size_t{767}}) {
        std::vector<uint8_t> bad = ek;
        // The 12 bits of a coefficient, set to q = 3329 (0xD01).
        const size_t bit = coefficient * 12, byte = bit / 8;
        if (bit % 8 == 0) {
            bad[byte] = 0x01;
            bad[byte + 1] = static_cast<uint8_t>((bad[byte + 1] & 0xF0) | 0x0D);
        } else {
            bad[byte] = static_cast<uint8_t>((bad[byte] & 0x0F) | 0x10);
            bad[byte + 1] = 0xD0;
        }
        EXPECT_FALSE(mlkem768::Encaps(bad.data(), m, ct.data(), key)) << coefficient;
    }
    EXPECT_TRUE(mlkem768::Encaps(ek.data(), m, ct.data(), key));
}

} // namespace
} // namespace qv
