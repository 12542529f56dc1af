/*
 * Answers a screen reader's questions about the editor's text and carries out its requests to move
 * the caret, select or scroll. Install registers Factory with Qt, which then calls it to make the
 * accessible object for a control. Offsets from the reader go through ToByte to become the byte
 * positions the control works in, and positions go back through ToOffset. textAtOffset does the
 * work for its before and after variants, which call it twice: once to find the unit around the
 * offset, once for the neighbour.
 */
#include "control/edit_control_accessible.h"

#include <algorithm>
#include <climits>

#include <QScrollBar>
#include <QTextBoundaryFinder>

#include "control/edit_control.h"
#include "control/line_layout.h"

namespace qv {

namespace {


QAccessibleInterface* Factory(const QString& className, QObject* object) {
    // The name is the meta-object's, so it includes the namespace. The match is what makes the
    // static_cast below valid; for other classes the null result lets Qt try elsewhere.
    if (className == QLatin1String("qv::EditControl") && object && object->isWidgetType())
        return new EditControlAccessible(static_cast<EditControl*>(object));
    return nullptr;
}

// Around a position, how far the boundaries of words and sentences are looked for: a screen
// reader's question about one word never reads a whole long line.
constexpr size_t kWindow = 16u << 10;

} // namespace

EditControlAccessible::EditControlAccessible(EditControl* edit) : QAccessibleWidget(edit, QAccessible::EditableText) {}

void EditControlAccessible::Install() {
    static bool installed = false;
    if (!installed) {
        QAccessible::installFactory(Factory);
        installed = true;
    }
}

EditControl* EditControlAccessible::Edit() const { return static_cast<EditControl*>(widget()); }

size_t EditControlAccessible::ToByte(int offset) const {
    return Edit()->FromAccessibleOffset(offset);
}

// Counts UTF-16 units with each line break as one: in "ab\r\ncd" the "c" is at byte 4 and offset
// 3.
int EditControlAccessible::ToOffset(size_t pos) const {
    return Edit()->AccessibleOffset(pos);
}

void* EditControlAccessible::interface_cast(QAccessible::InterfaceType type) {
    // The cast must come before the pointer turns into void*: it adjusts the address to the text
    // interface's part of the object, which the caller reads it as.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QString EditControlAccessible::text(QAccessible::Text t) const {
    if (t == QAccessible::Value)
        return EditControl::AccessibleText(Edit()->Text());
    return QAccessibleWidget::text(t);
}

QAccessible::State EditControlAccessible::state() const {
    QAccessible::State s = QAccessibleWidget::state();
    s.editable = true;
    s.multiLine = true;
    s.selectableText = true;
    return s;
}

void EditControlAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const {
    *startOffset = *endOffset = 0;
    // There is one selection at most, index 0. Any other index, or an empty selection, leaves both
    // offsets at 0.
    if (selectionIndex != 0 || Edit()->SelLength() == 0)
        return;
    *startOffset = ToOffset(Edit()->SelStart());
    *endOffset = ToOffset(Edit()->SelStart() + Edit()->SelLength());
}

int EditControlAccessible::selectionCount() const { return Edit()->SelLength() > 0 ? 1 : 0; }

// The control holds a single selection, so adding one replaces the current one.
void EditControlAccessible::addSelection(int startOffset, int endOffset) { setSelection(0, startOffset, endOffset); }

void EditControlAccessible::removeSelection(int selectionIndex) {
    if (selectionIndex == 0)
        Edit()->SetSelStart(-1);
}

// startOffset becomes the anchor and endOffset the caret, so the caret lands at the end given
// last.
void EditControlAccessible::setSelection(int selectionIndex, int startOffset, int endOffset) {
    if (selectionIndex == 0)
        Edit()->SetSelection(ToByte(startOffset), ToByte(endOffset));
}

int EditControlAccessible::cursorPosition() const { return ToOffset(Edit()->CaretPosition()); }

void EditControlAccessible::setCursorPosition(int position) {
    Edit()->SetSelStart(static_cast<long long>(ToByte(position)));
}

QString EditControlAccessible::text(int startOffset, int endOffset) const {
    if (startOffset < 0 || endOffset <= startOffset)
        return {};
    return EditControl::AccessibleText(Edit()->Buffer().Range(ToByte(startOffset), ToByte(endOffset)));
}

// The offset of the text's end, so a CR LF counts one here too.
int EditControlAccessible::characterCount() const { return ToOffset(Edit()->TextLength()); }

QRect EditControlAccessible::characterRect(int offset) const {
    EditControl* e = Edit();
    const size_t pos = ToByte(offset);
    const size_t row = e->Lines().FromPosition(pos);
    // From the row as it is drawn: shaped where it is shaped.
    const float x = e->LeftEdge() + e->RowX(row, pos);
    // Stops at the row's end, where next does not pass pos and the width falls back to one pixel.
    const size_t next = std::min(NextCluster(e->Buffer(), pos), e->Lines().End(row));
    const float width = next > pos ? e->RowX(row, next) - e->RowX(row, pos) : 1.0f;
    const int y = static_cast<int>((static_cast<long long>(row) - e->verticalScrollBar()->value()) * e->lineHeight_);
    // In right-to-left text the next character lies to the left, so width is negative: x 50 and
    // width -8 give a rectangle from 42, 8 wide.
    const QRect local(static_cast<int>(std::min(x, x + width)), y, std::max(1, static_cast<int>(std::abs(width))),
                      e->lineHeight_);
    return QRect(e->viewport()->mapToGlobal(local.topLeft()), local.size());
}

int EditControlAccessible::offsetAtPoint(const QPoint& point) const {
    EditControl* e = Edit();
    const QPoint local = e->viewport()->mapFromGlobal(point);
    if (!e->viewport()->rect().contains(local))
        return -1;
    return ToOffset(e->PositionAt(local));
}

// Scrolling follows the caret, so the caret moves to startIndex and any selection is dropped; the
// end index is not used.
void EditControlAccessible::scrollToSubstring(int startIndex, int) {
    Edit()->SetSelStart(static_cast<long long>(ToByte(startIndex)));
    Edit()->ScrollCaretIntoView();
}

QString EditControlAccessible::attributes(int offset, int* startOffset, int* endOffset) const {
    *startOffset = *endOffset = offset;
    return {};
}

// Qt's own answers read the whole text for each question; these read the line, or a window of it,
// around the offset.
QString EditControlAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                                            int* endOffset) const {
    *startOffset = *endOffset = -1;
    EditControl* e = Edit();
    const TextBuffer& b = e->Buffer();
    const size_t length = b.Length();
    // The offset just after the last character is accepted, since the caret can stand there.
    // Beyond it the result is empty and both offsets stay -1, which the before and after variants
    // test for.
    if (offset < 0 || offset > e->AccessibleOffset(length))
        return {};
    const size_t pos = std::min(ToByte(offset), length);
    size_t from = pos, to = pos;
    switch (type) {
    case QAccessible::NoBoundary:
        from = 0, to = length;
        break;
    case QAccessible::LineBoundary: {
        // The row as shown, with its line break.
        const size_t row = e->Lines().FromPosition(pos);
        from = e->Lines().Start(row);
        to = row + 1 < e->Lines().Count() ? e->Lines().Start(row + 1) : length;
        break;
    }
    // The line of the text, whatever the wrapping, with its break: offset 1 in "ab\r\ncd" gives
    // "ab\n", offsets 0 to 3.
    case QAccessible::ParagraphBoundary: {
        const size_t line = b.LineFromPosition(pos);
        from = b.LineStart(line);
        to = line + 1 < b.LineCount() ? b.LineStart(line + 1) : length;
        break;
    }
    case QAccessible::CharBoundary:
        to = NextCluster(b, pos);
        break;
    case QAccessible::WordBoundary:
    case QAccessible::SentenceBoundary: {
        const size_t line = b.LineFromPosition(pos);
        // The window is cut to the line and to kWindow bytes each side. With pos 20000 in a line
        // starting at 0 it begins near 3616; the test on pos keeps the unsigned subtraction from
        // wrapping round.
        const size_t start = b.Snap(std::max(b.LineStart(line), pos > kWindow ? pos - kWindow : 0));
        const size_t end = b.Snap(std::min(b.LineEnd(line), pos + kWindow));
        const QString window = EditControl::AccessibleText(b.Range(start, end));
        // The window lies within one line, so a difference of offsets is also an index into its
        // UTF-16 text.
        const int at = ToOffset(pos) - ToOffset(start);
        QTextBoundaryFinder finder(type == QAccessible::WordBoundary ? QTextBoundaryFinder::Word
                                                                      : QTextBoundaryFinder::Sentence,
                                   window);
        finder.setPosition(at);
        // A position on a boundary starts its own unit; otherwise the unit starts at the boundary
        // before. In "one two", index 5 gives 4 to 7, "two", and index 3 gives the space alone.
        // The finder returns -1 when it finds no boundary, and then the window's own start or end
        // is taken.
        qsizetype a = finder.isAtBoundary() ? at : finder.toPreviousBoundary();
        finder.setPosition(std::max<qsizetype>(a, 0));
        qsizetype z = finder.toNextBoundary();
        *startOffset = ToOffset(start) + static_cast<int>(std::max<qsizetype>(a, 0));
        *endOffset = ToOffset(start) + static_cast<int>(z < 0 ? window.size() : z);
        return text(*startOffset, *endOffset);
    }
    }
    *startOffset = ToOffset(from);
    *endOffset = ToOffset(to);
    return EditControl::AccessibleText(b.Range(from, to));
}

QString EditControlAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                                                int* endOffset) const {
    int from = 0, to = 0;
    textAtOffset(offset, type, &from, &to);
    // Covers a unit at the start of the text, which has nothing before it, and the -1 of an offset
    // out of range.
    if (from <= 0) {
        *startOffset = *endOffset = -1;
        return {};
    }
    // The last character before the unit belongs to the previous one: from offset 5 in "one two"
    // the word starts at 4, so offset 3 is asked for and gives the space.
    return textAtOffset(from - 1, type, startOffset, endOffset);
}

QString EditControlAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                                               int* endOffset) const {
    int from = 0, to = 0;
    textAtOffset(offset, type, &from, &to);
    // A unit that reaches the end of the text has none after it; a negative end means the offset
    // was out of range.
    if (to < 0 || to >= characterCount()) {
        *startOffset = *endOffset = -1;
        return {};
    }
    // The end of a unit is exclusive, so it is already an offset in the next one.
    return textAtOffset(to, type, startOffset, endOffset);
}

} // namespace qv
