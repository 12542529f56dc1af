#include "control/line_layout.h"

#include <algorithm>
#include <cstring>

#include <QFontDatabase>
#include <QPainter>
#include <QRawFont>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include "buffers/secure_buffer.h"
#include "textfile/charset.h"
#include "textfile/kept_bytes.h"
#include "textfile/unicode_case.h"

namespace qv {

namespace {

// Rows longer than this are placed from the cache even when they would need shaping: laying
// out a line of megabytes would freeze the window.
constexpr size_t kLongestShapedRow = 64u << 10;
// How far around a position the boundary finder looks.
constexpr size_t kWindow = 512;

struct Range32 {
    char32_t from, to;
};

// Behind a unit of bytes that did not decode, so that it cannot be taken for any character a
// file holds, U+FFFD included.
const QColor kUnitMarker(0xF0, 0xB8, 0xB8);

// Blocks whose characters are drawn one after another, each as wide as it is alone.
constexpr Range32 kPlain[] = {
    {0x0000, 0x02FF},   {0x0370, 0x0482},   {0x048A, 0x058F},   {0x10A0, 0x10FF},   {0x13A0, 0x13FF},
    {0x1E00, 0x1FFF},   {0x2000, 0x200B},   {0x2010, 0x2027},   {0x202F, 0x205F},   {0x2070, 0x20CF},
    {0x2100, 0x2BFF},   {0x2C00, 0x2CEE},   {0x2D00, 0x2D7F},   {0x2E00, 0x2FFF},   {0x3000, 0x3029},
    {0x3030, 0x3098},   {0x309B, 0xD7AF},   {0xF900, 0xFAFF},   {0xFE10, 0xFE1F},   {0xFE30, 0xFE6F},
    {0xFF00, 0xFFEF},   {0xFFF0, 0xFFFD},   {0x1F000, 0x1F003}, {0x1F005, 0x1F0CE}, {0x1F0D0, 0x1F1E5},
    {0x20000, 0x3FFFF},
};
// Emoji (drawn in colour, from the emoji font, and shaped: sequences join into one glyph) are
// not in the table above.

struct Window {
    QString text;
    std::vector<size_t> bytes; // each UTF-16 index's byte position, and the window's end
    std::vector<int> units;    // the UTF-16 indices of units
};

// The text [from, to) as UTF-16, with where each unit came from.
Window Decode(const TextBuffer& buffer, size_t from, size_t to, bool display) {
    Window w;
    const SplitText v = buffer.View();
    w.text.reserve(static_cast<qsizetype>(to - from));
    w.bytes.reserve(to - from + 1);
    for (size_t p = from, len = 1; p < to; p += len) {
        char32_t c = v.CharAt(p, len);
        // A unit is one character: one U+FFFD, which the boundary finder steps over as one.
        if (IsUnit(c)) {
            w.units.push_back(static_cast<int>(w.text.size()));
            c = 0xFFFD;
        } else if (display)
            c = DisplayChar(c);
        if (c >= 0x10000) {
            w.text.append(QChar(QChar::highSurrogate(c)));
            w.text.append(QChar(QChar::lowSurrogate(c)));
            w.bytes.push_back(p);
            w.bytes.push_back(p);
        } else {
            w.text.append(QChar(static_cast<char16_t>(c)));
            w.bytes.push_back(p);
        }
    }
    w.bytes.push_back(to);
    return w;
}

size_t LineOf(const TextBuffer& buffer, size_t pos, size_t& start, size_t& end) {
    const size_t line = buffer.LineFromPosition(pos);
    start = buffer.LineStart(line);
    end = buffer.LineEnd(line);
    return line;
}

bool IsBlankByte(uint8_t b) { return b == ' ' || b == '\t'; }

// Characters shown as emoji by default, and those that make a sequence of emoji: the zero-width
// joiner, the emoji selector, the keycap, the skin tones, regional indicators and tags.
bool IsEmojiBase(char32_t c) {
    return c == 0x1F004 || c == 0x1F0CF || (c >= 0x1F18E && c <= 0x1F1FF) || (c >= 0x1F201 && c <= 0x1FAFF);
}
bool JoinsEmoji(char32_t c) {
    return c == 0x200D || c == 0xFE0F || c == 0x20E3 || (c >= 0x1F1E6 && c <= 0x1F1FF) ||
           (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0020 && c <= 0xE007F);
}

// The colour emoji font every emoji is drawn from, so that none comes in black and white from
// whichever text font happens to have a glyph for it; empty where none is installed.
const QStringList& EmojiFamilies() {
    static const QStringList families = [] {
        const QStringList installed = QFontDatabase::families();
        for (const char* name : {"Noto Color Emoji", "Twemoji", "JoyPixels", "EmojiOne Color", "Apple Color Emoji"})
            if (installed.contains(QLatin1String(name)))
                return QStringList{QLatin1String(name)};
        for (const QString& f : installed)
            if (f.contains(QLatin1String("Emoji"), Qt::CaseInsensitive))
                return QStringList{f};
        return QStringList{};
    }();
    return families;
}

// Calls f(from, to) for each grapheme cluster [from, to) of text, in order.
template <class F> void ForEachCluster(const QString& text, F&& f) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype from = 0, to; from < text.size(); from = to) {
        to = finder.toNextBoundary();
        if (to < 0)
            to = text.size();
        f(from, to);
    }
}

