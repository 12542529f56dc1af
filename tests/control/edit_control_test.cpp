#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QMenu>
#include <QRawFont>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextCharFormat>
#include <algorithm>
#include <climits>
#include <functional>
#include <map>
#include <memory>

#include "control/edit_control.h"

namespace qv {
namespace {

// Key presses that carry any text, as a keyboard layout would send them.
void SendText(QWidget* w, const QString& text) {
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
    }
}

class EditControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        edit.resize(400, 300);
        QFont f(QStringLiteral("DejaVu Sans Mono"), 10);
        edit.SetEditorFont(f);
        edit.show();
        edit.setFocus();
        QApplication::processEvents();
    }
    QPoint PointOf(size_t pos) {
        size_t line = edit.LineFromChar(pos);
        int y = static_cast<int>((static_cast<long long>(line) - edit.verticalScrollBar()->value()) *
                                 QFontMetricsF(edit.EditorFont()).lineSpacing()) +
                3;
        int x = static_cast<int>(2 + edit.Lines().XOf(pos) - edit.horizontalScrollBar()->value()) + 1;
        return QPoint(x, y);
    }
    EditControl edit;
};

// Without word wrap the horizontal range reaches the longest line, also one deep inside
// millions of lines set or pasted at once, which are measured while the window is idle.
TEST_F(EditControlTest, TheHorizontalRangeReachesTheLongestLineOfManyLines) {
    std::string many;
    for (int i = 0; i < 200000; ++i)
        many += "short\r\n";
    const std::string longLine(3000, 'w');
    edit.SetWordWrap(false);
    edit.SetText(longLine, kBreakCRLF);
    const int reach = edit.horizontalScrollBar()->maximum(); // the line alone
    ASSERT_GT(reach, 0);
    for (const bool paste : {false, true}) {
        SCOPED_TRACE(paste ? "pasted" : "set");
        edit.SetWordWrap(false);
        edit.SetText(paste ? "start\r\n" : many + longLine + "\r\n" + many, kBreakCRLF);
        if (paste) {
            edit.SetSelection(5, 5);
            edit.ReplaceSelection(many + longLine + "\r\n" + many, true);
            QTest::keyClicks(&edit, "typed meanwhile"); // lines move while they are measured
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return edit.horizontalScrollBar()->maximum() == reach; }, 5000))
            << edit.horizontalScrollBar()->maximum() << " for " << reach;
    }
}

TEST_F(EditControlTest, TypingEnterTabAndBackspace) {
    QTest::keyClicks(&edit, "ab");
    QTest::keyClick(&edit, Qt::Key_Return);
    QTest::keyClick(&edit, Qt::Key_Tab);
    QTest::keyClicks(&edit, "c");
    EXPECT_EQ(edit.Text(), "ab\r\n\tc");
    EXPECT_TRUE(edit.hasFocus()) << "Tab types, the focus stays";
    QTest::keyClick(&edit, Qt::Key_Home);
    QTest::keyClick(&edit, Qt::Key_Backspace); // the CR LF goes as one
    EXPECT_EQ(edit.Text(), "ab\tc");
    EXPECT_EQ(edit.CaretPosition(), 2u);
    EXPECT_TRUE(edit.Modified());
}

TEST_F(EditControlTest, InputKeepsEveryCharacter) {
    SendText(&edit, QString::fromUtf8("é€中"));
    QInputMethodEvent commit;
    commit.setCommitString(QString::fromUtf8("😀ü"));
    QApplication::sendEvent(&edit, &commit);
    EXPECT_EQ(edit.Text(), "\xC3\xA9\xE2\x82\xAC\xE4\xB8\xAD\xF0\x9F\x98\x80\xC3\xBC");
}

TEST_F(EditControlTest, MenuChordsAreLeftToTheWindow) {
    edit.SetText("abc", kBreakCRLF);
    edit.SelectAll();
    for (auto key : {Qt::Key_Z, Qt::Key_X, Qt::Key_V, Qt::Key_A})
        QTest::keyClick(&edit, key, Qt::ControlModifier);
    EXPECT_EQ(edit.Text(), "abc");
}

