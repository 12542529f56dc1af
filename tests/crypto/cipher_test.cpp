/*
 * Checks the Blowfish CFB cipher through its two entrances: CipherBuffer, which takes a
 * passphrase, a key file and a whole buffer in one call, and CfbCipher, which derives its key
 * first and then takes data in slices. Most tests call the Encrypt helper and compare ciphertexts,
 * so a change in key material shows up as different output. One test rebuilds the key by hand and
 * holds the cipher against OpenSSL. The rest fix which key files, key mixes and directions are
 * refused.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>
#include <openssl/md5.h>
#include <openssl/sha.h>

#include "crypto/crypto.h"
#include "test_util.h"

namespace qv {
namespace {

using test::Bytes;
using test::Pattern;
using test::TempDir;

// An empty passphrase or key file name means that kind of material is absent. The helper returns a
// value, so it can only use EXPECT: after a failure it still hands back the buffer, and the caller
// carries on.
Bytes Encrypt(const std::string& pass, const std::string& keyFile, const Bytes& plain,
              const KeyMix& mix = BuildKeyMix()) {
    Bytes out(plain.size());
    EXPECT_TRUE(CipherBuffer(pass, keyFile, kCipherEncrypt, plain.data(), out.data(), plain.size(), mix));
    return out;
}

TEST(CipherBuffer, RoundTripsEveryShortLengthAndALongOne) {
    TempDir dir;
    test::WriteBytes(dir / "key", Pattern(5000, 9));
    std::vector<size_t> lengths;
    // Lengths 1 to 40 cover every remainder of the 8-byte Blowfish block several times over, with
    // and without whole blocks before it.
    for (size_t n = 1; n <= 40; ++n)
        lengths.push_back(n);
    lengths.push_back((3u << 20) + 5); // long enough for the two-thread decryption
    for (size_t n : lengths) {
        Bytes plain = Pattern(n, static_cast<uint32_t>(n));
        Bytes cipher = Encrypt("pw", dir / "key", plain);
        // The first keystream bytes depend on key and IV alone, not on the text, so even the
        // one-byte case gives the same answer on every run.
        ASSERT_NE(cipher, plain) << n;
        Bytes back(n);
        ASSERT_TRUE(CipherBuffer("pw", dir / "key", kCipherDecrypt, cipher.data(), back.data(), n));
        ASSERT_EQ(back, plain) << "length " << n;
    }
}

// The block-wise, side-by-side and two-thread paths must give exactly what OpenSSL's byte-wise
// CFB64 gives.
// Key and IV come from the key buffer of the "neither" case, whose layout the ETXT
// known-answer files pin down independently.
TEST(CfbCipher, MatchesOpenSslCfb64InAnySlicing) {
    // The prefix fills bytes 0 to 24 and the suffix bytes 26 to 50. Byte 25 and everything from 51
    // on must stay zero, because both digests below cover the whole buffer.
    uint8_t kb[kKeyBufferSize] = {};
    std::memcpy(kb, BuildKeyMix().prefix.data(), 25);
    std::memcpy(kb + 26, BuildKeyMix().suffix.data(), 25);
    // SHA-1 yields exactly the 20 key bytes. MD5 yields 16, of which CFB64 uses the first 8 as its
    // IV.
    uint8_t key[20], iv[16];
    SHA1(kb, sizeof kb, key);
    MD5(kb, sizeof kb, iv);
    BF_KEY schedule;
    BF_set_key(&schedule, 20, key);

    const size_t n = (2u << 20) + 13;
    Bytes plain = Pattern(n, 77);
    Bytes expected(n);
    int num = 0;
    // OpenSSL changes iv and num as it goes, so this reference is computed once and compared with
    // every slicing.
    BF_cfb64_encrypt(plain.data(), expected.data(), static_cast<long>(n), &schedule, iv, &num, BF_ENCRYPT);

    // Slices that start and end inside blocks, and slices long enough to be split across threads.
    const std::vector<std::vector<size_t>> slicings = {
        {n}, {1, 2, 3, 4, 5, 6, 7, 8, 9, n - 45}, {3, (1u << 20) + 1, n - (1u << 20) - 4}, {(1u << 21), 13},
        // Whole blocks around the group of blocks deciphered side by side, and what is left over.
        {8, 56, 64, 72, 136, 5, 11, n - 352}};
    for (const auto& slices : slicings) {
        // Both objects carry their place in the stream from one call to the next, so each slicing
        // needs a fresh pair.
        CfbCipher enc, dec;
        ASSERT_TRUE(enc.Derive("", ""));
        ASSERT_TRUE(dec.Derive("", ""));
        Bytes cipher(n), back(n);
        size_t at = 0;
        for (size_t s : slices) {
            enc.Encrypt(plain.data() + at, cipher.data() + at, s);
            at += s;
        }
        // Guards the table above: the sizes of a slicing must add up to n, as in
        // 8+56+64+72+136+5+11 = 352 followed by n - 352.
        ASSERT_EQ(at, n);
        ASSERT_EQ(cipher, expected);
        at = 0;
        for (size_t s : slices) {
            dec.Decrypt(cipher.data() + at, back.data() + at, s);
            at += s;
        }
        ASSERT_EQ(back, plain);
    }
}

// Deciphering a CFB block needs the ciphertext block before it, which in place has already been
// overwritten with plain text. The cipher must therefore keep what it still needs, also where the
// work is split.
TEST(CfbCipher, DecryptsInPlace) {
    const size_t n = (3u << 20) + 3;
    Bytes plain = Pattern(n, 5);
    Bytes buf = Encrypt("secret", "", plain);
    CfbCipher dec;
    ASSERT_TRUE(dec.Derive("secret", ""));
    dec.Decrypt(buf.data(), buf.data(), n);
    EXPECT_EQ(buf, plain);
}

struct KeyFileCase {
    size_t size;
    bool cipherAccepts;
    bool usable;
};

void PrintTo(const KeyFileCase& c, std::ostream* os) { *os << c.size << " bytes"; }

class KeyFileSize : public ::testing::TestWithParam<KeyFileCase> {};

TEST_P(KeyFileSize, CipherAndUsabilityRules) {
    TempDir dir;
    test::WriteBytes(dir / "key", Pattern(GetParam().size));
    Bytes in(10, 'x'), out(10);
    EXPECT_EQ(CipherBuffer("", dir / "key", kCipherEncrypt, in.data(), out.data(), in.size()),
              GetParam().cipherAccepts);
    EXPECT_EQ(IsUsableKeyFile(dir / "key"), GetParam().usable);
}

// The key window ends at byte 4095, so 4096 bytes are enough for the cipher. IsUsableKeyFile is
// stricter and wants more than 4096, which makes 4096 the one size where the two answers differ.
INSTANTIATE_TEST_SUITE_P(Sizes, KeyFileSize,
                         ::testing::Values(KeyFileCase{4095, false, false}, KeyFileCase{4096, true, false},
                                           KeyFileCase{4097, true, true}));

TEST(KeyFile, MissingFileOrFolderIsRefused) {
    TempDir dir;
    Bytes in(4, 'x'), out(4);
    EXPECT_FALSE(CipherBuffer("", dir / "nothing", kCipherEncrypt, in.data(), out.data(), 4));
    EXPECT_FALSE(IsUsableKeyFile(dir / "nothing"));
    EXPECT_FALSE(CipherBuffer("", dir.path(), kCipherEncrypt, in.data(), out.data(), 4));
    EXPECT_FALSE(IsUsableKeyFile(dir.path()));
}

// Which bytes of a key file enter the key: 52..4095 alone, or 68..4095 with a passphrase.
struct WindowCase {
    const char* passphrase;
    size_t changedOffset;
    bool keyChanges;
};

void PrintTo(const WindowCase& c, std::ostream* os) {
    *os << "passphrase '" << c.passphrase << "', byte " << c.changedOffset << " changed";
}

class KeyFileWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(KeyFileWindow, OnlyTheWindowEntersTheKey) {
    TempDir dir;
    Bytes a = Pattern(5000, 3);
    Bytes b = a;
    // XOR with a nonzero value is certain to change the byte, so the two files differ at this
    // offset and nowhere else.
    b[GetParam().changedOffset] ^= 0x5A;
    test::WriteBytes(dir / "a", a);
    test::WriteBytes(dir / "b", b);
    Bytes plain = Pattern(64, 4);
    bool differs = Encrypt(GetParam().passphrase, dir / "a", plain) != Encrypt(GetParam().passphrase, dir / "b", plain);
    EXPECT_EQ(differs, GetParam().keyChanges);
}

// The offsets sit on both sides of each edge: 51 and 52, 67 and 68, 4095 and 4096. With a
// passphrase, bytes 52 to 67 of the file no longer count.
INSTANTIATE_TEST_SUITE_P(
    Offsets, KeyFileWindow,
    ::testing::Values(WindowCase{"", 0, false}, WindowCase{"", 51, false}, WindowCase{"", 52, true},
                      WindowCase{"", 4095, true}, WindowCase{"", 4096, false}, WindowCase{"pw", 51, false},
                      WindowCase{"pw", 67, false}, WindowCase{"pw", 68, true}, WindowCase{"pw", 4095, true},
                      WindowCase{"pw", 4999, false}));

TEST(Passphrase, EntersThroughItsDigestAndIsCaseSensitive) {
    Bytes plain = Pattern(32);
    Bytes none = Encrypt("", "", plain);
    EXPECT_NE(Encrypt("Secret", "", plain), none);
    EXPECT_NE(Encrypt("Secret", "", plain), Encrypt("secret", "", plain));
    EXPECT_EQ(Encrypt("Secret", "", plain), Encrypt("Secret", "", plain)); // no salt: deterministic
}

TEST(KeyMix, ThePairEntersTheKeyAndMustHaveItsForm) {
    Bytes plain = Pattern(32);
    // The suffix stays as built in, so a different ciphertext can only come from the prefix.
    KeyMix other{"AAAAAAAAAAAAAAAAAAAAAAAAA", BuildKeyMix().suffix};
    EXPECT_NE(Encrypt("", "", plain, other), Encrypt("", "", plain));
    Bytes out(32);
    // Three characters where 25 are expected: the call must fail rather than derive a key from a
    // short pair.
    KeyMix shortMix{"abc", "def"};
    EXPECT_FALSE(CipherBuffer("", "", kCipherEncrypt, plain.data(), out.data(), 32, shortMix));
}

TEST(CipherBuffer, RefusesAnyOtherDirection) {
    Bytes in(8, 1), out(8);
    EXPECT_FALSE(CipherBuffer("pw", "", 2, in.data(), out.data(), 8));
    EXPECT_FALSE(CipherBuffer("pw", "", -1, in.data(), out.data(), 8));
}

} // namespace
} // namespace qv
