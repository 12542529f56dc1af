#pragma once

#include <cstddef>
#include <vector>

#include "text/text_buffer.h"

namespace qv {

// Between the editor's byte positions and offsets in UTF-16 units, as Qt's text interfaces count
// (a screen reader's offsets): a character beyond the first 65,536 is two units, a unit of bytes
// that did not decode is one, a CR LF two. The units before each block of the text are kept, so
// a conversion reads at most one block; an edit drops what lies after it, counted again when
// next asked for.
class Utf16Offsets {
public:
    explicit Utf16Offsets(const TextBuffer& buffer) : buffer_(buffer) {}

    // The text changed from byte position from on.
    void Invalidate(size_t from);
    // The UTF-16 units before byte position pos.
    size_t ToUtf16(size_t pos);
    // The byte position of the character that UTF-16 offset units lies in (the end of the
    // text for an offset at or past it).
    size_t ToByte(size_t units);
    // The position units UTF-16 units after pos (before it when negative), on a character.
    size_t Step(size_t pos, long long units) const;

private:
    // The UTF-16 units of the character whose first byte is at p.
    size_t UnitsAt(size_t p) const;
    static constexpr size_t kBlock = 64u << 10;
    // The units whose characters begin in [from, to).
    size_t Count(size_t from, size_t to) const;
    // Makes before_ reach block k.
    void Reach(size_t k);

    const TextBuffer& buffer_;
    std::vector<size_t> before_{0}; // units before each block counted so far
};

} // namespace qv
