#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QBasicTimer>
#include <QColor>
#include <QFont>

#include "text/display_lines.h"
#include "control/line_layout.h"
#include "control/speller.h"
#include "text/text_buffer.h"
#include "text/utf16_offsets.h"

class QMenu;
class QMimeData;

namespace qv {

class RowLayout;

// The editor's text field: a view over a TextBuffer that paints only the visible lines, with
// the keyboard, mouse, clipboard, input-method and accessibility behaviour of a desktop text
// field. Positions are byte positions of the UTF-8 text, a CR LF counting two; line operations
// count display lines, so with word wrap on every wrapped piece is a line.
class EditControl : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit EditControl(QWidget* parent = nullptr);
    ~EditControl() override;

    const TextBuffer& Buffer() const { return buffer_; }
    const DisplayLines& Lines() const { return lines_; }
    // Above this size a text is wrapped lazily; for tests.
    void SetLazyWrapThreshold(size_t bytes) { lines_.SetLazyThreshold(bytes); }

    // --- The text
    size_t TextLength() const { return buffer_.Length(); }
    std::string Text() const { return buffer_.Text(); }
    // Replaces the whole text: lone CR and LF become CR LF (each keeping its kind, see
    // TextBuffer), the caret goes to the start, undo and the modified flag are cleared.
    void SetText(std::string_view bytes, int documentKind);
    bool SetText(ByteBlock block, size_t size, int documentKind);

    // While the text is only the opening stretch of a file whose rest is on its way: the
    // scroll range reaches restRows rows further, and a move, a scroll or a menu that needs
    // what is not here yet first calls waitForRest, which the caller ends by giving the rest
    // (ContinueText) or by StopAwaitingRest. A new text (SetText) ends it too.
    void AwaitRest(size_t restRows, std::function<void()> waitForRest);
    bool RestPending() const { return static_cast<bool>(waitForRest_); }
    void StopAwaitingRest();
    // Waits for the rest, when it is on its way.
    void WaitForRest();
    // The rest: see TextBuffer::Continue. The view stays where it was.
    bool ContinueText(TextBuffer& whole, size_t covered);

    // The text as it is now, for another thread to read while editing goes on (see
    // TextBuffer::Freeze); null where it cannot be frozen.
    std::shared_ptr<FrozenText> FreezeText() { return buffer_.Freeze(); }
    // Lets it go; the text's gap, which waited meanwhile, goes on toward the caret.
    void ThawText();

    // --- Selection
    size_t SelStart() const { return buffer_.SelStart(); }
    size_t SelLength() const { return buffer_.SelLength(); }
    size_t CaretPosition() const { return buffer_.Caret(); }
    std::string SelectedText() const { return buffer_.SelectedText(); }
    void SetSelection(size_t anchor, size_t caret);
    // An empty selection at p; -1 only removes the selection.
    void SetSelStart(long long p);
    // Selects from the selection start and scrolls the caret, at the far end, into view.
    void SetSelLength(size_t length);
    void SelectAll();

    // --- Edits
    void ReplaceSelection(std::string_view text, bool undoable);
    // The buffer's ReplaceSelection; when memory runs out, says so, and nothing has changed.
    bool ReplaceChecked(std::string_view text, bool undoable,
                        TextBuffer::EditKind kind = TextBuffer::EditKind::Other);
    void ClearSelection();
    // Replace All's one edit, one undoable step: see TextBuffer::ReplaceAll.
    bool ReplaceAll(const std::vector<size_t>& positions, const std::vector<size_t>& lengths,
                    std::string_view text);
    void Cut();
    void Copy();
    void Paste();
    // The text is a secret (a sealed document, a file in memory): what is copied out of it
    // (Copy, Cut, the primary selection) tells clipboard managers to keep no history of it, and
    // is taken off the clipboard and the primary selection, where they still hold it, when the
    // text is replaced and when the control goes.
    void SetSecretTest(std::function<bool()> test) { secretTest_ = std::move(test); }
    bool TextIsSecret() const { return secretTest_ && secretTest_(); }
    void TakeSecretCopiesOff();
    // Keeps the text out of swap while the secret test says it is one; run when that may change.
    void KeepTextSecret() { buffer_.KeepSecret(TextIsSecret()); }
    // The format that tells clipboard managers a copy is a secret, and its value.
    static constexpr const char* kSecretHint = "x-kde-passwordManagerHint";
    void Undo();
    void Redo();
    bool CanUndo() const { return buffer_.CanUndo(); }
    bool CanRedo() const { return buffer_.CanRedo(); }
    void EmptyUndoBuffer() { buffer_.EmptyUndoBuffer(); }
    // A change of the document's format as one undoable step: see TextBuffer::ChangeFormat.
    bool ChangeFormat(std::string before, std::string after, bool convertBreaks);
    void SetFormatListener(TextBuffer::FormatListener listener) {
        buffer_.SetFormatListener(std::move(listener));
    }
    // Every line break takes the document's kind from now on.
    void ForgetBreakKinds() { buffer_.ForgetBreakKinds(); }
    // What the Delete key does: the selection, or the character after the caret.
    void SendDeleteKey();
    bool Modified() const { return buffer_.Modified(); }
    void SetModified(bool modified);