TEST_F(EditControlTest, SelectionByKeys) {
    edit.SetText("one two\r\nthree", kBreakCRLF);
    QTest::keyClick(&edit, Qt::Key_Right, Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_EQ(edit.SelectedText(), "one ");
    QTest::keyClick(&edit, Qt::Key_End, Qt::ShiftModifier);
    EXPECT_EQ(edit.SelectedText(), "one two");
    QTest::keyClick(&edit, Qt::Key_Right, Qt::ShiftModifier); // over the CR LF in one step
    EXPECT_EQ(edit.SelectedText(), "one two\r\n");
    QTest::keyClick(&edit, Qt::Key_End, Qt::ShiftModifier);
    EXPECT_EQ(edit.SelectedText(), "one two\r\nthree");
    QTest::keyClick(&edit, Qt::Key_Down, Qt::ShiftModifier); // on the last line: stays
    EXPECT_EQ(edit.SelectedText(), "one two\r\nthree");
    QTest::keyClick(&edit, Qt::Key_Left); // collapses to the start
    EXPECT_EQ(edit.CaretPosition(), 0u);
    QTest::keyClick(&edit, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(edit.CaretPosition(), 14u);
    QTest::keyClick(&edit, Qt::Key_Left, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(edit.SelectedText(), "three");
    QTest::keyClick(&edit, Qt::Key_Up);
    EXPECT_EQ(edit.LineFromChar(edit.CaretPosition()), 0u);
}

TEST_F(EditControlTest, MouseClickDragDoubleClickAndShiftClick) {
    edit.SetText("alpha beta gamma\r\nsecond line", kBreakCRLF);
    QTest::mouseClick(edit.viewport(), Qt::LeftButton, {}, PointOf(6));
    EXPECT_EQ(edit.CaretPosition(), 6u);
    QTest::mouseClick(edit.viewport(), Qt::LeftButton, Qt::ShiftModifier, PointOf(10));
    EXPECT_EQ(edit.SelectedText(), "beta");

    QTest::mousePress(edit.viewport(), Qt::LeftButton, {}, PointOf(0));
    QMouseEvent move(QEvent::MouseMove, PointOf(24), edit.viewport()->mapToGlobal(PointOf(24)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(edit.viewport(), &move);
    QTest::mouseRelease(edit.viewport(), Qt::LeftButton, {}, PointOf(24));
    EXPECT_EQ(edit.SelectedText(), "alpha beta gamma\r\nsecond");

    QTest::mouseDClick(edit.viewport(), Qt::LeftButton, {}, PointOf(12));
    EXPECT_EQ(edit.SelectedText(), "gamma");
}

TEST_F(EditControlTest, WordWrapMakesEveryPieceALine) {
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += "word ";
    text += "\r\nshort";
    edit.SetText(text, kBreakCRLF);
    EXPECT_EQ(edit.LineCount(), 2u);
    edit.SetWordWrap(true);
    size_t wrapped = edit.LineCount();
    EXPECT_GT(wrapped, 3u);
    EXPECT_EQ(edit.LineText(wrapped - 1), "short");
    EXPECT_EQ(edit.LineIndex(1) % 5, 0) << "pieces start at word starts";
    EXPECT_EQ(edit.LineFromChar(static_cast<size_t>(edit.LineIndex(1))), 1u);
    EXPECT_EQ(edit.LineIndex(static_cast<long long>(wrapped)), -1);
    EXPECT_EQ(edit.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // Narrower means more lines; typing keeps the pieces right.
    edit.resize(200, 300);
    QApplication::processEvents();
    EXPECT_GT(edit.LineCount(), wrapped);
    edit.SetSelStart(0);
    QTest::keyClicks(&edit, "x");
    EXPECT_EQ(edit.LineText(0).substr(0, 5), "xword");
    edit.SetWordWrap(false);
    EXPECT_EQ(edit.LineCount(), 2u);
    EXPECT_EQ(edit.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

// A jump far past the wrapped part wraps all the way there at once, which takes a while on a
// large text: the control says it is busy around that, and only then.
// The rows in view are the rows the whole text wrapped at once has there, one after another,
// and the caret is among them.
void ExpectRowsInViewWrapped(EditControl& edit) {
    DisplayLines full(edit.Buffer());
    full.SetLazyThreshold(SIZE_MAX);
    full.SetMetrics(edit.Lines().Metrics());
    full.SetWrapWidth(edit.Lines().WrapWidth());
    const DisplayLines& lines = edit.Lines();
    const auto top = static_cast<size_t>(edit.verticalScrollBar()->value());
    const size_t rows = std::min(lines.Count(), top + static_cast<size_t>(edit.verticalScrollBar()->pageStep()));
    for (size_t r = top; r < rows; ++r) {
        const size_t at = full.FromPosition(lines.Start(r));
        ASSERT_EQ(full.Start(at), lines.Start(r)) << "row " << r << " is no row of the whole wrap";
        if (r > top) {
            ASSERT_EQ(full.FromPosition(lines.Start(r - 1)) + 1, at) << "row " << r << " follows no row before";
        }
    }
    EXPECT_TRUE(edit.CaretLine() >= top && edit.CaretLine() < rows) << "the caret is in view";
}

// A jump far past the wrapped part wraps only the lines it shows: no busy work, unless the
// line jumped into is itself megabytes long.
TEST_F(EditControlTest, AJumpFarPastTheWrappedPartWrapsWhatItShows) {
    for (const bool oneLine : {false, true}) {
        SCOPED_TRACE(oneLine ? "one long line" : "many lines");
        std::string text;
        for (int i = 0; oneLine && i < 100; ++i)
            text += "short\r\n";
        for (int i = 0; text.size() < (12u << 20); ++i)
            text += oneLine ? "words that go on and on " : i % 3 ? "short\r\n"
                                                         : "a line long enough to wrap on any screen, it goes on and on and on\r\n";
        edit.SetLazyWrapThreshold(512u << 10);
        edit.SetWordWrap(true);
        edit.SetText(text, kBreakCRLF);
        edit.viewport()->repaint();
        ASSERT_TRUE(edit.Lines().Pending());
        QSignalSpy busy(&edit, &EditControl::busy);
        QTest::keyClicks(&edit, "ab"); // at the start, which is wrapped
        EXPECT_EQ(busy.count(), 0);
        QTest::keyClick(&edit, Qt::Key_End, Qt::ControlModifier);
        edit.viewport()->repaint();
        ASSERT_EQ(busy.count(), oneLine ? 2 : 0);
        ExpectRowsInViewWrapped(edit);
        EXPECT_TRUE(edit.Lines().Pending()) << "the lines between wait for the pass";
        QTest::keyClick(&edit, Qt::Key_Home, Qt::ControlModifier);
        QTest::keyClick(&edit, Qt::Key_End, Qt::ControlModifier);
        EXPECT_EQ(busy.count(), oneLine ? 2 : 0) << "wrapped already: nothing long to do";
        edit.SetText("", kBreakCRLF);
    }
}

// A wrap point is both the end of one row and the start of the next: the caret stays on the
// row it reached, as desktop text fields keep it.
// A text too large to wrap before the first paint: the rows on screen are wrapped at once, the
// rest while the window is idle, and meanwhile the caret's row is right, the top row stays on
// its text, typing works, and the end result is the full wrap.
TEST_F(EditControlTest, LargeTextWrapsWhileTheWindowIsIdle) {
    std::string text;
    for (int i = 0; text.size() < (12u << 20); ++i)
        text += i % 5 ? "a short line\r\n" : "a line long enough to wrap on any screen, it goes on and on and on\r\n";
    edit.SetWordWrap(true);
    edit.SetText(text, kBreakCRLF);
    edit.viewport()->repaint();
    const DisplayLines& lines = edit.Lines();
    ASSERT_TRUE(lines.Pending()) << "the whole text was wrapped before the first paint";
    auto fullWrap = [&](DisplayLines& full) {
        full.SetLazyThreshold(SIZE_MAX);
        full.SetMetrics(lines.Metrics());
        full.SetWrapWidth(lines.WrapWidth());
    };
    ExpectRowsInViewWrapped(edit);
    // Typing at the start during the pass.
    QTest::keyClicks(&edit, "xy");
    // A row in the middle at the top: it stays on its text while the rest is wrapped.
    edit.verticalScrollBar()->setValue(static_cast<int>(lines.FromPosition(text.size() / 2)));
    edit.viewport()->repaint();
    const size_t topText = lines.Start(static_cast<size_t>(edit.verticalScrollBar()->value()));
    // Ctrl+End: the rows there are wrapped and on screen at once, the caret among them.
    QTest::keyClick(&edit, Qt::Key_End, Qt::ControlModifier);
    edit.viewport()->repaint();
    ExpectRowsInViewWrapped(edit);
    // A jump into the middle, by the scroll bar, while the pass has not come there.
    edit.verticalScrollBar()->setValue(edit.verticalScrollBar()->maximum() / 3);
    edit.viewport()->repaint();
    {
        DisplayLines full(edit.Buffer());
        fullWrap(full);
        const auto top = static_cast<size_t>(edit.verticalScrollBar()->value());
        for (size_t r = top; r < top + 20; ++r)
            ASSERT_EQ(full.Start(full.FromPosition(lines.Start(r))), lines.Start(r)) << "row " << r;
    }
    QTest::keyClick(&edit, Qt::Key_Home, Qt::ControlModifier);
    edit.verticalScrollBar()->setValue(static_cast<int>(lines.FromPosition(topText)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lines.Pending(); }, 20000));
    EXPECT_EQ(lines.Start(static_cast<size_t>(edit.verticalScrollBar()->value())), topText);
    DisplayLines full(edit.Buffer());
    fullWrap(full);
    ASSERT_EQ(lines.Count(), full.Count());
    EXPECT_EQ(edit.verticalScrollBar()->maximum() + edit.verticalScrollBar()->pageStep(), static_cast<int>(full.Count()));
    for (size_t row = 0; row < full.Count(); row += 997)
        ASSERT_EQ(lines.Start(row), full.Start(row)) << "row " << row;
    EXPECT_EQ(edit.Text().substr(0, 4), "xya ");
}

// After a jump across a large text, the text's gap follows the caret while the window is
// idle, so the first keystroke there moves nothing; not while the control is disabled (Replace
// All reads the text in place then).
TEST_F(EditControlTest, TheTextFollowsTheCaretWhileTheWindowIsIdle) {
    std::string text;
    while (text.size() < (3u << 20))
        text += "some words on a line\r\n";
    edit.SetWordWrap(true);
    edit.SetText(text, kBreakCRLF);
    QTest::keyClicks(&edit, "a"); // the gap is at the start
    ASSERT_EQ(edit.Buffer().View().firstLength, 1u);
    edit.setEnabled(false);
    edit.SetSelStart(static_cast<long long>(edit.TextLength()));
    QTest::qWait(50);
    EXPECT_EQ(edit.Buffer().View().firstLength, 1u) << "the text moved under a disabled control";
    edit.setEnabled(true);
    edit.setFocus();
    QTest::keyClick(&edit, Qt::Key_End, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return edit.Buffer().View().firstLength == edit.TextLength(); }, 5000));
    QTest::keyClicks(&edit, "z");
    EXPECT_EQ(edit.Text(), "a" + text + "z");
}

TEST_F(EditControlTest, CaretAtAWrapPointStaysOnItsRow) {
    std::string text;
    for (int i = 0; i < 60; ++i)
        text += "word ";
    edit.SetText(text, kBreakCRLF);
    edit.SetWordWrap(true);
    const DisplayLines& rows = edit.Lines();
    ASSERT_GT(edit.LineCount(), 4u);
    const size_t wrap = rows.End(0);
    ASSERT_EQ(wrap, rows.Start(1)) << "the fixture needs a row that breaks inside the line";

    QTest::keyClick(&edit, Qt::Key_End);
    EXPECT_EQ(edit.CaretPosition(), wrap);
    EXPECT_EQ(edit.CaretLine(), 0u);
    EXPECT_EQ(edit.LineIndex(-1), 0);
    QTest::keyClick(&edit, Qt::Key_End);
    EXPECT_EQ(edit.CaretLine(), 0u) << "End again stays at the end of the row";
    EXPECT_EQ(edit.CaretPosition(), wrap);
    QTest::keyClick(&edit, Qt::Key_Home, Qt::ShiftModifier);
    EXPECT_EQ(edit.SelStart(), 0u);
    EXPECT_EQ(edit.SelLength(), wrap) << "End then Shift+Home selects the row";

    // Down and Up keep the column: from the end of a full row to the end of the next.
    QTest::keyClick(&edit, Qt::Key_End);
    const float column = rows.XInRow(0, wrap);
    QTest::keyClick(&edit, Qt::Key_Down);
    EXPECT_EQ(edit.CaretLine(), 1u);
    EXPECT_NEAR(rows.XInRow(1, edit.CaretPosition()), column, rows.Metrics().advance['w']);
    QTest::keyClick(&edit, Qt::Key_Up);
    EXPECT_EQ(edit.CaretPosition(), wrap);
    EXPECT_EQ(edit.CaretLine(), 0u);

    // Home from the start of row 1 stays there; End from it reaches row 1's end.
    edit.SetSelStart(static_cast<long long>(wrap));
    EXPECT_EQ(edit.CaretLine(), 1u) << "a caret put there by the program is at the row's start";
    QTest::keyClick(&edit, Qt::Key_Home);
    EXPECT_EQ(edit.CaretPosition(), wrap);
    QTest::keyClick(&edit, Qt::Key_End, Qt::ShiftModifier);
    EXPECT_EQ(edit.SelStart(), wrap);
    EXPECT_EQ(edit.SelStart() + edit.SelLength(), rows.End(1));
    EXPECT_EQ(edit.CaretLine(), 1u);

    // A click right of a row's end puts the caret at the end of that row.
    const int y0 = 3;
    QTest::mouseClick(edit.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(edit.viewport()->width() - 2, y0));
    EXPECT_EQ(edit.CaretPosition(), wrap);
    EXPECT_EQ(edit.CaretLine(), 0u);
    // Typing there inserts at the wrap point and leaves the row's end.
    QTest::keyClicks(&edit, "x");
    EXPECT_EQ(edit.Text().substr(wrap, 5), "xword");
}

// Under a dark palette or style sheet the page stays white, so the default black text reads.
TEST_F(EditControlTest, PageKeepsItsClassicColoursUnderADarkTheme) {
    QPalette dark = edit.palette();
    for (auto role : {QPalette::Base, QPalette::Window})
        dark.setColor(role, QColor(25, 25, 25));
    dark.setColor(QPalette::Text, Qt::white);
    edit.setPalette(dark);
    edit.setStyleSheet(QStringLiteral("QAbstractScrollArea { background: #191919; color: white; }"));
    edit.SetText(std::string(8, 'M'), kBreakCRLF);
    QImage page = edit.viewport()->grab().toImage();
    EXPECT_EQ(page.pixelColor(page.width() - 4, page.height() - 4), QColor(Qt::white));
    int darkPixels = 0;
    const int lineHeight = static_cast<int>(QFontMetricsF(edit.EditorFont()).lineSpacing());
    for (int y = 0; y < lineHeight; ++y)
        for (int x = 0; x < 60; ++x)
            darkPixels += qGray(page.pixel(x, y)) < 96;
    EXPECT_GT(darkPixels, 20) << "the text is drawn in its own colour, black";
}

TEST_F(EditControlTest, CaretAndDrawingUseTheSameWidths) {
    QString sample = QString::fromLatin1("The quick brown fox jumps over fi fl ff ij 0123 AVAWAY To ") +
                     QString::fromUtf8("café naïve €");
    std::string bytes = EditControl::ToText(sample);
    edit.SetText(bytes, kBreakCRLF);
    float table = edit.Lines().XOf(bytes.size());
    QFontMetricsF fm(edit.EditorFont());
    EXPECT_NEAR(table, fm.horizontalAdvance(sample), 0.5);
}

// Rows laid out once are kept by their text: two rows of the same text share one layout, and a
// row moved by an edit before it still places the caret at its own positions.
TEST_F(EditControlTest, RowsLaidOutBeforeServeWhereverTheirTextNowLies) {
    const std::string row = "e\xCC\x81\xF0\x9F\x98\x80" "b"; // a mark and an emoji: shaped
    edit.SetText(row + "\r\n" + row, kBreakCRLF);
    edit.viewport()->repaint();
    const double lineHeight = QFontMetricsF(edit.EditorFont()).lineSpacing();
    auto click = [&](int line, int x) {
        QTest::mouseClick(edit.viewport(), Qt::LeftButton, {}, QPoint(x, static_cast<int>(line * lineHeight) + 3));
        return edit.SelStart();
    };
    const int end = edit.viewport()->width() - 2;
    EXPECT_EQ(click(1, end), static_cast<long long>(2 * row.size() + 2));
    EXPECT_EQ(click(0, end), static_cast<long long>(row.size()));
    EXPECT_EQ(click(1, 3), static_cast<long long>(row.size() + 2));
    edit.SetSelection(0, 0);
    SendText(&edit, QStringLiteral("xy"));
    edit.viewport()->repaint();
    EXPECT_EQ(click(1, end), static_cast<long long>(2 * row.size() + 4)) << "the second row moved by two";
    EXPECT_EQ(click(0, end), static_cast<long long>(row.size() + 2)) << "the first row has new text";
}

// A row of right-to-left text too long to lay out whole is laid out in pieces, and the caret
// stands where each piece draws its characters: going forward in the text moves it left.
TEST_F(EditControlTest, TheCaretOnALongRightToLeftRowFollowsTheDrawing) {
    std::string row;
    while (row.size() < (80u << 10))
        row += "\xD7\x90\xD7\x91\xD7\x92 "; // Hebrew letters
    edit.SetText(row, kBreakCRLF);
    auto caretX = [this](size_t pos) {
        edit.SetSelection(pos, pos);
        return static_cast<QWidget&>(edit).inputMethodQuery(Qt::ImCursorRectangle).toRectF().x();
    };
    EXPECT_GT(caretX(2), caretX(4)) << "at the row's start";
    const size_t far = (40u << 10) + 7 * 2; // inside a piece far along the row
    EXPECT_GT(caretX(far), caretX(far + 2)) << "far along the row";
}

TEST_F(EditControlTest, ContextMenuIsEnabledLikeTheEditMenu) {
    QApplication::clipboard()->clear();
    auto enabled = [this] {
        std::unique_ptr<QMenu> menu(edit.CreateContextMenu());
        std::map<QString, bool> seen;
        for (QAction* a : menu->actions())
            if (!a->isSeparator())
                seen[a->text()] = a->isEnabled();
        return seen;
    };
    std::map<QString, bool> seen = enabled();
    EXPECT_EQ(seen, (std::map<QString, bool>{{"&Undo", false}, {"Cu&t", false}, {"&Copy", false},
                                              {"&Paste", false}, {"Delete", false}, {"Select &All", false}}));
    QTest::keyClicks(&edit, "text");
    QApplication::clipboard()->setText(QStringLiteral("clip"));
    seen = enabled();
    EXPECT_EQ(seen, (std::map<QString, bool>{{"&Undo", true}, {"Cu&t", true}, {"&Copy", true},
                                              {"&Paste", true}, {"Delete", true}, {"Select &All", true}}));
    // A selection plays no part, as in the Edit menu; a disabled field offers nothing.
    edit.setEnabled(false);
    for (const auto& [text, on] : enabled())
        EXPECT_FALSE(on) << text.toStdString();
}

TEST_F(EditControlTest, UndoRedoAndClipboardUsesLineFeeds) {
    QTest::keyClicks(&edit, "hello");
    edit.Undo();
    EXPECT_EQ(edit.Text(), "");
    edit.Undo(); // nothing more to undo
    EXPECT_EQ(edit.Text(), "");
    edit.Redo();
    EXPECT_EQ(edit.Text(), "hello");

    edit.SetText("a\r\nb", kBreakCRLF);
    edit.SelectAll();
    edit.Copy();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("a\nb"));
    edit.SetSelStart(3);
    edit.Paste();
    EXPECT_EQ(edit.Text(), "a\r\na\r\nbb");
    edit.SelectAll();
    edit.Cut();
    EXPECT_EQ(edit.Text(), "");
    edit.SetText("keep", kBreakCRLF);
    edit.Copy(); // nothing selected: the clipboard keeps what the cut put there
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("a\na\nbb"));
}

TEST_F(EditControlTest, SignalsForTheWindow) {
    QSignalSpy moved(&edit, &EditControl::selectionMoved);
    QSignalSpy changed(&edit, &EditControl::textChanged);
    QSignalSpy modified(&edit, &EditControl::modificationChanged);
    QTest::keyClicks(&edit, "ab");
    EXPECT_GE(moved.count(), 2);
    EXPECT_EQ(changed.count(), 2);
    ASSERT_EQ(modified.count(), 1);
    EXPECT_TRUE(modified.at(0).at(0).toBool());
    edit.SetModified(false);
    EXPECT_EQ(modified.count(), 2);
}

TEST_F(EditControlTest, DisabledControlIgnoresTheKeyboard) {
    edit.SetText("fixed", kBreakCRLF);
    edit.setEnabled(false);
    QTest::keyClicks(&edit, "zz");
    QTest::keyClick(&edit, Qt::Key_Backspace);
    EXPECT_EQ(edit.Text(), "fixed");
}

TEST_F(EditControlTest, SetSelLengthScrollsTheCaretIntoView) {
    std::string text;
    for (int i = 0; i < 500; ++i)
        text += "line " + std::to_string(i) + "\r\n";
    edit.SetText(text, kBreakCRLF);
    size_t pos = static_cast<size_t>(edit.LineIndex(400));
    edit.SetSelStart(static_cast<long long>(pos));
    edit.SetSelLength(4);
    int top = edit.verticalScrollBar()->value();
    int visible = static_cast<int>(edit.viewport()->height() / QFontMetricsF(edit.EditorFont()).lineSpacing());
    EXPECT_LE(top, 400);
    EXPECT_GT(top + visible, 400);
    EXPECT_GT(top, 0);
    EXPECT_EQ(edit.SelectedText(), "line");
}

} // namespace
} // namespace qv

namespace qv {
namespace {

TEST_F(EditControlTest, ScreenReadersSeeTextCaretAndSelection) {
    edit.SetText("cafe\r\nline", kBreakCRLF);
    edit.SetSelection(6, 10);
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&edit);
    ASSERT_NE(a, nullptr);
    QAccessibleTextInterface* t = a->textInterface();
    ASSERT_NE(t, nullptr);
    // A line break is one "\n", whatever its kind, and counts as one character.
    EXPECT_EQ(t->characterCount(), 9);
    EXPECT_EQ(t->text(0, 4), QString::fromUtf8("cafe"));
    EXPECT_EQ(t->text(4, 5), QStringLiteral("\n"));
    EXPECT_EQ(t->text(5, 9), QStringLiteral("line"));
    EXPECT_EQ(t->cursorPosition(), 9);
    int from = 0, to = 0;
    t->selection(0, &from, &to);
    EXPECT_EQ(from, 5);
    EXPECT_EQ(to, 9);
    t->setSelection(0, 0, 3);
    EXPECT_EQ(edit.SelectedText(), "caf");
    t->setSelection(0, 3, 6);
    EXPECT_EQ(edit.SelectedText(), "e\r\nl") << "across the break";
    EXPECT_EQ(a->role(), QAccessible::EditableText);
    EXPECT_EQ(a->text(QAccessible::Value), QString::fromUtf8("cafe\nline"));
}

// A screen reader counts in UTF-16 units, as Qt's text widgets do: for "héllo wörld 😀 end" it
// reads 18 of them, whole characters at every offset, words and the line around an offset, and
// characters' boxes where the shaped row draws them.
TEST_F(EditControlTest, ScreenReadersCountInUtf16Units) {
    const QString line = QString::fromUtf8("h\xC3\xA9llo w\xC3\xB6rld \xF0\x9F\x98\x80 end");
    edit.SetText(EditControl::ToText(line) + "\r\nsecond\xF4\x90\x83\xBF", kBreakCRLF);
    QAccessibleTextInterface* t = QAccessible::queryAccessibleInterface(&edit)->textInterface();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->characterCount(), line.size() + 1 + 7);
    EXPECT_EQ(t->text(0, 2), QString::fromUtf8("h\xC3\xA9"));
    EXPECT_EQ(t->text(12, 14), QString::fromUtf8("\xF0\x9F\x98\x80"));
    EXPECT_EQ(t->text(19, 26), QStringLiteral("second\uFFFD"));
    int from = 0, to = 0;
    EXPECT_EQ(t->textAtOffset(7, QAccessible::WordBoundary, &from, &to), QString::fromUtf8("w\xC3\xB6rld"));
    EXPECT_EQ(from, 6);
    EXPECT_EQ(to, 11);
    EXPECT_EQ(t->textAtOffset(12, QAccessible::CharBoundary, &from, &to), QString::fromUtf8("\xF0\x9F\x98\x80"));
    EXPECT_EQ(to - from, 2);
    EXPECT_EQ(t->textAtOffset(3, QAccessible::LineBoundary, &from, &to), line + QStringLiteral("\n"));
    EXPECT_EQ(t->textAfterOffset(3, QAccessible::LineBoundary, &from, &to), QStringLiteral("second\uFFFD"));
    EXPECT_EQ(from, 19);

    edit.SetSelection(7, 18); // "wörld 😀", in bytes
    t->selection(0, &from, &to);
    EXPECT_EQ(from, 6);
    EXPECT_EQ(to, 14);
    EXPECT_EQ(t->cursorPosition(), 14);
    t->setSelection(0, 12, 14);
    EXPECT_EQ(edit.SelectedText(), "\xF0\x9F\x98\x80");
    t->setCursorPosition(2);
    EXPECT_EQ(edit.CaretPosition(), 3u) << "after h and é";

    // Boxes follow the drawn row: each after the one before, the emoji wider than a letter.
    const QRect h = t->characterRect(0), e = t->characterRect(1), emoji = t->characterRect(12);
    EXPECT_EQ(e.left(), h.right() + 1);
    EXPECT_GT(emoji.width(), h.width());
    EXPECT_EQ(t->offsetAtPoint(e.center()), 1);
}

} // namespace
} // namespace qv