// Whether any character of text is a combining mark.
bool HasMarks(const QString& text) {
    for (QChar c : text)
        if (c.isMark())
            return true;
    return false;
}

// Whether font has every character of text that shows (selectors and the joiner need no glyph).
bool HasAll(const QRawFont& font, QStringView text) {
    if (!font.isValid())
        return false;
    for (char32_t c : text.toUcs4())
        if (!(c >= 0xFE00 && c <= 0xFE0F) && c != 0x200D && !font.supportsCharacter(c))
            return false;
    return true;
}

// Whether the emoji font has every character of text that shows. Where it does, a run of emoji
// takes all its characters from it: other fonts have glyphs for the selector and the keycap
// mark, and a sequence whose characters come from two fonts never joins into its one glyph (1️⃣
// shows as "1" and a box).
bool EmojiFontHasAll(QStringView text) {
    // Kept to the end and never destroyed: a font engine must not go after the application.
    static const QRawFont* font = new QRawFont(QRawFont::fromFont(QFont(EmojiFamilies().value(0))));
    return HasAll(*font, text);
}

// Fonts that carry the common combining marks, in the order they are tried for a letter whose
// marks the text font lacks.
const std::vector<QRawFont>& MarkFonts() {
    static const std::vector<QRawFont>* fonts = [] { // never destroyed, as above
        auto* out = new std::vector<QRawFont>;
        const QStringList installed = QFontDatabase::families();
        for (const char* name : {"DejaVu Sans Mono", "Noto Sans Mono", "Liberation Mono", "FreeMono", "DejaVu Sans",
                                 "Noto Sans", "FreeSans"})
            if (installed.contains(QLatin1String(name)))
                out->push_back(QRawFont::fromFont(QFont(QLatin1String(name))));
        return out;
    }();
    return *fonts;
}

} // namespace

// The letters with marks that font has not all the characters of, each from the first font
// that has them all. Qt would take only the missing marks from another font, and a mark from
// another font than its letter's is drawn beside the letter, not on it.
QList<QTextLayout::FormatRange> MarkRanges(const QString& text, const QFont& font) {
    QList<QTextLayout::FormatRange> ranges;
    if (!HasMarks(text))
        return ranges;
    const QRawFont own = QRawFont::fromFont(font);
    ForEachCluster(text, [&](qsizetype from, qsizetype to) {
        const QStringView cluster = QStringView(text).mid(from, to - from);
        if (cluster.size() < 2 || !cluster.back().isMark() || HasAll(own, cluster))
            return;
        for (const QRawFont& other : MarkFonts()) {
            if (!HasAll(other, cluster))
                continue;
            QTextLayout::FormatRange r;
            r.start = static_cast<int>(from);
            r.length = static_cast<int>(to - from);
            r.format.setFontFamilies({other.familyName()});
            r.format.setFontStyleStrategy(QFont::NoFontMerging);
            ranges.append(r);
            break;
        }
    });
    return ranges;
}

