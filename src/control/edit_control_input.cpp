// Keyboard, mouse, input methods and the context menu of the edit control.
#include <algorithm>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>

#include "control/edit_control.h"
#include "control/line_layout.h"

namespace qv {

namespace {

// Text dragged in from another program goes where it is dropped; files are left to the window,
// which opens them.
bool DroppableText(const QMimeData* data) { return data && data->hasText() && !data->hasUrls(); }

} // namespace

bool EditControl::event(QEvent* e) {
    // Tab types a tab character instead of moving the focus.
    if (e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        // Qt's own event() would take Tab for moving the focus before keyPressEvent ever saw it,
        // so it is handed over here. Ctrl+Tab and Alt+Tab still go the usual way, and so does
        // Shift+Tab, which Qt reports as Key_Backtab.
        if (k->key() == Qt::Key_Tab && !(k->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            keyPressEvent(k);
            return true;
        }
    }
    return QAbstractScrollArea::event(e);
}

void EditControl::Type(const QString& text) {
    // Text that converts to nothing must stop here: an edit with no bytes would still act on the
    // selection.
    std::string bytes = ToText(text);
    if (bytes.empty())
        return;
    ReplaceChecked(bytes, true, TextBuffer::EditKind::Typing);
    AfterEdit();
    AfterSelectionMove();
    ScrollCaretIntoView();
}

// Tells whether a key could reach text that has not arrived yet, so that keyPressEvent waits only
// when it must.
bool EditControl::NeedsRest(const QKeyEvent* e) const {
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    // Ctrl+End goes to the very end wherever the caret stands, so its distance from the last row
    // does not matter.
    if (ctrl && e->key() == Qt::Key_End)
        return true;
    // Keys that move forward, or take what follows the caret, near the end of what is here.
    switch (e->key()) {
    case Qt::Key_Down:
    case Qt::Key_PageDown:
    case Qt::Key_Right:
    case Qt::Key_End:
    case Qt::Key_Delete:
        // True when less than about a page lies below the caret. With 30 visible lines and 100
        // rows, row 69 gives 69 + 30 + 1 = 100 and waits; row 68 gives 99 and does not.
        return CaretLine() + static_cast<size_t>(VisibleLines()) + 1 >= lines_.Count();
    default:
        return false;
    }
}

void EditControl::keyPressEvent(QKeyEvent* e) {
    // This has to come before the caret, its row and lines_.Count() are read below, since the rest
    // of the text adds to them.
    if (RestPending() && NeedsRest(e))
        WaitForRest();
    const bool shift = e->modifiers() & Qt::ShiftModifier;
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    const size_t caret = buffer_.Caret();
    const size_t line = CaretLine();
    // Moves by whole rows towards a remembered x. goalX_ is taken from the caret only while it is
    // negative, so a run of vertical moves can cross a short row and come back to the same column.
    auto vertical = [&](long long delta) {
        if (goalX_ < 0)
            goalX_ = RowX(line, caret);
        // Signed arithmetic, so that a move past the top does not wrap: row 3 with a delta of -30
        // gives -27, clamped to row 0.
        const auto target = static_cast<size_t>(std::clamp<long long>(static_cast<long long>(line) + delta, 0,
                                                                      static_cast<long long>(lines_.Count()) - 1));
        // The row goes along with the position, because the end of a wrapped row and the start of
        // the next can be the same position in the text.
        MoveCaret(RowPositionAt(target, goalX_), shift, true, target);
    };

    switch (e->key()) {
    case Qt::Key_Left:
        // Without Shift or Ctrl, a selection collapses to its near edge instead of the caret
        // moving: with 5 to 9 selected, Left goes to 5 and Right to 9, wherever the caret was.
        if (!shift && buffer_.SelLength() > 0 && !ctrl)
            MoveCaret(buffer_.SelStart(), false);
        else if (ctrl)
            MoveCaret(PreviousWordStop(buffer_, caret), shift);
        else if (caret > 0)
            MoveCaret(PreviousCluster(buffer_, caret), shift);
        else
            MoveCaret(caret, shift);
        return;
    case Qt::Key_Right:
        if (!shift && buffer_.SelLength() > 0 && !ctrl)
            MoveCaret(buffer_.SelStart() + buffer_.SelLength(), false);
        else if (ctrl)
            MoveCaret(NextWordStop(buffer_, caret), shift);
        else if (caret < buffer_.Length())
            MoveCaret(NextCluster(buffer_, caret), shift);
        else
            MoveCaret(caret, shift);
        return;
    case Qt::Key_Up:
        vertical(-1);
        return;
    case Qt::Key_Down:
        vertical(1);
        return;
    case Qt::Key_PageUp:
        // The view scrolls by as many rows as the caret then moves, so the caret keeps its height
        // on the screen until either one reaches an end of the text.
        verticalScrollBar()->setValue(verticalScrollBar()->value() - VisibleLines());
        vertical(-VisibleLines());
        return;
    case Qt::Key_PageDown:
        verticalScrollBar()->setValue(verticalScrollBar()->value() + VisibleLines());
        vertical(VisibleLines());
        return;
    case Qt::Key_Home:
        MoveCaret(ctrl ? 0 : lines_.Start(line), shift);
        return;
    case Qt::Key_End:
        if (ctrl)
            MoveCaret(buffer_.Length(), shift);
        else
            MoveCaret(lines_.End(line), shift, false, line);
        return;
    case Qt::Key_Backspace: {
        // Ctrl+Backspace, like Ctrl+Delete below, leaves the switch, fails the test for typed text
        // and ends up ignored.
        if (ctrl)
            break;
        // An emoji sequence goes whole, as it came; anything else one code point, so a mark
        // typed last is taken back alone.
        const size_t previous = caret > 0 && buffer_.SelLength() == 0 ? PreviousCluster(buffer_, caret) : caret;
        // With a selection, or at the start of the text, previous equals caret and no cluster is
        // looked for. For an e followed by a combining accent the cluster is no emoji sequence, so
        // SIZE_MAX is passed and only the accent goes.
        buffer_.DeleteBackward(IsEmojiSequence(buffer_, previous, caret) ? previous : SIZE_MAX);
        AfterEdit();
        AfterSelectionMove();
        ScrollCaretIntoView();
        return;
    }
    case Qt::Key_Delete:
        if (shift) { // the classic cut key
            Cut();
            return;
        }
        if (!ctrl) {
            SendDeleteKey();
            return;
        }
        break;
    case Qt::Key_Insert:
        if (shift)
            Paste();
        else if (ctrl)
            Copy();
        // Insert alone is used up without effect: there is no overwrite mode to switch.
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Line breaks are stored as CR LF; Copy turns them into LF for other programs.
        Type(QStringLiteral("\r\n"));
        return;
    case Qt::Key_Tab:
        Type(QStringLiteral("\t"));
        return;
    default:
        break;
    }
    // Ctrl and Alt chords belong to the window's menus (Ctrl+Z, X, C, V, A among them).
    const QString text = e->text();
    // Keys such as Escape can carry a control character as their text; the range test keeps those
    // out of the document.
    if (!(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) && !text.isEmpty() &&
        text[0] >= QChar(0x20) && text[0] != QChar(0x7F)) {
        Type(text);
        return;
    }
    // An ignored key event is passed on by Qt to the parent widget.
    e->ignore();
}

// The order matters: the range to replace is selected first, the commit then replaces it, and only
// after that is the new composition stored, to be shown at the caret's new place.
void EditControl::inputMethodEvent(QInputMethodEvent* e) {
    // Dead keys and input methods hand over finished text here, one edit per commit. A commit
    // may replace text around the caret first (counted in UTF-16 units from it), as Korean,
    // Thai and Vietnamese engines do, or only delete it. The text being composed shows in the
    // row at the caret.
    const bool replacing = e->replacementLength() > 0 || (e->replacementStart() != 0 && !e->commitString().isEmpty());
    if (replacing) {
        // A start of -1 with a length of 1 selects the one unit before the caret, which the commit
        // then replaces. The max keeps the end from falling before the start.
        const size_t from = utf16_.Step(buffer_.Caret(), e->replacementStart());
        buffer_.SetSelection(from, std::max(from, utf16_.Step(from, e->replacementLength())));
    }
    // An empty commit gets through only if it has a range to delete. Mere composing changes
    // nothing in the buffer, so a selection stays as it is until something is committed.
    if (!e->commitString().isEmpty() || (replacing && buffer_.SelLength() > 0)) {
        ReplaceChecked(ToText(e->commitString()), true, TextBuffer::EditKind::Other);
        AfterEdit();
    }
    // The composed text is kept outside the buffer; CaretRect and paintEvent lay it into the
    // caret's row. An event with an empty string ends the composition.
    preedit_ = e->preeditString();
    // The cursor stands after the composed text unless an attribute below places it elsewhere.
    preeditCursor_ = static_cast<int>(preedit_.size());
    // Each event describes the whole composition anew, so formats of the last one must not linger.
    preeditFormats_.clear();
    for (const QInputMethodEvent::Attribute& a : e->attributes()) {
        if (a.type == QInputMethodEvent::Cursor)
            preeditCursor_ = a.start;
        if (a.type == QInputMethodEvent::TextFormat && a.value.canConvert<QTextFormat>()) {
            QTextLayout::FormatRange r;
            r.start = a.start;
            r.length = a.length;
            r.format = a.value.value<QTextFormat>().toCharFormat();
            preeditFormats_.append(r);
        }
    }
    AfterSelectionMove();
    ScrollCaretIntoView();
    e->accept();
}

QVariant EditControl::inputMethodQuery(Qt::InputMethodQuery query) const {
    // The surrounding text is the caret's display line, or on a long one a stretch of it around
    // the caret, so no query costs more on a long line; positions in it count UTF-16 units.
    constexpr size_t kAround = 1024;
    const size_t row = CaretLine(), caret = buffer_.Caret();
    // The comparison with kAround avoids unsigned wrap near the start of the text. With the caret
    // at 5000 in a long row starting at 0, the stretch runs from 3976 to 6024, each end then
    // snapped by the buffer so that no character is split.
    const size_t rowStart = buffer_.Snap(std::max(lines_.Start(row), caret > kAround ? caret - kAround : 0));
    const size_t rowEnd = buffer_.Snap(std::min(lines_.End(row), caret + kAround));
    auto clampToRow = [rowStart, rowEnd](size_t pos) { return std::clamp(pos, rowStart, rowEnd); };
    // Converts a position by counting the converted text from rowStart up to it, so a character
    // outside the basic plane counts as two units.
    auto units = [this, rowStart, &clampToRow](size_t pos) {
        return static_cast<qlonglong>(FromText(buffer_.Range(rowStart, clampToRow(pos))).size());
    };
    switch (query) {
    case Qt::ImCursorRectangle:
        return CaretRect().toAlignedRect();
    case Qt::ImFont:
        return font_;
    case Qt::ImCursorPosition:
        return units(buffer_.Caret());
    case Qt::ImAnchorPosition:
        // The anchor may lie rows away; it is clamped so that it stays an offset into the
        // surrounding text reported below.
        return units(clampToRow(buffer_.Anchor()));
    case Qt::ImSurroundingText:
        return FromText(buffer_.Range(rowStart, rowEnd));
    case Qt::ImCurrentSelection:
        return FromText(buffer_.Range(clampToRow(buffer_.SelStart()), clampToRow(buffer_.SelStart() + buffer_.SelLength())));
    case Qt::ImTextBeforeCursor:
        return FromText(buffer_.Range(rowStart, caret));
    case Qt::ImTextAfterCursor:
        return FromText(buffer_.Range(caret, rowEnd));
    case Qt::ImEnabled:
        return isEnabled();
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

void EditControl::mousePressEvent(QMouseEvent* e) {
    const QPoint at = e->position().toPoint();
    if (e->button() == Qt::LeftButton) {
        size_t row = 0;
        size_t pos = PositionAt(at, &row);
        // Ends the word-wise mode left by an earlier double-click, so this drag selects by single
        // positions.
        dragWordAnchor_ = SIZE_MAX;
        MoveCaret(pos, e->modifiers() & Qt::ShiftModifier, false, row);
        dragging_ = true;
        // Kept for AutoScrollStep, which has no mouse event to take the point from.
        dragPoint_ = at;
    } else if (e->button() == Qt::MiddleButton) {
        // The X11 habit: the middle button pastes the primary selection where it is clicked.
        QClipboard* cb = QApplication::clipboard();
        // Platforms without a primary selection do nothing on a middle click.
        if (cb->supportsSelection()) {
            const QMimeData* data = cb->mimeData(QClipboard::Selection);
            // When the primary selection is our own, its text is read from the live selection. The
            // argument is evaluated before InsertAt moves that selection, so the right text is
            // pasted.
            if (data && data->hasText())
                InsertAt(PositionAt(at), data->text());
        }
    }
}

void EditControl::mouseMoveEvent(QMouseEvent* e) {
    if (!dragging_)
        return;
    dragPoint_ = e->position().toPoint();
    // Outside the viewport a timer keeps the scrolling going while the mouse is still. It is
    // started only if idle, as restarting it on each move would put off its next tick.
    if (viewport()->rect().contains(dragPoint_))
        scrollTimer_.stop();
    else if (!scrollTimer_.isActive())
        scrollTimer_.start(50, this);
    size_t row = 0;
    size_t pos = PositionAt(dragPoint_, &row);
    if (dragWordAnchor_ != SIZE_MAX) { // after a double-click the selection grows by words
        const auto anchorWord = WordAt(buffer_, dragWordAnchor_);
        const auto here = WordAt(buffer_, pos);
        // The anchor goes to the far side of the first word, so that word stays selected in both
        // directions. If the words of "one two three" are 0-3, 4-7 and 8-13 and the drag began on
        // "two", moving to "one" selects from 7 back to 0, and moving to "three" from 4 to 13.
        if (pos < dragWordAnchor_)
            buffer_.SetSelection(anchorWord.second, here.first);
        else
            buffer_.SetSelection(anchorWord.first, here.second);
        AfterSelectionMove();
        return;
    }
    MoveCaret(pos, true, false, row);
}

// One step of scrolling while a drag is held outside the viewport: a row up or down, two single
// steps sideways, or both at a corner.
void EditControl::AutoScrollStep() {
    if (!dragging_) {
        scrollTimer_.stop();
        return;
    }
    QScrollBar* v = verticalScrollBar();
    if (dragPoint_.y() < 0)
        v->setValue(v->value() - 1);
    else if (dragPoint_.y() > viewport()->height())
        v->setValue(v->value() + 1);
    QScrollBar* h = horizontalScrollBar();
    if (dragPoint_.x() < 0)
        h->setValue(h->value() - h->singleStep() * 2);
    else if (dragPoint_.x() > viewport()->width())
        h->setValue(h->value() + h->singleStep() * 2);
    // This follows the scrolling because PositionAt reads the scroll bars: the same point now lies
    // over new text, and the selection grows to it.
    buffer_.SetSelection(buffer_.Anchor(), PositionAt(dragPoint_));
    AfterSelectionMove();
}

void EditControl::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        dragging_ = false;
        scrollTimer_.stop();
    }
}

void EditControl::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton)
        return;
    const size_t pos = PositionAt(e->position().toPoint());
    const auto [from, to] = WordAt(buffer_, pos);
    buffer_.SetSelection(from, to);
    // The start of the word is enough to find the whole word again in mouseMoveEvent. With
    // dragging_ set, holding the button after the double-click extends the selection word by word.
    dragWordAnchor_ = from;
    dragging_ = true;
    AfterSelectionMove();
}