namespace qv {
namespace {

// The caret moves and Delete removes whole user-perceived characters; Backspace takes back one
// code point, as text fields do, but an emoji sequence whole.
TEST_F(EditControlTest, KeysMoveAndDeleteByGraphemeClusters) {
    const std::string eAcute = "e\xCC\x81";                                              // e + combining acute
    const std::string family = "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"; // 👩‍👩‍👧
    const std::string flag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";                          // 🇫🇷
    const std::string thumbTone = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";                     // 👍🏽
    const std::string keycap = "1\xEF\xB8\x8F\xE2\x83\xA3";                                 // 1️⃣
    const std::string heart = "\xE2\x9D\xA4\xEF\xB8\x8F";                                   // ❤️
    const struct {
        std::string text;
        size_t caret;
        Qt::Key key;
        size_t caretAfter;
        std::string textAfter; // empty: unchanged
    } cases[] = {
        {eAcute + "x", 0, Qt::Key_Right, 3, ""},
        {eAcute + "x", 3, Qt::Key_Left, 0, ""},
        {eAcute + "x", 0, Qt::Key_Delete, 0, "x"},
        {eAcute + "x", 3, Qt::Key_Backspace, 1, "ex"},
        {family + "x", 0, Qt::Key_Right, family.size(), ""},
        {"x" + family, 1 + family.size(), Qt::Key_Left, 1, ""},
        {flag + "x", 0, Qt::Key_Right, flag.size(), ""},
        {flag + "x", 0, Qt::Key_Delete, 0, "x"},
        {"x" + flag, 1 + flag.size(), Qt::Key_Backspace, 1, "x"},
        {"x" + family, 1 + family.size(), Qt::Key_Backspace, 1, "x"},
        {"x" + thumbTone + "y", 1 + thumbTone.size(), Qt::Key_Backspace, 1, "xy"},
        {keycap + "y", keycap.size(), Qt::Key_Backspace, 0, "y"},
        {"a" + heart, 1 + heart.size(), Qt::Key_Backspace, 1, "a"},
        {"a\xCC\x81\xCC\xA3", 5, Qt::Key_Backspace, 3, "a\xCC\x81"}, // two marks: the last alone
        {"a\xCC\x81\xCC\xA3x", 0, Qt::Key_Delete, 0, "x"},
        {"\xE4\xB8\xAD\xE6\x96\x87", 0, Qt::Key_Right, 3, ""},
        {"a\r\nb", 1, Qt::Key_Right, 3, ""},
        {"a\r\nb", 3, Qt::Key_Left, 1, ""},
    };
    for (const auto& c : cases) {
        edit.SetText(c.text, kBreakCRLF);
        edit.SetSelStart(static_cast<long long>(c.caret));
        QTest::keyClick(&edit, c.key);
        EXPECT_EQ(edit.CaretPosition(), c.caretAfter) << c.text << " key " << c.key;
        EXPECT_EQ(edit.Text(), c.textAfter.empty() ? c.text : c.textAfter) << c.text << " key " << c.key;
    }
    edit.SetText(eAcute + flag + "x", kBreakCRLF);
    EXPECT_EQ(edit.ColumnOf(edit.TextLength()), 3u) << "the column counts what the user sees";
}

// What a row shows: its ink's left and right edges, and how many of its pixels are coloured
// (not grey).
struct Ink {
    int left = INT_MAX, right = -1, coloured = 0, inked = 0;
    int Width() const { return right < left ? 0 : right - left + 1; }
};
Ink InkOf(const QImage& image) {
    Ink ink;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c == QColor(Qt::white))
                continue;
            ink.left = std::min(ink.left, x);
            ink.right = std::max(ink.right, x);
            ++ink.inked;
            ink.coloured +=
                std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) > 60;
        }
    return ink;
}