std::vector<int> ComposeForFont(QString& text, const QFont& font) {
    if (!HasMarks(text))
        return {};
    const QRawFont own = QRawFont::fromFont(font);
    QString composed;
    composed.reserve(text.size());
    std::vector<int> from;
    from.reserve(static_cast<size_t>(text.size()));
    bool changed = false;
    ForEachCluster(text, [&](qsizetype at, qsizetype to) {
        const QStringView cluster = QStringView(text).mid(at, to - at);
        QString nfc;
        if (cluster.size() > 1 && cluster.back().isMark())
            nfc = cluster.toString().normalized(QString::NormalizationForm_C);
        const bool compose = !nfc.isEmpty() && nfc.size() < cluster.size() && HasAll(own, nfc);
        changed |= compose;
        const QStringView drawn = compose ? QStringView(nfc) : cluster;
        composed += drawn;
        for (qsizetype k = 0; k < drawn.size(); ++k)
            from.push_back(static_cast<int>(at + k));
    });
    if (!changed)
        return {};
    text = std::move(composed);
    return from;
}

namespace {

// The runs of emoji in text, in the emoji font, for its layout.
QList<QTextLayout::FormatRange> EmojiRanges(const QString& text) {
    QList<QTextLayout::FormatRange> ranges;
    for (const QTextLayout::FormatRange& r : EmojiRuns(text)) {
        ranges.append(r);
        ranges.back().format.setFontFamilies(EmojiFamilies());
        if (EmojiFontHasAll(QStringView(text).mid(r.start, r.length)))
            ranges.back().format.setFontStyleStrategy(QFont::NoFontMerging);
    }
    return ranges;
}

} // namespace

QList<QTextLayout::FormatRange> EmojiRuns(const QString& text) {
    QList<QTextLayout::FormatRange> ranges;
    if (EmojiFamilies().isEmpty())
        return ranges;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype from = 0, to; from < text.size(); from = to) {
        to = finder.toNextBoundary();
        if (to < 0)
            to = text.size();
        bool emoji = false, asText = false;
        for (qsizetype i = from; i < to; ++i) {
            char32_t c = text[i].unicode();
            if (text[i].isHighSurrogate() && i + 1 < to && text[i + 1].isLowSurrogate()) {
                c = QChar::surrogateToUcs4(text[i], text[i + 1]);
                ++i;
            }
            emoji |= (i - from < 2 && IsEmojiBase(c)) || (JoinsEmoji(c) && to - from > 1);
            asText |= c == 0xFE0E;
        }
        if (!emoji || asText)
            continue;
        if (!ranges.isEmpty() && ranges.back().start + ranges.back().length == from) {
            ranges.back().length = static_cast<int>(to - ranges.back().start);
            continue;
        }
        QTextLayout::FormatRange r;
        r.start = static_cast<int>(from);
        r.length = static_cast<int>(to - from);
        ranges.append(r);
    }
    return ranges;
}

QFont EmojiFont(const QFont& font, QStringView run) {
    QFont emoji = font;
    if (!EmojiFamilies().isEmpty())
        emoji.setFamilies(EmojiFamilies());
    QFont::StyleStrategy strategy = QFont::StyleStrategy(font.styleStrategy() & ~QFont::PreferNoShaping); // flags join
    if (!run.isEmpty() && EmojiFontHasAll(run))
        strategy = QFont::StyleStrategy(strategy | QFont::NoFontMerging);
    emoji.setStyleStrategy(strategy);
    return emoji;
}

bool IsEmojiSequence(const TextBuffer& buffer, size_t from, size_t to) {
    const SplitText v = buffer.View();
    size_t count = 0;
    bool joined = false;
    for (size_t p = from, len = 1; p < to; p += len, ++count)
        joined |= JoinsEmoji(v.CharAt(p, len));
    return count > 1 && joined;
}

bool NeedsShaping(char32_t c) {
    if (c < 0x0300 || IsUnit(c))
        return false;
    const Range32* r = std::upper_bound(std::begin(kPlain), std::end(kPlain), c,
                                        [](char32_t v, const Range32& range) { return v < range.from; });
    return r == std::begin(kPlain) || c > (r - 1)->to;
}

char32_t DisplayChar(char32_t c) {
    if (IsUnit(c))
        return 0xFFFD; // on a marker of its own: see RowLayout::Draw
    if (c < 0x20 && c != '\t')
        return 0x2400 + c;
    if (c == 0x7F)
        return 0x2421;
    if (c >= 0x80 && c < 0xA0)
        return 0xFFFD;
    return c;
}

