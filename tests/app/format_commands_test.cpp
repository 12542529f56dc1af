#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include <QAction>
#include <QMenu>
#include <QTest>
#include <QWheelEvent>

#include "app/application.h"
#include "app/ini_file.h"
#include "support/app_helpers.h"
#include "support/qt_helpers.h"
#include "support/scripted_window_prompts.h"
#include "test_util.h"

namespace qv {
namespace {

using test::TempDir;

class FormatCommands : public ::testing::Test {
protected:
    void SetUp() override {
        main.reset(test::MakeScriptedEditor(dir / "q.ini", prompts));
        ASSERT_TRUE(test::ShowActive(main.get()));
    }
    void Choose(const char* action) {
        // The items are brought up to date first because the enabled check relies on their state,
        // and trigger() on a disabled QAction does nothing. A failed ASSERT here leaves only
        // Choose; the calling test carries on.
        main->UpdateFormatMenus();
        QAction* a = main->findChild<QAction*>(QString::fromLatin1(action));
        ASSERT_NE(a, nullptr) << action;
        ASSERT_TRUE(a->isEnabled()) << action;
        a->trigger();
    }
    QString Panel2() const { return main->StatusPanel[2]->text(); }
    std::string Bytes(const std::string& path) { return test::ReadText(path); }

