// Where the rows of the text lie across the screen (the caret, clicks, right-to-left rows, the
// pieces of a long row, the words of a row) and how they are drawn.
#include "control/edit_control.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QPolygonF>
#include <QScrollBar>

#include "control/line_layout.h"
#include "textfile/kept_bytes.h"

namespace qv {

QRectF EditControl::CaretRect() const {
    size_t line = CaretLine();
    float y = static_cast<float>((static_cast<long long>(line) - verticalScrollBar()->value()) * lineHeight_);
    float x = LeftEdge();
    if (preedit_.isEmpty()) {
        x += RowX(line, buffer_.Caret());
    } else {
        const size_t start = lines_.Start(line);
        size_t from = start;
        const RowLayout row = PreeditRow(line, &from);
        x += PreeditRowX(line, from, row) + row.PreeditCaretX(preeditCursor_);
    }
    return QRectF(x, y, 1, lineHeight_);
}

RowLayout EditControl::PreeditRow(size_t row, size_t* from) const {
    // Only the stretch of a long row around the caret: what is composed is typed there.
    size_t start = lines_.Start(row), end = lines_.End(row);
    const size_t caret = buffer_.Caret();
    if (end - start > kLongRow) {
        start = buffer_.Snap(std::max(start, caret > (8u << 10) ? caret - (8u << 10) : 0));
        end = buffer_.Snap(std::min(end, caret + (8u << 10)));
    }
    if (from)
        *from = start;
    return RowLayout(buffer_, start, end, font_, metrics_,
                     RowLayout::Preedit{preedit_, caret, preeditFormats_, RightToLeftRow(row)});
}

float EditControl::PreeditRowX(size_t row, size_t from, const RowLayout& layout) const {
    if (from > lines_.Start(row))
        return lines_.XInRow(row, from); // a stretch of a long row, placed as the row's pieces are
    return lines_.End(row) - from <= kLongRow && RightToLeftRow(row) ? RowShift(layout) : 0.0f;
}

std::pair<size_t, size_t> EditControl::LongRowPiece(size_t row, size_t pos) const {
    const size_t start = lines_.Start(row), end = lines_.End(row);
    // Piece k begins at the cluster that holds start + k * kPiece.
    auto boundary = [&](size_t k) {
        const size_t p = start + k * kPiece;
        if (k == 0 || p >= end)
            return std::min(p, end);
        return PreviousCluster(buffer_, NextCluster(buffer_, buffer_.Snap(p)));
    };
    size_t k = (std::min(pos, end) - start) / kPiece;
    if (k > 0 && pos < boundary(k))
        --k;
    else if (pos >= boundary(k + 1) && boundary(k + 1) < end)
        ++k;
    return {boundary(k), boundary(k + 1)};
}

namespace {

// The words of [from, to): runs of letters with the marks on them, an apostrophe inside a word
// taken as part of it. Runs with digits or of one letter are no words to check.
std::vector<std::pair<size_t, size_t>> WordsIn(const SplitText& v, size_t from, size_t to) {
    std::vector<std::pair<size_t, size_t>> words;
    size_t start = SIZE_MAX, letters = 0;
    bool digits = false;
    auto end = [&](size_t at) {
        if (start != SIZE_MAX && letters > 1 && !digits)
            words.emplace_back(start, at);
        start = SIZE_MAX;
        letters = 0;
        digits = false;
    };
    size_t last = SIZE_MAX; // where the last letter ends, for a trailing apostrophe
    for (size_t p = from, len = 1; p < to; p += len) {
        const char32_t c = v.CharAt(p, len);
        const bool letter = !IsUnit(c) && QChar::isLetter(c);
        if (letter || (start != SIZE_MAX && !IsUnit(c) && QChar::isMark(c))) {
            if (start == SIZE_MAX)
                start = p;
            letters += letter;
            last = p + len;
            continue;
        }
        if (start != SIZE_MAX && (c == '\'' || c == 0x2019) && last == p)
            continue; // "don't": the apostrophe stays in the word if a letter follows
        if (start != SIZE_MAX && c < 0x80 && c >= '0' && c <= '9') {
            digits = true;
            continue;
        }
        if (start != SIZE_MAX)
            end(last);
    }
    if (start != SIZE_MAX)
        end(last);
    return words;
}

} // namespace

std::vector<std::pair<size_t, size_t>> EditControl::MisspeltWords(size_t from, size_t to) const {
    std::vector<std::pair<size_t, size_t>> wrong;
    if (!Spelling())
        return wrong;
    const SplitText v = buffer_.View();
    for (const auto& [a, b] : WordsIn(v, from, to))
        if (!speller_->Correct(buffer_.Range(a, b)))
            wrong.emplace_back(a, b);
    return wrong;
}

bool EditControl::RightToLeftRow(size_t row) const {
    // The line's first strong character gives its direction; the search stops after a while, so
    // a long line of digits or blanks costs nothing.
    constexpr size_t kLook = 4096;
    const size_t start = buffer_.LineStart(buffer_.LineFromPosition(lines_.Start(row)));
    const size_t end = std::min(buffer_.LineEnd(buffer_.LineFromPosition(start)), start + kLook);
    const SplitText v = buffer_.View();
    for (size_t p = start, len = 1; p < end; p += len) {
        const char32_t c = v.CharAt(p, len);
        if (c < 0x80) {
            if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')
                return false;
            continue;
        }
        if (IsUnit(c))
            continue;
        switch (QChar::direction(c)) {
        case QChar::DirL:
        case QChar::DirLRE:
        case QChar::DirLRO:
            return false;
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirRLE:
        case QChar::DirRLO:
            return true;
        default:
            break;
        }
    }
    return false;
}

float EditControl::RowShift(const RowLayout& layout) const {
    // A right-to-left row ends at the right margin, as far as it fits, with room for the caret
    // at its start (ScrollCaretIntoView scrolls for a caret closer to the edge).
    const float width = std::max(0.0f, static_cast<float>(viewport()->width()) - 2 * kMargin - 2);
    return std::max(0.0f, width - layout.Width());
}

const RowLayout& EditControl::ShortRow(size_t row, float* shift) const {
    const bool rtl = RightToLeftRow(row);
    const RowLayout& layout = rows_.Get(buffer_, lines_.Start(row), lines_.End(row), font_, metrics_, 0, rtl);
    *shift = rtl ? RowShift(layout) : 0.0f;
    return layout;
}

float EditControl::RowX(size_t row, size_t pos) const {
    const size_t start = lines_.Start(row), end = lines_.End(row);
    if (end - start <= kLongRow) {
        float shift = 0;
        const RowLayout& layout = ShortRow(row, &shift);
        return shift + layout.XOf(pos);
    }
    const auto [from, to] = LongRowPiece(row, pos);
    const float x0 = lines_.XInRow(row, from);
    return x0 + rows_.Get(buffer_, from, to, font_, metrics_, x0).XOf(pos);
}

size_t EditControl::RowPositionAt(size_t row, float x) const {
    const size_t start = lines_.Start(row), end = lines_.End(row);
    if (end - start <= kLongRow) {
        float shift = 0;
        const RowLayout& layout = ShortRow(row, &shift);
        return layout.PositionAt(x - shift);
    }
    const auto [from, to] = LongRowPiece(row, lines_.PositionAtX(row, x));
    const float x0 = lines_.XInRow(row, from);
    return rows_.Get(buffer_, from, to, font_, metrics_, x0).PositionAt(x - x0);
}

size_t EditControl::PositionAt(const QPoint& p, size_t* row) const {
    long long line = verticalScrollBar()->value() + (p.y() < 0 ? -1 : p.y() / lineHeight_);
    if (row)
        *row = SIZE_MAX;
    if (line < 0)
        return 0;
    if (static_cast<size_t>(line) >= lines_.Count())
        return buffer_.Length();
    if (row)
        *row = static_cast<size_t>(line);
    return RowPositionAt(static_cast<size_t>(line), static_cast<float>(p.x()) - LeftEdge());
}

// ---------------------------------------------------------------------------------------------
// Painting

void EditControl::paintEvent(QPaintEvent* e) {
    QPainter painter(viewport());
    const QPalette& pal = palette();
    // The classic white page whatever the desktop theme, or the dark one the user chose: the
    // privacy guard fades the text towards it.
    painter.fillRect(e->rect(), page_);
    painter.setFont(font_);

    PrepareVisibleRows();
    const size_t count = lines_.Count();
    const size_t first = static_cast<size_t>(verticalScrollBar()->value());
    const size_t last = std::min(count, first + static_cast<size_t>(VisibleLines()) + 1);
    const size_t selFrom = buffer_.SelStart(), selTo = selFrom + buffer_.SelLength();
    const float left = LeftEdge();
    const float right = static_cast<float>(viewport()->width());
    const QColor highlight =
        pal.color(hasFocus() ? QPalette::Active : QPalette::Inactive, QPalette::Highlight);
    const QColor highlightText =
        pal.color(hasFocus() ? QPalette::Active : QPalette::Inactive, QPalette::HighlightedText);
    const SplitText v = buffer_.View();

    const size_t caretLine = preedit_.isEmpty() ? SIZE_MAX : CaretLine();
    const bool spelling = Spelling();
    for (size_t line = first; line < last; ++line) {
        const float top = static_cast<float>((line - first) * static_cast<size_t>(lineHeight_));
        if (top + static_cast<float>(lineHeight_) <= static_cast<float>(e->rect().top()) ||
            top > static_cast<float>(e->rect().bottom()))
            continue; // a blink repaints the caret's row only
        const size_t start = lines_.Start(line), end = lines_.End(line);
        if (line == caretLine) {
            // What the input method composes is laid out in the row, pushing the rest along.
            size_t from = start;
            const RowLayout row = PreeditRow(line, &from);
            row.Draw(painter, left + PreeditRowX(line, from, row), top, ascent_,
                     static_cast<float>(lineHeight_), selFrom, selTo, textColor_, highlight, highlightText,
                     0.0f, right);
        } else if (end - start <= kLongRow) {
            float shift = 0;
            const RowLayout& row = ShortRow(line, &shift);
            row.Draw(painter, left + shift, top, ascent_, static_cast<float>(lineHeight_), selFrom, selTo,
                     textColor_, highlight, highlightText, 0.0f, right);
            // Misspelt words, each with a red wavy line under it; rows too long to lay out whole
            // are not checked.
            if (spelling)
                UnderlineMisspelt(painter, row, left + shift, top, start, end);
        } else {
            // Only the pieces of a long row that show are laid out, the same pieces the caret
            // and clicks go by, each in its own visual order.
            for (auto piece = LongRowPiece(line, lines_.PositionAtX(line, -left));;) {
                const float x0 = lines_.XInRow(line, piece.first);
                if (left + x0 > right)
                    break;
                rows_.Get(buffer_, piece.first, piece.second, font_, metrics_, x0)
                    .Draw(painter, left + x0, top, ascent_, static_cast<float>(lineHeight_), selFrom, selTo,
                          textColor_, highlight, highlightText, 0.0f, right);
                if (piece.second >= end)
                    break;
                piece = LongRowPiece(line, piece.second);
            }
        }
        // A selected line break shows as a little selected space, as text fields do.
        if (end < buffer_.Length() && end >= selFrom && end < selTo && lines_.End(line) == end &&
            v.At(end) == '\r') {
            QFontMetricsF fm(font_);
            float at = left + RowX(line, end);
            painter.fillRect(QRectF(at, top, fm.averageCharWidth(), lineHeight_), highlight);
        }
    }
    const QRectF caret = CaretRect();
    if (caretVisible_ && hasFocus() && isEnabled())
        painter.fillRect(QRectF(caret.x(), caret.y(), 1.5, caret.height()), textColor_);
}

void EditControl::UnderlineMisspelt(QPainter& painter, const RowLayout& row, float x, float top, size_t from,
                                    size_t to) {
    QPen wave(QColor(220, 0, 0));
    wave.setWidthF(1.0);
    painter.setPen(wave);
    const float y = top + ascent_ + 2.0f;
    for (const auto& [a, b] : MisspeltWords(from, to)) {
        float x1 = x + row.XOf(a), x2 = x + row.XOf(b);
        if (x1 > x2) // a right-to-left word
            std::swap(x1, x2);
        QPolygonF zigzag;
        for (float at = x1; at <= x2; at += 2.0f)
            zigzag << QPointF(at, y + ((static_cast<int>((at - x1) / 2.0f) & 1) ? 1.5f : 0.0f));
        painter.drawPolyline(zigzag);
    }
}

} // namespace qv