// ---------------------------------------------------------------------------------------------

RowLayout::RowLayout(const TextBuffer& buffer, size_t from, size_t to, const QFont& font, const GlyphMetrics& metrics,
                     float startX, bool rightToLeft)
    : from_(from), to_(to), metrics_(metrics), font_(font), rightToLeft_(rightToLeft) {
    Window w = Decode(buffer, from, to, true);
    text_ = std::move(w.text);
    bytes_ = std::move(w.bytes);
    units_ = std::move(w.units);
    // A right-to-left line orders even its neutral characters by its direction.
    bool shaped = rightToLeft && to - from <= kLongestShapedRow;
    if (!shaped && to - from <= kLongestShapedRow) {
        const SplitText v = buffer.View();
        for (size_t p = from, len = 1; p < to && !shaped; p += len)
            shaped = NeedsShaping(v.CharAt(p, len));
    }
    if (shaped) {
        Compose();
        Shape();
        return;
    }
    x_.resize(bytes_.size());
    float x = startX;
    const SplitText v = buffer.View();
    for (size_t i = 0; i < bytes_.size(); ++i) {
        x_[i] = x;
        if (i + 1 < bytes_.size() && bytes_[i + 1] != bytes_[i]) {
            size_t len = 1;
            x += metrics.Width(v.CharAt(bytes_[i], len), x);
        }
    }
}

RowLayout::RowLayout(const TextBuffer& buffer, size_t from, size_t to, const QFont& font, const GlyphMetrics& metrics,
                     const Preedit& preedit)
    : from_(from), to_(to), metrics_(metrics), font_(font), rightToLeft_(preedit.rightToLeft) {
    Window w = Decode(buffer, from, to, true);
    text_ = std::move(w.text);
    bytes_ = std::move(w.bytes);
    units_ = std::move(w.units);
    Compose();
    preeditAt_ = Utf16Of(std::clamp(preedit.at, from, to));
    text_.insert(preeditAt_, preedit.text);
    bytes_.insert(bytes_.begin() + preeditAt_, static_cast<size_t>(preedit.text.size()), bytes_[preeditAt_]);
    for (int& u : units_)
        u += u >= preeditAt_ ? static_cast<int>(preedit.text.size()) : 0;
    const int length = static_cast<int>(preedit.text.size());
    QList<QTextLayout::FormatRange> formats;
    for (QTextLayout::FormatRange r : preedit.formats) {
        const int start = std::clamp(r.start, 0, length), end = std::clamp(r.start + r.length, start, length);
        if (start == end)
            continue;
        r.start = preeditAt_ + start;
        r.length = end - start;
        formats.append(r);
    }
    if (formats.isEmpty()) {
        QTextLayout::FormatRange composed;
        composed.start = preeditAt_;
        composed.length = length;
        composed.format.setFontUnderline(true);
        formats.append(composed);
    }
    Shape(formats);
}

namespace {

// text laid out in one line as a shaped row is.
std::unique_ptr<QTextLayout> ShapedLayout(const QString& text, const QFont& font, float tabWidth,
                                          const QList<QTextLayout::FormatRange>& extra = {},
                                          bool rightToLeft = false) {
    // The fast path's font asks Qt not to shape what it thinks plain; a shaped row is shaped
    // whole, so marks sit on their letters and sequences join.
    QFont shapedFont = font;
    shapedFont.setStyleStrategy(QFont::StyleStrategy(font.styleStrategy() & ~QFont::PreferNoShaping));
    auto layout = std::make_unique<QTextLayout>(text, shapedFont);
    layout->setFormats(EmojiRanges(text) + MarkRanges(text, shapedFont) + extra);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTabStopDistance(tabWidth);
    option.setTextDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    option.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute); // the editor places the row itself
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    layout->beginLayout();
    QTextLine line = layout->createLine();
    if (line.isValid())
        line.setLeadingIncluded(false);
    layout->endLayout();
    return layout;
}

} // namespace

float ShapedWidth(std::u32string_view text, const QFont& font) {
    QString s;
    for (char32_t c : text) {
        c = DisplayChar(c);
        s += c >= 0x10000 ? QString::fromUcs4(&c, 1) : QString(QChar(static_cast<char16_t>(c)));
    }
    const auto layout = ShapedLayout(s, font, 64);
    const QTextLine line = layout->lineAt(0);
    return line.isValid() ? static_cast<float>(line.horizontalAdvance()) : 0.0f;
}

