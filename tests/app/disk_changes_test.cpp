// The open file changed by another program while the editor runs: a shell does the writing,
// as a sync client or git would.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include <QScrollBar>
#include <QTest>

#include <unistd.h>

#include "app/application.h"
#include "support/app_helpers.h"
#include "support/qt_helpers.h"
#include "support/scripted_window_prompts.h"
#include "test_util.h"
#include "textfile/messages.h"
#include "textfile/textfile.h"

namespace qv {
namespace {

using test::DataPath;

const std::string kPass = test::ReadText(DataPath("kat_passphrase.txt"));
const char* const kAskReload =
    "The file has been changed by another program.\nReload it and lose your changes?";
const QString kReloaded = QStringLiteral("Reloaded: the file was changed by another program");

// The editor's text of a file with LF breaks: each break as CR LF, its kind kept aside.
std::string Shown(std::string text) {
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
        text.insert(at, 1, '\r');
    return text;
}

class DiskChanges : public ::testing::Test {
protected:
    void SetUp() override {
        main.reset(test::MakeScriptedEditor(dir / "q.ini", prompts));
        ASSERT_TRUE(test::ShowActive(main.get()));
    }
    void TearDown() override {
        main->Editor->SetModified(false);
        main->close();
    }
    void Shell(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }
    QString Panel0() const { return main->StatusPanel[0]->text(); }
    bool WaitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 8000); }
    // Nothing comes of a change for a while: the watcher and its pause have had their turn.
    void Settle() { QTest::qWait(900); }

    test::TempDir dir;
    std::unique_ptr<TfrmMain> main;
    test::ScriptedWindowPrompts* prompts = nullptr;
};

