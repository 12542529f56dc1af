// The code-page tables against the system's own conversion library: every byte of every code
// page through iconv, and the upper cases and letters against the C library's Unicode data.
#include <gtest/gtest.h>

#include <cwctype>
#include <string>

#include <iconv.h>
#include <locale.h>

#include "textfile/charset.h"
#include "textfile/codepage.h"

namespace qv {
namespace {

// The character iconv gives for the byte, or -1 when the code page leaves it undefined.
long IconvChar(int page, uint8_t byte) {
    // Naming the byte order keeps iconv from writing a byte order mark first, so one character
    // fills exactly four bytes.
    iconv_t cd = ::iconv_open("UTF-32LE", ("CP" + std::to_string(page)).c_str());
    // A missing converter gets its own result; as -1 it would pass for an undefined byte.
    if (cd == reinterpret_cast<iconv_t>(-1))
        return -2;
    char in[1] = {static_cast<char>(byte)};
    unsigned char out[8] = {};
    char* ip = in;
    char* op = reinterpret_cast<char*>(out);
    size_t inLeft = 1, outLeft = sizeof out;
    size_t r = ::iconv(cd, &ip, &inLeft, &op, &outLeft);
    ::iconv_close(cd);
    if (r == static_cast<size_t>(-1) || sizeof out - outLeft != 4)
        return -1;
    // The bytes come lowest first: 0x80 in CP1252 arrives as AC 20 00 00 and gives 0x20AC. The top
    // byte is widened before its shift so that it cannot reach the sign bit of an int.
    return out[0] | out[1] << 8 | out[2] << 16 | static_cast<long>(out[3]) << 24;
}

class CodePageTable : public ::testing::TestWithParam<int> {
protected:
    // The current page is shared by the whole process, so each test sets its own and puts 1252
    // back, which the last test here relies on. A refused page ends the test before its body runs.
    void SetUp() override { ASSERT_TRUE(SetCodePage(GetParam())); }
    void TearDown() override { SetCodePage(1252); }
};

TEST_P(CodePageTable, EveryByteAsIconvHasIt) {
    for (int b = 0; b < 256; ++b) {
        long expected = IconvChar(GetParam(), static_cast<uint8_t>(b));
        ASSERT_NE(expected, -2) << "iconv has no CP" << GetParam();
        if (expected == -1) // undefined: the character of the same number
            expected = b;
        EXPECT_EQ(CodePageToUnit(static_cast<uint8_t>(b)), expected) << "byte " << b;
    }
}

TEST_P(CodePageTable, AllBytesSurviveARoundTripThroughUtf8) {
    // Byte 0 is left out, so byte b sits at index b - 1.
    uint8_t all[255];
    for (int b = 1; b < 256; ++b) {
        all[b - 1] = static_cast<uint8_t>(b);
        EXPECT_EQ(UnitToCodePage(CodePageToUnit(static_cast<uint8_t>(b))), b);
    }
    // One UTF-16 unit takes at most three bytes in UTF-8.
    uint8_t utf8[3 * 255 + 1];
    size_t m = CodePageToUtf8(all, sizeof all, utf8);
    uint8_t back[256] = {};
    ASSERT_EQ(Utf8ToCodePage(utf8, m, back, sizeof all), sizeof all);
    EXPECT_EQ(std::string(back, back + 255), std::string(all, all + 255));
    EXPECT_EQ(UnitToCodePage(0x4E2D), kDefaultChar) << "a character the code page lacks";
}

TEST_P(CodePageTable, UpperCaseAndLettersAsTheCLibrarySays) {
    // A locale object passed to each call leaves the process's locale alone and makes the result
    // independent of the environment.
    locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    ASSERT_NE(utf8, nullptr);
    for (int b = 0; b < 256; ++b) {
        const auto c = static_cast<wint_t>(CodePageToUnit(static_cast<uint8_t>(b)));
        const wint_t up = ::towupper_l(c, utf8);
        // The upper case where the code page has it; otherwise the byte stays.
        const uint8_t upByte = UnitToCodePage(static_cast<char16_t>(up));
        // A character the page lacks comes back as the default character, so only mapping the byte
        // back shows a real match. In CP1251 the micro sign 0xB5 has the upper case U+039C, which
        // is not in the page, and the byte stays 0xB5. The range test guards against the cut to 16
        // bits above.
        const bool held = up < 0x10000 && CodePageToUnit(upByte) == up;
        EXPECT_EQ(CodePageUpper(static_cast<uint8_t>(b)), held ? upByte : b) << "byte " << b;
        // Letters and the digits 0 to 9 count, the underscore does not.
        const bool word = ::iswalpha_l(c, utf8) || ::iswdigit_l(c, utf8);
        EXPECT_EQ(IsWordByte(static_cast<uint8_t>(b)), word) << "byte " << b;
    }
    ::freelocale(utf8);
}

INSTANTIATE_TEST_SUITE_P(EachCodePage, CodePageTable, ::testing::Values(1250, 1251, 1252, 1253, 1254, 1257),
                         [](const auto& info) { return "CP" + std::to_string(info.param); });

TEST(CodePage, ChosenByTheSettingOrTheLanguage) {
    // Each row's language tells a refused setting from a misread one: "12510" with pl_PL must give
    // 1250, where reading only its first four digits would give 1251. Empty variables count as
    // unset.
    const struct {
        const char *setting, *lcAll, *lcCtype, *lang;
        int page;
    } cases[] = {
        {"1251", nullptr, nullptr, "en_US.UTF-8", 1251},  // the setting first
        {"1255", nullptr, nullptr, "ru_RU.UTF-8", 1251},  // a page not on offer is ignored
        {"12510", nullptr, nullptr, "pl_PL", 1250},
        {"cp1253", nullptr, nullptr, "de_DE", 1252},
        {nullptr, "", "", "ru_RU.UTF-8", 1251},
        {nullptr, "el_GR.UTF-8", "ru_RU.UTF-8", "tr_TR", 1253}, // LC_ALL over the others
        {nullptr, "", "tr_TR.UTF-8", "ru_RU", 1254},
        {nullptr, nullptr, nullptr, "lt_LT.UTF-8", 1257},
        {nullptr, nullptr, nullptr, "sr_RS@latin", 1251},
        {nullptr, nullptr, nullptr, "uk", 1251},
        {nullptr, nullptr, nullptr, "he_IL.UTF-8", 1252},
        {nullptr, nullptr, nullptr, "C.UTF-8", 1252},
        {nullptr, nullptr, nullptr, "POSIX", 1252},
        {nullptr, nullptr, nullptr, nullptr, 1252},
    };
    // A null pointer must not be streamed, hence the dash in the failure text.
    for (const auto& c : cases)
        EXPECT_EQ(ChooseCodePage(c.setting, c.lcAll, c.lcCtype, c.lang), c.page)
            << (c.setting ? c.setting : "-") << " " << (c.lang ? c.lang : "-");
    // A refused page must leave the current one in force.
    EXPECT_FALSE(SetCodePage(1255));
    EXPECT_EQ(CurrentCodePage().number, 1252);
}

} // namespace
} // namespace qv
