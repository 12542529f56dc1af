/*
 * Drives the editor's Edit menu commands as a user would, by keys, menu signals and dialog
 * buttons, and checks the text, the selection, status panel 0 and the message boxes that result.
 * The fixture builds a fresh editor for each test, and its helpers load a text with a caret, send
 * keys and fill in the find and replace dialogs. The two dialogs share search settings, so what
 * one search leaves behind steers the next, and several tests depend on that order. Enabled states
 * are checked around the moment the Edit menu's rule runs, which a test triggers by emitting
 * aboutToShow or by an Edit shortcut.
 */
#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QCheckBox>
#include <QTest>
#include <QTimer>

#include "app/application.h"
#include "edit/find_dialogs.h"
#include "support/app_helpers.h"
#include "support/qt_helpers.h"
#include "support/scripted_window_prompts.h"
#include "test_util.h"

namespace qv {
namespace {

// Positions in these tests are byte offsets into UTF-8 text, and a CR LF break counts as two.
// Expected numbers must be worked out that way, not in characters.
class EditCommands : public ::testing::Test {
protected:
    // The window must really be active before a test starts, since shortcuts and focus checks
    // depend on it; the assertion stops the test here if it is not.
    void SetUp() override {
        main.reset(test::MakeEditor(dir / "q.ini").main);
        ASSERT_TRUE(test::ShowActive(main.get()));
        main->Editor->setFocus();
    }
    // Clears the modified flag before closing, so that the window closes with no unsaved edits in
    // the document whatever the test typed.
    void TearDown() override {
        main->Editor->SetModified(false);
        main->close();
    }
    // Takes the focus back on every call, because a dialog opened by an earlier step may still
    // hold it.
    void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        main->Editor->setFocus();
        QTest::keyClick(main->Editor, static_cast<Qt::Key>(key), mods);
    }
    // Replaces the whole document and leaves an empty selection at caret. Tests count on a load
    // starting clean: the modified flag is off and there is no earlier step to undo.
    void SetText(const std::string& text, size_t caret = 0) {
        main->Editor->SetText(text, kBreakCRLF);
        main->Editor->SetSelection(caret, caret);
    }
    std::string Text() const { return main->Editor->Text(); }
    // Gives start and length, whereas SetSelection takes start and end: SetSelection(0, 3) reads
    // back here as {0, 3}, but SetSelection(1, 3) as {1, 2}.
    std::pair<size_t, size_t> Selection() const { return {main->Editor->SelStart(), main->Editor->SelLength()}; }
    QString Panel0() const { return main->StatusPanel[0]->text(); }
    // Searches through the real find dialog, so the options travel the same way as a user's.
    // Direction, case and whole word are set on every call, which keeps an earlier search from
    // leaking in; Wrap around is left as it stands, and a test that cares must set it itself.
    void Find(const char* text, bool down = true, bool matchCase = false, bool wholeWord = false) {
        TFindDialog* d = main->FindDialog;
        d->Execute();
        d->edFind->setText(QString::fromUtf8(text));
        (down ? d->rbDown : d->rbUp)->setChecked(true);
        d->cbMatchCase->setChecked(matchCase);
        d->cbWholeWord->setChecked(wholeWord);
        d->btFindNext->click();
    }
    // Only fills in the replace dialog; the caller clicks the button it wants to test. There is no
    // direction here, and Wrap around is left untouched.
    void ReplaceDialog(const char* find, const char* replace, bool matchCase = false, bool wholeWord = false) {
        TReplaceDialog* d = main->ReplaceDialog;
        d->Execute();
        d->edFind->setText(QString::fromUtf8(find));
        d->edReplace->setText(QString::fromUtf8(replace));
        d->cbMatchCase->setChecked(matchCase);
        d->cbWholeWord->setChecked(wholeWord);
    }

