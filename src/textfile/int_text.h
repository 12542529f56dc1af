#pragma once

#include <cstdint>
#include <string_view>

namespace qv {

// The value of a digit in base 10 or 16 (either case), or -1.
inline int DigitValue(char c, int base) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (base == 16 && c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The integer conversion a typed line number goes through: leading blanks, then an optional
// sign and decimal digits, or a hexadecimal number after "$", "x", "X", "0x" or "0X" (eight
// hex digits may spell a negative number); nothing may follow. False for an empty text, any
// other character, or a number that does not fit in 32 bits.
bool TextToInt32(std::string_view text, int32_t& value);

} // namespace qv
