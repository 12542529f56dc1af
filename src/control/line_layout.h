#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QColor>
#include <QFont>
#include <QString>
#include <QTextLayout>

#include "text/display_lines.h"
#include "text/text_buffer.h"

class QPainter;

namespace qv {

// Laying out one row of the editor's text: the characters as they are drawn, where each byte
// position lies across the row and which position lies under a point. A row of characters
// that need no shaping (Latin, Cyrillic, Greek, CJK, most symbols) is placed from the advance
// cache, as wrapping measured it; a row that needs shaping or holds right-to-left text is laid
// out by Qt's text layout, which brings font fallback, combining marks and the visual order.
// Drawing, the caret and hit-testing of a row all go through the same layout, so they agree.

// The runs of text (UTF-16 indices) that show as emoji, each of whole clusters: a cluster that
// begins with an emoji or holds a character that joins emoji, and is not asked to look like
// text (U+FE0E); none where no colour emoji font is installed.
QList<QTextLayout::FormatRange> EmojiRuns(const QString& text);
// font with the colour emoji font first, for drawing emoji; run, where given, is the emoji to be
// drawn, all from that font where it has them all.
QFont EmojiFont(const QFont& font, QStringView run = {});

// Whether a character needs the text layout: combining marks, right-to-left and shaped scripts,
// joiners and selectors, emoji modifiers and flags.
bool NeedsShaping(char32_t c);

// What a character looks like on screen: control characters and NUL as the symbols of
// U+2400-U+2421, C1 controls as U+FFFD, a unit of bytes that did not decode as U+FFFD on a
// marker of its own (RowLayout::Draw); everything else as itself.
char32_t DisplayChar(char32_t c);

// A letter with marks is drawn as the font's precomposed glyph where the font has it, so that
// it looks like the same letter typed precomposed; only what is drawn is composed, never the
// text. Composes text so and returns, for each UTF-16 index of the result, the index it came
// from; empty where nothing composed.
std::vector<int> ComposeForFont(QString& text, const QFont& font);
// The letters with marks that font lacks a character of, each as a range in the first font that
// has them all, for a layout of text.
QList<QTextLayout::FormatRange> MarkRanges(const QString& text, const QFont& font);

// The width of text (no tabs) in font as a shaped row draws it.
float ShapedWidth(std::u32string_view text, const QFont& font);

class RowLayout {
public:
    // The row [from, to) of the buffer. metrics: the advance cache the wrapping used. startX:
    // where from lies in its row, when this is only a stretch of a long row (tabs reach stops
    // counted from the row's start). rightToLeft: the base direction of the row's line, whose
    // first strong character is right-to-left.
    RowLayout(const TextBuffer& buffer, size_t from, size_t to, const QFont& font, const GlyphMetrics& metrics,
              float startX = 0, bool rightToLeft = false);
    // The row with an input method's text being composed laid out inline at byte position at,
    // pushing the rest of the row along, in the formats the input method gave (UTF-16 ranges of
    // text: the clause being converted highlighted, the others underlined); underlined whole
    // where it gave none.
    struct Preedit {
        QString text;
        size_t at;
        QList<QTextLayout::FormatRange> formats;
        bool rightToLeft = false;
    };
    RowLayout(const TextBuffer& buffer, size_t from, size_t to, const QFont& font, const GlyphMetrics& metrics,
              const Preedit& preedit);
    ~RowLayout();
    RowLayout(const RowLayout&) = delete;
    RowLayout& operator=(const RowLayout&) = delete;

    bool Shaped() const { return layout_ != nullptr; }
    // How wide the row is drawn.
    float Width() const;
    // The distance of a byte position of the row from from.
    float XOf(size_t pos) const;
    // The byte position nearest to x, measured from from.
    size_t PositionAt(float x) const;
    // Where the caret stands cursor UTF-16 units into the text being composed.
    float PreeditCaretX(int cursor) const;
    // Draws the row with from at x and its baseline at baseline; the part of
    // [selFrom, selTo) inside the row is drawn selected. clipLeft and clipRight bound what needs
    // drawing, in the painter's coordinates.
    void Draw(QPainter& painter, float x, float top, float ascent, float height, size_t selFrom, size_t selTo,
              const QColor& text, const QColor& highlight, const QColor& highlightText, float clipLeft,
              float clipRight) const;

    // The same row, moved to start at from (its text unchanged).
    void MoveTo(size_t from);

private:
    int Utf16Of(size_t pos) const; // the display text's index for a byte position
    void Compose();                // text_ composed for the font, bytes_ and units_ following it
    void Shape(const QList<QTextLayout::FormatRange>& extra = {});

    size_t from_, to_;
    const GlyphMetrics& metrics_;
    QFont font_;
    QString text_;                   // the row as drawn
    std::vector<size_t> bytes_;      // each UTF-16 index's byte position, and to_ at the end
    std::vector<float> x_;           // each UTF-16 index's x, for rows placed from the cache
    std::vector<int> units_;         // the UTF-16 indices of units, drawn on a marker
    std::unique_ptr<QTextLayout> layout_;
    int preeditAt_ = -1; // where the composed text lies in text_
    bool rightToLeft_ = false;
};

// The rows laid out last, by their text and where they start across their row, wherever they
// now lie: shaping a screenful of emoji takes longer than a frame (Qt reads each emoji's width
// from the font's picture of it), and a paint, a blink or a click needs rows it had before. The
// keys are document text: wiped when they go.
class RowCache {
public:
    RowCache() = default;
    RowCache(const RowCache&) = delete;
    RowCache& operator=(const RowCache&) = delete;
    ~RowCache() { Clear(); }
    // The row [from, to) of buffer laid out as RowLayout(buffer, from, to, font, metrics, startX,
    // rightToLeft) lays it out; valid until the next call. Clear when the font or metrics change.
    const RowLayout& Get(const TextBuffer& buffer, size_t from, size_t to, const QFont& font,
                         const GlyphMetrics& metrics, float startX = 0, bool rightToLeft = false);
    void Clear();

private:
    static constexpr size_t kRows = 512;
    struct Entry {
        std::string key;
        std::unique_ptr<RowLayout> row;
    };
    std::list<Entry> rows_; // the most recently used first
    std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
    std::string key_;
};

// Grapheme clusters and words, found by Qt's boundary finder over a window of the logical line
// around a position (a cluster or word longer than the window is cut at its edge).
size_t NextCluster(const TextBuffer& buffer, size_t pos);
size_t PreviousCluster(const TextBuffer& buffer, size_t pos);
// Ctrl+Right: over the rest of this word (or run of other characters), then over the blanks
// after it; a line break as one step.
size_t NextWordStop(const TextBuffer& buffer, size_t pos);
// Ctrl+Left: back over blanks, then to the start of the word (or run) before them.
size_t PreviousWordStop(const TextBuffer& buffer, size_t pos);
// What a double-click at pos selects: the word there and the blanks behind it, or the run of
// other characters.
std::pair<size_t, size_t> WordAt(const TextBuffer& buffer, size_t pos);
// Whether the characters from from to to (one cluster) are a sequence of emoji that shows as
// one: a flag, a skin tone, a family joined by zero-width joiners, a keycap, a selector.
bool IsEmojiSequence(const TextBuffer& buffer, size_t from, size_t to);
// User-perceived characters from from to to, both in one line.
size_t CountClusters(const TextBuffer& buffer, size_t from, size_t to);

} // namespace qv
