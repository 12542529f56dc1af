/*
 * Settles base and sign from the prefix, then gathers digits in 64 bits and checks the range
 * before narrowing.
 */
#include "textfile/int_text.h"

namespace qv {

bool TextToInt32(std::string_view text, int32_t& value) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    text.remove_prefix(i);
    if (text.empty())
        return false;
    int base = 10;
    bool negative = false;
    // A sign and a hex prefix exclude each other: "$-1" and "-0x10" both fail at the digit loop.
    if (text[0] == '$' || text[0] == 'x' || text[0] == 'X') {
        base = 16;
        text.remove_prefix(1);
    } else if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    } else if (text[0] == '-' || text[0] == '+') {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return false;
    uint64_t v = 0;
    for (char c : text) {
        int d = DigitValue(c, base);
        if (d < 0)
            return false;
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        // Checked after each digit, so the next multiplication cannot overflow 64 bits.
        if (v > 0xFFFFFFFFull)
            return false;
    }
    if (base == 16) {
        // The bits are taken as they are: "$FFFFFFFF" gives -1.
        value = static_cast<int32_t>(static_cast<uint32_t>(v));
        return true;
    }
    if (v > (negative ? 0x80000000ull : 0x7FFFFFFFull))
        return false;
    // Negated in 64 bits because 2147483648 has no positive int32_t form.
    value = negative ? static_cast<int32_t>(-static_cast<int64_t>(v)) : static_cast<int32_t>(v);
    return true;
}

} // namespace qv
