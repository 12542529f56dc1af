#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include <iconv.h>

#include "textfile/charset.h"
#include "textfile/codepage.h"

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

TEST(CodePage, EveryByteRoundTripsAndOthersBecomeQuestionMarks) {
    for (int b = 1; b < 256; ++b)
        EXPECT_EQ(UnitToCodePage(CodePageToUnit(static_cast<uint8_t>(b))), b) << b;
    EXPECT_EQ(CodePageToUnit(0x80), 0x20AC);
    EXPECT_EQ(CodePageToUnit(0x81), 0x0081); // undefined in the code page, kept as a control
    EXPECT_EQ(CodePageToUnit(0x9F), 0x0178);
    EXPECT_EQ(CodePageToUnit(0xE9), 0x00E9);
    EXPECT_EQ(UnitToCodePage(0x0100), '?');
    EXPECT_EQ(UnitToCodePage(0x0080), '?'); // the C1 control 80 is not in Windows-1252
    EXPECT_EQ(UnitToCodePage(0xFFFD), '?');
}

TEST(CodePageToUtf8, ConvertsAndStopsAtNul) {
    uint8_t out[16];
    const uint8_t e9[] = {0xE9};
    EXPECT_EQ(CodePageToUtf8(e9, 1, out), 2u);
    EXPECT_EQ(Bytes(out, out + 3), (Bytes{0xC3, 0xA9, 0x00}));
    const uint8_t euro[] = {'a', 0x80, 0x00, 'b'};
    EXPECT_EQ(CodePageToUtf8(euro, 4, out), 4u);
    EXPECT_EQ(Bytes(out, out + 5), (Bytes{'a', 0xE2, 0x82, 0xAC, 0x00}));
    out[0] = 0x55;
    EXPECT_EQ(CodePageToUtf8(e9, 0, out), 0u);
    EXPECT_EQ(out[0], 0);
}

TEST(Utf8ToCodePage, ConvertsWithinCapacity) {
    const uint8_t e9[] = {0xC3, 0xA9};
    uint8_t out[64] = {};
    EXPECT_EQ(Utf8ToCodePage(e9, 2, out, 1), 1u);
    EXPECT_EQ(out[0], 0xE9);

    // Long enough for the ASCII fast path, with characters inside and around it.
    std::string text = "Grüße, 20 € — ok 😀!";
    Bytes in(text.begin(), text.end());
    size_t n = CountUtf8Chars(in.data(), in.size());
    EXPECT_EQ(Utf8ToCodePage(in.data(), in.size(), out, n), n);
    const char expected[] = "Gr\xFC\xDF" "e, 20 \x80 \x97 ok ?!";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), expected);
    EXPECT_EQ(Utf8ToCodePage(in.data(), in.size(), out, 3), 3u); // capacity bounds the fast path too
}

// The fused conversion equals decoding to units and converting each, on any bytes.
TEST(Utf8ToCodePage, MatchesDecodeThenConvertOnRandomBytes) {
    uint32_t x = 12345;
    for (int round = 0; round < 300; ++round) {
        Bytes in(static_cast<size_t>(round % 97));
        for (auto& b : in) {
            x = x * 1103515245 + 12345;
            uint8_t r = static_cast<uint8_t>(x >> 16);
            b = (x >> 30) ? static_cast<uint8_t>(r & 0x7F) : r; // mostly ASCII, some high bytes
        }
        size_t cap = in.size();
        Units units = Decode(in, cap);
        Bytes expected;
        for (char16_t u : units)
            expected.push_back(UnitToCodePage(u));
        Bytes padded = in;
        padded.insert(padded.end(), {0, 0, 0});
        Bytes out(cap + 1);
        size_t lost = 0;
        size_t k = Utf8ToCodePage(padded.data(), in.size(), out.data(), cap, &lost);
        out.resize(k);
        ASSERT_EQ(out, expected) << "round " << round;
        size_t expectedLost = 0;
        for (char16_t u : units)
            expectedLost += UnitToCodePage(u) == '?' && u != u'?';
        EXPECT_EQ(lost, expectedLost) << "round " << round;
        // In place, as loading converts a file's own buffer.
        Bytes inPlace = padded;
        k = Utf8ToCodePage(inPlace.data(), in.size(), inPlace.data(), cap);
        inPlace.resize(k);
        ASSERT_EQ(inPlace, expected) << "in place, round " << round;
    }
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

} // namespace
} // namespace qv
