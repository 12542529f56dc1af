#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <QAction>
#include <QScrollBar>
#include <QTest>

#include "app/application.h"
#include "app/background_load.h"
#include "support/qt_helpers.h"
#include "support/scripted_window_prompts.h"
#include "support/short_of_memory.h"
#include "test_util.h"
#include "text/display_lines.h"
#include "text/text_buffer.h"
#include "textfile/messages.h"

namespace qv {
namespace {

using test::TempDir;

std::string Repeat(const std::string& line, int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += line;
    return s;
}

// A large file opens with its first 4 KiB at once (the sizes are made small for the tests)
// while the rest is read on its own thread; these check what the window ends with against a
// window that read the same file whole, as every file was read before.
class OpeningStretch : public ::testing::Test {
protected:
    void SetUp() override {
        TfrmMain::SetOpeningSizes(8192, 4096);
        main = Open();
    }
    void TearDown() override {
        BackgroundLoad::HoldForTest(false);
        TfrmMain::SetOpeningSizes(32u << 20, 1u << 20);
    }
    std::unique_ptr<TfrmMain> Open() {
        std::unique_ptr<TfrmMain> m(Application::CreateForms(QString::fromStdString(dir / "q.ini")).main);
        auto p = std::make_unique<test::ScriptedWindowPrompts>();
        prompts = p.get();
        m->SetPrompts(std::move(p));
        m->SetCommandLine({});
        EXPECT_TRUE(test::ShowActive(m.get()));
        return m;
    }
    void Trigger(TfrmMain& m, const char* action) {
        QAction* a = m.findChild<QAction*>(QString::fromLatin1(action));
        ASSERT_NE(a, nullptr) << action;
        a->setEnabled(true);
        a->trigger();
    }
    // The editor's text, lines and status of a window that read the file whole.
    struct Whole {
        std::string text;
        size_t lines = 0;
        QString panel2;
    };
    Whole ReadWhole(const std::string& path, Answer binary = Answer::Yes) {
        TfrmMain::SetOpeningSizes(UINT64_MAX, 4096);
        std::unique_ptr<TfrmMain> m(Application::CreateForms(QString::fromStdString(dir / "w.ini")).main);
        auto p = std::make_unique<test::ScriptedWindowPrompts>();
        p->base.answers = {binary};
        m->SetPrompts(std::move(p));
        m->SetCommandLine({});
        m->OpenDocument(QString::fromStdString(path));
        TfrmMain::SetOpeningSizes(8192, 4096);
        EXPECT_FALSE(m->Editor->RestPending());
        return {m->Editor->Text(), m->Editor->Buffer().LineCount(), m->StatusPanel[2]->text()};
    }

