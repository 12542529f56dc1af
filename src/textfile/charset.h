#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

// UTF-8 and UTF-16. The editor's text is UTF-8; files may be UTF-16 in either byte order.
//
// MeasureUtf8, EncodeUtf8, CountUtf8Chars and DecodeUtf8 keep the exact rules of the classic
// converters, down to how they read input that is not valid UTF-8: surrogate halves are units
// like any other and a zero unit ends a run of units.

// One unit as its 1, 2 or 3 UTF-8 bytes at out; returns the end of what it wrote.
inline uint8_t* PutUtf8(char16_t u, uint8_t* out) {
    if (u < 0x80) {
        *out++ = static_cast<uint8_t>(u);
    } else if (u < 0x800) {
        *out++ = static_cast<uint8_t>(0xC0 | (u >> 6));
        *out++ = static_cast<uint8_t>(0x80 | (u & 0x3F));
    } else {
        *out++ = static_cast<uint8_t>(0xE0 | (u >> 12));
        *out++ = static_cast<uint8_t>(0x80 | ((u >> 6) & 0x3F));
        *out++ = static_cast<uint8_t>(0x80 | (u & 0x3F));
    }
    return out;
}

// Bytes EncodeUtf8 writes for the units (1, 2 or 3 per unit).
size_t MeasureUtf8(const char16_t* units, size_t count);

// Writes the UTF-8 bytes, then a zero byte at out[outLen] (callers pass outLen = MeasureUtf8 of
// the same units, so it lands right behind the text; out holds outLen + 1 bytes).
void EncodeUtf8(const char16_t* units, size_t count, uint8_t* out, size_t outLen);

// Characters among the bytes, counted by their lead bytes: those below 80 or above C0.
size_t CountUtf8Chars(const uint8_t* bytes, size_t count);

// Decodes at most outCap units. Continuation bytes are taken wherever a lead asks for one and
// masked with 7F; bytes missing at the end read as zero. A four-byte sequence (lead F0 to F7)
// gives the one unit FFFD rather than eating into the byte after it.
size_t DecodeUtf8(const uint8_t* bytes, size_t inLen, char16_t* out, size_t outCap);

// Whether the bytes are valid UTF-8: no stray or missing continuation byte, no overlong form,
// no surrogate, nothing above U+10FFFF. *high, when given, tells whether any byte was 80 or
// above.
bool IsValidUtf8(const uint8_t* bytes, size_t length, bool* high = nullptr);

// The length of the valid UTF-8 sequence at p (of n bytes), or 0 when none starts there.
size_t ValidSequenceAt(const uint8_t* p, size_t n);

// The text with each byte that starts no valid sequence replaced by U+FFFD.
std::string SanitizeUtf8(std::string_view text);

// The code point of the character or unit at p (a unit's code point is a surrogate or lies
// beyond U+10FFFF); n gets its length, 0 when the n bytes at p end inside a sequence. Reads no
// further than avail whatever the bytes.
inline char32_t CodePointAt(const uint8_t* p, size_t avail, size_t& n) {
    const unsigned b = p[0];
    if (b < 0x80) {
        n = 1;
        return b;
    }
    const size_t len = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (avail < len) {
        n = 0;
        return 0;
    }
    n = len;
    if (len == 2)
        return (b & 0x1F) << 6 | (p[1] & 0x3F);
    if (len == 3)
        return (b & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F);
    return (b & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 | (p[3] & 0x3F);
}

// A code point as its 1 to 4 UTF-8 bytes at out; returns the end of what it wrote.
inline uint8_t* PutCodePoint(char32_t c, uint8_t* out) {
    if (c < 0x10000)
        return PutUtf8(static_cast<char16_t>(c), out);
    *out++ = static_cast<uint8_t>(0xF0 | (c >> 18));
    *out++ = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<uint8_t>(0x80 | (c & 0x3F));
    return out;
}

// Whether a byte begins a character (is no continuation byte).
inline bool IsLeadByte(uint8_t b) { return (b & 0xC0) != 0x80; }

// UTF-16 text (after its mark) as a document's text at out, which needs room for 3 bytes per
// unit (a pair gives 4 for 2 units) and 4 for an odd last byte. Zero units are kept; a
// surrogate half without its partner, and an odd last byte, are kept as units. Returns the
// bytes written.
size_t Utf16ToUtf8(const uint8_t* body, size_t bytes, bool bigEndian, uint8_t* out);

// A document's text as UTF-16 units in the byte order asked, at out (room for 2 bytes per input
// byte): a surrogate unit as that unit, a byte unit as its byte. Stops before a character cut
// off at the end; *used gets the bytes read. Returns bytes written.
size_t Utf8ToUtf16(const uint8_t* text, size_t length, bool bigEndian, uint8_t* out, size_t* used = nullptr);

} // namespace qv