// Marks sit on their letters and emoji sequences show as one emoji, in colour: a decomposed "é"
// looks like the precomposed one; a flag, a skin tone and a family are each as wide as one
// emoji; and the colour survives the text colour fading and coming back.
TEST_F(EditControlTest, MarksSitOnTheirLettersAndEmojiSequencesAreOneGlyph) {
    edit.clearFocus(); // no caret in the pictures
    auto picture = [this](const std::string& text) {
        edit.SetText(text, kBreakCRLF);
        return edit.viewport()->grab().toImage();
    };
    const QImage precomposed = picture("\xC3\xA9"), decomposed = picture("e\xCC\x81");
    const Ink a = InkOf(precomposed), b = InkOf(decomposed);
    EXPECT_EQ(b.left, a.left);
    EXPECT_EQ(b.Width(), a.Width()) << "the accent above the e, not beside it";
    int differing = 0;
    for (int y = 0; y < precomposed.height(); ++y)
        for (int x = 0; x < precomposed.width(); ++x)
            differing += precomposed.pixel(x, y) != decomposed.pixel(x, y);
    EXPECT_LT(differing, 8);

    const Ink one = InkOf(picture("\xF0\x9F\x98\x80")); // 😀
    ASSERT_GT(one.Width(), 4);
    if (one.coloured == 0)
        GTEST_SKIP() << "no colour emoji font here";
    const struct {
        const char* name;
        std::string text;
        bool coloured; // a family is drawn in shades of grey
    } sequences[] = {
        {"flag", "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", true},
        {"skin tone", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", true},
        {"keycap", "1\xEF\xB8\x8F\xE2\x83\xA3", true},
        {"family", "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", false},
    };
    for (const auto& s : sequences) {
        const Ink ink = InkOf(picture(s.text));
        EXPECT_LE(ink.Width(), one.Width() * 5 / 4) << s.name;
        if (s.coloured) {
            EXPECT_GT(ink.coloured, one.coloured / 4) << s.name << " in colour";
        }
    }
    for (int grey = 8; grey <= 230; grey += 8) { // black fading step by step, as the privacy guard does
        edit.SetTextColor(QColor(grey, grey, grey));
        picture("\xF0\x9F\x98\x80");
    }
    edit.SetTextColor(Qt::black);
    EXPECT_GT(InkOf(picture("\xF0\x9F\x98\x80")).coloured, one.coloured / 2) << "colour after a fade";
    EXPECT_GT(InkOf(picture("x \xF0\x9F\x98\x80")).coloured, one.coloured / 2) << "beside plain text";
}

// A text font without the combining marks (many classic monospaced fonts): a letter with its
// mark comes whole from a font that has both, so the mark still sits on it.
TEST_F(EditControlTest, MarksTheTextFontLacksStillSitOnTheirLetters) {
    const QFont font(QStringLiteral("Nimbus Mono PS"), 10);
    const QRawFont raw = QRawFont::fromFont(font);
    ASSERT_EQ(raw.familyName(), QStringLiteral("Nimbus Mono PS")) << "the test needs fonts-urw-base35";
    ASSERT_FALSE(raw.supportsCharacter(0x0301u)) << "a font without the combining acute";
    edit.SetEditorFont(font);
    edit.clearFocus();
    auto picture = [this](const std::string& text) {
        edit.SetText(text, kBreakCRLF);
        return edit.viewport()->grab().toImage();
    };
    auto ink = [&](const std::string& text) { return InkOf(picture(text)); };
    const Ink precomposed = ink("\xC3\xA9"), decomposed = ink("e\xCC\x81"), bare = ink("e");
    ASSERT_GT(precomposed.Width(), 3);
    EXPECT_LE(decomposed.Width(), precomposed.Width() + 2) << "the accent above the e, not beside it";
    EXPECT_LE(decomposed.Width(), bare.Width() + 2);
    // Where the font has the precomposed letter, the decomposed one is drawn as it: the same
    // picture, beside other text too. Where it has none (q with an acute), the cluster still
    // comes whole from one font.
    for (const auto& [decomposedText, precomposedText] :
         {std::pair<std::string, std::string>{"e\xCC\x81", "\xC3\xA9"},
          {"cafe\xCC\x81 nai\xCC\x88ve", "caf\xC3\xA9 na\xC3\xAFve"}}) {
        const QImage a = picture(precomposedText), b = picture(decomposedText);
        int differing = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                differing += a.pixel(x, y) != b.pixel(x, y);
        EXPECT_EQ(differing, 0) << precomposedText;
    }
    const Ink q = ink("q\xCC\x81"), bareQ = ink("q");
    EXPECT_LE(q.Width(), bareQ.Width() + 2);
    EXPECT_GT(q.inked, bareQ.inked) << "the accent drawn";
}

// A unit of bytes that did not decode is one character: drawn on a marker that no character
// of a file has (a real U+FFFD has none), stepped over by the caret, taken whole by Delete and
// Backspace, one column, and one U+FFFD on the clipboard and for input methods.
TEST_F(EditControlTest, AUnitOfBytesIsOneCharacterOnAMarker) {
    const std::string byteUnit = "\xF4\x90\x83\xBF", surrogate = "\xED\xA0\xBD"; // FF, D83D
    const std::string text = "a" + byteUnit + "b" + surrogate + "c";
    edit.SetText(text, kBreakCRLF);
    EXPECT_EQ(edit.Text(), text) << "a document's text is taken as it is";
    edit.SetSelStart(1);
    QTest::keyClick(&edit, Qt::Key_Right);
    EXPECT_EQ(edit.CaretPosition(), 5u);
    QTest::keyClick(&edit, Qt::Key_Right);
    QTest::keyClick(&edit, Qt::Key_Right);
    EXPECT_EQ(edit.CaretPosition(), 9u);
    EXPECT_EQ(edit.ColumnOf(9), 4u);
    QTest::keyClick(&edit, Qt::Key_Left);
    EXPECT_EQ(edit.CaretPosition(), 6u);
    const QWidget& widget = edit;
    EXPECT_EQ(widget.inputMethodQuery(Qt::ImCursorPosition).toInt(), 3) << "one UTF-16 unit a unit";
    EXPECT_EQ(widget.inputMethodQuery(Qt::ImSurroundingText).toString(), QStringLiteral("a\uFFFDb\uFFFDc"));

    // Drawn on the marker, and only the unit.
    auto markerPixels = [this](size_t from, size_t to) {
        const QImage image = edit.viewport()->grab().toImage();
        const int y = PointOf(from).y() - 2; // the row's top, above the glyph
        int n = 0;
        for (int x = PointOf(from).x(); x < PointOf(to).x() - 1; ++x)
            n += image.pixelColor(x, y) == QColor(0xF0, 0xB8, 0xB8);
        return n;
    };
    EXPECT_GT(markerPixels(1, 5), 0) << "the byte unit";
    EXPECT_GT(markerPixels(6, 9), 0) << "the surrogate";
    EXPECT_EQ(markerPixels(5, 6), 0) << "b";

    edit.SetSelection(0, edit.TextLength());
    edit.Copy();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("a\uFFFDb\uFFFDc"));
    edit.SetSelStart(9);
    QTest::keyClick(&edit, Qt::Key_Backspace);
    EXPECT_EQ(edit.Text(), "a" + byteUnit + "bc");
    edit.SetSelStart(1);
    QTest::keyClick(&edit, Qt::Key_Delete);
    EXPECT_EQ(edit.Text(), "abc");
    edit.Undo();
    edit.Undo();
    EXPECT_EQ(edit.Text(), text) << "undo gives the bytes back";

    edit.SetText("a\xEF\xBF\xBD"
                 "b", kBreakCRLF);
    EXPECT_EQ(markerPixels(1, 4), 0) << "a real U+FFFD has no marker";
}

