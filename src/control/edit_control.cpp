#include "control/edit_control.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QMessageBox>
#include <QMimeData>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyleHints>
#include <QTimer>

#include <openssl/crypto.h>

#include "control/edit_control_accessible.h"
#include "control/line_layout.h"
#include "textfile/charset.h"
#include "textfile/kept_bytes.h"

namespace qv {

namespace {

// Wraps a single code point through fromUcs4, because one beyond U+FFFF takes two QChars.
QString OneChar(char32_t c) {
    const char32_t u[1] = {c};
    return QString::fromUcs4(u, 1);
}

} // namespace

EditControl::EditControl(QWidget* parent) : QAbstractScrollArea(parent), lines_(buffer_) {
    EditControlAccessible::Install();
    buffer_.SetListener([this](const TextBuffer::Change& c) { OnBufferChange(c); });
    buffer_.SetBeforeListener([this](const TextBuffer::Change& c) { BeforeBufferChange(c); });
    buffer_.SetLongMoveListener([this](bool on) { emit moving(on); });
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setAttribute(Qt::WA_KeyCompression, false);
    setAcceptDrops(true); // text; files go on to the window
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setAutoFillBackground(false);
    setBackgroundRole(QPalette::Base);
    SetEditorFont(font());
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // A scroll into the rows reckoned for a rest that is on its way waits for it, once the
    // scroll bar has let go of the event that moved it.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (RestPending() &&
            static_cast<size_t>(value) + static_cast<size_t>(VisibleLines()) > lines_.Count())
            QTimer::singleShot(0, this, [this] { WaitForRest(); });
    });
}

EditControl::~EditControl() {
    TakeSecretCopiesOff(); // before a clipboard manager is handed what is left at exit
    buffer_.SetListener({});
    buffer_.SetBeforeListener({});
    buffer_.SetLongMoveListener({});
}

// ---------------------------------------------------------------------------------------------
// The text and the selection

void EditControl::SetText(std::string_view bytes, int documentKind) {
    TakeSecretCopiesOff();
    rows_.Clear();
    if (speller_)
        speller_->Forget(); // the words of the text before
    restRows_ = 0; // a new text: no rest comes for it
    waitForRest_ = nullptr;
    const std::optional<QString> before = TextToTell();
    buffer_.SetText(bytes, documentKind);
    KeepTextSecret();
    TellNewText(before);
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    AfterEdit();
    AfterSelectionMove();
}

bool EditControl::SetText(ByteBlock block, size_t size, int documentKind) {
    TakeSecretCopiesOff();
    rows_.Clear();
    if (speller_)
        speller_->Forget();
    const std::optional<QString> before = TextToTell();
    bool ok = buffer_.SetText(std::move(block), size, documentKind);
    KeepTextSecret();
    if (ok)
        TellNewText(before);
    if (ok) {
        restRows_ = 0;
        waitForRest_ = nullptr;
    }
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    AfterEdit();
    AfterSelectionMove();
    return ok;
}

// Adds restRows reckoned rows to the scroll range, so the scroll bar already has about its final
// proportions. waitForRest is what WaitForRest calls when the user scrolls into those rows; it is
// expected to bring the rest in or end the wait.
void EditControl::AwaitRest(size_t restRows, std::function<void()> waitForRest) {
    restRows_ = restRows;
    waitForRest_ = std::move(waitForRest);
    UpdateScrollBars();
}

void EditControl::StopAwaitingRest() {
    restRows_ = 0;
    waitForRest_ = nullptr;
    UpdateScrollBars();
}

void EditControl::WaitForRest() {
    if (!waitForRest_)
        return;
    const std::function<void()> wait = waitForRest_; // it may end the wait, and so itself
    wait();
}

// Joins the awaited rest to the text already shown. The old top row and whether it reached into
// the reckoned rows are read first, because the join changes both the row count and the scroll
// value.
bool EditControl::ContinueText(TextBuffer& whole, size_t covered) {
    QScrollBar* v = verticalScrollBar();
    const int top = v->value();
    // A scroll past what was here (into the reckoned rows) stays at its row; otherwise the
    // top row stays on its text.
    const bool beyond = static_cast<size_t>(top) + static_cast<size_t>(VisibleLines()) > lines_.Count();
    // Cleared before the join: KeepingTopRow updates the scroll bars, and the reckoned rows would
    // otherwise be counted on top of the real ones.
    restRows_ = 0;
    waitForRest_ = nullptr;
    bool ok = false;
    KeepingTopRow([&] { ok = buffer_.Continue(whole, covered); });
    if (beyond)
        v->setValue(top);
    AfterEdit();
    emit selectionMoved(); // the line count and the caret's row may read otherwise
    return ok;
}