// An unedited document shows the new text at once, its caret on the same line; written in
// place or replaced by a rename, and again after the rename (the new file is watched).
TEST_F(DiskChanges, AnUneditedDocumentShowsTheNewTextOnItsLine) {
    const std::string path = dir / "notes.txt";
    test::WriteText(path, "one\ntwo\nthree\n");
    main->OpenDocument(QString::fromStdString(path));
    main->Editor->SetSelStart(main->Editor->LineIndex(2));
    const struct {
        const char* how;
        std::string command;
        std::string text;
    } rows[] = {
        {"written in place", "printf 'ONE\\nTWO\\nTHREE\\nFOUR\\n' > '" + path + "'",
         "ONE\nTWO\nTHREE\nFOUR\n"},
        {"replaced by a rename",
         "printf 'uno\\ndos\\ntres\\n' > '" + path + ".new' && mv '" + path + ".new' '" + path + "'",
         "uno\ndos\ntres\n"},
        {"written in place after the rename", "printf 'a\\nb\\nc\\nd\\n' > '" + path + "'", "a\nb\nc\nd\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.how);
        Shell(r.command);
        ASSERT_TRUE(WaitFor([&] { return main->Editor->Text() == Shown(r.text); })) << main->Editor->Text();
        EXPECT_EQ(main->Editor->CaretLine(), 2u);
        EXPECT_FALSE(main->Editor->Modified());
        EXPECT_EQ(Panel0(), kReloaded);
    }
    EXPECT_TRUE(prompts->base.questions.empty()) << "nothing asked";
}

// A file named on the command line by a relative name is watched as well.
TEST_F(DiskChanges, AFileNamedByARelativeNameIsWatchedToo) {
    test::WriteText(dir / "rel.txt", "before\n");
    struct InFolder { // the working folder is the document's for the test, and back after it
        char* was = ::getcwd(nullptr, 0);
        explicit InFolder(const std::string& folder) { EXPECT_EQ(::chdir(folder.c_str()), 0); }
        ~InFolder() {
            EXPECT_EQ(::chdir(was), 0);
            std::free(was);
        }
    } inFolder(dir.path());
    main.reset(test::MakeScriptedEditor(dir / "q.ini", prompts));
    main->SetCommandLine({QStringLiteral("rel.txt")});
    ASSERT_TRUE(test::ShowActive(main.get()));
    ASSERT_TRUE(WaitFor([&] { return main->Editor->Text() == Shown("before\n"); }));
    Shell("printf 'after\n' > rel.txt");
    ASSERT_TRUE(WaitFor([&] { return main->Editor->Text() == Shown("after\n"); })) << main->Editor->Text();
    main->close();
}

// An edited document asks; No keeps the text, asks no more for that change, and Save still asks
// before it overwrites; Yes reloads.
TEST_F(DiskChanges, AnEditedDocumentAsksBeforeItLosesItsChanges) {
    const std::string path = dir / "notes.txt";
    test::WriteText(path, "mine\n");
    main->OpenDocument(QString::fromStdString(path));
    QTest::keyClicks(main->Editor, "typed ");
    prompts->base.answers = {Answer::No};
    Shell("printf 'theirs\\n' > '" + path + "'");
    ASSERT_TRUE(WaitFor([&] { return !prompts->base.questions.empty(); }));
    EXPECT_EQ(prompts->base.questions[0].text, kAskReload);
    EXPECT_EQ(prompts->base.questions[0].buttons, Buttons::YesNoDefaultNo);
    EXPECT_EQ(main->Editor->Text(), Shown("typed mine\n"));
    main->ApplicationEvents1Activate(); // looked at again: the same change is not asked about
    Settle();
    EXPECT_EQ(prompts->base.questions.size(), 1u);
    prompts->base.answers = {Answer::No};
    main->Save2Click();
    ASSERT_EQ(prompts->base.questions.size(), 2u);
    EXPECT_EQ(prompts->base.questions[1].text, msg::kAskChangedOnDisk) << "Save asks before it overwrites";
    EXPECT_EQ(test::ReadText(path), "theirs\n");

    prompts->base.answers = {Answer::Yes};
    Shell("printf 'theirs again\\n' > '" + path + "'");
    ASSERT_TRUE(WaitFor([&] { return main->Editor->Text() == Shown("theirs again\n"); }));
    EXPECT_EQ(prompts->base.questions.size(), 3u);
    EXPECT_FALSE(main->Editor->Modified());
}

// A sealed document reloads with the passphrase it holds: no prompt.
TEST_F(DiskChanges, ASealedDocumentReloadsWithTheSecretItHolds) {
    const std::string path = dir / "secret.etxt";
    test::WriteBytes(path, test::ReadBytes(DataPath("kat_passphrase.etxt")));
    prompts->base.passphrases = {kPass};
    main->OpenDocument(QString::fromStdString(path));
    ASSERT_EQ(main->StatusPanel[2]->text(), QStringLiteral("Crypted, ETXT"));
    // Another copy of the editor's core seals a new text under the same passphrase, beside it,
    // and a shell moves it over the file.
    const std::string text = "a new secret text\r\n";
    const char* error = "";
    ASSERT_TRUE(SealEtxt(path + ".new", kPass, "", SplitText::Of(text), kEncAscii, nullptr, kBreakCRLF,
                         nullptr, error));
    Shell("mv '" + path + ".new' '" + path + "'");
    ASSERT_TRUE(WaitFor([&] { return main->Editor->Text() == text; })) << main->Editor->Text();
    EXPECT_EQ(Panel0(), kReloaded);
    EXPECT_TRUE(prompts->base.passphrases.empty());
    EXPECT_EQ(std::count(prompts->base.log.begin(), prompts->base.log.end(), "passphrase:secret.etxt"), 1)
        << "asked only when it was opened";
}

// A file deleted or moved away is said on panel 0; Save writes it again, asking nothing. The
// editor's own save is no change.
TEST_F(DiskChanges, ADeletedFileIsSaidAndTheEditorsOwnSaveIsNoChange) {
    const std::string path = dir / "notes.txt";
    test::WriteText(path, "kept\n");
    main->OpenDocument(QString::fromStdString(path));
    QTest::keyClicks(main->Editor, "more ");
    main->Save2Click();
    EXPECT_EQ(Panel0(), QStringLiteral("Saved"));
    Settle();
    EXPECT_EQ(Panel0(), QStringLiteral("Saved")) << "its own write is no change";
    EXPECT_TRUE(prompts->base.questions.empty());

    Shell("rm '" + path + "'");
    ASSERT_TRUE(WaitFor([&] { return Panel0().contains(QStringLiteral("deleted")); }))
        << Panel0().toStdString();
    EXPECT_EQ(main->Editor->Text(), Shown("more kept\n")) << "the text stays";
    main->Save2Click();
    EXPECT_EQ(Panel0(), QStringLiteral("Saved"));
    EXPECT_EQ(test::ReadText(path), "more kept\n");
    EXPECT_TRUE(prompts->base.questions.empty());
}

} // namespace
} // namespace qv