TEST_F(EditControlTest, CtrlArrowsAndDoubleClickFollowUnicodeWords) {
    edit.SetText("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80", kBreakCRLF); // Привет мир
    edit.SetSelStart(0);
    QTest::keyClick(&edit, Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(edit.CaretPosition(), 13u) << "over the word and the blank after it";
    QTest::keyClick(&edit, Qt::Key_Left, Qt::ControlModifier);
    EXPECT_EQ(edit.CaretPosition(), 0u);
}

// Input methods: the text being composed shows at the caret without entering the text; a
// commit is one edit; the surrounding text and the caret are told in UTF-16 units.
TEST_F(EditControlTest, InputMethodComposesAndCommits) {
    edit.SetText("a\xF0\x9F\x98\x80", kBreakCRLF);
    edit.SetSelStart(static_cast<long long>(edit.TextLength()));
    QInputMethodEvent compose(QString::fromUtf8("にほ"), {});
    QApplication::sendEvent(&edit, &compose);
    EXPECT_EQ(edit.PreeditText(), QString::fromUtf8("にほ"));
    EXPECT_EQ(edit.Text(), "a\xF0\x9F\x98\x80") << "composing changes no text";
    QInputMethodEvent commit;
    commit.setCommitString(QString::fromUtf8("日本"));
    QApplication::sendEvent(&edit, &commit);
    EXPECT_TRUE(edit.PreeditText().isEmpty());
    EXPECT_EQ(edit.Text(), "a\xF0\x9F\x98\x80\xE6\x97\xA5\xE6\x9C\xAC");
    EXPECT_EQ(static_cast<QWidget&>(edit).inputMethodQuery(Qt::ImSurroundingText).toString(), QString::fromUtf8("a😀日本"));
    EXPECT_EQ(static_cast<QWidget&>(edit).inputMethodQuery(Qt::ImCursorPosition).toLongLong(), 5) << "a, a pair, two characters";
    EXPECT_TRUE(static_cast<QWidget&>(edit).inputMethodQuery(Qt::ImCursorRectangle).toRect().isValid());
    edit.Undo();
    EXPECT_EQ(edit.Text(), "a\xF0\x9F\x98\x80") << "one commit, one edit";
}

// A line whose first strong character is right-to-left ends at the right margin, with word
// wrap on and off; the caret, clicks and the selection follow it there. A line that starts
// left-to-right stays at the left margin even with right-to-left words in it.
TEST_F(EditControlTest, ARightToLeftLineIsAlignedRight) {
    edit.clearFocus(); // no caret in the pictures
    const std::string hebrew = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D"; // שלום עולם
    const std::string arabic = "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7";                             // مرحبا
    const int lineHeight = static_cast<int>(QFontMetricsF(edit.EditorFont()).lineSpacing());
    const int right = edit.viewport()->width() - 2; // the text area's right margin
    auto rowInk = [&](int row) {
        const QImage image = edit.viewport()->grab().toImage();
        return InkOf(image.copy(0, row * lineHeight, image.width(), lineHeight));
    };
    const struct {
        const char* name;
        std::string line;
        bool rightToLeft;
    } lines[] = {
        {"Hebrew", hebrew, true},
        {"Arabic", arabic, true},
        {"digits first, then Hebrew", "123 " + hebrew, true},
        {"Latin first", "Hello " + hebrew, false},
    };
    for (const bool wrap : {false, true}) {
        edit.SetWordWrap(wrap);
        for (const auto& l : lines) {
            SCOPED_TRACE(std::string(l.name) + (wrap ? ", word wrap" : ""));
            edit.SetText(l.line + "\r\nabc", kBreakCRLF);
            const Ink ink = rowInk(0), next = rowInk(1);
            ASSERT_GT(ink.Width(), 10);
            if (l.rightToLeft) {
                EXPECT_GE(ink.right, right - 7) << "ink at the right margin (a glyph keeps a little room)";
                EXPECT_GT(ink.left, right / 2);
            } else {
                EXPECT_LE(ink.left, 4);
            }
            EXPECT_LE(next.left, 4) << "the next line, left-to-right, at the left margin";
        }
    }

    // The caret at the line's start stands at the right margin, at its end left of the text;
    // a click at either edge of the text puts the caret there.
    edit.SetWordWrap(false);
    edit.SetText(hebrew + "\r\nabc", kBreakCRLF);
    const Ink ink = rowInk(0);
    edit.SetSelStart(0);
    EXPECT_EQ(edit.horizontalScrollBar()->value(), 0) << "the caret there shows without scrolling";
    const QRect start = static_cast<QWidget&>(edit).inputMethodQuery(Qt::ImCursorRectangle).toRect();
    EXPECT_NEAR(start.left(), ink.right, 3) << "the line's start at its right end";
    edit.SetSelStart(static_cast<long long>(hebrew.size()));
    const QRect end = static_cast<QWidget&>(edit).inputMethodQuery(Qt::ImCursorRectangle).toRect();
    EXPECT_NEAR(end.left(), ink.left, 3) << "the line's end at its left end";
    QTest::mouseClick(edit.viewport(), Qt::LeftButton, {}, QPoint(right - 1, 3));
    EXPECT_EQ(edit.CaretPosition(), 0u);
    QTest::mouseClick(edit.viewport(), Qt::LeftButton, {}, QPoint(ink.left - 2, 3));
    EXPECT_EQ(edit.CaretPosition(), hebrew.size());
    QTest::mouseClick(edit.viewport(), Qt::LeftButton, {}, QPoint(4, 3));
    EXPECT_EQ(edit.CaretPosition(), hebrew.size()) << "left of the text is its end";
    // Down and up keep the caret's place across the screen: from the line's end (left) to the
    // end of "abc" and back.
    QTest::keyClick(&edit, Qt::Key_Down);
    EXPECT_EQ(edit.CaretPosition(), hebrew.size() + 5);
    QTest::keyClick(&edit, Qt::Key_Up);
    EXPECT_EQ(edit.CaretPosition(), hebrew.size());
    QTest::keyClick(&edit, Qt::Key_Home);
    EXPECT_NEAR(static_cast<QWidget&>(edit).inputMethodQuery(Qt::ImCursorRectangle).toRect().left(), ink.right, 3)
        << "Home to the line's start, at the right";
    // The first word selected shows highlighted at the right, where it is drawn.
    edit.SetSelStart(0);
    edit.SetSelLength(8); // שלום
    const QImage image = edit.viewport()->grab().toImage();
    const QColor highlight = edit.palette().color(QPalette::Inactive, QPalette::Highlight);
    int lo = INT_MAX, hi = -1;
    for (int x = 0; x < image.width(); ++x)
        if (image.pixelColor(x, 2) == highlight) {
            lo = std::min(lo, x);
            hi = std::max(hi, x);
        }
    ASSERT_LT(lo, hi);
    EXPECT_GE(hi, ink.right - 2) << "the selection at the right end";
    EXPECT_GT(lo, (ink.left + ink.right) / 2) << "the first word only";
}

// The clauses of a composition are drawn as the input method formats them: the clause being
// converted highlighted, the others underlined; moving to the next clause moves the highlight.
TEST_F(EditControlTest, ComposedClausesShowTheInputMethodsFormats) {
    edit.clearFocus(); // no caret in the pictures
    edit.SetText("", kBreakCRLF);
    const QString first = QString::fromUtf8("私は"), second = QString::fromUtf8("日本語です");
    const QColor active(0, 0, 200);
    auto compose = [&](int activeClause) {
        QTextCharFormat highlighted, underlined;
        highlighted.setBackground(active);
        highlighted.setForeground(Qt::white);
        underlined.setUnderlineStyle(QTextCharFormat::SingleUnderline);
        const int n1 = static_cast<int>(first.size()), n2 = static_cast<int>(second.size());
        QInputMethodEvent e(first + second,
                            {QInputMethodEvent::Attribute(QInputMethodEvent::TextFormat, 0, n1,
                                                          activeClause == 0 ? highlighted : underlined),
                             QInputMethodEvent::Attribute(QInputMethodEvent::TextFormat, n1, n2,
                                                          activeClause == 1 ? highlighted : underlined),
                             QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, 0, 0)});
        QApplication::sendEvent(&edit, &e);
        return edit.viewport()->grab().toImage();
    };
    struct Span {
        int left = INT_MAX, right = -1, bottom = -1;
    };
    auto highlight = [&](const QImage& image) {
        Span s;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y) == active) {
                    s.left = std::min(s.left, x);
                    s.right = std::max(s.right, x);
                    s.bottom = std::max(s.bottom, y);
                }
        return s;
    };
    // The longest run of dark pixels in a row under the text's middle: an underline.
    auto underline = [](const QImage& image, int from, int to, int belowY) {
        int longest = 0;
        for (int y = belowY; y < image.height(); ++y) {
            int run = 0;
            for (int x = std::max(0, from); x <= std::min(to, image.width() - 1); ++x) {
                run = qGray(image.pixel(x, y)) < 128 ? run + 1 : 0;
                longest = std::max(longest, run);
            }
        }
        return longest;
    };
    const QImage one = compose(0), two = compose(1);
    const Span a = highlight(one), b = highlight(two);
    ASSERT_LT(a.left, a.right) << "the first clause highlighted";
    ASSERT_LT(b.left, b.right) << "then the second";
    EXPECT_LE(a.right, b.left + 1) << "the highlight moved to the next clause";
    EXPECT_GT(b.right - b.left, a.right - a.left) << "five characters against two";
    const int middle = static_cast<int>(QFontMetricsF(edit.EditorFont()).ascent() / 2);
    EXPECT_GT(underline(one, b.left + 2, b.right - 2, middle), (b.right - b.left) * 3 / 4)
        << "the clause not converted underlined";
    EXPECT_GT(underline(two, a.left + 2, a.right - 2, middle), (a.right - a.left) * 3 / 4);
    QInputMethodEvent done;
    QApplication::sendEvent(&edit, &done);
    EXPECT_EQ(highlight(edit.viewport()->grab().toImage()).right, -1) << "nothing left of it";
}