    // Declared before main so that it is destroyed after it: the folder holding the editor's q.ini
    // outlives the window.
    test::TempDir dir;
    std::unique_ptr<TfrmMain> main;
    // Its lists texts, titles and icons run in parallel, so index 0 of each describes the first
    // box.
    test::MessageCatcher boxes; // every message box, answered and kept
};

// The rule runs on the still empty text, with something on the clipboard so that Paste is the item
// that stays enabled. A disabled item must also swallow its shortcut, so F3 opens nothing and
// Ctrl+G does not get as far as asking for a line.
TEST_F(EditCommands, AnEmptyTextDisablesItemsAndSwallowsTheirShortcuts) {
    QApplication::clipboard()->setText(QStringLiteral("clip"));
    emit main->Edit2->aboutToShow();
    for (QAction* a : {main->Cut1, main->Copy1, main->Delete1, main->Find1, main->FindNext1, main->Replace1,
                       main->GoTo1, main->SelectAll1, main->Print1})
        EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
    EXPECT_TRUE(main->Paste1->isEnabled());
    EXPECT_FALSE(main->Undo1->isEnabled());
    EXPECT_TRUE(main->TimeDate1->isEnabled());
    Key(Qt::Key_F3);
    EXPECT_FALSE(main->FindDialog->isVisible()) << "F3 would have opened the find dialog";
    Key(Qt::Key_G, Qt::ControlModifier);
    Key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(Text(), "clip") << "Paste follows the clipboard";
    EXPECT_FALSE(main->Undo1->isEnabled()) << "until the rule runs again";
    // Opening the menu runs the rule again, now that the paste has left something to undo.
    emit main->Edit2->aboutToShow();
    EXPECT_TRUE(main->Undo1->isEnabled());
}

// Print's state is only as fresh as the last run of the rule. Typing a letter makes the text
// printable, yet the item stays disabled until an Edit shortcut brings it up to date.
TEST_F(EditCommands, PrintFollowsTheTextOnlyWhenTheEditRuleRuns) {
    EXPECT_TRUE(main->Print1->isEnabled()) << "enabled at start, before the rule has run";
    emit main->Edit2->aboutToShow();
    EXPECT_FALSE(main->Print1->isEnabled());
    Key(Qt::Key_X);
    emit main->File2->aboutToShow();
    Key(Qt::Key_P, Qt::ControlModifier);
    EXPECT_FALSE(main->Print1->isEnabled()) << "the File menu and Ctrl+P leave it as it was";
    Key(Qt::Key_C, Qt::ControlModifier); // an Edit shortcut runs the rule
    EXPECT_TRUE(main->Print1->isEnabled());
}

// The clipboard is loaded with a marker first, so that a Cut or Copy that wrongly stored an empty
// string would show. Selecting all and copying afterwards proves that the shortcuts do work once
// there is a selection.
TEST_F(EditCommands, CutAndCopyWithoutASelectionLeaveTheClipboard) {
    SetText("text", 2);
    QApplication::clipboard()->setText(QStringLiteral("before"));
    emit main->Edit2->aboutToShow();
    for (QAction* a : {main->Cut1, main->Copy1, main->Delete1, main->SelectAll1})
        EXPECT_TRUE(a->isEnabled());
    Key(Qt::Key_X, Qt::ControlModifier);
    Key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
    EXPECT_EQ(Text(), "text");
    Key(Qt::Key_A, Qt::ControlModifier);
    Key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("text"));
}

TEST_F(EditCommands, DeleteTakesTheSelectionOrOneCharacterWithALineBreakAsOne) {
    // Offset 2 lies just before the break. One Delete has to take both CR and LF; taking one byte
    // would leave half a break in the text.
    SetText("ab\r\ncd", 2);
    Key(Qt::Key_Delete);
    EXPECT_EQ(Text(), "abcd");
    main->Editor->SetSelection(1, 3);
    Key(Qt::Key_Delete);
    EXPECT_EQ(Text(), "ad");
    main->Editor->SetSelection(2, 2);
    Key(Qt::Key_Delete);
    EXPECT_EQ(Text(), "ad") << "nothing after the caret";
}