bool EditControl::ReplaceAll(const std::vector<size_t>& positions, const std::vector<size_t>& lengths,
                             std::string_view text) {
    if (!buffer_.ReplaceAll(positions, lengths, text))
        return false;
    AfterEdit();
    AfterSelectionMove();
    ScrollCaretIntoView();
    return true;
}

void EditControl::SetSelection(size_t anchor, size_t caret) {
    buffer_.SetSelection(anchor, caret);
    AfterSelectionMove();
}

void EditControl::SetSelStart(long long p) {
    buffer_.SetSelStart(p);
    AfterSelectionMove();
}

// Unlike SetSelStart this scrolls to the caret, so setting a start and then a length moves the
// view once, when the selection is complete.
void EditControl::SetSelLength(size_t length) {
    buffer_.SetSelLength(length);
    AfterSelectionMove();
    ScrollCaretIntoView();
}

void EditControl::SelectAll() {
    buffer_.SelectAll();
    AfterSelectionMove();
}

// Replaces the selection and tells the user when the buffer could not do it. It does no
// bookkeeping: callers go on to AfterEdit and AfterSelectionMove themselves.
bool EditControl::ReplaceChecked(std::string_view text, bool undoable, TextBuffer::EditKind kind) {
    if (buffer_.ReplaceSelection(text, undoable, kind))
        return true;
    // Nothing changed: said, and the user's text and history stand.
    QMessageBox::critical(this, QCoreApplication::applicationName(), QStringLiteral("Not enough memory"));
    return false;
}

void EditControl::ReplaceSelection(std::string_view text, bool undoable) {
    ReplaceChecked(text, undoable);
    AfterEdit();
    AfterSelectionMove();
    ScrollCaretIntoView();
}

void EditControl::ClearSelection() {
    if (buffer_.SelLength() == 0)
        return;
    buffer_.ClearSelection();
    AfterEdit();
    AfterSelectionMove();
    ScrollCaretIntoView();
}

void EditControl::SendDeleteKey() {
    size_t before = buffer_.Length();
    // Without a selection the deletion reaches to the end of the cluster, so a letter goes
    // together with its combining marks: for an e at byte 10 followed by a two-byte accent, up to
    // 13.
    buffer_.DeleteForward(buffer_.SelLength() ? SIZE_MAX : NextCluster(buffer_, buffer_.Caret()));
    // At the end of the text nothing is deleted, and an unchanged length keeps textChanged from
    // being sent for it.
    if (buffer_.Length() != before)
        AfterEdit();
    AfterSelectionMove();
    ScrollCaretIntoView();
}

void EditControl::Undo() {
    HistoryStep(false);
}

void EditControl::Redo() {
    HistoryStep(true);
}

// Undo and Redo share this. With no step to take it returns before the bookkeeping, so no signals
// go out and the view stays put.
void EditControl::HistoryStep(bool redo) {
    if (!(redo ? buffer_.CanRedo() : buffer_.CanUndo()))
        return;
    redo ? buffer_.Redo() : buffer_.Undo();
    AfterEdit();
    AfterSelectionMove();
    ScrollCaretIntoView();
}

bool EditControl::ChangeFormat(std::string before, std::string after, bool convertBreaks) {
    if (!buffer_.ChangeFormat(std::move(before), std::move(after), convertBreaks))
        return false;
    AfterEdit();
    return true;
}

void EditControl::SetModified(bool modified) {
    buffer_.SetModified(modified);
    // lastModified_ is shared with AfterEdit, so a switch of the flag is announced once, whichever
    // of the two sees it first.
    if (lastModified_ != modified) {
        lastModified_ = modified;
        emit modificationChanged(modified);
    }
}

std::string EditControl::ToText(const QString& text) {
    return text.toStdString();
}