    // --- Display lines
    size_t LineCount() const { return lines_.Count(); }
    // Start of line k (k = -1: the caret's line); -1 when the line does not exist.
    long long LineIndex(long long k) const;
    size_t LineFromChar(size_t pos) const { return lines_.FromPosition(pos); }
    // The display line the caret is drawn on: at a wrap point, the row it came from.
    size_t CaretLine() const { return lines_.RowOf(buffer_.Caret(), caretAtRowEnd_); }
    std::string LineText(size_t line) const;
    void ScrollCaretIntoView();

    // --- View
    void SetWordWrap(bool on);
    bool WordWrap() const { return wordWrap_; }
    void SetEditorFont(const QFont& font);
    QFont EditorFont() const { return font_; }
    void SetTextColor(const QColor& color);
    // Spelling: misspelt words in the rows on screen get a red wavy underline, and the context
    // menu offers suggestions. Words added while the text is a secret stay in memory.
    void SetSpeller(Speller* speller) { speller_ = speller; viewport()->update(); }
    void SetSpelling(bool on) { spelling_ = on; viewport()->update(); }
    bool Spelling() const { return spelling_ && speller_ && speller_->Ready(); }
    // The misspelt words of the row [from, to), as byte ranges.
    std::vector<std::pair<size_t, size_t>> MisspeltWords(size_t from, size_t to) const;
    QColor TextColor() const { return textColor_; }
    // The colour of the page the text is drawn on: white unless the user asked for a dark one.
    void SetPageColor(const QColor& color);
    QColor PageColor() const { return page_; }

    // Between the editor's UTF-8 and Qt's text.
    static std::string ToText(const QString& text);
    // The same for a secret (a passphrase): the UTF-8 made on the way is wiped, so the returned
    // string, which the caller wipes, is its only copy.
    static std::string ToSecretText(const QString& text);
    static QString FromText(std::string_view bytes);
    // User-perceived characters from the start of the caret's line to pos, for the column.
    size_t ColumnOf(size_t pos) const;
    // The input method's text being composed at the caret, not yet part of the text.
    const QString& PreeditText() const { return preedit_; }
    // The distance of pos from the start of its display line, as drawn.
    float RowX(size_t row, size_t pos) const;
    static bool ClipboardHasText();