TEST_F(EditCommands, TimeDateReplacesTheSelection) {
    // The expected date and time format depends on the locale, and the default locale is
    // process-wide, so it is fixed here and set back to the system's at the end of the test.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    SetText("x", 1);
    Key(Qt::Key_Y); // an undoable edit before
    ASSERT_TRUE(main->Editor->CanUndo());
    main->Editor->SetSelection(0, 2);
    // Now is the editor's replaceable clock. The half second in this value must not appear in the
    // inserted text: 14:03:04.500 becomes 2:03:04 PM.
    main->Now = [] { return QDateTime(QDate(2026, 12, 17), QTime(14, 3, 4, 500)); };
    Key(Qt::Key_F5);
    EXPECT_EQ(Text(), "12/17/26 2:03:04 PM");
    EXPECT_TRUE(main->Editor->Modified());
    EXPECT_EQ(Selection(), std::make_pair(Text().size(), size_t{0}));

    SetText("", kBreakCRLF);
    // The time is left out when hour, minute and second are all zero; the 999 milliseconds do not
    // count against midnight.
    main->Now = [] { return QDateTime(QDate(2026, 12, 17), QTime(0, 0, 0, 999)); };
    Key(Qt::Key_F5);
    EXPECT_EQ(Text(), "12/17/26") << "midnight gives the date alone";
    QLocale::setDefault(QLocale::system());
}

TEST_F(EditCommands, FindNextThroughTheDialogAndF3) {
    SetText("cat cat", 0);
    // Whole word is on and the caret is at 0, so the first hit is the one at the caret. F3 repeats
    // with the same options and goes on behind the selected hit, to offset 4.
    Find("cat", true, false, true);
    EXPECT_EQ(Selection(), std::make_pair(size_t{0}, size_t{3}));
    Key(Qt::Key_F3);
    EXPECT_EQ(Selection(), std::make_pair(size_t{4}, size_t{3}));
    Key(Qt::Key_F3);
    EXPECT_EQ(Selection(), std::make_pair(size_t{4}, size_t{3})) << "no hit leaves the selection";
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], QStringLiteral("Cannot find \"cat\""));
    EXPECT_EQ(boxes.titles[0], QStringLiteral("Information"));
    EXPECT_EQ(boxes.icons[0], QMessageBox::Information);

    // Searching up from the end at 6 finds the hit at 3, then the one at 0: an upward search goes
    // on from before the selected hit.
    SetText("abcabc", 6);
    Find("ABC", false);
    EXPECT_EQ(Selection(), std::make_pair(size_t{3}, size_t{3}));
    Key(Qt::Key_F3);
    EXPECT_EQ(Selection(), std::make_pair(size_t{0}, size_t{3}));
    Find("ABC", false, true);
    EXPECT_EQ(boxes.texts.size(), 2u) << "with Match case 'ABC' is not 'abc'";
    EXPECT_EQ(main->FindDialog->edFind->maxLength(), 255);
    EXPECT_EQ(main->ReplaceDialog->edFind->maxLength(), 255);
    EXPECT_EQ(main->ReplaceDialog->edReplace->maxLength(), 255);
    main->ReplaceDialog->edReplace->setText(QStringLiteral("one\ntwo"));
    EXPECT_EQ(main->ReplaceDialog->edReplace->text(), QStringLiteral("one")) << "a field keeps one line";
}

// Without Match case, "ß" finds "SS" and "ẞ": the hit selected is the text found, whatever its
// length.
TEST_F(EditCommands, FindSelectsAHitLongerOrShorterThanTheFindText) {
    // The literal is split before the last e because e is a hex digit and would otherwise be read
    // as part of the \x9E escape. The same holds for the find text below.
    SetText("STRASSE stra\xE1\xBA\x9E" "e", kBreakCRLF);
    Find("stra\xC3\x9F" "e");
    // The find text is 7 bytes long, 4 for "stra", 2 for the small sharp s and 1 for "e".
    // "STRASSE" also has 7, but the second word starts at 8 and has 8, so a selection sized by the
    // find text would cut off its last letter.
    EXPECT_EQ(Selection(), std::make_pair(size_t{0}, size_t{7}));
    Key(Qt::Key_F3);
    EXPECT_EQ(Selection(), std::make_pair(size_t{8}, size_t{8})) << "the capital sharp s is 3 bytes";
}