// Converts like ToText, but wipes the UTF-8 copy made on the way. OPENSSL_cleanse is used because
// a plain memset of a buffer about to be freed may be optimised away. The QString passed in and
// the returned string are left to the caller.
std::string EditControl::ToSecretText(const QString& text) {
    QByteArray utf8 = text.toUtf8();
    std::string out(utf8.constData(), static_cast<size_t>(utf8.size()));
    if (!utf8.isEmpty())
        OPENSSL_cleanse(utf8.data(), static_cast<size_t>(utf8.size()));
    return out;
}

QString EditControl::FromText(std::string_view bytes) {
    // A unit of bytes that did not decode is one U+FFFD, as it is one character here. Only an
    // F4 or an ED can begin one.
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t n = bytes.size();
    if (n == 0)
        return {};
    if (!std::memchr(p, 0xF4, n) && !std::memchr(p, 0xED, n))
        return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(n));
    QString out;
    out.reserve(static_cast<qsizetype>(n));
    // run is where the stretch of valid bytes not yet converted begins. For "ab", a three-byte
    // undecodable unit and "c", flush adds bytes 0 to 2, one U+FFFD follows, run becomes 5, and
    // the last flush adds the "c".
    size_t run = 0, i = 0;
    auto flush = [&] { out += QString::fromUtf8(bytes.data() + run, static_cast<qsizetype>(i - run)); };
    while (i < n) {
        if (const size_t len = ValidSequenceAt(p + i, n - i)) {
            i += len;
            continue;
        }
        flush();
        // At least one byte is taken, so the loop moves on whatever UnitAt returns.
        i += std::max<size_t>(UnitAt(p + i, n - i), 1);
        out += QChar(0xFFFD);
        run = i;
    }
    flush();
    return out;
}

// Counts user-perceived characters from zero, from the start of the logical line and not of the
// wrapped row. Snapping first keeps the count from ending inside a character.
size_t EditControl::ColumnOf(size_t pos) const {
    pos = buffer_.Snap(pos);
    return CountClusters(buffer_, buffer_.LineStart(buffer_.LineFromPosition(pos)), pos);
}

// Gives the position where display row k starts, with -1 standing for the caret's row. A row
// outside the text gives -1: of three rows, 2 is the last accepted.
long long EditControl::LineIndex(long long k) const {
    if (k == -1)
        k = static_cast<long long>(CaretLine());
    if (k < 0 || static_cast<size_t>(k) >= lines_.Count())
        return -1;
    return static_cast<long long>(lines_.Start(static_cast<size_t>(k)));
}

std::string EditControl::LineText(size_t line) const {
    if (line >= lines_.Count())
        return {};
    return buffer_.Range(lines_.Start(line), lines_.End(line));
}

// ---------------------------------------------------------------------------------------------
// Bookkeeping after changes

namespace {

// Larger edits (a Replace All over a large text) are told as nothing: a copy of megabytes in the
// toolkit's text for each would stall the window, and no screen reader speaks them.
constexpr size_t kMostToTell = 1u << 20;

} // namespace

QString EditControl::AccessibleText(std::string_view bytes) {
    QString text = FromText(bytes);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return text;
}

size_t EditControl::FromAccessibleOffset(int offset) {
    const size_t want = static_cast<size_t>(std::max(0, offset));
    // The last line that begins at or before the offset; within it, units are the text's own.
    size_t lo = 0, hi = buffer_.LineCount() - 1;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo + 1) / 2;
        if (utf16_.ToUtf16(buffer_.LineStart(mid)) - mid <= want)
            lo = mid;
        else
            hi = mid - 1;
    }
    return utf16_.ToByte(want + lo);
}

void EditControl::BeforeBufferChange(const TextBuffer::Change& change) {
    pendingEdit_ = {};
    if (!Telling() || change.removed > kMostToTell)
        return;
    pendingEdit_.known = true;
    pendingEdit_.offset = AccessibleOffset(change.position);
    pendingEdit_.removed = AccessibleText(buffer_.Range(change.position, change.position + change.removed));
}

