/*
 * Turns bytes into hexadecimal text in one pass. The output length is worked out first and the
 * buffer filled with blanks; a single pointer then writes the digits and skips over the blanks.
 * The length formula and the loop must agree to the character: a change to what the loop writes
 * needs the same change in the formula.
 */
#include "embed/embed.h"

#include <array>
#include <cstring>

namespace qv {

namespace {

// Two capital hex digits for every byte value.
constexpr std::array<char, 512> MakeDigits() {
    std::array<char, 512> t{};
    const char* hex = "0123456789ABCDEF";
    for (int b = 0; b < 256; ++b) {
        // Byte 0xAF puts 'A' at 350 and 'F' at 351.
        t[2 * b] = hex[b >> 4];
        t[2 * b + 1] = hex[b & 15];
    }
    return t;
}
constexpr std::array<char, 512> kDigits = MakeDigits();

} // namespace

std::string FormatEmbedText(const uint8_t* bytes, size_t size, EmbedStyle style, EmbedUnit unit, int unitsPerLine,
                            int tabSize, int spaceSize, bool bigEndian) {
    // Both checks guard the arithmetic below: no units would make units - 1 and lines - 1 wrap
    // around, and zero units per line would divide by zero.
    if (size == 0 || unitsPerLine < 1)
        return {};
    const size_t u = unit == EmbedUnit::Byte ? 1 : unit == EmbedUnit::Word ? 2 : 4;
    const bool c = style == EmbedStyle::CArrayStyle;
    const bool reversed = u > 1 && !bigEndian;
    const size_t units = (size + u - 1) / u;
    const size_t perLine = static_cast<size_t>(unitsPerLine);
    const size_t lines = (units + perLine - 1) / perLine;
    const size_t tab = static_cast<size_t>(tabSize < 0 ? 0 : tabSize);
    const size_t space = static_cast<size_t>(spaceSize < 0 ? 0 : spaceSize);

    // The exact length, so the text is built in one buffer without growing.
    const size_t length = units * (2 * u + (c ? 2 : 0)) + (c ? units - 1 : 0) + lines * tab +
                          (units - lines) * space + (lines - 1) * 2;
    // Five bytes as C array words, two per line, tab 4, space 1: 3 units on 2 lines take 18 + 2 +
    // 8 + 1 + 2 = 31.
    std::string text(length, ' ');
    char* out = text.data();

    uint8_t unitBytes[4];
    for (size_t k = 0; k < units; ++k) {
        if (k % perLine == 0) {
            if (k > 0) {
                *out++ = '\r';
                *out++ = '\n';
            }
            out += tab; // already blanks
        } else {
            out += space;
        }
        if (c) {
            *out++ = '0';
            *out++ = 'x';
        }
        const uint8_t* b = bytes + k * u;
        // Reading the unit in place would run past the input. Padding comes before the byte order
        // is applied: a lone 05 as a 4-byte unit gives 05000000 big-endian and 00000005 otherwise.
        if (k * u + u > size) { // the short last unit, padded with zero bytes at its end
            std::memset(unitBytes, 0, sizeof unitBytes);
            std::memcpy(unitBytes, b, size - k * u);
            b = unitBytes;
        }
        for (size_t i = 0; i < u; ++i) {
            const char* d = &kDigits[2 * static_cast<size_t>(b[reversed ? u - 1 - i : i])];
            *out++ = d[0];
            *out++ = d[1];
        }
        if (c && k + 1 < units)
            *out++ = ',';
    }
    return text;
}

} // namespace qv