// Inserts without replacing: the selection is first collapsed at pos, so text selected before
// stays in the document. The view is not scrolled; dropEvent does that itself.
void EditControl::InsertAt(size_t pos, const QString& text) {
    buffer_.SetSelection(pos, pos);
    ReplaceChecked(ToText(text), true);
    AfterEdit();
    AfterSelectionMove();
}

// Qt sends moves and the drop only after the enter event was accepted, so both give the same
// answer.
void EditControl::dragEnterEvent(QDragEnterEvent* e) { dragMoveEvent(e); }

void EditControl::dragMoveEvent(QDragMoveEvent* e) {
    if (DroppableText(e->mimeData()) && isEnabled())
        e->acceptProposedAction();
    else
        e->ignore();
}

void EditControl::dropEvent(QDropEvent* e) {
    if (!DroppableText(e->mimeData()) || !isEnabled()) {
        e->ignore();
        return;
    }
    e->acceptProposedAction();
    InsertAt(PositionAt(viewport()->mapFrom(this, e->position().toPoint())), e->mimeData()->text());
    ScrollCaretIntoView();
}

// Builds the menu for a position in the text, or without the spelling part if at is SIZE_MAX. The
// menu is a child of the control; the caller shows it and sees to its deletion.
QMenu* EditControl::CreateContextMenu(size_t at) {
    auto* menu = new QMenu(this);
    // This looks at the text, not the selection: Cut and Copy return at once when nothing is
    // selected.
    const bool hasText = buffer_.Length() > 0 && isEnabled();
    // A misspelt word where the menu was asked for: its suggestions, and taking it as right.
    if (at != SIZE_MAX && Spelling() && isEnabled()) {
        const size_t line = buffer_.LineFromPosition(std::min(at, buffer_.Length()));
        const size_t from = buffer_.LineStart(line), to = buffer_.LineEnd(line);
        // Only the line under the pointer is checked, and one of more than 65536 bytes gives an
        // empty list, so the menu opens without a long wait.
        for (const auto& [a, b] : to - from <= (64u << 10) ? MisspeltWords(from, to)
                                                            : std::vector<std::pair<size_t, size_t>>{}) {
            // Both ends count as a hit: for a word from 10 to 15, a click that lands at 15, just
            // behind its last letter, still finds it.
            if (at < a || at > b)
                continue;
            // The actions below hold copies of the word and its range, since they run long after
            // this loop has ended.
            const std::string word = buffer_.Range(a, b);
            const std::vector<std::string> suggestions = speller_->Suggest(word);
            for (const std::string& s : suggestions)
                menu->addAction(QString::fromStdString(s), this, [this, a = a, b = b, s, word] {
                    // The length is tested first, so that no range past the end is asked for after
                    // the text has shrunk.
                    if (b > buffer_.Length() || buffer_.Range(a, b) != word)
                        return; // the text changed under the open menu: the word is elsewhere
                    buffer_.SetSelection(a, b);
                    ReplaceChecked(s, true, TextBuffer::EditKind::Other);
                    AfterEdit();
                    AfterSelectionMove();
                });
            if (suggestions.empty())
                menu->addAction(tr("(no suggestions)"))->setEnabled(false);
            menu->addAction(tr("Add to Dictionary"), this, [this, word] {
                speller_->Add(word, !TextIsSecret()); // a secret's words stay in memory
                // Misspelt words are looked up afresh while painting, so a repaint is enough to
                // remove the underline everywhere it shows.
                viewport()->update();
            });
            menu->addAction(tr("Ignore"), this, [this, word] {
                speller_->Ignore(word);
                viewport()->update();
            });
            menu->addSeparator();
            break;
        }
    }
    menu->addAction(tr("&Undo"), this, &EditControl::Undo)->setEnabled(CanUndo() && isEnabled());
    menu->addSeparator();
    menu->addAction(tr("Cu&t"), this, &EditControl::Cut)->setEnabled(hasText);
    menu->addAction(tr("&Copy"), this, &EditControl::Copy)->setEnabled(hasText);
    menu->addAction(tr("&Paste"), this, &EditControl::Paste)->setEnabled(ClipboardHasText() && isEnabled());
    menu->addAction(tr("Delete"), this, &EditControl::SendDeleteKey)->setEnabled(hasText);
    menu->addSeparator();
    menu->addAction(tr("Select &All"), this, &EditControl::SelectAll)->setEnabled(hasText);
    return menu;
}

void EditControl::contextMenuEvent(QContextMenuEvent* e) {
    WaitForRest(); // Select All and Delete work on the whole text
    const QPoint at = viewport()->mapFromGlobal(e->globalPos());
    // A point outside the viewport stands for no word, so the menu then comes without suggestions.
    QMenu* menu = CreateContextMenu(viewport()->rect().contains(at) ? PositionAt(at) : SIZE_MAX);
    // popup() returns at once while the menu stays open, so the menu has to delete itself when
    // closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(e->globalPos());
}

} // namespace qv
