/*
 * Checks FormatEmbedText, which turns bytes into a hex or C-array listing, in two ways. Fixed
 * examples pin the exact text for each style, unit size and byte order. Random inputs are then
 * formatted and read back by Parse, and must return as the input padded with zeros to whole units.
 * Parse is lenient about commas and digit case, so the random test checks those on the text
 * itself.
 */
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "embed/embed.h"

namespace qv {
namespace {

using S = EmbedStyle;
using U = EmbedUnit;

std::string Format(const std::vector<uint8_t>& b, S style, U unit, int perLine, int tab, int space, bool big) {
    return FormatEmbedText(b.data(), b.size(), style, unit, perLine, tab, space, big);
}

TEST(FormatEmbedText, WorkedExamples) {
    // Five bytes leave the last Word one byte short and the last Integer three, so the padding
    // shows. With big false, 1A 8B becomes 8B1A and the lone 01 becomes 0001; with big true the
    // input order stays, giving 1A8B and 0100.
    const std::vector<uint8_t> five = {0x1A, 0x8B, 0x7F, 0xFF, 0x01};
    struct {
        S style;
        U unit;
        bool big;
        const char* text;
    } cases[] = {
        {S::HexStyle, U::Byte, false, "    1A 8B 7F FF 01"},
        {S::HexStyle, U::Byte, true, "    1A 8B 7F FF 01"},
        {S::HexStyle, U::Word, false, "    8B1A FF7F 0001"},
        {S::HexStyle, U::Word, true, "    1A8B 7FFF 0100"},
        {S::HexStyle, U::Integer, false, "    FF7F8B1A 00000001"},
        {S::HexStyle, U::Integer, true, "    1A8B7FFF 01000000"},
        {S::CArrayStyle, U::Byte, false, "    0x1A, 0x8B, 0x7F, 0xFF, 0x01"},
        {S::CArrayStyle, U::Byte, true, "    0x1A, 0x8B, 0x7F, 0xFF, 0x01"},
        {S::CArrayStyle, U::Word, false, "    0x8B1A, 0xFF7F, 0x0001"},
        {S::CArrayStyle, U::Word, true, "    0x1A8B, 0x7FFF, 0x0100"},
        {S::CArrayStyle, U::Integer, false, "    0xFF7F8B1A, 0x00000001"},
        {S::CArrayStyle, U::Integer, true, "    0x1A8B7FFF, 0x01000000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Format(five, c.style, c.unit, 20, 4, 1, c.big), c.text);

    // At a line's end the comma stays but the space between units is dropped, and the tab is
    // written again on each line.
    EXPECT_EQ(Format(five, S::CArrayStyle, U::Byte, 2, 2, 1, false), "  0x1A, 0x8B,\r\n  0x7F, 0xFF,\r\n  0x01");
    EXPECT_EQ(Format({1, 2, 3, 4, 5, 6, 7, 8}, S::CArrayStyle, U::Word, 3, 1, 2, false),
              " 0x0201,  0x0403,  0x0605,\r\n 0x0807");
    // The last unit holds 05 06 07 and a zero byte added after them: 00070605 here, 05060700 with
    // big true.
    EXPECT_EQ(Format({1, 2, 3, 4, 5, 6, 7}, S::HexStyle, U::Integer, 1, 0, 1, false), "04030201\r\n00070605");
    EXPECT_EQ(Format({1, 2, 3, 4, 5, 6, 7}, S::HexStyle, U::Integer, 1, 0, 1, true), "01020304\r\n05060700");
    EXPECT_EQ(Format(five, S::HexStyle, U::Byte, 20, 0, 0, false), "1A8B7FFF01");
    EXPECT_EQ(Format(five, S::HexStyle, U::Byte, 2, 0, 0, false), "1A8B\r\n7FFF\r\n01");
    EXPECT_EQ(Format({0x41}, S::HexStyle, U::Word, 20, 0, 1, false), "0041");
    EXPECT_EQ(Format({0x41}, S::HexStyle, U::Word, 20, 0, 1, true), "4100");
    EXPECT_EQ(Format({0, 0}, S::CArrayStyle, U::Byte, 1, 0, 3, false), "0x00,\r\n0x00");
    EXPECT_EQ(Format({}, S::CArrayStyle, U::Byte, 1, 0, 3, false), "");
}

// Reads a listing back: the units' bytes in input order, by the rules the text was made with.
std::vector<uint8_t> Parse(const std::string& text, S style, U unit, int perLine, int tab, int space, bool big) {
    const size_t u = unit == U::Byte ? 1 : unit == U::Word ? 2 : 4;
    std::vector<uint8_t> out;
    std::istringstream lines(text);
    std::string line;
    std::vector<std::string> all;
    size_t p = 0;
    // The <= lets a text that ends in a line break yield one last empty line, and an empty text a
    // single empty line.
    while (p <= text.size()) {
        size_t e = text.find("\r\n", p);
        all.push_back(text.substr(p, e == std::string::npos ? std::string::npos : e - p));
        if (e == std::string::npos)
            break;
        p = e + 2;
    }
    for (size_t li = 0; li < all.size(); ++li) {
        const std::string& l = all[li];
        size_t at = 0;
        EXPECT_EQ(l.substr(0, static_cast<size_t>(tab)), std::string(static_cast<size_t>(tab), ' '));
        at += static_cast<size_t>(tab);
        int onLine = 0;
        while (at < l.size()) {
            // The gap is expected before each unit but a line's first. A gap left at the end of a
            // line fails, since no digits follow it.
            if (onLine > 0) {
                EXPECT_EQ(l.substr(at, static_cast<size_t>(space)), std::string(static_cast<size_t>(space), ' '));
                at += static_cast<size_t>(space);
            }
            if (style == S::CArrayStyle) {
                EXPECT_EQ(l.substr(at, 2), "0x");
                at += 2;
            }
            std::vector<uint8_t> unitBytes;
            for (size_t i = 0; i < u; ++i)
                unitBytes.push_back(static_cast<uint8_t>(std::stoi(l.substr(at + 2 * i, 2), nullptr, 16)));
            at += 2 * u;
            // These digits show the unit's last byte first, so turning them round restores input
            // order: 8B 1A becomes 1A 8B, and padding zeros end up last again.
            if (u > 1 && !big)
                std::reverse(unitBytes.begin(), unitBytes.end());
            out.insert(out.end(), unitBytes.begin(), unitBytes.end());
            bool lastOfAll = li + 1 == all.size() && at == l.size() - (style == S::CArrayStyle && at < l.size() ? 1 : 0) &&
                             at >= l.size();
            if (style == S::CArrayStyle && at < l.size() && l[at] == ',')
                ++at;
            (void)lastOfAll;
            ++onLine;
        }
        EXPECT_LE(onLine, perLine);
        if (li + 1 < all.size()) {
            EXPECT_EQ(onLine, perLine);
        }
    }
    return out;
}

TEST(FormatEmbedText, RandomInputsReadBackAsTheirBytesPadded) {
    std::mt19937 rng(3);
    for (int round = 0; round < 600; ++round) {
        // Never empty, so text.back() below has a character to read.
        std::vector<uint8_t> bytes(1 + rng() % 40);
        for (auto& b : bytes)
            b = static_cast<uint8_t>(rng());
        const int perLine = 1 + static_cast<int>(rng() % 6), tab = static_cast<int>(rng() % 4),
                  space = static_cast<int>(rng() % 3);
        for (S style : {S::HexStyle, S::CArrayStyle})
            for (U unit : {U::Byte, U::Word, U::Integer})
                for (bool big : {false, true}) {
                    std::string text = Format(bytes, style, unit, perLine, tab, space, big);
                    const size_t u = unit == U::Byte ? 1 : unit == U::Word ? 2 : 4;
                    std::vector<uint8_t> padded = bytes;
                    // Rounds up to whole units: 5 bytes with u = 4 give (5 + 3) / 4 * 4 = 8.
                    padded.resize((bytes.size() + u - 1) / u * u, 0);
                    ASSERT_EQ(Parse(text, style, unit, perLine, tab, space, big), padded) << text;
                    // std::stoi in Parse also takes lower-case digits, so upper case is enforced
                    // here.
                    ASSERT_EQ(text.find_first_not_of("0123456789ABCDEFx, \r\n"), std::string::npos);
                    // With tab 0, a break after a full last line would only add an empty line,
                    // which Parse lets through.
                    ASSERT_NE(text.back(), '\n');
                    // Parse skips a comma after any unit, the last one included.
                    ASSERT_NE(text.back(), ',') << "no comma after the last unit";
                    // Parse also accepts a missing comma, so the one before the first line break
                    // is looked for here.
                    if (style == S::CArrayStyle) {
                        ASSERT_EQ(text.find("\r\n") == std::string::npos || text[text.find("\r\n") - 1] == ',', true)
                            << "a line that goes on ends with a comma";
                    }
                }
    }
}

} // namespace
} // namespace qv