void EditControl::OnBufferChange(const TextBuffer::Change& change) {
    const PendingEdit told = std::exchange(pendingEdit_, {});
    lines_.OnChange(change);
    utf16_.Invalidate(change.whole ? 0 : change.position);
    ScheduleWrap();
    constexpr size_t kLinesAtOnce = 1u << 16;
    if (change.whole) {
        measureFrom_ = measureTo_ = 0;
        longestLine_ = 0;
        if (buffer_.LineCount() <= kLinesAtOnce)
            longestLine_ = lines_.LongestLineBytes();
        else
            measureTo_ = buffer_.LineCount();
    } else {
        const size_t first = buffer_.LineFromPosition(change.position);
        const size_t last = buffer_.LineFromPosition(change.position + change.inserted);
        // The lines still to measure move with the lines the edit added or took away before them.
        const long long moved = static_cast<long long>(buffer_.LineCount()) - static_cast<long long>(lineCount_);
        auto follow = [&](size_t& line) {
            if (line > first)
                line = static_cast<size_t>(std::max<long long>(static_cast<long long>(first),
                                                               static_cast<long long>(line) + moved));
        };
        if (measureTo_ > measureFrom_) {
            follow(measureFrom_);
            follow(measureTo_);
        }
        if (last - first > kLinesAtOnce) {
            measureFrom_ = measureTo_ > measureFrom_ ? std::min(measureFrom_, first) : first;
            measureTo_ = std::max(measureTo_, last + 1);
        } else {
            for (size_t l = first; l <= last; ++l)
                longestLine_ = std::max(longestLine_, buffer_.LineEnd(l) - buffer_.LineStart(l));
        }
    }
    lineCount_ = buffer_.LineCount();
    if (measureTo_ > measureFrom_ && !settleTimer_.isActive())
        settleTimer_.start(0, this);
    if (told.known && !change.whole && change.inserted <= kMostToTell && Telling())
        TellEdit(told.offset, told.removed,
                 AccessibleText(buffer_.Range(change.position, change.position + change.inserted)));
}

void EditControl::TellEdit(int offset, const QString& removed, const QString& inserted) {
    if (!removed.isEmpty() && !inserted.isEmpty()) {
        QAccessibleTextUpdateEvent e(this, offset, removed, inserted);
        Tell(&e);
    } else if (!removed.isEmpty()) {
        QAccessibleTextRemoveEvent e(this, offset, removed);
        Tell(&e);
    } else if (!inserted.isEmpty()) {
        QAccessibleTextInsertEvent e(this, offset, inserted);
        Tell(&e);
    }
}

std::optional<QString> EditControl::TextToTell() const {
    if (!Telling() || buffer_.Length() > kMostToTell)
        return std::nullopt;
    return AccessibleText(buffer_.Range(0, buffer_.Length()));
}

void EditControl::TellNewText(const std::optional<QString>& before) {
    // A new text replaces the old one whole, as one update; one too large to copy is not told
    // (the caret's event still is), as a large edit is not.
    if (before && buffer_.Length() <= kMostToTell && Telling())
        TellEdit(0, *before, AccessibleText(buffer_.Range(0, buffer_.Length())));
}

// Has to run before scrolling to the caret, as a scroll bar clamps its value to the range it has
// at that moment.
void EditControl::AfterEdit() {
    UpdateScrollBars();
    viewport()->update();
    emit textChanged();
    if (lastModified_ != buffer_.Modified()) {
        lastModified_ = buffer_.Modified();
        emit modificationChanged(lastModified_);
    }
}

void EditControl::AfterSelectionMove(bool keepGoalX, bool atRowEnd) {
    if (!keepGoalX)
        goalX_ = -1;
    caretAtRowEnd_ = atRowEnd;
    if (Telling()) {
        QAccessibleTextCursorEvent moved(this, AccessibleOffset(buffer_.Caret()));
        Tell(&moved);
        // A selection made, changed or gone is told too; a caret that moves alone is not one.
        const size_t from = buffer_.SelStart(), to = from + buffer_.SelLength();
        const std::pair<int, int> now = to > from ? std::pair<int, int>(AccessibleOffset(from), AccessibleOffset(to))
                                                  : std::pair<int, int>(0, 0);
        if (now != toldSelection_) {
            toldSelection_ = now;
            QAccessibleTextSelectionEvent selected(this, now.first, now.second);
            Tell(&selected);
        }
    }
    RestartBlink();
    if (!settleTimer_.isActive())
        settleTimer_.start(0, this);
    OfferPrimarySelection();
    viewport()->update();
    emit selectionMoved();
}

