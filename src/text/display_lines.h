#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "text/line_index.h"
#include "text/text_buffer.h"

namespace qv {

// Widths of the characters in the current font, and the distance between tab stops. Wrapping,
// the caret, hit-testing and drawing of lines that need no shaping all take their widths from
// here, so they always agree. ASCII is a table; every other character is measured once, the
// first time it is met, by measure, and kept: so wrapping a large text stays a pass over bytes.
struct GlyphMetrics {
    std::array<float, 128> advance{};
    float tabWidth = 64.0f;
    // The width of a character beyond ASCII; without it, such characters are as wide as 'x'.
    std::function<float(char32_t)> measure;
    // The shaped width of one user-perceived character of several code points (a letter and its
    // marks, an emoji sequence); without it, the sum of theirs.
    std::function<float(std::u32string_view)> measureCluster;

    // What c adds to the width of the cluster it ends, cluster (c last) beginning it.
    float ClusterGrowth(std::u32string_view cluster) const;

    float Advance(char32_t c) const { return c < 128 ? advance[c] : Wide(c); }
    // The width of character c drawn at x (a tab reaches the next stop).
    float Width(char32_t c, float x) const {
        if (c != '\t')
            return Advance(c);
        float stop = (static_cast<float>(static_cast<long long>(x / tabWidth)) + 1.0f) * tabWidth;
        return stop - x;
    }

private:
    struct Cache {
        std::vector<float> bmp = std::vector<float>(65536, -1.0f);
        std::unordered_map<char32_t, float> beyond;
        std::unordered_map<std::u32string, float> clusters;
    };
    float ClusterWidth(std::u32string_view cluster) const;
    float Wide(char32_t c) const {
        if (c < 65536) {
            const float w = cache_->bmp[c];
            if (w >= 0)
                return w;
        }
        return Measure(c);
    }
    float Measure(char32_t c) const;
    std::shared_ptr<Cache> cache_ = std::make_shared<Cache>(); // shared by copies: one font
};

// The lines as the editor shows them. Without word wrap they are the logical lines; with it,
// each logical line is broken after the last blank that fits in the width (or inside a word too
// long for a line), blanks hanging at the end, and every piece is a line. The index of the
// pieces is built in one pass over the text and kept current on every edit by wrapping again
// only from the edited line until the old breaks are met again.
//
// A large text is wrapped a stretch at a time (WrapMore), not in one go, and the lines asked
// for first (WrapLines: where the user jumps) before the rest: until they are wrapped, the lines
// still pending count as one row each. The rows are consistent at every moment; wrapping only
// splits pending rows, so rows before them keep their numbers.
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

    // One stretch of a lazy pass: a few milliseconds of work.
    static constexpr size_t kStretch = 4u << 20;
    // Texts longer than this are wrapped a stretch at a time.
    void SetLazyThreshold(size_t bytes) { lazyThreshold_ = bytes; }
    size_t LazyThreshold() const { return lazyThreshold_; }
    // Whether part of the text still waits to be wrapped, and where the first such part begins.
    bool Pending() const { return !pending_.empty(); }
    size_t PendingFrom() const { return pending_.empty() ? kNone : pending_.front().from; }
    // Whether a line holding a position in [from, to] waits to be wrapped.
    bool PendingIn(size_t from, size_t to) const;
    // Wraps about the given number of bytes more, from the first pending part on; false once
    // nothing is left.
    bool WrapMore(size_t bytes);
    // Wraps the pending lines that hold a position in [from, to], whatever waits before them.
    void WrapLines(size_t from, size_t to);
    // Brings the index's gap at most maxEntries closer to pos, where the next edit is expected;
    // false once it is there. Nothing moves while a pass is pending: the pass adds at the end.
    bool SettleTowards(size_t pos, size_t maxEntries);

    size_t Count() const;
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

    static constexpr size_t kNone = SIZE_MAX;
    size_t RowOfBreak(size_t i) const;
    // Wraps the lines from a (a line start) on that begin before end and at or before stop (at
    // least one), adding their breaks; where the first line not wrapped begins, or end.
    size_t WrapLinesFrom(size_t a, size_t end, size_t stop);
    // The pending part k less [a, r), which was just wrapped.
    void Wrapped(size_t k, size_t a, size_t r);

    // Where characters of the last long row measured lie: a position and its distance from the
    // row's start, every kMarkStep bytes; an edit drops those behind it.
    struct Mark {
        size_t pos;
        float x;
    };
    static constexpr size_t kMarkStep = 64u << 10;
    // The last mark at or before pos whose x is at most x, in the row beginning at start.
    Mark MarkBefore(size_t start, size_t pos, float x) const;
    mutable struct {
        size_t start = kNone;
        std::vector<Mark> points;
    } marks_;

    const TextBuffer& buffer_;
    GlyphMetrics metrics_;
    float wrapWidth_ = 0;
    // While wrapping, where pieces begin inside logical lines: the rows are the logical lines
    // and these breaks, merged. Most lines of most texts fit, so the index stays small. It holds
    // no break of the lines still pending: the parts [from, to) of pending_, ascending, apart,
    // each from a line start to a line start or the end of the text.
    PositionIndex breaks_;
    struct Span {
        size_t from, to;
    };
    std::vector<Span> pending_;
    size_t lazyThreshold_ = 8u << 20;
};

} // namespace qv
