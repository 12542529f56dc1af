/*
 * These tests check that settings survive from one run of the editor to the next, and that the
 * settings file is read leniently and changed no more than needed. The first ones use the ini
 * reader alone, on text with odd numbers, comments and mixed case. The others build a window on
 * q.ini in a temporary folder, close it, then read the file again or build a second window on it.
 * Closing is what writes the file, so a change has to be followed by a close before the stored
 * values are looked at. The last one checks only how the path of the settings file is chosen.
 */
#include <gtest/gtest.h>

#include <memory>

#include <QScreen>
#include <QStatusBar>
#include <QCheckBox>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include "app/application.h"
#include "app/ini_file.h"
#include "edit/find_dialogs.h"
#include "support/app_helpers.h"
#include "support/qt_helpers.h"
#include "test_util.h"

namespace qv {
namespace {

using test::TempDir;

TEST(IniFile, ReadTable) {
    TempDir dir;
    // The sections and keys differ in case from the lookups below, and "Width = 250 " has spaces
    // around its value, which must not spoil the number.
    test::WriteText(dir / "s.ini", "; a comment\n[form]\nTOP=0x64\nLeft=abc\nWidth = 250 \nHeight=-1\nBig=0xFFFFFFFF\n"
                                   "Over=99999999999\n[Menu]\nStatusBar=yes\nWordWrap=2\nFont-Bold=-1\nHex=0x\n");
    IniFile ini;
    ini.Load(dir / "s.ini");
    // 0x64 is 6 * 16 + 4 = 100; the default of 7 would show that the key had not been found.
    EXPECT_EQ(ini.ReadInteger("Form", "Top", 7), 100) << "hexadecimal, keys and sections in any case";
    EXPECT_EQ(ini.ReadInteger("Form", "Left", 100), 100) << "not a number: the default";
    EXPECT_EQ(ini.ReadInteger("Form", "Width", 0), 250);
    EXPECT_EQ(ini.ReadInteger("Form", "Height", 0), -1);
    // 0xFFFFFFFF has all 32 bits set and is read as the signed value -1, not refused as too large.
    EXPECT_EQ(ini.ReadInteger("Form", "Big", 0), -1);
    // 99999999999 does not fit in 32 bits, so the default comes back and not a cut-off number.
    EXPECT_EQ(ini.ReadInteger("Form", "Over", 5), 5);
    EXPECT_EQ(ini.ReadInteger("Form", "Missing", 9), 9);
    // Asked with both defaults, because a single call could not tell the default from "yes" being
    // understood as true.
    EXPECT_TRUE(ini.ReadBool("Menu", "StatusBar", true)) << "a word gives the default";
    EXPECT_FALSE(ini.ReadBool("Menu", "StatusBar", false));
    // Any number other than zero counts as true, as 2 here and -1 on the next line.
    EXPECT_TRUE(ini.ReadBool("Menu", "WordWrap", false));
    EXPECT_TRUE(ini.ReadBool("Menu", "Font-Bold", false));
    EXPECT_EQ(ini.ReadInteger("Menu", "Hex", 3), 3) << "0x alone is no number";
    EXPECT_EQ(ini.ReadString("Menu", "Font-Name", "Courier New"), "Courier New");
}

TEST(IniFile, WritingChangesOnlyItsLine) {
    TempDir dir;
    const std::string before = "; keep me\n[Form]\ntop=5\n\n# and me\n[Other]\nx=1\n";
    test::WriteText(dir / "s.ini", before);
    IniFile ini;
    ini.Load(dir / "s.ini");
    // Matches "[Form]" and "top" whatever their case. The heading stays as the file has it, while
    // the key's line is written anew with the caller's spelling: "top=5" becomes "Top=42".
    ini.WriteInteger("FORM", "Top", 42);
    // A new key goes after the last key of its section, ahead of the blank line, so that the
    // spacing and the comment below stay where they were.
    ini.WriteInteger("Form", "Left", 7);
    // The file has no such section, so it is added at the end with its key.
    ini.WriteString("Menu", "Font-Name", "DejaVu Sans Mono");
    ASSERT_TRUE(ini.Save(dir / "s.ini"));
    EXPECT_EQ(test::ReadText(dir / "s.ini"),
              "; keep me\n[Form]\nTop=42\nLeft=7\n\n# and me\n[Other]\nx=1\n[Menu]\nFont-Name=DejaVu Sans Mono\n");
    // Save does not create missing folders; it reports the failure through its result.
    EXPECT_FALSE(ini.Save(dir / "no-folder/s.ini"));
}

// Fixture for tests that run the editor more than once on the same q.ini. Calling Start() again
// replaces the window, and the new one reads whatever the last close wrote.
class Settings : public ::testing::Test {
protected:
    // The new window is built, and has read the file, before reset() destroys the old one. Changes
    // therefore have to be stored by a close beforehand; destroying the old window comes too late
    // for them.
    void Start() {
        main.reset(Application::CreateForms(QString::fromStdString(dir / "q.ini")).main);
        main->SetCommandLine({});
    }
    // The window is shown and active before it closes, as in a normal run. The assertions end this
    // helper only, not the test that called it.
    void Close() {
        ASSERT_TRUE(test::ShowActive(main.get()));
        ASSERT_TRUE(main->close());
    }
    // Reads the file from disk on each call, so it shows what was really stored and not what a
    // window holds in memory.
    IniFile Stored() {
        IniFile ini;
        ini.Load(dir / "q.ini");
        return ini;
    }
    TempDir dir;
    std::unique_ptr<TfrmMain> main;
};

TEST_F(Settings, FirstStartGivesEveryDefaultThenWritesAllTwelveKeys) {
    // There is no q.ini yet, so every value checked below is a built-in default.
    Start();
    EXPECT_EQ(main->pos(), QPoint(100, 100));
    EXPECT_FALSE(main->windowState() & Qt::WindowMaximized);
    EXPECT_TRUE(main->StatusBar1->isChecked());
    EXPECT_FALSE(main->statusBar()->isHidden());
    EXPECT_TRUE(main->WordWrap1->isChecked());
    EXPECT_TRUE(main->Editor->WordWrap());
    // Wrapped text never runs past the right edge, so the horizontal bar is off; with wrapping off
    // it is shown all the time.
    EXPECT_EQ(main->Editor->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QFont f = main->Editor->EditorFont();
    EXPECT_EQ(f.family(), QStringLiteral("Courier New"));
    EXPECT_EQ(f.pointSize(), 10);
    EXPECT_FALSE(f.bold());
    EXPECT_EQ(main->Editor->TextColor(), QColor(Qt::black));
    EXPECT_EQ(main->FontCharset, 0);
    Close();
    std::vector<std::string> keys;
    IniFile stored = Stored();
    // A heading has no '=', so find gives npos and substr keeps the whole line. The list of 14
    // entries is thus two headings, five form keys and seven menu keys, in the order they are
    // written.
    for (const std::string& line : stored.Lines())
        keys.push_back(line.substr(0, line.find('=')));
    EXPECT_EQ(keys, (std::vector<std::string>{"[Form]", "Top", "Left", "Width", "Height", "InitMax", "[Menu]",
                                              "StatusBar", "WordWrap", "Font-Name", "Font-Color", "Font-Size",
                                              "Font-CSet", "Font-Bold"}));
    EXPECT_EQ(Stored().ReadInteger("Form", "Width", 0), 600);
    EXPECT_EQ(Stored().ReadInteger("Form", "Height", 0), 500);
}

// Wrap around is kept once turned on, and read back into both dialogs; a file without it keeps
// its twelve keys (the test above).
TEST_F(Settings, WrapAroundIsKeptOnceTurnedOn) {
    Start();
    EXPECT_FALSE(main->FindDialog->WrapAround);
    // Set on the find dialog alone; after the restart both dialogs must have it, as they share one
    // stored key.
    main->FindDialog->WrapAround = true;
    Close();
    EXPECT_TRUE(Stored().ReadBool("Menu", "WrapAround", false));
    Start();
    EXPECT_TRUE(main->FindDialog->WrapAround);
    EXPECT_TRUE(main->ReplaceDialog->WrapAround);
    // Opening the dialog is what copies the field into its check box.
    main->FindDialog->Execute();
    EXPECT_TRUE(main->FindDialog->cbWrapAround->isChecked());
    main->FindDialog->hide();
    main->FindDialog->WrapAround = false;
    Close();
    // The default "-" tells a stored "0" from a missing key, which ReadBool with a default of
    // false could not.
    EXPECT_EQ(Stored().ReadString("Menu", "WrapAround", "-"), "0") << "turned off again, kept as off";
}

// The dark page is kept once turned on, and comes back with the next start.
TEST_F(Settings, TheDarkPageIsKeptOnceTurnedOn) {
    Start();
    EXPECT_FALSE(main->DarkPage1->isChecked());
    main->DarkPage1->trigger();
    Close();
    EXPECT_TRUE(Stored().ReadBool("Menu", "DarkPage", false));
    Start();
    EXPECT_TRUE(main->DarkPage1->isChecked());
    // Only the difference from white is checked, so the dark colour itself can change without
    // breaking the test.
    EXPECT_NE(main->Editor->PageColor(), QColor(Qt::white));
    main->DarkPage1->trigger();
    Close();
    EXPECT_EQ(Stored().ReadString("Menu", "DarkPage", "-"), "0");
}

// View > Spelling, where a dictionary is installed: kept once set other than its default (on
// for a language with a dictionary, off here in the C locale), and back at the next start.
TEST_F(Settings, SpellingIsKeptOnceSetOtherThanItsDefault) {
    Start();
    ASSERT_TRUE(test::ShowActive(main.get()));
    // The command becomes enabled some time after the window is shown, so it is waited for, up to
    // two seconds; if that does not happen the test is skipped.
    if (!QTest::qWaitFor([&] { return main->Spelling1->isEnabled(); }, 2000))
        GTEST_SKIP() << "no dictionary installed";
    // The default depends on the machine's language and dictionaries, so the test works with the
    // opposite of whatever it finds.
    const bool byDefault = main->Spelling1->isChecked();
    main->Spelling1->trigger();
    EXPECT_EQ(main->Editor->Spelling(), !byDefault);
    Close();
    // The old default is passed as the fallback, so a key that had not been stored would give
    // byDefault and fail here.
    EXPECT_EQ(Stored().ReadBool("Menu", "Spelling", byDefault), !byDefault);
    Start();
    ASSERT_TRUE(test::ShowActive(main.get()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return main->Spelling1->isEnabled(); }, 2000));
    EXPECT_EQ(main->Spelling1->isChecked(), !byDefault);
    EXPECT_EQ(main->Editor->Spelling(), !byDefault);
    Close();
}

TEST_F(Settings, ReadAndRoundTrip) {
    // Several values are deliberately out of the ordinary: a hexadecimal number, a word in place
    // of a number, a character set above 255 and a flag of 2. The checks show what each becomes,
    // and the second half what is written back.
    test::WriteText(dir / "q.ini", "[Form]\nTop=0x64\nLeft=abc\nWidth=700\nHeight=450\n[Menu]\nStatusBar=0\n"
                                   "WordWrap=0\nFont-Name=DejaVu Sans Mono\nFont-Color=255\nFont-Size=12\n"
                                   "Font-CSet=460\nFont-Bold=2\n");
    Start();
    // Top is 0x64, which is 100; Left is no number, so it falls back to its default, also 100.
    EXPECT_EQ(main->pos(), QPoint(100, 100));
    EXPECT_FALSE(main->StatusBar1->isChecked());
    EXPECT_TRUE(main->statusBar()->isHidden());
    EXPECT_FALSE(main->WordWrap1->isChecked());
    EXPECT_FALSE(main->Editor->WordWrap());
    EXPECT_EQ(main->Editor->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(main->Editor->EditorFont().family(), QStringLiteral("DejaVu Sans Mono"));
    EXPECT_EQ(main->Editor->EditorFont().pointSize(), 12);
    EXPECT_TRUE(main->Editor->EditorFont().bold());
    // The stored colour has red in its lowest byte, so 255 is full red with no green or blue.
    EXPECT_EQ(main->Editor->TextColor(), QColor(255, 0, 0));
    // The character set is kept as one byte: 460 - 256 = 204. The value stored at close is the
    // reduced one.
    EXPECT_EQ(main->FontCharset, 204);
    ASSERT_TRUE(test::ShowActive(main.get()));
    EXPECT_EQ(main->Editor->TextColor(), QColor(255, 0, 0)) << "the first activation keeps it";
    Close();
    IniFile s = Stored();
    EXPECT_EQ(s.ReadInteger("Form", "Width", 0), 700);
    EXPECT_EQ(s.ReadInteger("Menu", "Font-CSet", 0), 204);
    EXPECT_EQ(s.ReadInteger("Menu", "Font-Color", 0), 255);
    EXPECT_FALSE(s.ReadBool("Menu", "WordWrap", true));
    EXPECT_TRUE(s.ReadBool("Menu", "Font-Bold", false));
    EXPECT_EQ(s.ReadString("Menu", "Font-Name", ""), "DejaVu Sans Mono");
}

TEST_F(Settings, TheUsersColourIsStoredEvenWhileFaded) {
    Start();
    // Stands in for the font dialog: it changes the colour it is handed, and returning true means
    // the choice was accepted.
    main->RunFontDialog = [](QFont&, QColor& color) {
        color = QColor(0, 0, 255);
        return true;
    };
    main->Font1Click();
    ASSERT_TRUE(test::ShowActive(main.get()));
    // The fade is driven by calling the handlers directly, so the test does not have to wait for
    // the timers.
    main->ApplicationEvents1Deactivate();
    main->SecureTimerTimer();
    for (int i = 0; i < 5; ++i)
        main->FaderTimer();
    // Without this check the test could pass with no fading at all, and would then prove nothing
    // about what is stored.
    ASSERT_NE(main->Editor->TextColor(), QColor(0, 0, 255)) << "faded";
    ASSERT_TRUE(main->close());
    // Blue sits in the third byte of the stored number: 255 * 65536 = 0xFF0000. The fading colour
    // on the screen must not be what is written.
    EXPECT_EQ(Stored().ReadInteger("Menu", "Font-Color", 0), 0xFF0000);
    Start();
    ASSERT_TRUE(test::ShowActive(main.get()));
    EXPECT_EQ(main->Editor->TextColor(), QColor(0, 0, 255));
}

TEST_F(Settings, FontChosenLosesItalicAndUnderlineAfterARestart) {
    Start();
    main->RunFontDialog = [](QFont& font, QColor& color) {
        // Italic and underline apply in the running window but have no key in the settings file,
        // so the restart loses them; bold has Font-Bold and stays.
        font = QFont(QStringLiteral("DejaVu Serif"), 14);
        font.setItalic(true);
        font.setUnderline(true);
        font.setBold(true);
        color = QColor(0, 0, 255);
        return true;
    };
    main->Font1Click();
    EXPECT_TRUE(main->Editor->EditorFont().italic());
    EXPECT_EQ(main->Editor->TextColor(), QColor(0, 0, 255));
    ASSERT_TRUE(main->close());
    Start();
    QFont f = main->Editor->EditorFont();
    EXPECT_EQ(f.family(), QStringLiteral("DejaVu Serif"));
    EXPECT_EQ(f.pointSize(), 14);
    EXPECT_TRUE(f.bold());
    EXPECT_FALSE(f.italic());
    EXPECT_FALSE(f.underline());
    EXPECT_EQ(main->Editor->TextColor(), QColor(0, 0, 255));
}

TEST_F(Settings, ViewCommandsFlipTheirMarks) {
    Start();
    main->WordWrap1->trigger();
    EXPECT_FALSE(main->Editor->WordWrap());
    EXPECT_EQ(main->Editor->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    main->StatusBar1->trigger();
    EXPECT_TRUE(main->statusBar()->isHidden());
    // Written while the bar is hidden, to show that the panel keeps its text and has it when the
    // bar comes back.
    main->ShowStatus(QStringLiteral("still set"));
    main->StatusBar1->trigger();
    EXPECT_EQ(main->StatusPanel[0]->text(), QStringLiteral("still set"));
}

TEST_F(Settings, NoWriteAfterAFailedCommandLineLoad) {
    // A single key is enough to reveal a write, since storing the settings would add the others
    // and change Top.
    test::WriteText(dir / "q.ini", "[Form]\nTop=1\n");
    main.reset(test::MakeEditor(dir / "q.ini").main);
    auto prompts = std::make_unique<test::ScriptedWindowPrompts>();
    prompts->base.passphrases = {""}; // the passphrase prompt cancelled
    // The prompts are handed over here, so the passphrase has to be scripted before this line; the
    // local pointer is null after it.
    main->SetPrompts(std::move(prompts));
    main->SetCommandLine({QString::fromStdString(test::DataPath("kat_passphrase.etxt"))});
    bool quit = false;
    // Replaces the real quit, which would end the test run, with a flag the test can wait for.
    main->Quit = [&] { quit = true; };
    main->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return quit; }, 5000));
    ASSERT_TRUE(main->close());
    EXPECT_EQ(test::ReadText(dir / "q.ini"), "[Form]\nTop=1\n");
}

TEST_F(Settings, AnUnwritableFileIsReportedAndTheWindowStillCloses) {
    test::WriteText(dir / "file", "x");
    // A path below a plain file cannot be created by any user, root included, so the write fails
    // wherever the test runs.
    const QString path = QString::fromStdString(dir / "file/q.ini"); // under a plain file
    main.reset(Application::CreateForms(path).main);
    main->SetCommandLine({});
    ASSERT_TRUE(test::ShowActive(main.get()));
    // Created before close(), because the message box appears during it.
    test::MessageCatcher boxes;
    EXPECT_TRUE(main->close());
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], QStringLiteral("Unable to write to ") + path);
}