// row is the row the caret was aimed at, or SIZE_MAX for none. If row 4 covers 100 to 180 and
// wraps there, position 180 aimed at row 4 is shown at its end; position 100 is its start and
// needs no such flag.
void EditControl::MoveCaret(size_t pos, bool extend, bool keepGoalX, size_t row) {
    buffer_.SetSelection(extend ? buffer_.Anchor() : pos, pos);
    AfterSelectionMove(keepGoalX, row != SIZE_MAX && pos != lines_.Start(row));
    ScrollCaretIntoView();
}

// ---------------------------------------------------------------------------------------------
// Metrics, scrolling and wrapping

void EditControl::SetEditorFont(const QFont& font) {
    font_ = font;
    // Kerning would make a character's width depend on its neighbour, and sums of single widths
    // would no longer match the drawn row.
    font_.setKerning(false);
    // Latin text needs no shaping; without it each character is as wide as the table says.
    font_.setStyleStrategy(QFont::StyleStrategy(font_.styleStrategy() | QFont::PreferNoShaping));
    UpdateMetrics();
}

void EditControl::SetTextColor(const QColor& color) {
    textColor_ = color;
    viewport()->update();
}

void EditControl::SetPageColor(const QColor& color) {
    page_ = color;
    viewport()->update();
}

void EditControl::UpdateMetrics() {
    QFontMetricsF fm(font_);
    rows_.Clear();
    metrics_ = GlyphMetrics{}; // a fresh cache of widths for this font
    for (char32_t c = 0; c < 128; ++c)
        metrics_.advance[c] = static_cast<float>(fm.horizontalAdvance(OneChar(DisplayChar(c))));
    metrics_.measure = [fm](char32_t c) {
        return static_cast<float>(fm.horizontalAdvance(OneChar(DisplayChar(c))));
    };
    metrics_.measureCluster = [font = font_](std::u32string_view cluster) {
        return ShapedWidth(cluster, font);
    };
    metrics_.tabWidth = static_cast<float>(8 * fm.averageCharWidth());
    if (metrics_.tabWidth <= 0)
        metrics_.tabWidth = 8;
    lineHeight_ = std::max(1, static_cast<int>(std::ceil(fm.lineSpacing())));
    ascent_ = static_cast<float>(fm.ascent());
    lines_.SetMetrics(metrics_);
    ScheduleWrap();
    if (lines_.Wrapping())
        emit selectionMoved(); // the lines were wrapped again
    UpdateWrapWidth();
    UpdateScrollBars();
    viewport()->update();
}

void EditControl::SetWordWrap(bool on) {
    if (wordWrap_ == on)
        return;
    // Set before UpdateWrapWidth, which reads it. Changing the scroll bar policy may resize the
    // viewport and lead there as well; the second call then finds the width unchanged and returns.
    wordWrap_ = on;
    setHorizontalScrollBarPolicy(on ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAlwaysOn);
    horizontalScrollBar()->setValue(0);
    UpdateWrapWidth();
    UpdateScrollBars();
    ScrollCaretIntoView();
    viewport()->update();
}

void EditControl::UpdateWrapWidth() {
    // A viewport of 804 pixels leaves 800 between the margins. At least 1 is kept however narrow
    // the window, because 0 means no wrapping.
    float width = wordWrap_ ? std::max(1.0f, static_cast<float>(viewport()->width()) - 2 * kMargin) : 0.0f;
    if (width == lines_.WrapWidth())
        return;
    lines_.SetWrapWidth(width);
    ScheduleWrap();
    emit selectionMoved(); // the caret's line and column move with the lines
}

// A zero-interval timer runs one stretch per turn of the event loop, so input and painting get
// their turn in between.
void EditControl::ScheduleWrap() {
    if (lines_.Pending() && !wrapTimer_.isActive())
        wrapTimer_.start(0, this);
}

// Runs wrap while the text in the top row stays where it is. The row's position is noted, and
// afterwards its new row is looked up: if row 500 begins at byte 40000 and the rows before it
// split into 20 more, the view goes to row 520. The scroll value can lie in the reckoned rows,
// hence the limit to the last real row.
void EditControl::KeepingTopRow(const std::function<void()>& wrap) {
    QScrollBar* v = verticalScrollBar();
    const size_t topPos = lines_.Start(std::min<size_t>(static_cast<size_t>(v->value()), lines_.Count() - 1));
    wrap();
    // The range has to grow first, or the new value would be cut to the old maximum.
    UpdateScrollBars();
    v->setValue(static_cast<int>(lines_.FromPosition(topPos)));
}

