/*
 * Tests the main window through its real widgets: menus, status panels, the guard that hides the
 * text once the application loses the focus, the busy window, error boxes and prompts. The guard
 * is a chain of timers, SecureTimer, then Fader, then Minimizer, where the handler of one starts
 * the next and activation stops them and restores the colour. The tests call those handlers
 * directly instead of waiting for timeouts. A modal box blocks the call that opens it, so a timer
 * is set beforehand to answer it from within the box's own event loop.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>

#include <QMessageBox>
#include <QProgressDialog>
#include <QMenuBar>
#include <QTest>
#include <QTimer>

#include "app/application.h"
#include "app/splash_form.h"
#include "app/window_prompts.h"
#include "crypto/age.h"
#include "support/qt_helpers.h"
#include "test_util.h"

namespace qv {
namespace {

// Gives a test a window that is already shown and active, so its body starts with the Untitled
// document open and panel 0 at Ready. A fatal failure in SetUp keeps the test body from running.
class MainFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The settings file lies in this test's own temporary directory, so no settings carry over
        // from one test to the next.
        forms = Application::CreateForms(QString::fromStdString(settings / "q.ini"));
        main.reset(forms.main);
        // Set before the window is first shown, because the first activation is what brings up the
        // new document, as CaptionAndPanelsAtStart checks.
        main->SetCommandLine({});
        ASSERT_TRUE(test::ShowActive(main.get()));
    }
    QString Panel(int i) const { return main->StatusPanel[i]->text(); }
    void Activate() {
        QEvent e(QEvent::WindowActivate);
        QApplication::sendEvent(main.get(), &e);
    }
    // Declared before main, so it is destroyed after it: the directory outlives the window that
    // was given a settings path inside it.
    test::TempDir settings;
    Forms forms;
    std::unique_ptr<TfrmMain> main;
};

// Builds its own window instead of using the fixture, since the fixture has already shown its
// window and the bare caption and empty panels exist only before the first activation.
TEST(MainForm, CaptionAndPanelsAtStart) {
    test::TempDir settings;
    Forms forms = Application::CreateForms(QString::fromStdString(settings / "q.ini"));
    std::unique_ptr<TfrmMain> main(forms.main);
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Quillvane"));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(main->StatusPanel[i]->text().isEmpty());
    // Shown, the window and the application become active for the first time.
    main->SetCommandLine({});
    ASSERT_TRUE(test::ShowActive(main.get()));
    ASSERT_TRUE(main->isActiveWindow());
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Untitled - Quillvane"));
    EXPECT_EQ(main->StatusPanel[0]->text(), QStringLiteral("Ready"));
    EXPECT_TRUE(main->StatusPanel[1]->text().isEmpty());
    EXPECT_EQ(main->StatusPanel[2]->text(), QStringLiteral("LF, ASCII")) << "a new document is a Linux one";
    EXPECT_FALSE(main->Editor->Modified());
    EXPECT_EQ(main->Editor->TextLength(), 0u);
}

TEST_F(MainFormTest, EveryMenuItemWithItsCaptionAndShortcut) {
    struct {
        QAction* action;
        const char* caption;
        QKeySequence key;
    } items[] = {
        {main->New1, "&New", QKeySequence("Ctrl+N")},       {main->Open2, "&Open...", QKeySequence("Ctrl+O")},
        {main->Save2, "&Save", QKeySequence("Ctrl+S")},     {main->SaveAs1, "Save &As...", {}},
        {main->PrintSetup1, "Prin&t Setup...", {}},         {main->Print1, "&Print...", QKeySequence("Ctrl+P")},
        {main->Exit2, "E&xit", {}},                         {main->Undo1, "&Undo", QKeySequence("Ctrl+Z")},
        {main->Cut1, "Cu&t", QKeySequence("Ctrl+X")},       {main->Copy1, "&Copy", QKeySequence("Ctrl+C")},
        {main->Paste1, "&Paste", QKeySequence("Ctrl+V")},   {main->Delete1, "Delete", QKeySequence("Del")},
        {main->Find1, "&Find...", QKeySequence("Ctrl+F")},  {main->FindNext1, "Find &Next", QKeySequence("F3")},
        {main->Replace1, "R&eplace...", QKeySequence("Ctrl+H")}, {main->GoTo1, "&Go To...", QKeySequence("Ctrl+G")},
        {main->SelectAll1, "Select &All", QKeySequence("Ctrl+A")}, {main->TimeDate1, "Time/&Date", QKeySequence("F5")},
        {main->WordWrap1, "&Word Wrap", {}},                {main->Font1, "&Font...", {}},
        {main->StatusBar1, "&Status Bar", {}},              {main->Embedbinaryfile1, "Embed &binary file...", {}},
        {main->Helptopics1, "&Online Help", {}},            {main->AboutQuillvane1, "&About Quillvane", {}},
    };
    // Captions are compared with their & mnemonics, so moving an access key fails here too. An
    // item listed with {} must have no shortcut at all.
    for (const auto& i : items) {
        EXPECT_EQ(i.action->text(), QString::fromUtf8(i.caption));
        EXPECT_EQ(i.action->shortcut(), i.key) << i.caption;
    }
    QStringList menus;
    for (QAction* m : main->menuBar()->actions())
        menus << m->text();
    EXPECT_EQ(menus, (QStringList{"&File", "&Edit", "F&ormat", "&View", "&Tools", "&Help"}));
    EXPECT_TRUE(main->WordWrap1->isCheckable());
    EXPECT_TRUE(main->StatusBar1->isChecked());
}

TEST_F(MainFormTest, CaretPanelFollowsTheCaret) {
    main->Editor->SetText("first line\r\nsecond line", kBreakCRLF);
    EXPECT_TRUE(Panel(1).isEmpty()) << "still at line 1, column 1";
    main->Editor->SetSelStart(15);
    EXPECT_EQ(Panel(1), QStringLiteral(" Ln 2, Col 4"));
    main->Editor->SetSelection(17, 2); // the selection's start counts, not the caret
    EXPECT_EQ(Panel(1), QStringLiteral(" Ln 1, Col 3"));
}

// Under word wrap, lines are still the lines ended by line breaks, whatever rows they take.
TEST_F(MainFormTest, CaretPanelCountsLinesNotRowsUnderWordWrap) {
    // 80 times 5 characters make a first line of 400, its break takes 400 and 401, and "next"
    // starts at 402.
    std::string text;
    for (int i = 0; i < 80; ++i)
        text += "word ";
    text += "\r\nnext";
    EditControl* editor = main->Editor;
    editor->SetText(text, kBreakCRLF);
    ASSERT_TRUE(editor->WordWrap());
    const size_t p = static_cast<size_t>(editor->LineIndex(2)) + 3; // on the third row
    ASSERT_GT(p, 0u);
    editor->SetSelStart(static_cast<long long>(p));
    const QString onFirstLine = QStringLiteral(" Ln 1, Col %1").arg(p + 1);
    EXPECT_EQ(Panel(1), onFirstLine);

    main->resize(main->width() / 2, main->height()); // more rows
    QApplication::processEvents();
    // Proves that the narrower window really moved the position to a later row; otherwise the
    // unchanged panel would show nothing.
    ASSERT_GT(editor->LineFromChar(p), 2u);
    EXPECT_EQ(Panel(1), onFirstLine) << "after a resize";
    main->WordWrap1->trigger();
    EXPECT_EQ(Panel(1), onFirstLine) << "after word wrap off";
    // Wrap goes back on before the font grows, so that the larger font changes the rows as well.
    main->WordWrap1->trigger();
    QFont big = editor->EditorFont();
    big.setPointSize(big.pointSize() * 2);
    editor->SetEditorFont(big);
    EXPECT_EQ(Panel(1), onFirstLine) << "after a font change";

    editor->SetSelStart(static_cast<long long>(text.size()) - 1);
    EXPECT_EQ(Panel(1), QStringLiteral(" Ln 2, Col 4"));

    // End on a wrapped row: the column of the row's end, on line 1.
    editor->SetSelStart(0);
    editor->setFocus();
    QTest::keyClick(editor, Qt::Key_End);
    const size_t wrap = editor->CaretPosition();
    // The first line ends at 400, so a smaller position shows that End stopped at the wrapped
    // row's end and not at the line's.
    ASSERT_LT(wrap, 400u);
    EXPECT_EQ(Panel(1), QStringLiteral(" Ln 1, Col %1").arg(wrap + 1));
}

TEST(FileNamePart, Table) {
    // Both slashes separate, but one in the last place does not: it stays attached to the part
    // before it, so "C:\notes\" gives "notes\" and a lone "\" gives itself.
    const std::pair<QString, QString> cases[] = {
        {"C:\\notes\\plan.txt", "plan.txt"}, {"a/b\\c", "c"},   {"plan.txt", "plan.txt"},
        {"C:\\notes\\", "notes\\"},          {"\\", "\\"},       {"a\\", "a\\"},
        {"/home/me/notes.etxt", "notes.etxt"}, {"", ""},
    };
    for (const auto& [path, part] : cases)
        EXPECT_EQ(TfrmMain::FileNamePart(path), part) << path.toStdString();
}

TEST_F(MainFormTest, StatusPanelWidthsFollowTheWindow) {
    main->resize(600, 400);
    QApplication::processEvents();
    int before = main->StatusPanel[0]->width();
    // The last two panels are fixed at 120 each, and the first takes what remains of the width
    // including the window frame. That is why 100 more pixels of window all go to panel 0.
    EXPECT_EQ(before, main->frameGeometry().width() - 240);
    main->resize(700, 400);
    QApplication::processEvents();
    EXPECT_EQ(main->StatusPanel[0]->width(), before + 100);
    EXPECT_EQ(main->StatusPanel[1]->width(), 120);
    EXPECT_EQ(main->StatusPanel[2]->width(), 120);
}

TEST_F(MainFormTest, FadeStepByStepThenMinimise) {
    main->Editor->SetText("secret", kBreakCRLF);
    main->ApplicationEvents1Deactivate();
    EXPECT_EQ(Panel(0), QStringLiteral("Secure mode..."));
    EXPECT_TRUE(main->SecureTimer.isActive());
    EXPECT_EQ(main->SecureTimer.interval(), 3000);
    main->SecureTimerTimer();
    EXPECT_FALSE(main->SecureTimer.isActive());
    ASSERT_TRUE(main->Fader.isActive());
    EXPECT_EQ(main->Fader.interval(), 100);
    // Starting from black, the grey equals the fade level: 28 steps of 8 lead from 8 to 224.
    for (int grey = 8; grey <= 224; grey += 8) {
        main->FaderTimer();
        EXPECT_EQ(main->Editor->TextColor(), QColor(grey, grey, grey));
        EXPECT_TRUE(main->Fader.isActive());
    }
    // The 29th step would reach 232 but is held at 230, the end of the fade; that step also stops
    // Fader and starts Minimizer.
    main->FaderTimer();
    EXPECT_EQ(main->Editor->TextColor(), QColor(230, 230, 230));
    EXPECT_FALSE(main->Fader.isActive());
    EXPECT_TRUE(main->Minimizer.isActive());
    EXPECT_EQ(main->Minimizer.interval(), 5000);
    main->MinimizerTimer(); // the windows leaving the screen is seen in the end-to-end test
    EXPECT_FALSE(main->Minimizer.isActive());
    EXPECT_EQ(main->Editor->Text(), "secret") << "only the colour changes";
}

// The guard fades a copy of the user's colour toward the light grey and puts it back exactly.
TEST_F(MainFormTest, FadeLightensTheUsersColourAndActivationPutsItBack) {
    // White is lighter than the target, so it has to darken to 230, and 223 is so close to it that
    // the first step does not change it.
    for (QColor c : {QColor(0, 0, 255), QColor(223, 0, 0), QColor(255, 255, 255), QColor(12, 34, 56)}) {
        // Stands in for the modal font dialog, which would block the test. Returning true accepts
        // the colour.
        main->RunFontDialog = [c](QFont&, QColor& color) {
            color = c;
            return true;
        };
        main->Font1Click();
        main->ApplicationEvents1Deactivate();
        main->SecureTimerTimer();
        main->FaderTimer();
        // Integer arithmetic that truncates toward zero. At level 8, (12, 34, 56) becomes (19, 40,
        // 62), and the 255 of blue stays 255 because -25 * 8 / 230 is 0.
        auto step = [](int v, int level) { return v + (230 - v) * level / 230; };
        EXPECT_EQ(main->Editor->TextColor(), QColor(step(c.red(), 8), step(c.green(), 8), step(c.blue(), 8)))
            << c.name().toStdString();
        // Starts at 1 for the step already taken above; 28 more make 29, whatever the colour,
        // because the level advances and not the colour itself.
        int steps = 1;
        while (main->Fader.isActive()) {
            main->FaderTimer();
            ++steps;
        }
        EXPECT_EQ(steps, 29) << "the same pace for every colour";
        EXPECT_EQ(main->Editor->TextColor(), QColor(230, 230, 230));
        // The last fade step started this timer; it is stopped so that the window is not minimised
        // while the test goes on.
        main->Minimizer.stop();
        main->ApplicationEvents1Activate();
        EXPECT_EQ(main->Editor->TextColor(), c) << c.name().toStdString();
    }
}

// View > Dark Page: a dark page with light text, the user's colour kept for the light page; the
// guard fades the text into whichever page shows, and activation brings it back; the selection
// stays readable on it.
TEST_F(MainFormTest, TheDarkPageHasLightTextAndTheGuardFadesIntoIt) {
    main->RunFontDialog = [](QFont&, QColor& color) {
        color = QColor(0, 0, 200);
        return true;
    };
    main->Font1Click();
    main->Editor->SetText("dark page", kBreakCRLF);
    main->Editor->clearFocus();
    // Handles pending events first so that the repaint is done, then grabs the viewport alone,
    // without the scroll bars.
    auto picture = [this] {
        QApplication::processEvents();
        return main->Editor->viewport()->grab().toImage();
    };
    // Returns the highest grey value, 0 to 255, in pixel rows fromY up to but not including toY,
    // looking at the left half only, where the short text is. Any light glyph pixel is enough, so
    // the result does not depend on the letters' shapes.
    auto lightest = [](const QImage& image, int fromY, int toY) {
        int most = 0;
        for (int y = fromY; y < toY; ++y)
            for (int x = 0; x < image.width() / 2; ++x)
                most = std::max(most, qGray(image.pixel(x, y)));
        return most;
    };
    const QImage white = picture();
    // A pixel near the bottom right corner, far from the one short line of text, so it has the
    // colour of the page itself.
    EXPECT_EQ(white.pixelColor(white.width() - 3, white.height() - 3), QColor(Qt::white));
    ASSERT_FALSE(main->DarkPage1->isChecked()) << "off by default";
    main->DarkPage1->trigger();
    ASSERT_TRUE(main->DarkPage1->isChecked());
    const QImage dark = picture();
    const QColor page = dark.pixelColor(dark.width() - 3, dark.height() - 3);
    EXPECT_LT(qGray(page.rgb()), 60) << "a dark page";
    EXPECT_GT(lightest(dark, 0, 12), 180) << "light text on it";
    EXPECT_EQ(main->TextColor, QColor(0, 0, 200)) << "the user's colour kept for the light page";

    main->ApplicationEvents1Deactivate();
    main->SecureTimerTimer();
    while (main->Fader.isActive())
        main->FaderTimer();
    const QColor faded = main->Editor->TextColor();
    EXPECT_LT(std::abs(qGray(faded.rgb()) - qGray(page.rgb())), 40) << "faded into the dark page";
    main->Minimizer.stop();
    main->ApplicationEvents1Activate();
    // TextColor keeps the user's choice, while ShownTextColor gives the colour that suits the
    // current page; activation has to restore the latter.
    EXPECT_EQ(main->Editor->TextColor(), main->ShownTextColor());
    EXPECT_GT(qGray(main->Editor->TextColor().rgb()), 180);

    // The selection shows in the palette's colours, readable on the dark page.
    main->Editor->SelectAll();
    const QImage selected = picture();
    // The Inactive group is the one to compare, as the editor gave up the focus above.
    const QColor highlight = main->Editor->palette().color(QPalette::Inactive, QPalette::Highlight);
    EXPECT_EQ(selected.pixelColor(2, 2), highlight);

    main->DarkPage1->trigger();
    main->Editor->SetSelection(0, 0);
    EXPECT_EQ(main->Editor->TextColor(), QColor(0, 0, 200)) << "the light page in the user's colour again";
    EXPECT_EQ(main->Editor->PageColor(), QColor(Qt::white));
}

// Each state is reached by running the one before it and going further, so the four cover the
// whole chain: waiting, partly faded, fully faded and minimised. Activation at the end of a round
// leaves the next one to start from Ready.
TEST_F(MainFormTest, ActivationRestoresFromEveryState) {
    auto waiting = [this] { main->ApplicationEvents1Deactivate(); };
    auto fading = [this, waiting] {
        waiting();
        main->SecureTimerTimer();
        for (int i = 0; i < 10; ++i)
            main->FaderTimer();
    };
    auto faded = [this, fading] {
        fading();
        while (main->Fader.isActive())
            main->FaderTimer();
    };
    auto minimised = [this, faded] {
        faded();
        main->MinimizerTimer();
    };
    for (auto enter : std::vector<std::function<void()>>{waiting, fading, faded, minimised}) {
        enter();
        main->ApplicationEvents1Activate();
        EXPECT_FALSE(main->SecureTimer.isActive());
        EXPECT_FALSE(main->Fader.isActive());
        EXPECT_FALSE(main->Minimizer.isActive());
        EXPECT_EQ(main->Editor->TextColor(), QColor(Qt::black));
        EXPECT_EQ(Panel(0), QStringLiteral("Ready"));
        // Brings the window back after the minimised state, which the checks above do not cover.
        main->showNormal();
    }
}

TEST_F(MainFormTest, DeactivatingAgainDoesNotRestartTheWait) {
    main->ApplicationEvents1Deactivate();
    QTest::qWait(50);
    // After 50 ms less than the full 3000 ms is left. A restarted timer would go back to about
    // 3000 and exceed this value.
    int left = main->SecureTimer.remainingTime();
    main->ApplicationEvents1Deactivate();
    EXPECT_LE(main->SecureTimer.remainingTime(), left);
}

TEST_F(MainFormTest, StreamToEditorAndBack) {
    const char loaded[] = "one\ntwo\rthree";
    // The size leaves out the terminating zero, which would otherwise become part of the text. The
    // lone LF and the lone CR both come out as CR LF in the editor.
    main->State.TextStream.Write(loaded, sizeof loaded - 1);
    main->Editor->SetText("old", kBreakCRLF);
    // Set so that the check below can see loading clear the flag.
    main->Editor->SetModified(true);
    main->StreamToEditor();
    EXPECT_EQ(main->Editor->Text(), "one\r\ntwo\r\nthree");
    EXPECT_FALSE(main->Editor->Modified());
    EXPECT_EQ(main->Editor->CaretPosition(), 0u);
    // Leftover content in the stream: EditorToStream must replace it, not append to it.
    main->State.TextStream.Write("junk that must go", 17);
    main->EditorToStream();
    const TextStream& s = main->State.TextStream;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Data()), s.Size()), "one\r\ntwo\r\nthree");
}

TEST_F(MainFormTest, BusyWindowShowsItsTextOverTheMainWindow) {
    main->ShowBusy(QStringLiteral("Opening... Please wait..."));
    ASSERT_TRUE(forms.splash->isVisible());
    EXPECT_EQ(forms.splash->stSplash->text(), QStringLiteral("Opening... Please wait..."));
    EXPECT_FALSE(forms.splash->isModal());
    main->HideBusy();
    EXPECT_FALSE(forms.splash->isVisible());
}

TEST_F(MainFormTest, BusyWindowWhileTheEditorWrapsALongStretch) {
    std::string text; // one line: its end's row needs all of it wrapped
    while (text.size() < (12u << 20))
        text += "a line long enough to wrap in a window of any width, it goes on and on and on ";
    // 512 KiB against a 12 MiB line, so the text is far above the size from which wrapping is put
    // off, and Ctrl+End has to do that work at once.
    main->Editor->SetLazyWrapThreshold(512u << 10);
    main->Editor->SetWordWrap(true);
    main->Editor->SetText(text, kBreakCRLF);
    QString shown;
    // Connected after the window's own handler, so it sees what that did.
    QObject::connect(main->Editor, &EditControl::busy, main.get(), [&](bool on) {
        if (on && forms.splash->isVisible())
            shown = forms.splash->stSplash->text();
    });
    // The key is handled before keyClick returns, so by then the busy window has come and gone;
    // only the slot above can catch its text.
    QTest::keyClick(main->Editor, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(shown, QStringLiteral("Wrapping... Please wait..."));
    EXPECT_FALSE(forms.splash->isVisible());
}

// An error escaping a handler is shown, and the loop goes on.
class Thrower : public QObject {
protected:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User)
            throw std::runtime_error("something broke");
        return QObject::event(e);
    }
};

TEST_F(MainFormTest, AnErrorInAHandlerIsShownAndTheLoopGoesOn) {
    QString shown;
    // Queued before the event is sent, because sendEvent does not return until the error box
    // closes. The timer fires in the box's own loop, reads the text and closes it.
    QTimer::singleShot(0, [&shown] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = box->text();
            box->accept();
        }
    });
    Thrower t;
    QEvent e(QEvent::User);
    QApplication::sendEvent(&t, &e);
    EXPECT_EQ(shown, QStringLiteral("something broke"));
}

// Enter answers a message box's default: No where Yes would lose text (another program's, on
// disk), Yes elsewhere.
TEST_F(MainFormTest, EnterAnswersNoWhereYesWouldLoseText) {
    QtPrompts prompts(nullptr, {}, {});
    for (const auto& [buttons, expected] : {std::pair{Buttons::YesNoDefaultNo, Answer::No}, std::pair{Buttons::YesNo, Answer::Yes}}) {
        // Ask blocks until the box is answered, so the key press is queued first, once per round.
        // Return goes to the default button, which is what differs between the two sets of
        // buttons.
        QTimer::singleShot(0, [] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                QTest::keyClick(box, Qt::Key_Return);
        });
        EXPECT_EQ(prompts.Ask(QuestionKind::Confirmation, buttons, "Overwrite it?"), expected);
    }
}

// An age passphrase's scrypt work runs off the main thread: quick work simply gives the key;
// work that lasts shows a busy window after half a second, whose Stop ends the wait at once.
TEST_F(MainFormTest, CostlyPassphraseWorkShowsABusyWindowThatStops) {
    QtPrompts prompts(nullptr, {}, {});
    const auto work = prompts.PassphraseWork();
    ASSERT_TRUE(work);
    const uint8_t salt[16] = {1, 2, 3};
    uint8_t key[32] = {}, direct[32] = {};
    // The third argument sets the cost: 10 finishes quickly here, and the 20 used below lasts long
    // enough for the busy window to appear.
    ASSERT_TRUE(work("passphrase", salt, 10, key));
    // The same derivation done directly on this thread; equal keys show that moving the work
    // elsewhere does not change the result.
    ASSERT_TRUE(age::ScryptWrapKey("passphrase", salt, 10, direct));
    EXPECT_EQ(std::memcmp(key, direct, 32), 0);

    bool sawBusy = false;
    QTimer poll;
    // Polls repeatedly, since the busy window appears only after a delay and a single shot at the
    // start would find nothing. It can fire only because the waiting call keeps handling events.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* busy = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget())) {
            sawBusy = true;
            busy->cancel();
        }
    });
    poll.start(20);
    // Stopping is reported as false, so the contents of key are not looked at afterwards.
    EXPECT_FALSE(work("passphrase", salt, 20, key)) << "stopped";
    EXPECT_TRUE(sawBusy);
}

} // namespace
} // namespace qv