void RowLayout::Compose() {
    const std::vector<int> from = ComposeForFont(text_, font_);
    if (from.empty())
        return;
    std::vector<size_t> bytes(from.size() + 1);
    for (size_t j = 0; j < from.size(); ++j)
        bytes[j] = bytes_[static_cast<size_t>(from[j])];
    bytes.back() = bytes_.back();
    bytes_ = std::move(bytes);
    for (int& u : units_) // a unit is never composed: its index is found again
        u = static_cast<int>(std::lower_bound(from.begin(), from.end(), u) - from.begin());
}

void RowLayout::Shape(const QList<QTextLayout::FormatRange>& extra) {
    layout_ = ShapedLayout(text_, font_, metrics_.tabWidth, extra, rightToLeft_);
}

float RowLayout::Width() const {
    if (layout_) {
        const QTextLine line = layout_->lineAt(0);
        return line.isValid() ? static_cast<float>(line.horizontalAdvance()) : 0.0f;
    }
    return x_.back() - x_.front();
}

float RowLayout::PreeditCaretX(int cursor) const {
    QTextLine line = layout_ ? layout_->lineAt(0) : QTextLine();
    return line.isValid() && preeditAt_ >= 0 ? static_cast<float>(line.cursorToX(preeditAt_ + cursor)) : 0.0f;
}

RowLayout::~RowLayout() = default;

void RowLayout::MoveTo(size_t from) {
    for (size_t& b : bytes_)
        b = b - from_ + from;
    to_ = to_ - from_ + from;
    from_ = from;
}

const RowLayout& RowCache::Get(const TextBuffer& buffer, size_t from, size_t to, const QFont& font,
                               const GlyphMetrics& metrics, float startX, bool rightToLeft) {
    WipeString(key_);
    key_.resize(to - from + sizeof startX + 1);
    buffer.View().Copy(from, to, reinterpret_cast<uint8_t*>(key_.data()));
    std::memcpy(key_.data() + (to - from), &startX, sizeof startX);
    key_.back() = rightToLeft ? 'R' : 'L';
    if (auto it = index_.find(key_); it != index_.end()) {
        rows_.splice(rows_.begin(), rows_, it->second);
        rows_.front().row->MoveTo(from);
        return *rows_.front().row;
    }
    auto row = std::make_unique<RowLayout>(buffer, from, to, font, metrics, startX, rightToLeft);
    if (rows_.size() == kRows) {
        index_.erase(rows_.back().key);
        WipeString(rows_.back().key);
        rows_.pop_back();
    }
    rows_.push_front({key_, std::move(row)});
    index_.emplace(rows_.front().key, rows_.begin());
    return *rows_.front().row;
}

void RowCache::Clear() {
    index_.clear();
    for (Entry& e : rows_)
        WipeString(e.key);
    rows_.clear();
    WipeString(key_);
}

int RowLayout::Utf16Of(size_t pos) const {
    auto it = std::lower_bound(bytes_.begin(), bytes_.end(), pos);
    return static_cast<int>(it - bytes_.begin());
}

float RowLayout::XOf(size_t pos) const {
    pos = std::clamp(pos, from_, to_);
    if (layout_) {
        QTextLine line = layout_->lineAt(0);
        return line.isValid() ? static_cast<float>(line.cursorToX(Utf16Of(pos))) : 0.0f;
    }
    return x_[static_cast<size_t>(Utf16Of(pos))] - x_[0];
}

size_t RowLayout::PositionAt(float x) const {
    if (layout_) {
        QTextLine line = layout_->lineAt(0);
        if (!line.isValid())
            return from_;
        // Qt takes a point left of a line for the line's start, which lies at its right when
        // the line is right-to-left.
        const float width = static_cast<float>(line.horizontalAdvance());
        int i = line.xToCursor(std::clamp(x, 0.0f, width), QTextLine::CursorBetweenCharacters);
        return bytes_[static_cast<size_t>(std::clamp(i, 0, static_cast<int>(bytes_.size()) - 1))];
    }
    x += x_[0];
    size_t i = 0;
    while (i + 1 < x_.size()) {
        size_t next = i + 1;
        while (next + 1 < x_.size() && bytes_[next] == bytes_[i])
            ++next; // the second half of a pair
        if (x < (x_[i] + x_[next]) / 2)
            break;
        i = next;
    }
    return bytes_[i];
}