// Started and closed without being touched, the window keeps its place and size: what is
// stored is what comes back.
TEST_F(Settings, UntouchedWindowKeepsItsBoundsFromRunToRun) {
    // Three runs, because the first one stores the defaults and only the later ones read them
    // back. An offset between the bounds stored and the bounds applied, such as a title bar's
    // height, would show as a drift.
    for (int run = 0; run < 3; ++run) {
        Start();
        Close();
        IniFile s = Stored();
        EXPECT_EQ(QRect(s.ReadInteger("Form", "Left", 0), s.ReadInteger("Form", "Top", 0),
                        s.ReadInteger("Form", "Width", 0), s.ReadInteger("Form", "Height", 0)),
                  QRect(100, 100, 600, 500))
            << "run " << run;
    }
}

// Bounds from another monitor or a larger scale factor are brought onto the screen.
TEST_F(Settings, StoredBoundsOffTheScreenAreBroughtOntoIt) {
    Start(); // only to learn the screen's area
    const QRect area = main->screen()->availableGeometry();
    main.reset();
    // On an area of 800 by 600 at the origin, right() is 799 and bottom() is 599, as Qt counts the
    // last pixel inside. The second case then starts at 699, 549 and leaves only a corner of 101
    // by 51 pixels on the screen.
    const struct {
        const char* name;
        QRect stored;
    } cases[] = {
        {"too large", QRect(area.x(), area.y(), area.width() + 400, area.height() + 300)},
        {"off the bottom right", QRect(area.right() - 100, area.bottom() - 50, 600, 500)},
        {"off the top left", QRect(area.x() - 3000, area.y() - 2000, 600, 500)},
    };
    for (const auto& c : cases) {
        test::WriteText(dir / "q.ini", "[Form]\nLeft=" + std::to_string(c.stored.x()) + "\nTop=" +
                                           std::to_string(c.stored.y()) + "\nWidth=" +
                                           std::to_string(c.stored.width()) + "\nHeight=" +
                                           std::to_string(c.stored.height()) + "\n");
        Start();
        ASSERT_TRUE(test::ShowActive(main.get()));
        EXPECT_TRUE(area.contains(main->frameGeometry())) << c.name;
        // boundedTo takes the smaller width and the smaller height. On an 800 by 600 area, 1200 by
        // 900 shrinks to 800 by 600, while a 600 by 500 window is moved and keeps its size.
        EXPECT_EQ(main->frameGeometry().size(), c.stored.size().boundedTo(area.size())) << c.name;
        main->close();
    }
    EXPECT_EQ(TfrmMain::FitToScreen(QRect(10, 20, 300, 200), QRect(0, 0, 800, 600)), QRect(10, 20, 300, 200))
        << "bounds on the screen are kept as stored";
}