    TempDir dir;
    std::unique_ptr<TfrmMain> main;
    test::ScriptedWindowPrompts* prompts = nullptr;
};

// Opened, edited near the top or not, settled, saved: the text, its lines and its format are
// those of the whole reading, and the file holds the original bytes with only the edit in them.
// A file whose whole reads otherwise than its stretch (a code page) is read so when nobody edited
// the stretch, and as UTF-8 with every byte kept when somebody did.
// Jumps and edits while the rest comes and the rows settle, with word wrap on and off: once
// all is settled, the text, its lines, its rows and the caret's row are those of the same file
// read whole and edited the same way.
TEST_F(OpeningStretch, JumpsAndEditsWhileItSettlesEndAsTheWholeFileWould) {
    std::string file;
    for (int i = 0; file.size() < (600u << 10); ++i)
        file += i % 7 ? "short line\r\n"
                      : "a line long enough to wrap in a narrow window, on and on and on " + std::to_string(i) + "\r\n";
    const std::string path = dir / "settle.txt";
    test::WriteText(path, file);
    for (const bool wrap : {true, false}) {
        SCOPED_TRACE(wrap ? "word wrap on" : "word wrap off");
        main->Editor->SetWordWrap(wrap);
        main->Editor->SetLazyWrapThreshold(16u << 10); // the rows settle a stretch at a time
        main->OpenDocument(QString::fromStdString(path));
        ASSERT_TRUE(main->Editor->RestPending());
        main->Editor->setFocus();
        // At once: to the end, a key; to the start, a key; into the middle by the scroll bar, a
        // click there and a key.
        QTest::keyClick(main->Editor, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(main->Editor, "E");
        QTest::keyClick(main->Editor, Qt::Key_Home, Qt::ControlModifier);
        QTest::keyClicks(main->Editor, "S");
        main->Editor->verticalScrollBar()->setValue(main->Editor->verticalScrollBar()->maximum() / 2);
        main->Editor->viewport()->repaint();
        QTest::mouseClick(main->Editor->viewport(), Qt::LeftButton, {}, QPoint(20, 30));
        const size_t middle = main->Editor->CaretPosition();
        QTest::keyClicks(main->Editor, "M");
        ASSERT_TRUE(QTest::qWaitFor([this] { return !main->Editor->RestPending() && !main->Editor->Lines().Pending(); },
                                    20000));
        std::string expected = TextBuffer::Normalize(file) + "E";
        expected.insert(0, "S");
        expected.insert(middle, "M");
        EXPECT_TRUE(main->Editor->Text() == expected);
        TextBuffer whole;
        whole.SetText(expected, kBreakCRLF);
        EXPECT_EQ(main->Editor->Buffer().LineCount(), whole.LineCount());
        DisplayLines full(whole);
        full.SetLazyThreshold(SIZE_MAX);
        full.SetMetrics(main->Editor->Lines().Metrics());
        full.SetWrapWidth(main->Editor->Lines().WrapWidth());
        const DisplayLines& rows = main->Editor->Lines();
        ASSERT_EQ(rows.Count(), full.Count());
        for (size_t r = 0; r < full.Count(); ++r)
            ASSERT_EQ(rows.Start(r), full.Start(r)) << "row " << r;
        EXPECT_EQ(main->Editor->CaretLine(), full.FromPosition(main->Editor->CaretPosition()));
        main->Editor->SetModified(false);
    }
}

TEST_F(OpeningStretch, SettlesToWhatTheWholeReadingGives) {
    const std::string ascii = Repeat("a line of plain text, long enough to matter\r\n", 200);
    const std::string cyrillic =
        Repeat("\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82, \xd0\xbc\xd0\xb8\xd1\x80\n", 400);
    const std::string mixed = Repeat("one\r\ntwo\nthree\r", 800);
    const std::string cp1252Late =
        Repeat("plain words here\n", 300) + Repeat("caf\xe9 cr\xe8me br\xfbl\xe9\x65\n", 300);
    const std::string cp1252 = Repeat("caf\xe9 cr\xe8me br\xfbl\xe9\x65\n", 600);
    struct Case {
        const char* name;
        std::string file;
        bool edit;
        QString panel2; // after settling; empty: that of the whole reading
    } cases[] = {
        {"ASCII CR LF", ascii, false, {}},
        {"ASCII CR LF, edited", ascii, true, {}},
        {"UTF-8 Cyrillic, edited", cyrillic, true, {}},
        {"mixed breaks, edited", mixed, true, {}},
        // Read through the code page, ASCII is itself: an edit there stands as it was made.
        {"CP1252 after an ASCII start, edited", cp1252Late, true, {}},
        {"CP1252 throughout", cp1252, false, {}},
        {"CP1252 throughout, edited", cp1252, true, QStringLiteral("LF, UTF8N")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "doc.txt";
        test::WriteText(path, c.file);
        const Whole whole = ReadWhole(path);
        BackgroundLoad::HoldForTest(true);
        main->OpenDocument(QString::fromStdString(path));
        ASSERT_TRUE(main->Editor->RestPending());
        EXPECT_LT(main->Editor->TextLength(), whole.text.size());
        if (c.edit) {
            main->Editor->setFocus();
            QTest::keyClick(main->Editor, Qt::Key_Down);
            QTest::keyClicks(main->Editor, "X");
        }
        // The rest comes by itself.
        BackgroundLoad::HoldForTest(false);
        ASSERT_TRUE(QTest::qWaitFor([this] { return !main->Editor->RestPending(); }, 10000));
        std::string expected = whole.text;
        const size_t secondLine = expected.find("\r\n") + 2;
        if (c.edit)
            expected.insert(secondLine, "X");
        if (c.edit && !c.panel2.isEmpty()) {
            EXPECT_NE(main->Editor->Text(), expected)
                << "read as UTF-8, the code page's letters are kept bytes";
        } else {
            EXPECT_EQ(main->Editor->Text(), expected);
            EXPECT_EQ(main->Editor->Buffer().LineCount(), whole.lines);
        }
        EXPECT_EQ(main->StatusPanel[2]->text(), c.panel2.isEmpty() ? whole.panel2 : c.panel2);
        EXPECT_EQ(main->Editor->Modified(), c.edit);
        Trigger(*main, "Save2");
        std::string saved = c.file;
        if (c.edit) { // at the start of the second line
            const size_t br = saved.find_first_of("\r\n");
            saved.insert(br + (saved.compare(br, 2, "\r\n") == 0 ? 2 : 1), "X");
        }
        EXPECT_EQ(test::ReadText(path), saved);
        if (c.edit) { // and the edit undone, the file's own bytes
            Trigger(*main, "Undo1");
            EXPECT_FALSE(main->Editor->CanUndo());
            Trigger(*main, "Save2");
            EXPECT_EQ(test::ReadText(path), c.file);
        }
    }
}

// Save, like every command, waits for the rest: the file is written whole.
TEST_F(OpeningStretch, SaveBeforeTheRestCameWritesTheWholeText) {
    const std::string path = dir / "doc.txt";
    const std::string file = Repeat("some text\n", 1000);
    test::WriteText(path, file);
    BackgroundLoad::HoldForTest(true);
    main->OpenDocument(QString::fromStdString(path));
    ASSERT_TRUE(main->Editor->RestPending());
    main->Editor->setFocus();
    QTest::keyClicks(main->Editor, "Y");
    BackgroundLoad::HoldForTest(false);
    Trigger(*main, "Save2");
    EXPECT_FALSE(main->Editor->RestPending());
    EXPECT_EQ(test::ReadText(path), "Y" + file);
}

// A file larger than the memory the machine has free opens after the big-file question, its
// first screen at once and its rest held on disk: edited and saved, it is the file with the
// edit in it, as in memory.
TEST_F(OpeningStretch, AFileLargerThanTheMemoryOpensOnDisk) {
    const std::string path = dir / "doc.txt";
    const std::string file = Repeat("a line of a file larger than the memory\n", 160000); // 6.4 MB
    test::WriteText(path, file);
    const Whole whole = ReadWhole(path);
    test::ShortOfMemory shortOf(dir / "cache", 4u << 20);
    prompts->base.answers = {Answer::Yes};
    main->OpenDocument(QString::fromStdString(path));
    ASSERT_EQ(prompts->base.questions.size(), 1u);
    EXPECT_EQ(prompts->base.questions[0].text, msg::kAskBigFile);
    ASSERT_TRUE(main->Editor->RestPending());
    main->Editor->setFocus();
    QTest::keyClicks(main->Editor, "Y");
    main->Editor->WaitForRest();
    ASSERT_FALSE(main->Editor->RestPending());
    EXPECT_TRUE(main->Editor->Buffer().OnDisk());
    EXPECT_EQ(main->Editor->Text(), "Y" + whole.text);
    EXPECT_EQ(main->Editor->Buffer().LineCount(), whole.lines);
    Trigger(*main, "Save2");
    EXPECT_EQ(test::ReadText(path), "Y" + file);
}

// A file another program rewrote after its first screen was read is asked about before Save
// overwrites it, as any file is.
TEST_F(OpeningStretch, AChangeOnDiskSinceTheFirstScreenIsAskedAbout) {
    const std::string path = dir / "doc.txt";
    test::WriteText(path, Repeat("some text\n", 1000));
    main->OpenDocument(QString::fromStdString(path));
    ASSERT_TRUE(main->Editor->RestPending());
    main->Editor->WaitForRest();
    ASSERT_FALSE(main->Editor->RestPending());
    const std::string other = Repeat("another program's text\n", 1000);
    test::WriteText(path, other);
    main->Editor->setFocus();
    QTest::keyClicks(main->Editor, "Y");
    prompts->base.answers = {Answer::No};
    Trigger(*main, "Save2");
    ASSERT_EQ(prompts->base.questions.size(), 1u);
    EXPECT_EQ(prompts->base.questions[0].text, msg::kAskChangedOnDisk);
    EXPECT_EQ(test::ReadText(path), other);
}

// A scroll or a key past what is there shows the rest, and the view goes where it was sent.
TEST_F(OpeningStretch, AJumpPastTheStretchWaitsForTheRest) {
    const std::string path = dir / "doc.txt";
    std::string file;
    for (int i = 0; i < 2000; ++i)
        file += "line " + std::to_string(i) + "\n";
    test::WriteText(path, file);
    for (int how = 0; how < 2; ++how) {
        SCOPED_TRACE(how == 0 ? "scroll bar" : "Ctrl+End");
        BackgroundLoad::HoldForTest(true);
        main->OpenDocument(QString::fromStdString(path));
        ASSERT_TRUE(main->Editor->RestPending());
        const size_t here = main->Editor->LineCount();
        QScrollBar* v = main->Editor->verticalScrollBar();
        EXPECT_GT(static_cast<size_t>(v->maximum()), here) << "the range reckons the rows still to come";
        BackgroundLoad::HoldForTest(false);
        if (how == 0) {
            v->setValue(v->maximum());
            ASSERT_TRUE(QTest::qWaitFor([this] { return !main->Editor->RestPending(); }, 10000));
        } else {
            main->Editor->setFocus();
            QTest::keyClick(main->Editor, Qt::Key_End, Qt::ControlModifier);
            EXPECT_FALSE(main->Editor->RestPending());
            EXPECT_EQ(main->Editor->CaretPosition(), main->Editor->TextLength());
        }
        EXPECT_EQ(main->Editor->Buffer().LineCount(), 2001u);
    }
}

// A file that looks binary is asked about once its rest is in: No leaves a new, empty document
// in place of the stretch; Yes keeps it, as binary content.
TEST_F(OpeningStretch, TheBinaryQuestionComesWithTheRest) {
    const std::string path = dir / "data.bin";
    const std::string file = Repeat(std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x0e\x0f", 10) + "\n", 1000);
    test::WriteText(path, file);
    for (Answer answer : {Answer::No, Answer::Yes}) {
        BackgroundLoad::HoldForTest(true);
        main->OpenDocument(QString::fromStdString(path));
        ASSERT_TRUE(main->Editor->RestPending());
        BackgroundLoad::HoldForTest(false);
        prompts->base.answers = {answer};
        prompts->base.questions.clear();
        main->Editor->WaitForRest();
        ASSERT_EQ(prompts->base.questions.size(), 1u);
        EXPECT_EQ(prompts->base.questions[0].text, msg::kAskBinary);
        EXPECT_FALSE(main->Editor->RestPending());
        if (answer == Answer::No) {
            EXPECT_EQ(main->Editor->TextLength(), 0u);
            EXPECT_EQ(main->CurrentFileName, QStringLiteral("Untitled"));
        } else {
            EXPECT_EQ(main->Editor->Buffer().LineCount(), 1001u);
            EXPECT_TRUE(main->StatusPanel[2]->text().startsWith(QStringLiteral("Binary")))
                << main->StatusPanel[2]->text().toStdString();
        }
    }
}

} // namespace
} // namespace qv

namespace qv {
namespace {

// Closing a file nobody edited stops its reading where it is: nothing is asked and nothing waits
// for the rest. Closing one with edits first takes the rest in, since the question about saving
// them is about the whole text.
TEST_F(OpeningStretch, ClosingStopsTheReadingUnlessThereIsSomethingToSave) {
    const std::string path = dir / "doc.txt";
    const std::string file = Repeat("some text\n", 2000);
    test::WriteText(path, file);
    for (bool edited : {false, true}) {
        SCOPED_TRACE(edited ? "edited" : "not edited");
        main = Open();
        BackgroundLoad::HoldForTest(true);
        main->OpenDocument(QString::fromStdString(path));
        ASSERT_TRUE(main->Editor->RestPending());
        if (edited) {
            main->Editor->setFocus();
            QTest::keyClicks(main->Editor, "Z");
            prompts->base.answers = {Answer::No};
            BackgroundLoad::HoldForTest(false);
        }
        EXPECT_TRUE(main->close());
        EXPECT_FALSE(main->Editor->RestPending());
        EXPECT_EQ(prompts->base.questions.size(), edited ? 1u : 0u);
        EXPECT_EQ(main->Editor->Buffer().LineCount() == 2001u, edited)
            << "the rest came in only to be asked about";
        BackgroundLoad::HoldForTest(false);
        EXPECT_EQ(test::ReadText(path), file);
    }
}

} // namespace
} // namespace qv