void RowLayout::Draw(QPainter& painter, float x, float top, float ascent, float height, size_t selFrom, size_t selTo,
                     const QColor& text, const QColor& highlight, const QColor& highlightText, float clipLeft,
                     float clipRight) const {
    const size_t a = std::clamp(selFrom, from_, to_), b = std::clamp(selTo, from_, to_);
    painter.setPen(text);
    if (layout_) {
        QList<QTextLayout::FormatRange> selections;
        for (int u : units_) {
            QTextLayout::FormatRange r;
            r.start = u;
            r.length = 1;
            r.format.setBackground(kUnitMarker);
            selections.append(r);
        }
        if (a < b) {
            QTextLayout::FormatRange r;
            r.start = Utf16Of(a);
            r.length = Utf16Of(b) - r.start;
            r.format.setBackground(highlight);
            r.format.setForeground(highlightText);
            selections.append(r);
        }
        QTextLine line = layout_->lineAt(0);
        const float shift = line.isValid() ? ascent - static_cast<float>(line.ascent()) : 0.0f;
        layout_->draw(&painter, QPointF(x, top + shift), selections);
        return;
    }
    // Runs between tabs, each placed where the cache puts it; what lies outside the clip is
    // skipped.
    painter.setFont(font_);
    x -= x_[0];
    for (int u : units_)
        painter.fillRect(QRectF(x + x_[static_cast<size_t>(u)], top,
                                x_[static_cast<size_t>(u) + 1] - x_[static_cast<size_t>(u)], height),
                         kUnitMarker);
    const qsizetype n = text_.size();
    qsizetype i = 0;
    while (i < n && x + x_[static_cast<size_t>(i) + 1] < clipLeft)
        ++i;
    while (i < n && x + x_[static_cast<size_t>(i)] <= clipRight) {
        if (text_[i] == QLatin1Char('\t')) {
            if (bytes_[static_cast<size_t>(i)] >= a && bytes_[static_cast<size_t>(i)] < b)
                painter.fillRect(QRectF(x + x_[static_cast<size_t>(i)], top,
                                        x_[static_cast<size_t>(i) + 1] - x_[static_cast<size_t>(i)], height),
                                 highlight);
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < n && text_[end] != QLatin1Char('\t') && x + x_[static_cast<size_t>(end)] <= clipRight)
            ++end;
        if (end < n && text_[end].isLowSurrogate())
            ++end;
        const QString run = text_.mid(i, end - i);
        const QPointF at(x + x_[static_cast<size_t>(i)], top + ascent);
        painter.setPen(text);
        painter.drawText(at, run);
        const size_t ra = std::clamp(a, bytes_[static_cast<size_t>(i)], bytes_[static_cast<size_t>(end)]);
        const size_t rb = std::clamp(b, bytes_[static_cast<size_t>(i)], bytes_[static_cast<size_t>(end)]);
        if (ra < rb) {
            const float xa = x + x_[static_cast<size_t>(Utf16Of(ra))];
            const float xb = x + x_[static_cast<size_t>(Utf16Of(rb))];
            QRectF box(xa, top, xb - xa, height);
            painter.fillRect(box, highlight);
            painter.save();
            painter.setClipRect(box);
            painter.setPen(highlightText);
            painter.drawText(at, run);
            painter.restore();
        }
        i = end;
    }
}

// ---------------------------------------------------------------------------------------------

size_t NextCluster(const TextBuffer& buffer, size_t pos) {
    if (pos >= buffer.Length())
        return buffer.Length();
    if (buffer.At(pos) == '\r')
        return pos + 2;
    size_t start, end;
    LineOf(buffer, pos, start, end);
    const size_t to = buffer.Snap(std::min(end, pos + kWindow));
    Window w = Decode(buffer, pos, to > pos ? to : end, false);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, w.text);
    finder.setPosition(0);
    const qsizetype b = finder.toNextBoundary();
    return b < 0 ? w.bytes.back() : w.bytes[static_cast<size_t>(b)];
}