// A keyboard user presses Enter in the dialog again and again: each press must find the next
// hit, never type a line break over the selected one.
TEST_F(EditCommands, FindNextKeepsTheDialogActiveSoEnterFindsAgain) {
    // Sends the key to whatever widget has the focus, not to a chosen one. Were the editor to take
    // the focus after a hit, Return would land there and overwrite the selection, which the text
    // checks would catch. The short wait lets pending focus and activation events arrive first.
    auto pressInActiveWindow = [](Qt::Key key) {
        QWidget* target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, key);
        QTest::qWait(20);
    };
    SetText("cat cat cat", 0);
    TFindDialog* find = main->FindDialog;
    find->Execute();
    ASSERT_TRUE(QTest::qWaitFor([find] { return QApplication::activeWindow() == find; }));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("cat"));
    pressInActiveWindow(Qt::Key_Return);
    EXPECT_EQ(Selection(), std::make_pair(size_t{0}, size_t{3}));
    EXPECT_EQ(QApplication::activeWindow(), find);
    // This asks for the focus widget within the main window, which is remembered while another
    // window is active; QApplication::focusWidget() would give the dialog's field instead.
    EXPECT_EQ(main->focusWidget(), main->Editor) << "the editor has the keyboard once the user returns";
    pressInActiveWindow(Qt::Key_Return);
    EXPECT_EQ(Text(), "cat cat cat");
    EXPECT_EQ(Selection(), std::make_pair(size_t{4}, size_t{3}));
    find->close();

    TReplaceDialog* replace = main->ReplaceDialog;
    SetText("cat cat cat", 0);
    replace->Execute();
    ASSERT_TRUE(QTest::qWaitFor([replace] { return QApplication::activeWindow() == replace; }));
    replace->edFind->setText(QStringLiteral("cat"));
    replace->edReplace->setText(QStringLiteral("dog"));
    pressInActiveWindow(Qt::Key_Return); // Find Next is the default button
    EXPECT_EQ(Selection(), std::make_pair(size_t{0}, size_t{3}));
    EXPECT_EQ(QApplication::activeWindow(), replace);
    // Replace swaps the selected hit and at once selects the next one, at 4. The Return that
    // follows therefore finds the one at 8.
    replace->btReplace->click();
    QTest::qWait(20);
    EXPECT_EQ(Text(), "dog cat cat");
    EXPECT_EQ(QApplication::activeWindow(), replace);
    pressInActiveWindow(Qt::Key_Return);
    EXPECT_EQ(Text(), "dog cat cat");
    EXPECT_EQ(Selection(), std::make_pair(size_t{8}, size_t{3}));
    replace->close();
}

TEST_F(EditCommands, FindButtonsNeedAFindTextAndF3WithoutOneOpensTheDialog) {
    SetText("text", kBreakCRLF);
    // Puts a marker on panel 0, so that the "Ready" expected below can only come from F3 having
    // reset it.
    main->ShowStatus(QStringLiteral("something"));
    Key(Qt::Key_F3);
    EXPECT_TRUE(main->FindDialog->isVisible());
    EXPECT_EQ(Panel0(), QStringLiteral("Ready"));
    EXPECT_FALSE(main->FindDialog->btFindNext->isEnabled());
    main->FindDialog->edFind->setText(QStringLiteral("t"));
    EXPECT_TRUE(main->FindDialog->btFindNext->isEnabled());
    main->ReplaceDialog->Execute();
    main->ReplaceDialog->edFind->clear();
    for (QPushButton* b : {main->ReplaceDialog->btFindNext, main->ReplaceDialog->btReplace,
                           main->ReplaceDialog->btReplaceAll})
        EXPECT_FALSE(b->isEnabled());
}