void EditControl::WrapPendingStretch() {
    // The gaps on their way to the caret go first: the next key waits on them, and the pass
    // goes on once they are there.
    if (settleTimer_.isActive()) {
        wrapTimer_.stop();
        return;
    }
    const bool caretPending = buffer_.Caret() >= lines_.PendingFrom();
    bool more = true;
    KeepingTopRow([this, &more] { more = lines_.WrapMore(DisplayLines::kStretch); });
    if (!more)
        wrapTimer_.stop();
    if (caretPending)
        emit selectionMoved(); // the caret's row may have moved
}

void EditControl::ThawText() {
    buffer_.Thaw();
    if (!settleTimer_.isActive())
        settleTimer_.start(0, this);
}

void EditControl::SettleStretch() {
    // Replace All reads the text in place while the control is disabled: nothing may move then.
    if (!isEnabled()) {
        settleTimer_.stop();
        ScheduleWrap();
        return;
    }
    constexpr size_t kBytes = 16u << 20, kEntries = 2u << 20; // a few milliseconds each
    const size_t caret = buffer_.Caret();
    const bool textMoving = buffer_.SettleGapsToward(caret, kBytes, kEntries);
    const bool rowsMoving = lines_.SettleTowards(caret, kEntries);
    // The lines' lengths once the gaps are where the next edit is expected: that comes first.
    const bool measuring = textMoving || rowsMoving ? measureTo_ > measureFrom_ : MeasureLines(kEntries / 2);
    if (!textMoving && !rowsMoving && !measuring) {
        settleTimer_.stop();
        ScheduleWrap();
    }
}

bool EditControl::MeasureLines(size_t most) {
    if (measureTo_ <= measureFrom_)
        return false;
    const size_t to = std::min({measureTo_, measureFrom_ + most, buffer_.LineCount()});
    const size_t before = longestLine_;
    for (size_t l = measureFrom_; l < to; ++l)
        longestLine_ = std::max(longestLine_, buffer_.LineEnd(l) - buffer_.LineStart(l));
    measureFrom_ = to;
    if (to >= std::min(measureTo_, buffer_.LineCount()))
        measureFrom_ = measureTo_ = 0;
    if (longestLine_ != before && !wordWrap_)
        UpdateScrollBars();
    return measureTo_ > measureFrom_;
}

void EditControl::WrapLinesKeepingTop(size_t from, size_t to) {
    if (!lines_.PendingIn(from, to))
        return;
    // Only the lines asked for: the rest comes with the pass. Eight lazy stretches and more (a
    // line of many megabytes) take long enough to be noticed: the window says so. What runs
    // while it does may have wrapped some already.
    const size_t lineStart = buffer_.LineStart(buffer_.LineFromPosition(from));
    if (!busy_ && (to - lineStart) / 8 >= lines_.LazyThreshold()) {
        busy_ = true;
        emit busy(true);
        WrapLinesKeepingTop(from, to);
        busy_ = false;
        emit busy(false);
        return;
    }
    KeepingTopRow([this, from, to] { lines_.WrapLines(from, to); });
}

void EditControl::PrepareVisibleRows() {
    QScrollBar* v = verticalScrollBar();
    // Wrapping splits rows, so the rows in view may hold fewer lines after each round.
    for (int i = 0; i < 64 && lines_.Pending(); ++i) {
        const size_t first = static_cast<size_t>(v->value());
        const size_t last = std::min(lines_.Count() - 1, first + static_cast<size_t>(VisibleLines()) + 1);
        const size_t from = lines_.Start(std::min(first, last)), through = lines_.Start(last);
        if (!lines_.PendingIn(from, through))
            break;
        const QSignalBlocker quiet(v); // this is the paint that the change asks for
        WrapLinesKeepingTop(from, through);
    }
}

int EditControl::VisibleLines() const {
    return std::max(1, viewport()->height() / lineHeight_);
}

