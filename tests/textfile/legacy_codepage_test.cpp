// The legacy code pages: every byte of every single-byte table against the system's own
// conversion library, the multi-byte ones through it, and the choice of the code page.
#include <gtest/gtest.h>

#include <cwctype>
#include <string>
#include <vector>

#include <iconv.h>
#include <locale.h>

#include "buffers/safe_file.h"
#include "buffers/split_text.h"
#include "buffers/wide_steps.h"
#include "test_util.h"
#include "textfile/charset.h"
#include "textfile/kept_bytes.h"
#include "textfile/legacy_codepage.h"
#include "textfile/textfile.h"

namespace qv {
namespace {

// The character iconv gives for the byte, or -1 when the code page leaves it undefined.
long IconvChar(int page, uint8_t byte) {
    iconv_t cd = ::iconv_open("UTF-32LE", ("CP" + std::to_string(page)).c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return -2;
    char in[1] = {static_cast<char>(byte)};
    unsigned char out[8] = {};
    char* ip = in;
    char* op = reinterpret_cast<char*>(out);
    size_t inLeft = 1, outLeft = sizeof out;
    size_t r = ::iconv(cd, &ip, &inLeft, &op, &outLeft);
    if (r != static_cast<size_t>(-1)) // 1255 and 1258 hold a letter back for a combining mark
        r = ::iconv(cd, nullptr, nullptr, &op, &outLeft);
    ::iconv_close(cd);
    if (r == static_cast<size_t>(-1) || sizeof out - outLeft != 4)
        return -1;
    return out[0] | out[1] << 8 | out[2] << 16 | static_cast<long>(out[3]) << 24;
}

std::string Utf8Of(const LegacyCodePage& page, const std::string& bytes) {
    std::string out;
    EXPECT_TRUE(page.Decode(bytes, out));
    return out;
}

std::string Encoded(const LegacyCodePage& page, const std::string& utf8, size_t* lost = nullptr) {
    std::string out;
    page.Encode(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size(), out, nullptr, lost);
    return out;
}

class CodePageTable : public ::testing::TestWithParam<int> {};

TEST_P(CodePageTable, EveryByteAsIconvHasItAndBackAgain) {
    const LegacyCodePage* page = LegacyCodePage::Find(std::to_string(GetParam()));
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->SingleByte());
    EXPECT_EQ(page->Name(), "CP" + std::to_string(GetParam()));
    std::string all;
    for (int b = 0; b < 256; ++b) {
        long expected = IconvChar(GetParam(), static_cast<uint8_t>(b));
        ASSERT_NE(expected, -2) << "iconv has no CP" << GetParam();
        if (expected == -1) // undefined: kept as a unit of its own
            expected = static_cast<long>(kByteUnitBase) + b;
        const std::string one = Utf8Of(*page, std::string(1, static_cast<char>(b)));
        size_t n = 0;
        EXPECT_EQ(CodePointAt(reinterpret_cast<const uint8_t*>(one.data()), one.size(), n), static_cast<char32_t>(expected))
            << "byte " << b;
        all += static_cast<char>(b);
    }
    size_t lost = 1;
    EXPECT_EQ(Encoded(*page, Utf8Of(*page, all), &lost), all) << "every byte survives the round trip";
    EXPECT_EQ(lost, 0u);
}

INSTANTIATE_TEST_SUITE_P(EachCodePage, CodePageTable,
                         ::testing::Values(874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258),
                         [](const auto& info) { return "CP" + std::to_string(info.param); });

TEST(LegacyCodePage, LargeTextIsDecodedInTwoHalvesThatJoinExactly) {
    // Past the size where two threads share the work, and of odd length, so the halves meet
    // between characters of different UTF-8 lengths.
    const LegacyCodePage& page = *LegacyCodePage::Find("1251");
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    const std::string one = Utf8Of(page, all);
    std::string big, expected;
    while (big.size() < (9u << 20)) {
        big += all;
        expected += one;
    }
    big += "\xE0";
    expected += "\xD0\xB0";
    const std::string decoded = Utf8Of(page, big);
    EXPECT_EQ(decoded.size(), expected.size());
    EXPECT_TRUE(decoded == expected) << "the decoded text differs from the joined pieces";

    // Whatever characters end the first half, none of them reaches into the second's.
    for (const char* tail : {"ab", "\xE0" "b", "a\xE0", "\xE0\xE0", "\x88" "a"}) {
        const std::string head = std::string(9u << 20, 'a') + tail, rest = "\xE0\xE1\xE2" + head;
        const std::string text = head + rest; // the halves meet where rest begins
        EXPECT_TRUE(Utf8Of(page, text) == Utf8Of(page, head) + Utf8Of(page, rest)) << tail;
    }
}

// A large text goes out in pieces, each encoded in two halves on two cores and counted on two:
// the bytes written and the characters counted as lost are those of the text encoded whole,
// across the two stretches a text buffer holds, with CR LF breaks, byte units and characters
// the page has not.
TEST(LegacyCodePage, ALargeTextIsEncodedAndCountedInPiecesThatJoinExactly) {
    const LegacyCodePage& page = *LegacyCodePage::Find("1251");
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    // Every character of the page, a byte unit (0x98, which CP1251 leaves undefined), an arrow
    // it has not, and a break.
    std::string one = Utf8Of(page, all) + "\xF4\x90\x82\x98" + "\xE2\x86\x92\r\n";
    size_t lostInOne = 0;
    const std::string oneEncoded = Encoded(page, one, &lostInOne);
    ASSERT_EQ(lostInOne, 1u);
    std::string text, expected;
    size_t repeats = 0;
    for (; text.size() < (7u << 20) + 333; ++repeats) {
        text += one;
        expected += oneEncoded;
    }
    class Collect final : public ByteSink {
    public:
        bool Write(const void* bytes, size_t count) override {
            out.append(static_cast<const char*>(bytes), count);
            return true;
        }
        std::string out;
    } sink;
    // The gap of a text buffer between two stretches, inside a character.
    const size_t gap = text.size() / 3 + 1;
    SplitText split;
    split.first = reinterpret_cast<const uint8_t*>(text.data());
    split.firstLength = gap;
    split.second = reinterpret_cast<const uint8_t*>(text.data()) + gap;
    split.secondLength = text.size() - gap;
    const char* error = "";
    size_t lost = 0;
    ASSERT_TRUE(WriteTextAs(sink, split, kEncLegacy, &page, kBreakCRLF, error, &lost)) << error;
    EXPECT_EQ(sink.out.size(), expected.size());
    EXPECT_TRUE(sink.out == expected) << "the encoded pieces differ from the text encoded whole";
    EXPECT_EQ(lost, repeats);
    EXPECT_EQ(page.CountUnstorable(split), repeats);
}

// Text of every kind of character, well formed or not, at every offset, encodes and counts the
// same 32 and 64 bytes at a time (where this processor can) as one character at a time.
TEST(LegacyCodePage, WideStepsEncodeAndCountAsOneCharacterAtATime) {
    const std::vector<std::string> pieces = {"a",
                                             "Zq",
                                             " ",
                                             "\r\n",
                                             "\xD0\xB0",
                                             "\xD1\x8F",
                                             "\xD0\x81",
                                             "\xC2\xAB",
                                             "\xCE\xB1",
                                             "\xD7\x90",
                                             "\xC3\xA9",
                                             "\xDF\xBF",
                                             "\xC0\x80",
                                             "\xC1\xBF",
                                             "\xE2\x86\x92",
                                             "\xE2\x82\xAC",
                                             "\xF0\x9F\x98\x80",
                                             "\xF4\x90\x82\x98",
                                             "\xED\xA0\x80",
                                             "\x80",
                                             "\xBF",
                                             "\xD0",
                                             "\xD0"
                                             "a",
                                             "\xD0\xD0\xB0",
                                             "\xE0\xB8"};
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    struct Way {
        std::string out;
        size_t lost = 0, used = 0, counted = 0;
        bool operator==(const Way&) const = default;
    };
    for (const char* number : {"1251", "1252", "1253", "1255", "874"}) {
        const LegacyCodePage& page = *LegacyCodePage::Find(number);
        for (int round = 0; round < 40; ++round) {
            std::string text;
            const bool cyrillic = round % 2 == 0; // mostly letters and spaces, as a text is
            while (text.size() < 200 + next() % 900)
                text += cyrillic && next() % 8 ? pieces[4 + next() % 3] + (next() % 5 ? "" : " ")
                                               : pieces[next() % pieces.size()];
            for (size_t from : {size_t{0}, size_t{1}, size_t{3}, size_t{63}}) {
                const auto* p = reinterpret_cast<const uint8_t*>(text.data()) + from;
                const size_t n = text.size() - from;
                const int widths[] = {0, 32, 64};
                Way ways[3];
                for (int k = 0; k < 3; ++k) {
                    LimitWideStepsForTest(widths[k]);
                    page.Encode(p, n, ways[k].out, &ways[k].used, &ways[k].lost);
                    ways[k].counted = page.CountUnstorable(SplitText::Of(p, n));
                }
                LimitWideStepsForTest(64);
                EXPECT_TRUE(ways[0] == ways[1]) << number << " round " << round << " from " << from << " 32";
                EXPECT_TRUE(ways[0] == ways[2]) << number << " round " << round << " from " << from << " 64";
            }
        }
    }
}

TEST(LegacyCodePage, CharactersItCannotStoreAreCountedAndLeftOut) {
    const LegacyCodePage& cp1251 = *LegacyCodePage::Find("1251");
    size_t lost = 0;
    // "Мир → 世界": the arrow and the two Chinese characters are not in CP1251.
    EXPECT_EQ(Encoded(cp1251, "\xD0\x9C\xD0\xB8\xD1\x80 \xE2\x86\x92 \xE4\xB8\x96\xE7\x95\x8C", &lost),
              "\xCC\xE8\xF0  ");
    EXPECT_EQ(lost, 3u);
    const std::string text = "a\xE2\x86\x92" "b\xF0\x9F\x98\x80";
    EXPECT_EQ(cp1251.CountUnstorable(SplitText::Of(text)), 2u);
    EXPECT_EQ(LegacyCodePage::Find("932")->CountUnstorable(SplitText::Of(text)), 1u) << "Shift-JIS has the arrow";
}

// Multi-byte code pages through iconv: a file decodes, and encodes back byte for byte.
TEST(LegacyCodePage, MultiByteCodePagesReadAndWriteTheirBytes) {
    const struct {
        const char* number;
        const char* name;
        std::string bytes, utf8;
    } cases[] = {
        {"932", "SHIFT_JIS", "\x93\xfa\x96\x7b\x8c\xea", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},  // 日本語
        {"936", "GB18030", "\xd6\xd0\xce\xc4", "\xE4\xB8\xAD\xE6\x96\x87"},                        // 中文
        {"949", "CP949", "\xc7\xd1\xb1\xdb", "\xED\x95\x9C\xEA\xB8\x80"},                          // 한글
        {"950", "BIG5", "\xa4\xa4\xa4\xe5", "\xE4\xB8\xAD\xE6\x96\x87"},                           // 中文
    };
    for (const auto& c : cases) {
        const LegacyCodePage* page = LegacyCodePage::Find(c.number);
        ASSERT_NE(page, nullptr) << c.number;
        EXPECT_FALSE(page->SingleByte());
        EXPECT_EQ(page->Name(), c.name);
        EXPECT_EQ(Utf8Of(*page, "x" + c.bytes + "\r\n"), "x" + c.utf8 + "\r\n") << c.name;
        EXPECT_EQ(Encoded(*page, c.utf8), c.bytes) << c.name;
    }
    // Bytes that begin no Shift-JIS character are kept as units; so is a character that would
    // not encode back to the same bytes (one of two codes the code page has for it).
    const LegacyCodePage& sjis = *LegacyCodePage::Find("932");
    const struct {
        std::string bytes, text;
    } kept[] = {
        {"\x81\x20\xff", test::Unit(0x81) + " " + test::Unit(0xFF)},
        {"\xED\x40\x93\xfa", test::Unit(0xED) + "@\xE6\x97\xA5"},
        {"\x93", test::Unit(0x93)}, // cut short by the end
    };
    for (const auto& c : kept) {
        EXPECT_EQ(Utf8Of(sjis, c.bytes), c.text);
        EXPECT_EQ(Encoded(sjis, c.text), c.bytes);
    }
}

TEST(LegacyCodePage, ChosenByTheSettingOrTheLanguage) {
    const struct {
        const char *setting, *lcAll, *lcCtype, *lang;
        const char* name;
    } cases[] = {
        {"1251", nullptr, nullptr, "en_US.UTF-8", "CP1251"}, // the setting first
        {"koi8-r", nullptr, nullptr, "en_US", "KOI8-R"},     // any name iconv knows
        {"12510", nullptr, nullptr, "pl_PL", "CP1250"},      // not a code page: the language decides
        {"no-such-page", nullptr, nullptr, "de_DE", "CP1252"},
        {nullptr, "", "", "ru_RU.UTF-8", "CP1251"},
        {nullptr, "el_GR.UTF-8", "ru_RU.UTF-8", "tr_TR", "CP1253"}, // LC_ALL over the others
        {nullptr, "", "tr_TR.UTF-8", "ru_RU", "CP1254"},
        {nullptr, nullptr, nullptr, "lt_LT.UTF-8", "CP1257"},
        {nullptr, nullptr, nullptr, "sr_RS@latin", "CP1251"},
        {nullptr, nullptr, nullptr, "he_IL.UTF-8", "CP1255"},
        {nullptr, nullptr, nullptr, "fa_IR", "CP1256"},
        {nullptr, nullptr, nullptr, "vi_VN", "CP1258"},
        {nullptr, nullptr, nullptr, "th_TH.UTF-8", "CP874"},
        {nullptr, nullptr, nullptr, "ja_JP.UTF-8", "SHIFT_JIS"},
        {nullptr, nullptr, nullptr, "zh_CN.UTF-8", "GB18030"},
        {nullptr, nullptr, nullptr, "zh_TW.UTF-8", "BIG5"},
        {nullptr, nullptr, nullptr, "zh_HK", "BIG5"},
        {nullptr, nullptr, nullptr, "ko_KR.UTF-8", "CP949"},
        {nullptr, nullptr, nullptr, "C.UTF-8", "CP1252"},
        {nullptr, nullptr, nullptr, "POSIX", "CP1252"},
        {nullptr, nullptr, nullptr, nullptr, "CP1252"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LegacyCodePage::Choose(c.setting, c.lcAll, c.lcCtype, c.lang).Name(), c.name)
            << (c.setting ? c.setting : "-") << " " << (c.lang ? c.lang : "-");
}

} // namespace
} // namespace qv