// The search options in force belong to the find dialog. Find Next in the replace dialog takes its
// text from its own field but keeps those options, while Replace overwrites them with its own.
TEST_F(EditCommands, ReplaceDialogFindUsesTheFindDialogsOptionsUntilAReplace) {
    SetText("abc ABC abc", 11);
    // This search is meant to fail: it serves only to store Up and ignored case. Its "Cannot find"
    // box is dropped on the next line so that the check for no boxes at the end holds.
    Find("zzz", false); // Up chosen in the find dialog
    boxes.texts.clear();
    ReplaceDialog("abc", "x", true);
    main->ReplaceDialog->btFindNext->click();
    EXPECT_EQ(Selection(), std::make_pair(size_t{8}, size_t{3})) << "upward";
    main->ReplaceDialog->btFindNext->click();
    EXPECT_EQ(Selection(), std::make_pair(size_t{4}, size_t{3})) << "case ignored";
    // A Replace copies the replace dialog's options: down, case significant.
    main->Editor->SetSelection(0, 0);
    // With an empty selection there is nothing to replace, so the first click only searches,
    // downward from 0. The second click replaces "abc" with the shorter "x", which moves the last
    // "abc" from 8 to 6.
    main->ReplaceDialog->btReplace->click();
    EXPECT_EQ(Text(), "abc ABC abc") << "the selection was not the find text";
    EXPECT_EQ(Selection(), std::make_pair(size_t{0}, size_t{3}));
    main->ReplaceDialog->btReplace->click();
    EXPECT_EQ(Text(), "x ABC abc");
    EXPECT_EQ(Selection(), std::make_pair(size_t{6}, size_t{3})) << "down, past 'ABC'";
    EXPECT_TRUE(main->FindDialog->Down);
    EXPECT_TRUE(main->FindDialog->MatchCase);
    EXPECT_EQ(main->FindDialog->FindText, QStringLiteral("abc"));
    EXPECT_TRUE(boxes.texts.empty());
}

