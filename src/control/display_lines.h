#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "control/line_index.h"
#include "control/text_buffer.h"

namespace qv {

// Widths of the 256 bytes in the current font, and the distance between tab stops. Wrapping,
// the caret, hit-testing and drawing all take their widths from here, so they always agree.
struct GlyphMetrics {
    std::array<float, 256> advance{};
    float tabWidth = 64.0f;

    // The width of byte c drawn at x (a tab reaches the next stop).
    float Width(uint8_t c, float x) const {
        if (c != '\t')
            return advance[c];
        float stop = (static_cast<float>(static_cast<long long>(x / tabWidth)) + 1.0f) * tabWidth;
        return stop - x;
    }
};

// The lines as the editor shows them. Without word wrap they are the logical lines; with it,
// each logical line is broken after the last blank that fits in the width (or inside a word too
// long for a line), blanks hanging at the end, and every piece is a line. The index of the
// pieces is built in one pass over the text and kept current on every edit by wrapping again
// only from the edited line until the old breaks are met again.
class DisplayLines {
public:
    explicit DisplayLines(const TextBuffer& buffer) : buffer_(buffer) {}

    void SetMetrics(const GlyphMetrics& metrics);
    const GlyphMetrics& Metrics() const { return metrics_; }
    // A width of 0 or less turns wrapping off.
    void SetWrapWidth(float width);
    bool Wrapping() const { return wrapWidth_ > 0; }
    float WrapWidth() const { return wrapWidth_; }

    // Call after every change of the buffer's text.
    void OnChange(const TextBuffer::Change& change);

    size_t Count() const { return Wrapping() ? starts_.Count() + 1 : buffer_.LineCount(); }
    size_t Start(size_t line) const;
    // The end of the line's text: before its CR LF, or where the next piece begins.
    size_t End(size_t line) const;
    size_t FromPosition(size_t pos) const;
    // Where a wrap breaks a line, one position is both the end of a row and the start of the
    // next: atRowEnd picks the first, as a caret drawn at the end of the row it came from.
    size_t RowOf(size_t pos, bool atRowEnd) const;

    // Distance of pos from the start of its display line, or of the given row.
    float XOf(size_t pos) const { return XInRow(FromPosition(pos), pos); }
    float XInRow(size_t row, size_t pos) const;
    // The position in the line nearest to x.
    size_t PositionAtX(size_t line, float x) const;
    // The widest line in bytes, for the horizontal scroll range (without wrapping).
    size_t LongestLineBytes() const;

private:
    void Rebuild();
    bool IsLogicalStart(size_t pos) const;

    const TextBuffer& buffer_;
    GlyphMetrics metrics_;
    float wrapWidth_ = 0;
    PositionIndex starts_; // starts of display lines 1 to n-1, while wrapping
};

} // namespace qv