void EditControl::UpdateScrollBars() {
    QScrollBar* v = verticalScrollBar();
    size_t count = lines_.Count() + restRows_;
    int visible = VisibleLines();
    long long max = static_cast<long long>(count) - visible;
    v->setRange(0, static_cast<int>(std::clamp<long long>(max, 0, INT_MAX)));
    v->setPageStep(visible);
    v->setSingleStep(1);
    QScrollBar* h = horizontalScrollBar();
    if (wordWrap_) {
        h->setRange(0, 0);
    } else {
        QFontMetricsF fm(font_);
        double widest =
            static_cast<double>(longestLine_) * fm.averageCharWidth() + 2 * kMargin + fm.maxWidth();
        double hmax = std::min(widest - viewport()->width(), double(INT_MAX / 2));
        h->setRange(0, std::max(0, static_cast<int>(hmax)));
        h->setPageStep(viewport()->width());
        h->setSingleStep(std::max(1, static_cast<int>(fm.averageCharWidth())));
    }
}

void EditControl::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    UpdateWrapWidth();
    UpdateScrollBars();
}

void EditControl::scrollContentsBy(int, int) {
    viewport()->update();
}

float EditControl::LeftEdge() const {
    return kMargin - static_cast<float>(horizontalScrollBar()->value());
}

void EditControl::ScrollCaretIntoView() {
    // The caret's line, and a screenful of rows before it: wrapped as they come into view,
    // they would push the caret out of it.
    const size_t caret = buffer_.Caret();
    WrapLinesKeepingTop(caret, caret);
    int visible = VisibleLines();
    const size_t row = CaretLine();
    WrapLinesKeepingTop(lines_.Start(row > static_cast<size_t>(visible) ? row - static_cast<size_t>(visible) : 0), caret);
    size_t line = CaretLine();
    QScrollBar* v = verticalScrollBar();
    long long top = v->value();
    if (static_cast<long long>(line) < top)
        v->setValue(static_cast<int>(line));
    else if (static_cast<long long>(line) >= top + visible)
        v->setValue(static_cast<int>(static_cast<long long>(line) - visible + 1));
    if (!wordWrap_) {
        QScrollBar* h = horizontalScrollBar();
        float x = RowX(line, buffer_.Caret());
        float width = static_cast<float>(viewport()->width()) - 2 * kMargin;
        float left = static_cast<float>(h->value());
        if (x < left)
            h->setValue(static_cast<int>(std::max(0.0f, x - width / 4)));
        else if (x > left + width - 2) {
            if (x > static_cast<float>(h->maximum()))
                h->setMaximum(static_cast<int>(x));
            h->setValue(static_cast<int>(x - width * 3 / 4));
        }
    }
}

// Shows the caret at once, so it stays visible while it moves. A flash time of 1000 ms switches it
// every 500; with a time of 0 or less it stays on without blinking.
void EditControl::RestartBlink() {
    caretVisible_ = true;
    int period = QApplication::cursorFlashTime();
    if (period > 0 && hasFocus())
        blinkTimer_.start(period / 2, this);
    else
        blinkTimer_.stop();
}

void EditControl::focusInEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusInEvent(e);
    RestartBlink();
    // The whole view, since the colours of the selection depend on the focus.
    viewport()->update();
}

void EditControl::focusOutEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusOutEvent(e);
    blinkTimer_.stop();
    caretVisible_ = false;
    viewport()->update();
}

void EditControl::timerEvent(QTimerEvent* e) {
    if (e->timerId() == blinkTimer_.timerId()) {
        caretVisible_ = !caretVisible_;
        // Only the caret's strip is repainted. It is widened by two pixels on each side because
        // CaretRect is 1 wide while the caret is painted 1.5 wide and can fall between pixels.
        viewport()->update(CaretRect().toAlignedRect().adjusted(-2, 0, 2, 0));
    } else if (e->timerId() == scrollTimer_.timerId()) {
        AutoScrollStep();
    } else if (e->timerId() == wrapTimer_.timerId()) {
        WrapPendingStretch();
    } else if (e->timerId() == settleTimer_.timerId()) {
        SettleStretch();
    } else {
        // Timers that are not ours belong to the base classes.
        QAbstractScrollArea::timerEvent(e);
    }
}

void EditControl::changeEvent(QEvent* e) {
    QAbstractScrollArea::changeEvent(e);
    // The caret is drawn only while the control is enabled, so the switch has to repaint.
    if (e->type() == QEvent::EnabledChange)
        viewport()->update();
}

} // namespace qv
