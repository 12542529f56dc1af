#include "textfile/codepage.h"

#include <array>

namespace qv {

namespace {

// 80 to 9F; everything else stands for the character of the same number.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Every unit to its byte, built once: one lookup per character on big texts.
const std::array<uint8_t, 65536>& ReverseTable() {
    static const auto table = [] {
        std::array<uint8_t, 65536> t;
        t.fill(kDefaultChar);
        for (int b = 0; b < 256; ++b)
            t[CodePageToUnit(static_cast<uint8_t>(b))] = static_cast<uint8_t>(b);
        return t;
    }();
    return table;
}

} // namespace

char16_t CodePageToUnit(uint8_t byte) {
    return byte >= 0x80 && byte < 0xA0 ? kHigh[byte - 0x80] : static_cast<char16_t>(byte);
}

uint8_t UnitToCodePage(char16_t unit) { return ReverseTable()[unit]; }

} // namespace qv
