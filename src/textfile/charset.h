#pragma once

#include <cstddef>
#include <cstdint>

namespace qv {

// Conversions between the editor's 8-bit code page, UTF-8 and UTF-16 units. The UTF-8 rules are
// exact, down to how they read input that is not valid UTF-8, because stored files were written
// and read by them. Surrogate halves are units like any other; a zero unit ends a run of units.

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

// The code-page text as UTF-8, ended by a zero byte; returns the bytes written before it. out
// needs 3 * length + 1 bytes. Stops at a NUL in the text, as the units it goes through do.
size_t CodePageToUtf8(const uint8_t* text, size_t length, uint8_t* out);

// Decodes at most capacity characters into the code page; returns the bytes written (no zero
// byte of its own). A character the code page lacks becomes '?', and is counted in *lost when
// lost is given. out may be bytes itself: the text is never longer than its UTF-8.
size_t Utf8ToCodePage(const uint8_t* bytes, size_t length, uint8_t* out, size_t capacity, size_t* lost = nullptr);

// Whether the bytes are valid UTF-8: no stray or missing continuation byte, no overlong form,
// no surrogate, nothing above U+10FFFF. *high, when given, tells whether any byte was 80 or
// above.
bool IsValidUtf8(const uint8_t* bytes, size_t length, bool* high = nullptr);

// The units the code page cannot hold, as Utf8ToCodePage would count them.
inline bool LostInCodePage(char16_t unit, uint8_t byte) { return byte == '?' && unit != u'?'; }

} // namespace qv
