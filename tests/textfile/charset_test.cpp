#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include <iconv.h>

#include "test_util.h"
#include "textfile/charset.h"

namespace qv {
namespace {

using Units = std::vector<char16_t>;
using Bytes = std::vector<uint8_t>;

Bytes Encode(const Units& u) {
    size_t m = MeasureUtf8(u.data(), u.size());
    Bytes out(m + 1, 0xAA);
    EncodeUtf8(u.data(), u.size(), out.data(), m);
    EXPECT_EQ(out[m], 0) << "zero byte behind the text";
    out.pop_back();
    return out;
}

Units Decode(const Bytes& b, size_t cap = 64) {
    Bytes padded = b;
    padded.insert(padded.end(), {0, 0, 0}); // zeros behind the body, as a whole-file read leaves
    Units out(cap + 1, 0xBEEF);
    size_t k = DecodeUtf8(padded.data(), b.size(), out.data(), cap);
    out.resize(k);
    return out;
}

TEST(Utf8Encoder, MeasureAndEncodeTable) {
    struct Case {
        Units units;
        Bytes bytes;
    } cases[] = {
        {{0x007F}, {0x7F}},
        {{0x0080}, {0xC2, 0x80}},
        {{0x07FF}, {0xDF, 0xBF}},
        {{0x0800}, {0xE0, 0xA0, 0x80}},
        {{0xFFFF}, {0xEF, 0xBF, 0xBF}},
        {{0x00E9}, {0xC3, 0xA9}},
        {{0x20AC}, {0xE2, 0x82, 0xAC}},
        {{0xD83D, 0xDE00}, {0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}}, // halves are never paired
        {{0x0041, 0x0000, 0x0042}, {0x41}},                         // a zero unit ends the run
        {{0x0000, 0x0041}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MeasureUtf8(c.units.data(), c.units.size()), c.bytes.size());
        EXPECT_EQ(Encode(c.units), c.bytes);
    }
}

TEST(Utf8Counter, CountsLeadBytesOnly) {
    struct Case {
        Bytes bytes;
        size_t chars;
    } cases[] = {
        {{0xC3, 0xA9}, 1}, {{0xE2, 0x82, 0xAC}, 1}, {{0xC0}, 0}, {{0xC1}, 1}, {{0x80, 0xBF}, 0},
        {{0x00, 0x41}, 2}, // does not stop at a zero byte
        {{0xF0, 0x9F, 0x98, 0x80}, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CountUtf8Chars(c.bytes.data(), c.bytes.size()), c.chars);
}

TEST(Utf8Decoder, ExactRulesForValidAndInvalidInput) {
    struct Case {
        const char* name;
        Bytes bytes;
        Units units;
    } cases[] = {
        {"two bytes", {0xC3, 0xA9}, {0x00E9}},
        {"three bytes", {0xE2, 0x82, 0xAC}, {0x20AC}},
        {"bit 6 of a bad continuation enters", {0xC3, 0xE9}, {0x0129}},
        {"lone lead at the end reads zero", {0xC3}, {0x00C0}},
        {"stray continuation is a lead and takes the next byte", {0x80, 0x41}, {0x0041}},
        {"zero byte is a unit", {0x41, 0x00, 0x42}, {0x41, 0x00, 0x42}},
        {"F8 lead takes two", {0xF8, 0x81, 0x82, 0x43}, {0x8042, 0x43}},
        // Four-byte sequences are one character and never eat the byte after them.
        {"four bytes", {0xF0, 0x9F, 0x98, 0x80, 0x41}, {0xFFFD, 0x41}},
        {"four bytes cut short", {0xF0, 0x9F}, {0xFFFD}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Decode(c.bytes), c.units) << c.name;
    EXPECT_EQ(Decode({0x41, 0x42, 0x43}, 1), Units{0x41}) << "stops at outCap";
}

// UTF-16 in both byte orders: a surrogate pair is one character, a zero unit is kept, a lone
// half has no UTF-8 form, and an odd last byte is a unit whose second byte is zero.
TEST(Utf16, DecodesToUtf8AndEncodesBack) {
    // Every unit comes back: a lone surrogate and an odd last byte are kept as units of the
    // document's text.
    const struct {
        Bytes le;        // the units in little-endian order
        std::string utf8;
    } cases[] = {
        {{'a', 0, 0xE9, 0, 0xAC, 0x20}, "a\xC3\xA9\xE2\x82\xAC"},
        {{0x3D, 0xD8, 0x00, 0xDE}, "\xF0\x9F\x98\x80"}, // U+1F600 from D83D DE00
        {{'a', 0, 0, 0, 'b', 0}, std::string("a\0b", 3)},
        {{0x3D, 0xD8, 'x', 0}, "\xED\xA0\xBDx"},
        {{0x00, 0xDE}, "\xED\xB8\x80"},
        {{0x00, 0xDE, 0x3D, 0xD8}, "\xED\xB8\x80\xED\xA0\xBD"}, // in the wrong order they are no pair
        {{'a', 0, 'b'}, "a" + test::Unit('b')},
    };
    for (const auto& c : cases) {
        Bytes be(c.le.size());
        for (size_t i = 0; i < c.le.size(); ++i)
            be[i] = i % 2 ? c.le[i - 1] : (i + 1 < c.le.size() ? c.le[i + 1] : 0);
        if (c.le.size() % 2)
            be.back() = c.le.back(); // an odd last byte is no unit: it stays as it is
        for (bool bigEndian : {false, true}) {
            const Bytes& in = bigEndian ? be : c.le;
            Bytes out(3 * in.size() + 4);
            size_t n = Utf16ToUtf8(in.data(), in.size(), bigEndian, out.data());
            EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<long>(n)), c.utf8) << bigEndian;
            Bytes units(2 * c.utf8.size());
            size_t used = 0;
            size_t m = Utf8ToUtf16(reinterpret_cast<const uint8_t*>(c.utf8.data()), c.utf8.size(), bigEndian,
                                   units.data(), &used);
            EXPECT_EQ(used, c.utf8.size());
            EXPECT_EQ(Bytes(units.begin(), units.begin() + static_cast<long>(m)), in) << bigEndian;
        }
    }
    // Runs of ASCII of every length between other characters, in both byte orders, as iconv
    // has them.
    std::string mixed;
    for (int run = 0; run < 40; ++run)
        mixed += std::string(static_cast<size_t>(run), static_cast<char>('a' + run % 26)) +
                 (run % 3 == 0   ? "\xC3\xA9"
                  : run % 3 == 1 ? "\xE2\x82\xAC"
                                 : "\xF0\x9F\x98\x80");
    for (bool bigEndian : {false, true}) {
        iconv_t cd = ::iconv_open(bigEndian ? "UTF-16BE" : "UTF-16LE", "UTF-8");
        ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
        Bytes want(2 * mixed.size());
        char* ip = mixed.data();
        char* op = reinterpret_cast<char*>(want.data());
        size_t inLeft = mixed.size(), outLeft = want.size();
        ASSERT_NE(::iconv(cd, &ip, &inLeft, &op, &outLeft), static_cast<size_t>(-1));
        ::iconv_close(cd);
        want.resize(want.size() - outLeft);
        Bytes units(2 * mixed.size());
        size_t used = 0;
        const size_t m = Utf8ToUtf16(reinterpret_cast<const uint8_t*>(mixed.data()), mixed.size(), bigEndian,
                                     units.data(), &used);
        EXPECT_EQ(used, mixed.size());
        EXPECT_TRUE(Bytes(units.begin(), units.begin() + static_cast<long>(m)) == want) << bigEndian;
    }
    // A character cut off at the end is left for the next slice.
    const uint8_t cut[] = {'a', 0xE2, 0x82};
    uint8_t units[8];
    size_t used = 0;
    EXPECT_EQ(Utf8ToUtf16(cut, sizeof cut, false, units, &used), 2u);
    EXPECT_EQ(used, 1u);
}

TEST(SanitizeUtf8, EachByteThatStartsNoCharacterBecomesTheReplacementCharacter) {
    const std::string r = "\xEF\xBF\xBD";
    EXPECT_EQ(SanitizeUtf8("caf\xC3\xA9"), "caf\xC3\xA9");
    EXPECT_EQ(SanitizeUtf8("caf\xE9!"), "caf" + r + "!");
    EXPECT_EQ(SanitizeUtf8("\xF0\x9F\x98"), r + r + r);
    EXPECT_EQ(SanitizeUtf8(std::string("a\0b", 3)), std::string("a\0b", 3));
}

// The validator against the system's UTF-8 decoder, on random bytes that are often valid.
TEST(IsValidUtf8, AgreesWithIconv) {
    iconv_t cd = ::iconv_open("UTF-32LE", "UTF-8");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    auto iconvAccepts = [cd](Bytes in) {
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
        std::vector<char> out(4 * in.size() + 4);
        char* ip = reinterpret_cast<char*>(in.data());
        char* op = out.data();
        size_t inLeft = in.size(), outLeft = out.size();
        return ::iconv(cd, &ip, &inLeft, &op, &outLeft) != static_cast<size_t>(-1) && inLeft == 0;
    };
    const Bytes pieces[] = {{'a'}, {' '}, {0xC3, 0xA9}, {0xE2, 0x82, 0xAC}, {0xF0, 0x9F, 0x98, 0x80}, {0xC0, 0xAF},
                            {0xED, 0xA0, 0x80}, {0xF4, 0x90, 0x80, 0x80}, {0xE0, 0x80, 0x80}, {0x80}, {0xC3},
                            {0xFF}, {0xEF, 0xBF, 0xBF}, {0xF4, 0x8F, 0xBF, 0xBF}, {'x', 'y', 'z', 'w', 'v', 'u', 't'}};
    uint32_t x = 99;
    int valid = 0;
    for (int round = 0; round < 3000; ++round) {
        Bytes in;
        for (int n = static_cast<int>(x % 12); n >= 0; --n) {
            x = x * 1103515245 + 12345;
            // Mostly valid pieces, now and then a bad one.
            size_t piece = (x >> 16) % 10 < 8 ? std::array{0, 1, 2, 3, 4, 12, 14}[(x >> 20) % 7] : (x >> 20) % 15;
            in.insert(in.end(), pieces[piece].begin(), pieces[piece].end());
        }
        bool high = false;
        const bool ours = IsValidUtf8(in.data(), in.size(), &high);
        ASSERT_EQ(ours, iconvAccepts(in)) << "round " << round;
        valid += ours;
        bool anyHigh = false;
        for (uint8_t b : in)
            anyHigh = anyHigh || b >= 0x80;
        if (ours) {
            EXPECT_EQ(high, anyHigh);
        }
    }
    ::iconv_close(cd);
    EXPECT_GT(valid, 300) << "the fixture must give valid text too";
    EXPECT_LT(valid, 2700) << "and invalid";
}

// A large text is checked in two halves at once: whatever lies across the middle, it is judged
// as the same bytes are judged alone.
TEST(IsValidUtf8, LargeTextJudgedAlikeWhereverTheHalvesMeet) {
    const size_t size = 16u << 20, half = size / 2;
    const Bytes backgrounds[] = {{'a'}, {0xD0, 0xB4}};
    const Bytes pieces[] = {{0xF0, 0x9F, 0x98, 0x80}, {0xE2, 0x82, 0xAC}, {0x80}, {0xC3, 'b'},
                            {0x80, 0x80, 0x80, 0x80, 0x80}};
    int valid = 0, cases = 0;
    for (const Bytes& background : backgrounds) {
        Bytes text(size);
        for (size_t i = 0; i < size; ++i)
            text[i] = background[i % background.size()];
        for (const Bytes& piece : pieces)
            for (int shift = -4; shift <= 4; ++shift) {
                Bytes in = text;
                std::copy(piece.begin(), piece.end(), in.begin() + static_cast<std::ptrdiff_t>(half) + shift);
                const Bytes around(in.begin() + static_cast<std::ptrdiff_t>(half) - 64,
                                   in.begin() + static_cast<std::ptrdiff_t>(half) + 64);
                const bool expected = IsValidUtf8(around.data(), around.size());
                ASSERT_EQ(IsValidUtf8(in.data(), in.size()), expected)
                    << "piece of " << piece.size() << " bytes at the middle " << shift;
                valid += expected;
                ++cases;
            }
    }
    EXPECT_GT(valid, 10);
    EXPECT_LT(valid, cases - 10);
}

} // namespace
} // namespace qv