// What the input method composes is laid out in the row: the characters after the caret move
// right by its width, and the caret stands in it where the input method says.
TEST_F(EditControlTest, ComposedTextPushesTheRestOfTheRow) {
    edit.clearFocus(); // no caret drawn in the pictures
    edit.SetText("abc\xE4\xB8\xAD" "def", kBreakCRLF);
    edit.SetSelStart(3);
    const QString composing = QString::fromUtf8("\xE4\xBD\xA0\xE5\xA5\xBD");
    QInputMethodEvent compose(composing, {QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, 1, 1)});
    QApplication::sendEvent(&edit, &compose);
    const Ink inline_ = InkOf(edit.viewport()->grab().toImage());
    const QRect caret = static_cast<QWidget&>(edit).inputMethodQuery(Qt::ImCursorRectangle).toRect();
    QInputMethodEvent done;
    QApplication::sendEvent(&edit, &done);
    edit.SetText("abc" + EditControl::ToText(composing) + "\xE4\xB8\xAD" "def", kBreakCRLF);
    const Ink typed = InkOf(edit.viewport()->grab().toImage());
    EXPECT_EQ(inline_.left, typed.left);
    EXPECT_NEAR(inline_.right, typed.right, 1) << "the rest of the row moved right by the composed text";
    EXPECT_NEAR(caret.left(), PointOf(3).x() - 1 + edit.Lines().XOf(6) - edit.Lines().XOf(3), 1)
        << "the caret after the first composed character";

    // On a row too long to lay out whole, only the stretch around the caret is: the caret still
    // stands after the composed text, where the row puts it.
    QInputMethodEvent done2;
    QApplication::sendEvent(&edit, &done2);
    edit.SetText(std::string(70000, 'a'), kBreakCRLF);
    edit.SetSelStart(static_cast<long long>(edit.TextLength()));
    QInputMethodEvent composeLong(QStringLiteral("XY"), {});
    QApplication::sendEvent(&edit, &composeLong);
    const QRect longCaret = static_cast<QWidget&>(edit).inputMethodQuery(Qt::ImCursorRectangle).toRect();
    EXPECT_NEAR(longCaret.left(), PointOf(edit.TextLength()).x() - 1 + QFontMetricsF(edit.EditorFont()).horizontalAdvance("XY"), 2);
}

