// Spelling with the English dictionary the test command installs (hunspell-en-us): the
// checker, the underline in the rows on screen and the context menu's suggestions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <QAction>
#include <QApplication>
#include <QMenu>

#include "control/edit_control.h"
#include "control/speller.h"
#include "test_util.h"

namespace qv {
namespace {

class Spelling : public ::testing::Test {
protected:
    void SetUp() override {
        const char* data = std::getenv("XDG_DATA_HOME");
        savedData_ = data ? data : "";
        hadData_ = data != nullptr;
        ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
        speller = std::make_unique<Speller>();
        if (!speller->Open("en_US"))
            GTEST_SKIP() << "no en_US dictionary (hunspell-en-us) here";
        edit.resize(500, 200);
        edit.SetEditorFont(QFont(QStringLiteral("DejaVu Sans Mono"), 10));
        edit.show();
        edit.clearFocus(); // no caret in the pictures
        QApplication::processEvents();
    }
    void TearDown() override {
        edit.SetSpeller(nullptr);
        if (hadData_)
            ::setenv("XDG_DATA_HOME", savedData_.c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }
    // Red pixels of the first row between x from and to.
    int RedUnder(int from, int to) {
        const QImage image = edit.viewport()->grab().toImage();
        int red = 0;
        const int rowHeight = static_cast<int>(QFontMetricsF(edit.EditorFont()).lineSpacing());
        for (int y = 0; y < rowHeight + 2 && y < image.height(); ++y)
            for (int x = std::max(0, from); x < std::min(to, image.width()); ++x) {
                const QColor c = image.pixelColor(x, y);
                red += c.red() > 150 && c.green() < 90 && c.blue() < 90;
            }
        return red;
    }
    int X(size_t pos) { return static_cast<int>(2 + edit.Lines().XOf(pos)); }

    test::TempDir dir;
    std::unique_ptr<Speller> speller;
    EditControl edit;
    std::string savedData_;
    bool hadData_ = false;
};

TEST_F(Spelling, TheCheckerKnowsWordsSuggestsAndTakesNewOnes) {
    EXPECT_TRUE(speller->Correct("hello"));
    EXPECT_FALSE(speller->Correct("helo"));
    const std::vector<std::string> s = speller->Suggest("helo");
    EXPECT_LE(s.size(), 5u);
    EXPECT_NE(std::find(s.begin(), s.end(), "hello"), s.end());
    // For the session only: nothing written. Kept: in the user's word list, for the next run.
    speller->Add("quillvanish", false);
    EXPECT_TRUE(speller->Correct("quillvanish"));
    EXPECT_EQ(test::ReadText(Speller::WordListPath()).find("quillvanish"), std::string::npos);
    speller->Add("quillvaneous", true);
    EXPECT_EQ(Speller::WordListPath(), dir / "quillvane/words");
    EXPECT_NE(test::ReadText(Speller::WordListPath()).find("quillvaneous"), std::string::npos);
    Speller next;
    ASSERT_TRUE(next.Open("en_US"));
    EXPECT_TRUE(next.Correct("quillvaneous"));
    EXPECT_FALSE(next.Correct("quillvanish")) << "the session's word is gone";
    // No dictionary: nothing is wrong, nothing said.
    Speller none;
    EXPECT_FALSE(none.Open("xx_XX"));
    EXPECT_TRUE(none.Correct("helo"));
}

// A misspelt word on screen has a red wavy line under it, a word spelt right none; spelling off
// or no dictionary, none at all. Numbers and one letter are no words.
TEST_F(Spelling, MisspeltWordsOnScreenAreUnderlined) {
    edit.SetText("hello wrold x7q a", kBreakCRLF);
    edit.SetSpeller(speller.get());
    edit.SetSpelling(true);
    EXPECT_EQ(RedUnder(X(0), X(5)), 0) << "hello";
    EXPECT_GT(RedUnder(X(6), X(11)), 5) << "wrold";
    EXPECT_EQ(RedUnder(X(12), X(17)), 0) << "x7q and a";
    edit.SetSpelling(false);
    EXPECT_EQ(RedUnder(0, edit.width()), 0);
    Speller none;
    none.Open("xx_XX");
    edit.SetSpeller(&none);
    edit.SetSpelling(true);
    EXPECT_FALSE(edit.Spelling());
    EXPECT_EQ(RedUnder(0, edit.width()), 0);
}

// The context menu on a misspelt word offers its suggestions, "Add to Dictionary" and
// "Ignore"; a suggestion replaces the word as one undoable edit; Ignore takes the underline
// off; in a secret text an added word reaches no file.
TEST_F(Spelling, TheContextMenuOffersSuggestionsAndTakesTheWord) {
    edit.SetText("hello wrold", kBreakCRLF);
    edit.SetSpeller(speller.get());
    edit.SetSpelling(true);
    auto actions = [this](size_t at) {
        std::unique_ptr<QMenu> menu(edit.CreateContextMenu(at));
        std::vector<QString> texts;
        for (QAction* a : menu->actions())
            if (!a->isSeparator())
                texts.push_back(a->text());
        return texts;
    };
    const std::vector<QString> onHello = actions(2);
    EXPECT_EQ(onHello.front(), QStringLiteral("&Undo")) << "no suggestions on a word spelt right";
    const std::vector<QString> onWrold = actions(8);
    ASSERT_NE(std::find(onWrold.begin(), onWrold.end(), QStringLiteral("world")), onWrold.end());
    EXPECT_NE(std::find(onWrold.begin(), onWrold.end(), QStringLiteral("Add to Dictionary")), onWrold.end());
    EXPECT_NE(std::find(onWrold.begin(), onWrold.end(), QStringLiteral("Ignore")), onWrold.end());
    {
        std::unique_ptr<QMenu> menu(edit.CreateContextMenu(8));
        for (QAction* a : menu->actions())
            if (a->text() == QStringLiteral("world"))
                a->trigger();
    }
    EXPECT_EQ(edit.Text(), "hello world");
    edit.Undo();
    EXPECT_EQ(edit.Text(), "hello wrold") << "one edit";
    {
        // The text changed while the menu was open (a reload): the suggestion changes nothing.
        std::unique_ptr<QMenu> menu(edit.CreateContextMenu(8));
        edit.SetText("hello there", kBreakCRLF);
        for (QAction* a : menu->actions())
            if (a->text() == QStringLiteral("world"))
                a->trigger();
        EXPECT_EQ(edit.Text(), "hello there");
        edit.SetText("hello wrold", kBreakCRLF);
    }

    std::unique_ptr<QMenu> menu(edit.CreateContextMenu(8));
    for (QAction* a : menu->actions())
        if (a->text() == QStringLiteral("Ignore"))
            a->trigger();
    EXPECT_EQ(RedUnder(0, edit.width()), 0);

    edit.SetSecretTest([] { return true; });
    edit.SetText("a sekret wurd", kBreakCRLF);
    std::unique_ptr<QMenu> secret(edit.CreateContextMenu(10));
    for (QAction* a : secret->actions())
        if (a->text() == QStringLiteral("Add to Dictionary"))
            a->trigger();
    EXPECT_TRUE(speller->Correct("wurd")) << "taken for the session";
    EXPECT_EQ(test::ReadText(Speller::WordListPath()).find("wurd"), std::string::npos) << "written nowhere";
    edit.SetSecretTest(nullptr);
}

} // namespace
} // namespace qv
