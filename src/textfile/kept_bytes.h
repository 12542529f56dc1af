#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "buffers/big_buffer.h"

namespace qv {

// What a decoder cannot turn into a character stays in the document's text as a unit of its
// own, in a form that no character of any file can take, and is written back unchanged:
// - a byte, as the code point 0x110000 + the byte, beyond Unicode: F4 90 80-83 80-BF;
// - a lone UTF-16 surrogate, as itself: ED A0-BF 80-BF, which valid UTF-8 never holds.
// Everything else in a document's text is valid UTF-8, so a text without units costs nothing.
// Both forms are a lead byte and continuation bytes: whatever steps by characters steps over a
// unit as one.

constexpr char32_t kByteUnitBase = 0x110000;

inline bool IsUnit(char32_t c) {
    return (c >= 0xD800 && c < 0xE000) || c >= kByteUnitBase;
}

// A byte as its unit, four bytes at out; returns the end of what it wrote.
inline uint8_t* PutByteUnit(uint8_t b, uint8_t* out) {
    out[0] = 0xF4;
    out[1] = 0x90;
    out[2] = static_cast<uint8_t>(0x80 | (b >> 6));
    out[3] = static_cast<uint8_t>(0x80 | (b & 0x3F));
    return out + 4;
}

// 4 when a byte unit starts at p (n bytes left), its byte in b; otherwise 0.
inline size_t ByteUnitAt(const uint8_t* p, size_t n, uint8_t& b) {
    if (n < 4 || p[0] != 0xF4 || p[1] != 0x90 || (p[2] & 0xFC) != 0x80 || (p[3] & 0xC0) != 0x80)
        return 0;
    b = static_cast<uint8_t>((p[2] & 0x03) << 6 | (p[3] & 0x3F));
    return 4;
}

// 3 when a surrogate unit starts at p (n bytes left), its value in u; otherwise 0.
inline size_t SurrogateUnitAt(const uint8_t* p, size_t n, char16_t& u) {
    if (n < 3 || p[0] != 0xED || p[1] < 0xA0 || p[1] > 0xBF || (p[2] & 0xC0) != 0x80)
        return 0;
    u = static_cast<char16_t>(0xD000 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F));
    return 3;
}

// The length of the unit at p (n bytes left): 4 for a byte, 3 for a surrogate, 0 for none.
inline size_t UnitAt(const uint8_t* p, size_t n) {
    uint8_t b;
    char16_t u;
    return ByteUnitAt(p, n, b) + SurrogateUnitAt(p, n, u);
}

// Whether the bytes are a document's text: valid UTF-8 and units, nothing else.
bool IsDocumentText(const uint8_t* bytes, size_t length);

// How bytes without a byte-order mark read as UTF-8.
struct Utf8Reading {
    uint64_t characters = 0; // valid sequences of two to four bytes
    uint64_t stray = 0;      // bytes that begin no valid sequence, not counting a cut-off end
    size_t cutOff = 0;       // bytes of a sequence that the end cuts short (0 to 3)
    // Where the stray and cut-off bytes are, ascending; complete is false when there were more
    // than the caller let it note.
    std::vector<size_t> positions;
    bool complete = true;
};

// Reads bytes as UTF-8 from start to end, in two halves at once when they are long; notes at
// most maxPositions positions.
Utf8Reading ReadUtf8(const uint8_t* bytes, size_t length, size_t maxPositions);

// The rule that makes bytes without a mark "UTF-8 with some bad bytes" rather than 8-bit text
// of another system: they hold at least one character beyond ASCII in valid UTF-8, and no more
// stray bytes than such characters. A sequence cut short by the end counts neither way: a text
// cut off mid-character is as much UTF-8 as before, and an 8-bit text ending in an accented
// letter is no UTF-8 for it.
inline bool ReadsAsUtf8(const Utf8Reading& r) {
    return r.characters > 0 && r.stray <= r.characters;
}

// Whether the counts alone show that bytes cannot read as UTF-8 by that rule, so that an 8-bit
// text need not be read through: each character beyond ASCII takes a lead byte (C0 and up) and a
// continuation byte (80 to BF) of its own, and each lead byte that begins none is stray, but for
// one the end cuts short. So the characters are at most the fewer of the two, and when the lead
// bytes are more than twice that, the stray bytes outnumber the characters.
inline bool CannotReadAsUtf8(uint64_t leads, uint64_t continuations) {
    const uint64_t most = leads < continuations ? leads : continuations;
    return most == 0 || leads > 2 * most + 1;
}

// Turns the stray and cut-off bytes of the size bytes in block into byte units, in place where
// the reading noted them all (the block grows by three bytes a unit), through a second block
// otherwise. False when memory runs out; the block is then as it was.
bool KeepStrayBytes(ByteBlock& block, size_t& size, const Utf8Reading& reading);

} // namespace qv