// A commit may replace or delete text around the caret first, counted in UTF-16 units from it,
// as Korean, Thai and Vietnamese engines do; the surrounding text they read is the caret's row.
TEST_F(EditControlTest, InputMethodReplacesAndDeletesAroundTheCaret) {
    const std::string smile = "\xF0\x9F\x98\x80";
    const struct {
        std::string text;
        size_t caret;
        const char* commit;
        int start, length;
        std::string after;
        size_t caretAfter;
    } cases[] = {
        {"abc", 3, "X", -1, 1, "abX", 3},
        {"abc", 3, "", -2, 2, "a", 1},
        {"a" + smile, 5, "b", -2, 2, "ab", 2},         // the emoji is two units
        {"a" + smile + "c", 1, "", 0, 2, "ac", 1},      // after the caret
        {"abc", 1, "X", 1, 0, "abXc", 3},              // an insertion after the caret
        {"ab\r\ncd", 4, "X", -1, 1, "abX\r\ncd", 3}, // a row's text only: the break stays
    };
    for (const auto& c : cases) {
        edit.SetText(c.text, kBreakCRLF);
        edit.SetSelStart(static_cast<long long>(c.caret));
        QInputMethodEvent e;
        e.setCommitString(QString::fromUtf8(c.commit), c.start, c.length);
        QApplication::sendEvent(&edit, &e);
        EXPECT_EQ(edit.Text(), c.after) << c.text << " " << c.start << "," << c.length;
        EXPECT_EQ(edit.CaretPosition(), c.caretAfter) << c.text << " " << c.start << "," << c.length;
    }
}

} // namespace
} // namespace qv