// Wrap around: Find Next goes on from the other end, down and up, saying so on panel 0; Replace
// All covers the whole text as one step that one Undo takes back. Without it nothing changes:
// "Cannot find", and Replace All from the caret down.
TEST_F(EditCommands, WrapAroundFindsFromTheOtherEndAndReplacesTheWholeText) {
    // Each text has a single "cat" on the far side of the caret from the search direction, so it
    // can be reached only by wrapping.
    const struct {
        const char* text;
        size_t caret;
        bool down;
        std::pair<size_t, size_t> hit;
        const char* said;
    } rows[] = {
        {"cat dog", 4, true, {0, 3}, "Passed the end of the text: found from the start"},
        {"dog cat", 0, false, {4, 3}, "Passed the start of the text: found from the end"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        boxes.texts.clear();
        SetText(r.text, r.caret);
        main->FindDialog->Execute();
        // Set before Find(), which opens the dialog once more and does not touch this box; the
        // choice has to survive that.
        main->FindDialog->cbWrapAround->setChecked(false);
        Find("cat", r.down);
        ASSERT_EQ(boxes.texts.size(), 1u) << "without Wrap around, no hit";
        EXPECT_EQ(boxes.texts[0], QStringLiteral("Cannot find \"cat\""));
        EXPECT_EQ(Selection(), std::make_pair(r.caret, size_t{0}));
        main->FindDialog->cbWrapAround->setChecked(true);
        Find("cat", r.down);
        EXPECT_EQ(boxes.texts.size(), 1u) << "no message";
        EXPECT_EQ(Selection(), r.hit);
        EXPECT_EQ(Panel0(), QString::fromUtf8(r.said));
        Key(Qt::Key_F3);
        EXPECT_EQ(Selection(), r.hit) << "F3 wraps too, to the same one hit";
    }
    main->FindDialog->hide();

    // The hits start at 0, 8 and 16. From caret 8 without wrapping the last two are replaced; with
    // wrapping all three are, although the caret is again at 8.
    SetText("one two one two one", 8); // the caret after "one two "
    ReplaceDialog("one", "1");
    main->ReplaceDialog->cbWrapAround->setChecked(false);
    main->ReplaceDialog->btReplaceAll->click();
    EXPECT_EQ(Text(), "one two 1 two 1") << "from the caret down";
    main->Editor->Undo();
    // The caret is put back by hand after Undo, so that both runs start from the same place and
    // differ only in the Wrap around setting.
    main->Editor->SetSelection(8, 8);
    main->ReplaceDialog->cbWrapAround->setChecked(true);
    main->ReplaceDialog->btReplaceAll->click();
    EXPECT_EQ(Text(), "1 two 1 two 1") << "the whole text";
    EXPECT_EQ(Panel0(), QStringLiteral("Replaced 3 times."));
    main->Editor->Undo();
    EXPECT_EQ(Text(), "one two one two one") << "one step";
    EXPECT_TRUE(main->FindDialog->WrapAround) << "one setting for both dialogs";
}

// Before replacing, Replace compares the selection with the find text byte for byte, even with
// Match case off. The selected "Abc" is therefore passed over and the search selects "abc" at 4.
// Replace All follows the option instead and replaces both.
TEST_F(EditCommands, ReplaceComparesTheSelectionExactly) {
    SetText("Abc abc", kBreakCRLF);
    main->Editor->SetSelection(0, 3);
    ReplaceDialog("abc", "X");
    main->ReplaceDialog->btReplace->click();
    EXPECT_EQ(Text(), "Abc abc");
    EXPECT_EQ(Selection(), std::make_pair(size_t{4}, size_t{3}));
    main->Editor->SetSelection(0, 0);
    main->ReplaceDialog->btReplaceAll->click();
    EXPECT_EQ(Text(), "X X") << "Replace All from the caret before 'Abc' replaces it";
    EXPECT_EQ(Panel0(), QStringLiteral("Replaced 2 times."));
}

TEST_F(EditCommands, ReplaceAllCountsAndEndsBehindItsLastReplacement) {
    SetText("aaa", 0);
    // The replacement contains the find text. Three hits must give six letters; searching again
    // inside what was just inserted would never end.
    ReplaceDialog("a", "aa");
    main->ReplaceDialog->btReplaceAll->click();
    EXPECT_EQ(Text(), "aaaaaa");
    EXPECT_EQ(Panel0(), QStringLiteral("Replaced 3 times."));
    EXPECT_EQ(Selection(), std::make_pair(size_t{6}, size_t{0}));
    EXPECT_TRUE(main->Editor->Modified());
    EXPECT_TRUE(main->Editor->isEnabled());

    // The last "one" covers offsets 9 to 11, so from caret 10 no whole hit is left. A run without
    // hits must also leave the text unmodified.
    SetText("one\r\ntwo one", 10); // the caret is inside the last 'one'
    main->ReplaceDialog->edFind->setText(QStringLiteral("one"));
    main->ReplaceDialog->btReplaceAll->click();
    EXPECT_EQ(Panel0(), QStringLiteral("Replaced 0 times."));
    EXPECT_EQ(Text(), "one\r\ntwo one");
    EXPECT_FALSE(main->Editor->Modified());
    EXPECT_TRUE(boxes.texts.empty()) << "Replace All shows no message";
}

TEST_F(EditCommands, ClosingTheReplaceDialogStopsReplaceAll) {
    SetText("a a a", 0);
    ReplaceDialog("a", "b");
    // The timer fires only once events are processed. Replace All has to do that before its first
    // replacement, or the click would finish with "b b b" before the dialog could be closed.
    QTimer::singleShot(0, main->ReplaceDialog, &QDialog::reject); // arrives at the first pass
    main->ReplaceDialog->btReplaceAll->click();
    EXPECT_EQ(Panel0(), QStringLiteral("Replaced 0 times."));
    EXPECT_EQ(Text(), "a a a");
    EXPECT_EQ(main->ReplaceAllStop, 0);
}

TEST_F(EditCommands, GoToLine) {
    std::string text;
    for (int i = 1; i <= 20; ++i)
        text += "line " + std::to_string(i) + "\r\n";
    SetText(text, 0);
    std::deque<QString> answers;
    std::vector<QString> shown;
    // Stands in for the input box. It records the value offered, then types the next answer; with
    // no answers left it returns false, which is Cancel and ends the asking after a rejected
    // entry.
    main->RunGoToInput = [&](QString& value) {
        shown.push_back(value);
        if (answers.empty())
            return false;
        value = answers.front();
        answers.pop_front();
        return true;
    };
    struct {
        const char* typed;
        long long caret; // -1: rejected
    } cases[] = {
        {"1", 0}, {"$A", 72}, {"0xA", 72}, {" 12", 90}, {"12 ", -1}, {"abc", -1}, {"99999999999", -1}, {"21", 171},
    };
    for (const auto& c : cases) {
        answers = {QString::fromLatin1(c.typed)};
        shown.clear();
        main->Editor->SetSelection(5, 5);
        main->GoTo1Click();
        EXPECT_EQ(shown.front(), QStringLiteral("1")) << "each time it starts from 1";
        if (c.caret >= 0) {
            EXPECT_EQ(shown.size(), 1u) << c.typed;
            EXPECT_EQ(main->Editor->CaretPosition(), static_cast<size_t>(c.caret)) << c.typed;
            EXPECT_EQ(Panel0(), QStringLiteral("Ready"));
        } else {
            ASSERT_EQ(shown.size(), 2u) << c.typed;
            EXPECT_EQ(shown[1], QString::fromLatin1(c.typed)) << "asked again with the rejected text";
            EXPECT_EQ(Panel0(), QStringLiteral("Ready")) << "cancelled after the error";
        }
    }
    answers = {QStringLiteral("abc")};
    // The error is looked at from inside the second prompt, because cancelling that prompt sets
    // panel 0 back to "Ready".
    main->RunGoToInput = [&](QString& value) {
        if (answers.empty()) {
            EXPECT_EQ(Panel0(), QStringLiteral("'abc' is not a valid integer value"));
            return false;
        }
        value = answers.front();
        answers.pop_front();
        return true;
    };
    main->GoTo1Click();

    main->RunGoToInput = [](QString& value) { value = QStringLiteral("0"); return true; };
    main->Editor->SetSelection(30, 30); // on line 4
    main->GoTo1Click();
    EXPECT_EQ(main->Editor->CaretPosition(), 24u) << "0: the start of the caret's line";
    main->RunGoToInput = [](QString& value) { value = QStringLiteral("50"); return true; };
    main->Editor->SetSelection(2, 9);
    main->GoTo1Click();
    EXPECT_EQ(Selection(), std::make_pair(size_t{9}, size_t{0})) << "past the end: the caret stays";
}

// After "Cannot find" the keyboard is back in the dialog that searched, not on the old hit.
TEST_F(EditCommands, CannotFindGivesTheKeyboardBackToTheDialog) {
    SetText("a dog here", 0);
    Find("dog");
    ASSERT_EQ(Selection(), std::make_pair(size_t{2}, size_t{3}));
    main->FindDialog->btFindNext->click(); // no second dog
    ASSERT_EQ(boxes.texts.size(), 1u);
    // The dialog becomes active again through window events after the box has closed, so the test
    // waits for it rather than checking at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == main->FindDialog; }, 2000))
        << (QApplication::activeWindow() ? QApplication::activeWindow()->objectName().toStdString() : "none");
    // Typed into whichever widget has the focus: if that were the editor, the x would replace the
    // selected "dog".
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_X);
    EXPECT_EQ(Text(), "a dog here") << "the hit is not typed over";
    main->FindDialog->hide();
}