TEST_F(Settings, MaximisedBoundsAreStoredAndComeBack) {
    Start();
    main->showMaximized();
    // The window system may maximise the window some time after the request, so the state is
    // waited for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return main->isMaximized(); }, 5000));
    QTest::qWait(20); // the maximised geometry follows the state
    const QRect maximised = main->frameGeometry();
    ASSERT_TRUE(main->close());
    IniFile s = Stored();
    EXPECT_TRUE(s.ReadBool("Form", "InitMax", false));
    // The bounds stored are those of the maximised frame, not the normal bounds the window had
    // before.
    EXPECT_EQ(s.ReadInteger("Form", "Left", 0), maximised.left());
    EXPECT_EQ(s.ReadInteger("Form", "Width", 0), maximised.width());
    EXPECT_EQ(s.ReadInteger("Form", "Height", 0), maximised.height());
    Start();
    // The state is already set before the window is shown, so it opens maximised.
    EXPECT_TRUE(main->windowState() & Qt::WindowMaximized);
    ASSERT_TRUE(test::ShowActive(main.get()));
    // The normal bounds of this window came from the file, which holds the maximised ones, so
    // restoring it leaves the size as it was.
    main->showNormal();
    (void)QTest::qWaitFor([&] { return main->frameGeometry().size() == maximised.size(); }, 5000);
    EXPECT_EQ(main->frameGeometry().size(), maximised.size()) << "restoring gives the stored bounds";
}

TEST(SettingsLocation, BesideTheProgramOrInTheConfigFolder) {
    EXPECT_EQ(TfrmMain::SettingsLocation("/opt/qv", "quillvane", true, "/x", "/home/me"),
              QStringLiteral("/opt/qv/quillvane.ini"));
    EXPECT_EQ(TfrmMain::SettingsLocation("/usr/bin", "quillvane", false, "/cfg", "/home/me"),
              QStringLiteral("/cfg/quillvane/quillvane.ini"));
    EXPECT_EQ(TfrmMain::SettingsLocation("/usr/bin", "quillvane", false, "", "/home/me"),
              QStringLiteral("/home/me/.config/quillvane/quillvane.ini"));
}

} // namespace
} // namespace qv