size_t PreviousCluster(const TextBuffer& buffer, size_t pos) {
    if (pos == 0)
        return 0;
    if (pos >= 2 && buffer.At(pos - 1) == '\n')
        return pos - 2;
    size_t start, end;
    LineOf(buffer, pos, start, end);
    const size_t from = buffer.Snap(pos - std::min(pos - start, kWindow));
    Window w = Decode(buffer, from, pos, false);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, w.text);
    finder.setPosition(w.text.size());
    const qsizetype b = finder.toPreviousBoundary();
    return b < 0 ? from : w.bytes[static_cast<size_t>(b)];
}

size_t NextWordStop(const TextBuffer& buffer, size_t pos) {
    const size_t n = buffer.Length();
    if (pos >= n)
        return n;
    if (buffer.At(pos) == '\r')
        return pos + 2;
    size_t start, end;
    LineOf(buffer, pos, start, end);
    if (!IsBlankByte(buffer.At(pos))) {
        const size_t to = buffer.Snap(std::min(end, pos + kWindow));
        Window w = Decode(buffer, pos, to, false);
        QTextBoundaryFinder finder(QTextBoundaryFinder::Word, w.text);
        finder.setPosition(0);
        const qsizetype b = finder.toNextBoundary();
        pos = b < 0 ? to : w.bytes[static_cast<size_t>(b)];
    }
    while (pos < end && IsBlankByte(buffer.At(pos)))
        ++pos;
    return pos;
}

size_t PreviousWordStop(const TextBuffer& buffer, size_t pos) {
    while (pos > 0 && IsBlankByte(buffer.At(pos - 1)))
        --pos;
    if (pos == 0)
        return 0;
    if (pos >= 2 && buffer.At(pos - 1) == '\n')
        return pos - 2;
    size_t start, end;
    LineOf(buffer, pos - 1, start, end);
    const size_t from = buffer.Snap(pos - std::min(pos - start, kWindow));
    Window w = Decode(buffer, from, pos, false);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, w.text);
    finder.setPosition(w.text.size());
    const qsizetype b = finder.toPreviousBoundary();
    return b < 0 ? from : w.bytes[static_cast<size_t>(b)];
}

std::pair<size_t, size_t> WordAt(const TextBuffer& buffer, size_t pos) {
    if (pos >= buffer.Length() || buffer.At(pos) == '\r')
        return {pos, pos};
    size_t start, end;
    LineOf(buffer, pos, start, end);
    const size_t from = buffer.Snap(pos - std::min(pos - start, kWindow));
    const size_t to = buffer.Snap(std::min(end, pos + kWindow));
    Window w = Decode(buffer, from, to > pos ? to : end, false);
    const auto at = static_cast<qsizetype>(std::lower_bound(w.bytes.begin(), w.bytes.end(), pos) - w.bytes.begin());
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, w.text);
    finder.setPosition(at);
    qsizetype a = finder.isAtBoundary() ? at : finder.toPreviousBoundary();
    if (a < 0)
        a = 0;
    finder.setPosition(a);
    qsizetype b = finder.toNextBoundary();
    if (b < 0)
        b = w.text.size();
    size_t selFrom = w.bytes[static_cast<size_t>(a)], selTo = w.bytes[static_cast<size_t>(b)];
    size_t len = 1;
    const bool word = IsWordChar(buffer.View().CharAt(selFrom, len)) || buffer.At(selFrom) == '_';
    if (word) // a word takes its trailing blanks, as Ctrl+Right does
        while (selTo < end && IsBlankByte(buffer.At(selTo)))
            ++selTo;
    return {selFrom, selTo};
}

size_t CountClusters(const TextBuffer& buffer, size_t from, size_t to) {
    if (to <= from)
        return 0;
    const SplitText v = buffer.View();
    // A line of megabytes is counted by code points: its clusters would take a layout of it all.
    if (to - from > (1u << 20)) {
        size_t n = 0;
        for (size_t p = from; p < to; ++p)
            n += IsLeadByte(v.At(p));
        return n;
    }
    bool ascii = true;
    for (size_t p = from; p < to && ascii; ++p)
        ascii = v.At(p) < 0x80;
    if (ascii)
        return to - from;
    Window w = Decode(buffer, from, to, false);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, w.text);
    size_t n = 0;
    while (finder.toNextBoundary() > 0)
        ++n;
    return n;
}

} // namespace qv