TEST_F(EditCommands, GoToCountsLinesNotRowsUnderWordWrap) {
    main->Editor->SetWordWrap(true);
    const int width = main->Editor->viewport()->width();
    // Built from measured text width, so the line needs at least three rows whatever the font.
    // With "next" that makes the four rows asserted below, since LineCount counts rows under word
    // wrap.
    std::string longLine;
    while (main->Editor->fontMetrics().horizontalAdvance(QString::fromStdString(longLine)) < width * 2.5)
        longLine += "word ";
    SetText(longLine + "\r\nnext", 0);
    ASSERT_GE(main->Editor->LineCount(), 4u) << "the first line takes several rows";
    main->RunGoToInput = [&](QString& value) { value = QStringLiteral("2"); return true; };
    main->GoTo1Click();
    EXPECT_EQ(main->Editor->CaretPosition(), longLine.size() + 2) << "line 2 is 'next'";
    EXPECT_EQ(main->StatusPanel[1]->text(), QStringLiteral(" Ln 2, Col 1"));
}

// Each command is one step: Ctrl+Z takes it back, Ctrl+Shift+Z and Ctrl+Y put it back.
TEST_F(EditCommands, EachCommandIsOneStepToUndoAndRedo) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    main->Now = [] { return QDateTime(QDate(2026, 12, 17), QTime(14, 3, 4)); };
    // 100,000 hits, with a line break after every tenth, give a Replace All large enough to show
    // whether it is still undone in one step.
    std::string many;
    for (int i = 0; i < 100000; ++i)
        many += i % 10 == 9 ? "ab\r\n" : "ab ";
    std::string manyReplaced = many;
    // The expected text is worked out independently of the editor. Stepping by 3 skips the "xyz"
    // just written.
    for (size_t p = 0; (p = manyReplaced.find("ab", p)) != std::string::npos; p += 3)
        manyReplaced.replace(p, 2, "xyz");
    struct Case {
        const char* name;
        std::string text;
        std::function<void()> act;
        std::string after;
    } cases[] = {
        {"a run of typing", "abc abc", [&] { Key(Qt::Key_Q); Key(Qt::Key_R); }, "qrabc abc"},
        {"Replace", "abc abc",
         [&] {
             main->Editor->SetSelection(0, 3);
             ReplaceDialog("abc", "X");
             main->ReplaceDialog->btReplace->click();
         },
         "X abc"},
        {"Replace All", "abc ABC abc",
         [&] {
             ReplaceDialog("abc", "X");
             main->ReplaceDialog->btReplaceAll->click();
         },
         "X X X"},
        {"Replace All of 100,000 hits", many,
         [&] {
             ReplaceDialog("ab", "xyz");
             main->ReplaceDialog->btReplaceAll->click();
         },
         manyReplaced},
        {"Time/Date", "abc", [&] { Key(Qt::Key_F5); }, "12/17/26 2:03:04 PMabc"},
    };
    // Every case goes through the same round: act, undo once, check that nothing further can be
    // undone, then redo by each of the two shortcuts. CanUndo() being false after a single Ctrl+Z
    // is the proof that the command was one step.
    for (const Case& c : cases) {
        SetText(c.text, 0);
        Key(Qt::Key_Home, Qt::ControlModifier);
        c.act();
        ASSERT_EQ(Text(), c.after) << c.name;
        Key(Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(Text(), c.text) << c.name << ": undone";
        EXPECT_FALSE(main->Editor->CanUndo()) << c.name << ": one step";
        Key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(Text(), c.after) << c.name << ": redone by Ctrl+Shift+Z";
        Key(Qt::Key_Z, Qt::ControlModifier);
        Key(Qt::Key_Y, Qt::ControlModifier);
        EXPECT_EQ(Text(), c.after) << c.name << ": redone by Ctrl+Y";
        main->ReplaceDialog->hide();
    }
    // Runs the enabling rule directly. The last case ended on a redo, so there is a step to undo
    // and none left to redo.
    main->Edit2Click();
    EXPECT_TRUE(main->Undo1->isEnabled());
    EXPECT_FALSE(main->Redo1->isEnabled());
}

} // namespace
} // namespace qv
