#include "textfile/charset.h"

#include <cstring>

#include "textfile/codepage.h"

namespace qv {

namespace {

// The unit for a four-byte sequence: outside the code page, so it becomes '?'.
constexpr char16_t kReplacement = 0xFFFD;

inline size_t Utf8Length(char16_t u) { return u < 0x80 ? 1 : u < 0x800 ? 2 : 3; }

// How many of the eight bytes at p, from the first, are ASCII: 8 when all of them are.
inline size_t AsciiInWord(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    const uint64_t high = v & 0x8080808080808080ull;
    return high ? static_cast<size_t>(__builtin_ctzll(high)) >> 3 : 8;
}

// One step of the decoder at bytes[i]: returns the unit and moves i past what it took.
inline char16_t DecodeOne(const uint8_t* bytes, size_t inLen, size_t& i) {
    auto at = [&](size_t k) -> unsigned { return k < inLen ? bytes[k] : 0u; };
    unsigned b = bytes[i++];
    if (b < 0x80)
        return static_cast<char16_t>(b);
    if (b < 0xE0) {
        unsigned c = at(i++);
        return static_cast<char16_t>(((b & 0x1F) << 6) + (c & 0x7F));
    }
    if (b >= 0xF0 && b < 0xF8) {
        i += 3;
        return kReplacement;
    }
    unsigned c = at(i), d = at(i + 1);
    i += 2;
    return static_cast<char16_t>(((b & 0x0F) << 12) + ((c & 0x7F) << 6) + (d & 0x7F));
}

} // namespace

size_t MeasureUtf8(const char16_t* units, size_t count) {
    size_t sum = 0;
    for (size_t i = 0; i < count && units[i] != 0; ++i)
        sum += Utf8Length(units[i]);
    return sum;
}

void EncodeUtf8(const char16_t* units, size_t count, uint8_t* out, size_t outLen) {
    uint8_t* p = out;
    for (size_t i = 0; i < count && units[i] != 0; ++i)
        p = PutUtf8(units[i], p);
    out[outLen] = 0;
}

size_t CountUtf8Chars(const uint8_t* bytes, size_t count) {
    size_t n = 0;
    for (size_t i = 0; i < count; ++i)
        n += (bytes[i] < 0x80) | (bytes[i] > 0xC0);
    return n;
}

size_t DecodeUtf8(const uint8_t* bytes, size_t inLen, char16_t* out, size_t outCap) {
    size_t i = 0, k = 0;
    while (i < inLen && k < outCap)
        out[k++] = DecodeOne(bytes, inLen, i);
    return k;
}

size_t CodePageToUtf8(const uint8_t* text, size_t length, uint8_t* out) {
    if (length == 0 || !text) {
        out[0] = 0;
        return 0;
    }
    uint8_t* p = out;
    for (size_t i = 0; i < length && text[i] != 0; ++i)
        p = PutUtf8(CodePageToUnit(text[i]), p);
    *p = 0;
    return static_cast<size_t>(p - out);
}

// Decoding and the step into the code page in one pass: with one byte per character in the
// code page the result is the same as going through a buffer of units, without that buffer
// (twice the text's size).
size_t Utf8ToCodePage(const uint8_t* bytes, size_t length, uint8_t* out, size_t capacity, size_t* lost) {
    if (length == 0 || !bytes) {
        if (out && capacity)
            out[0] = 0;
        return 0;
    }
    size_t i = 0, k = 0, missing = 0;
    while (i < length && k < capacity) {
        // Runs of ASCII are the common case and move straight through, eight bytes at a time.
        // In place (out == bytes, k <= i) a whole word may be stored, as it was read first; a
        // part of one only byte by byte.
        if (i + 8 <= length && k + 8 <= capacity) {
            const size_t n = AsciiInWord(bytes + i);
            if (n == 8) {
                std::memmove(out + k, bytes + i, 8);
                i += 8, k += 8;
                continue;
            }
            for (size_t left = n; left > 0; --left)
                out[k++] = bytes[i++];
        } else if (bytes[i] < 0x80) {
            out[k++] = bytes[i++];
            continue;
        }
        const char16_t unit = DecodeOne(bytes, length, i);
        const uint8_t byte = UnitToCodePage(unit);
        missing += LostInCodePage(unit, byte);
        out[k++] = byte;
    }
    if (lost)
        *lost = missing;
    return k;
}

bool IsValidUtf8(const uint8_t* bytes, size_t length, bool* high) {
    bool unasked;
    if (!high)
        high = &unasked;
    *high = false;
    size_t i = 0;
    while (i < length) {
        // Over ASCII eight bytes at a time, to the first byte of a sequence.
        if (i + 8 <= length) {
            const size_t n = AsciiInWord(bytes + i);
            i += n;
            if (n == 8)
                continue;
        } else if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        *high = true;
        const unsigned b = bytes[i];
        // The lead's sequence length and the range its first continuation byte must lie in,
        // which rules out overlong forms, surrogates and code points above 10FFFF.
        size_t n;
        unsigned lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            n = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            n = 3;
            lo = b == 0xE0 ? 0xA0 : 0x80;
            hi = b == 0xED ? 0x9F : 0xBF;
        } else if (b >= 0xF0 && b <= 0xF4) {
            n = 4;
            lo = b == 0xF0 ? 0x90 : 0x80;
            hi = b == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (length - i < n || bytes[i + 1] < lo || bytes[i + 1] > hi)
            return false;
        for (size_t k = 2; k < n; ++k)
            if ((bytes[i + k] & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

} // namespace qv