    // The right-click menu, enabled as the Edit menu is: by the text, the undo record and the
    // clipboard, never by the selection.
    // at: where the menu was asked for; a misspelt word there brings its suggestions.
    QMenu* CreateContextMenu(size_t at = SIZE_MAX);

signals:
    void selectionMoved();
    void textChanged();
    void modificationChanged(bool modified);
    // Work that keeps the control from answering for a noticeable time begins (true) or ends:
    // wrapping a long stretch of a large text at once, as a jump to its end asks.
    void busy(bool on);
    // The same for an edit far from the last one in a text held on disk, which first moves the
    // text between them.
    void moving(bool on);

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void inputMethodEvent(QInputMethodEvent* e) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void timerEvent(QTimerEvent* e) override;
    void changeEvent(QEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void HistoryStep(bool redo); // Undo or Redo, and what follows an edit
    friend class EditControlAccessible;

    void OnBufferChange(const TextBuffer::Change& change);
    // What a screen reader is told of an edit: the removed text, taken before it goes.
    void BeforeBufferChange(const TextBuffer::Change& change);
    // A screen reader sees each line break as one "\n", whatever its kind: the offsets it is
    // given count it as one character, and the texts hold it so.
    int AccessibleOffset(size_t pos) {
        return static_cast<int>(std::min<size_t>(utf16_.ToUtf16(pos) - buffer_.LineFromPosition(pos), INT_MAX));
    }
    size_t FromAccessibleOffset(int offset);
    static QString AccessibleText(std::string_view bytes);
    friend class EditControlAccessible;
    // Whether a screen reader listens, and telling it; tests without an accessibility bridge
    // (offscreen) hear what it would be told through their own hook.
    static bool Telling() { return QAccessible::isActive() || tellHook_; }
    static void Tell(QAccessibleEvent* e) {
        if (tellHook_)
            tellHook_(e);
        else
            QAccessible::updateAccessibility(e);
    }
    static inline std::function<void(QAccessibleEvent*)> tellHook_;

public:
    static void HearForTest(std::function<void(QAccessibleEvent*)> hook) { tellHook_ = std::move(hook); }

private:
    struct PendingEdit {
        bool known = false;
        int offset = 0;
        QString removed;
    } pendingEdit_;
    void TellEdit(int offset, const QString& removed, const QString& inserted);
    // The whole text as a screen reader is told it, where it listens and the text is not too
    // large to tell; and a new text told against it.
    std::optional<QString> TextToTell() const;
    void TellNewText(const std::optional<QString>& before);
    void AfterEdit();
    void AfterSelectionMove(bool keepGoalX = false, bool atRowEnd = false);
    // row: the display line pos was reached in, so a caret at its wrap point stays on it.
    void MoveCaret(size_t pos, bool extend, bool keepGoalX = false, size_t row = SIZE_MAX);
    void Type(const QString& text);
    void InsertAt(size_t pos, const QString& text);
    void UpdateMetrics();
    void UpdateScrollBars();
    void UpdateWrapWidth();
    // Wrapping a large text goes on a stretch at a time while the window is idle; rows that
    // are shown, or that the caret is on, are wrapped first. The top row stays on its text.
    void ScheduleWrap();
    // Runs wrap; the row at the top of the view then shows the same text as before.
    void KeepingTopRow(const std::function<void()>& wrap);
    void WrapPendingStretch();
    // Wraps the pending lines that hold a position in [from, to], the top row staying on its text.
    void WrapLinesKeepingTop(size_t from, size_t to);
    void PrepareVisibleRows();
    // While the window is idle, the gaps of the text and of its indexes move a stretch at a time
    // to the caret, so that the first keystroke after a jump across a large text moves little.
    void SettleStretch();
    void OfferPrimarySelection();
    void RestartBlink();
    void AutoScrollStep();
    size_t PositionAt(const QPoint& viewportPoint, size_t* row = nullptr) const;
    QRectF CaretRect() const;
    // The caret's row with the input method's composed text in it; from gets where the row's
    // laid-out stretch begins (a long row's is only the stretch around the caret).
    RowLayout PreeditRow(size_t row, size_t* from = nullptr) const;
    // Where the row with the composed text starts, from where the row starts.
    float PreeditRowX(size_t row, size_t from, const RowLayout& layout) const;
    // Whether the row's line is right-to-left: its first strong character is.
    bool RightToLeftRow(size_t row) const;
    // How far right a right-to-left row is placed so that it ends at the right margin.
    float RowShift(const RowLayout& layout) const;
    // The red wavy lines under the misspelt words of [from, to), laid out as row at x.
    void UnderlineMisspelt(QPainter& painter, const RowLayout& row, float x, float top, size_t from, size_t to);
    // The laid-out row (no longer than a long row), with how far right it is placed.
    const RowLayout& ShortRow(size_t row, float* shift) const;
    size_t RowPositionAt(size_t row, float x) const;
    // The piece of a long row that holds pos: [from, to).
    std::pair<size_t, size_t> LongRowPiece(size_t row, size_t pos) const;
    int VisibleLines() const;
    float LeftEdge() const;

    // Whether key e may need text beyond what is here while the rest is on its way.
    bool NeedsRest(const QKeyEvent* e) const;

    TextBuffer buffer_;
    DisplayLines lines_;
    std::function<void()> waitForRest_;
    size_t restRows_ = 0;
    Utf16Offsets utf16_{buffer_}; // for screen readers and input methods
    bool busy_ = false;           // between busy(true) and busy(false)
    QFont font_;
    QColor textColor_ = Qt::black;
    static constexpr float kMargin = 2.0f; // between the frame and the text, as a classic edit control has
    // Rows longer than this are measured by the cache alone and laid out only where they show.
    static constexpr size_t kLongRow = 64u << 10;
    // A long row is laid out in pieces of about this many bytes.
    static constexpr size_t kPiece = 4u << 10;
    QColor page_ = Qt::white;
    Speller* speller_ = nullptr;
    bool spelling_ = false;
    GlyphMetrics metrics_;
    mutable RowCache rows_;
    QString preedit_; // what the input method is composing
    int preeditCursor_ = 0;
    QList<QTextLayout::FormatRange> preeditFormats_; // how the input method asks it drawn
    int lineHeight_ = 16;
    float ascent_ = 12;
    bool wordWrap_ = false;
    size_t longestLine_ = 0;     // bytes, for the horizontal range without wrapping
    // Lines of a long stretch that came in whose lengths are still to be taken into longestLine_
    // (a step at a time while the window is idle: millions of lines take a while).
    size_t measureFrom_ = 0, measureTo_ = 0;
    size_t lineCount_ = 1; // the text's lines at the last change
    bool MeasureLines(size_t most);
    float goalX_ = -1;           // where vertical moves aim, kept across them
    bool caretAtRowEnd_ = false; // a caret at a wrap point is drawn at the end of the upper row
    bool caretVisible_ = false;
    bool dragging_ = false;
    bool lastModified_ = false;
    std::pair<int, int> toldSelection_{0, 0}; // the selection a screen reader was last told of
    QPoint dragPoint_;
    QBasicTimer blinkTimer_;
    QBasicTimer scrollTimer_;
    QBasicTimer wrapTimer_;
    QBasicTimer settleTimer_;
    size_t dragWordAnchor_ = SIZE_MAX;   // word selection by double-click and drag
    const QMimeData* primary_ = nullptr; // the primary selection we offer, owned by the clipboard
    std::function<bool()> secretTest_;
    const QMimeData* secretCopy_ = nullptr; // a Copy of a secret text, owned by the clipboard
};

} // namespace qv