    // Declared before main, so it is destroyed after it: the directory outlives the window that
    // uses files in it.
    TempDir dir;
    std::unique_ptr<TfrmMain> main;
    test::ScriptedWindowPrompts* prompts = nullptr;
};

// Each conversion as a user makes it: open, read again in the right code page where the guess
// was wrong, choose the encoding and the breaks, save; the file's bytes are read back. Undo takes
// the conversion back: saved again, the file is what it was.
// Every item of the two encoding menus, the locale's code page too, has a mnemonic no other
// item of its menu has.
TEST_F(FormatCommands, EveryEncodingItemHasItsOwnMnemonic) {
    for (QMenu* menu : {main->Encoding1, main->ReopenWithEncoding1}) {
        // One set per menu, so the same letter may serve in both menus but not twice in one.
        std::set<QChar> letters;
        for (QAction* a : menu->actions()) {
            if (a->isSeparator())
                continue;
            const QString text = a->text();
            const qsizetype amp = text.indexOf(QLatin1Char('&'));
            ASSERT_GE(amp, 0) << text.toStdString() << " has no mnemonic";
            // An ampersand at the very end would have no letter after it to read.
            ASSERT_LT(amp + 1, text.size());
            // Upper case makes "&u" and "&U" clash; insert() reports false in second for a letter
            // already taken.
            EXPECT_TRUE(letters.insert(text[amp + 1].toUpper()).second)
                << text.toStdString() << " shares its mnemonic";
        }
        // Without a lower bound, an empty menu would pass the loop unnoticed.
        EXPECT_GE(letters.size(), 6u);
    }
}

TEST_F(FormatCommands, ConversionsWriteTheChosenEncodingAndBreaks) {
    struct Case {
        const char* name;
        // A std::string, not a char pointer, because UTF-16 bytes contain zeros: those rows give
        // an explicit length, such as 6 for a two-byte mark and two characters.
        std::string before;
        const char* reopenAs; // a code page for Other..., or none
        std::vector<const char*> choices;
        // Breaks first, then encoding; UTF8N is UTF-8 without a mark, UTF8 is with one.
        QString panel;
        std::string after;
    } cases[] = {
        {"Shift-JIS CR LF to UTF-8 LF", "\x93\xfa\x96\x7b\r\n\x82\xa0\r\n", "SHIFT_JIS",
         {"EncodingUtf8", "BreaksUnix"}, QStringLiteral("LF, UTF8N"), "\xe6\x97\xa5\xe6\x9c\xac\n\xe3\x81\x82\n"},
        {"UTF-8 to UTF-16 LE with a mark", "h\xc3\xa9\n", nullptr, {"EncodingUtf16Le"}, QStringLiteral("LF, UTF16LE"),
         std::string("\xff\xfeh\0\xe9\0\n\0", 8)},
        {"CP1251 to UTF-8", "\xcf\xf0\xe8\xe2\xe5\xf2\r\n", "CP1251", {"EncodingUtf8"}, QStringLiteral("CR/LF, UTF8N"),
         "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82\r\n"},
        {"LF to CR LF", "a\nb\n", nullptr, {"BreaksWindows"}, QStringLiteral("CR/LF, ASCII"), "a\r\nb\r\n"},
        {"mixed breaks to LF", "a\r\nb\nc\rd", nullptr, {"BreaksUnix"}, QStringLiteral("LF, ASCII"), "a\nb\nc\nd"},
        {"UTF-16 BE to UTF-8 with a mark", std::string("\xfe\xff\0a\0\n", 6), nullptr, {"EncodingUtf8Bom"},
         QStringLiteral("LF, UTF8"), "\xef\xbb\xbf" "a\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "doc.txt";
        test::WriteText(path, c.before);
        main->OpenDocument(QString::fromStdString(path));
        if (c.reopenAs) {
            // Stands in for the dialog and must be set before ReopenOther is triggered.
            main->RunCodePageDialog = [&c](const QStringList& offered) {
                EXPECT_TRUE(offered.contains(QString::fromLatin1(c.reopenAs)));
                return QString::fromLatin1(c.reopenAs);
            };
            Choose("ReopenOther");
            EXPECT_TRUE(Panel2().endsWith(QString::fromLatin1(c.reopenAs))) << Panel2().toStdString();
        }
        // Taken after any reopening, so undo is expected to return to the corrected code page, not
        // to the first guess.
        const QString panelBefore = Panel2();
        for (const char* choice : c.choices)
            Choose(choice);
        EXPECT_EQ(Panel2(), c.panel) << "shown at once";
        EXPECT_TRUE(main->Editor->Modified());
        main->Save2Click();
        EXPECT_EQ(Bytes(path), c.after);
        // Each choice is one undo step: the Shift-JIS row makes two choices and needs two undos.
        for (size_t i = 0; i < c.choices.size(); ++i)
            main->Editor->Undo();
        EXPECT_EQ(Panel2(), panelBefore);
        main->Save2Click();
        EXPECT_EQ(Bytes(path), c.before) << "undone, the file is what it was";
    }
}

// A character the chosen code page cannot store gets the question before anything is written.
TEST_F(FormatCommands, ACodePageThatCannotStoreTheTextAsksFirst) {
    const std::string path = dir / "doc.txt";
    test::WriteText(path, "\xe6\x97\xa5\n"); // a CJK character in UTF-8
    main->OpenDocument(QString::fromStdString(path));
    main->RunCodePageDialog = [](const QStringList&) { return QStringLiteral("CP1251"); };
    Choose("EncodingOther");
    // Choosing the code page raises no question by itself; the check comes at saving.
    EXPECT_EQ(Panel2(), QStringLiteral("LF, CP1251"));
    prompts->base.answers.push_back(Answer::No);
    main->Save2Click();
    EXPECT_EQ(Bytes(path), "\xe6\x97\xa5\n") << "No: nothing written";
    // Stops the test before back() is called on an empty list, which is undefined.
    ASSERT_FALSE(prompts->base.questions.empty());
    EXPECT_NE(prompts->base.questions.back().text.find("CP1251 cannot store"), std::string::npos);
}

// Zoom is a view of the font: the settings keep the size chosen.
TEST_F(FormatCommands, ZoomChangesTheViewNotTheSettings) {
    const qreal base = main->Editor->EditorFont().pointSizeF();
    // pointSizeF() is -1 for a font sized in pixels, which would make the ratios below
    // meaningless.
    ASSERT_GT(base, 0);
    main->Editor->setFocus();
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(main->Editor, Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_NEAR(main->Editor->EditorFont().pointSizeF(), base * 1.3, 0.01);
    QTest::keyClick(main->Editor, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_NEAR(main->Editor->EditorFont().pointSizeF(), base * 1.2, 0.01);
    // Qt counts 120 per wheel notch, so -240 is two steps down: 120 to 100 percent.
    QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -240), Qt::NoButton, Qt::ControlModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(main->Editor->viewport(), &wheel);
    EXPECT_EQ(main->ZoomPercent, 100) << "two notches of the wheel down";
    // From 100, forty steps reach 500; the other twenty ask for 510 and must be held at the limit.
    for (int i = 0; i < 60; ++i)
        main->SetZoom(main->ZoomPercent + 10);
    EXPECT_EQ(main->ZoomPercent, 500);
    main->SetZoom(-20);
    EXPECT_EQ(main->ZoomPercent, 10);
    // Leaves a zoom far from 100 at closing, so a zoomed size written to the settings would show
    // up.
    main->SetZoom(250);
    ASSERT_TRUE(main->close());
    IniFile ini;
    ini.Load(dir / "q.ini");
    // The default of 0 makes a missing key fail too; the cast drops any fraction of the point
    // size.
    EXPECT_EQ(ini.ReadInteger("Menu", "Font-Size", 0), static_cast<int>(base)) << "the size chosen, not the zoom";
    QTest::keyClick(main->Editor, Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(main->ZoomPercent, 100);
}

} // namespace
} // namespace qv