namespace qv {
namespace {

// What a screen reader is told, as Qt's accessibility layer hands it on.
struct Told {
    QAccessible::Event type;
    int offset;
    QString text; // inserted, or removed; for an update "removed>inserted"
};
std::vector<Told>* g_told = nullptr;
void Collect(QAccessibleEvent* e) {
    if (!g_told)
        return;
    if (e->type() == QAccessible::TextInserted) {
        auto* i = static_cast<QAccessibleTextInsertEvent*>(e);
        g_told->push_back({e->type(), i->changePosition(), i->textInserted()});
    } else if (e->type() == QAccessible::TextRemoved) {
        auto* r = static_cast<QAccessibleTextRemoveEvent*>(e);
        g_told->push_back({e->type(), r->changePosition(), r->textRemoved()});
    } else if (e->type() == QAccessible::TextSelectionChanged) {
        auto* sel = static_cast<QAccessibleTextSelectionEvent*>(e);
        g_told->push_back({e->type(), sel->selectionStart(), QString::number(sel->selectionEnd())});
    } else if (e->type() == QAccessible::TextUpdated) {
        auto* u = static_cast<QAccessibleTextUpdateEvent*>(e);
        g_told->push_back(
            {e->type(), u->changePosition(), u->textRemoved() + QLatin1Char('>') + u->textInserted()});
    }
}

// Every edit is told with its offset and text: typing, Backspace, Delete, a replaced selection,
// paste, undo and redo, each as the one kind of event it is; and a selection made and gone.
TEST_F(EditControlTest, EveryEditIsToldToAScreenReader) {
    std::vector<Told> told;
    g_told = &told;
    EditControl::HearForTest(Collect); // offscreen, no bridge listens
    edit.SetText("caf\xC3\xA9 one", kBreakLF);
    const struct {
        const char* what;
        std::function<void()> act;
        QAccessible::Event type;
        int offset;
        const char* text;
    } rows[] = {
        {"typing",
         [&] {
             edit.SetSelection(9, 9);
             QTest::keyClicks(&edit, "s");
         },
         QAccessible::TextInserted, 8, "s"},
        {"Backspace", [&] { QTest::keyClick(&edit, Qt::Key_Backspace); }, QAccessible::TextRemoved, 8, "s"},
        {"Delete after a character of two bytes",
         [&] {
             edit.SetSelection(3, 3);
             QTest::keyClick(&edit, Qt::Key_Delete);
         },
         QAccessible::TextRemoved, 3, "\xC3\xA9"},
        {"undo", [&] { edit.Undo(); }, QAccessible::TextInserted, 3, "\xC3\xA9"},
        {"a selection replaced",
         [&] {
             edit.SetSelection(6, 9);
             QTest::keyClicks(&edit, "X");
         },
         QAccessible::TextUpdated, 5, "one>X"},
        {"paste",
         [&] {
             QApplication::clipboard()->setText(QStringLiteral("ab"));
             edit.SetSelection(0, 0);
             edit.Paste();
         },
         QAccessible::TextInserted, 0, "ab"},
        {"redo after undo",
         [&] {
             edit.Undo();
             edit.Redo();
         },
         QAccessible::TextInserted, 0, "ab"},
        {"a selection by Shift+Right",
         [&] {
             edit.SetSelection(0, 0);
             QTest::keyClick(&edit, Qt::Key_Right, Qt::ShiftModifier);
         },
         QAccessible::TextSelectionChanged, 0, "1"},
        {"the selection gone", [&] { QTest::keyClick(&edit, Qt::Key_Right); }, QAccessible::TextSelectionChanged, 0,
         "0"},
        {"a new text, as Open brings, as one update of the whole",
         [&] { edit.SetText("a-b-c", kBreakLF); }, QAccessible::TextUpdated, 0, "abcaf\xC3\xA9 X>a-b-c"},
        {"Replace All as one update", [&] { edit.ReplaceAll({1, 3}, {1, 1}, "+"); }, QAccessible::TextUpdated, 1,
         "-b->+b+"},
        {"a new text after an empty one, as an insert",
         [&] {
             edit.SetText("", kBreakCRLF);
             told.clear();
             edit.SetText("x\r\ny", kBreakCRLF);
         },
         QAccessible::TextInserted, 0, "x\ny"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        told.clear();
        row.act();
        // The edit's own event among those it brings (the caret's and the selection's follow).
        auto it = std::find_if(told.rbegin(), told.rend(), [&](const Told& t) { return t.type == row.type; });
        ASSERT_NE(it, told.rend());
        EXPECT_EQ(std::count_if(told.begin(), told.end(), [&](const Told& t) { return t.type == row.type; }), 1)
            << "one event, not one per piece";
        EXPECT_EQ(it->offset, row.offset);
        EXPECT_EQ(it->text, QString::fromUtf8(row.text));
    }
    EditControl::HearForTest(nullptr);
    g_told = nullptr;
}

} // namespace
} // namespace qv
