#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTest>

#include "app/application.h"
#include "support/app_helpers.h"
#include "support/qt_helpers.h"
#include "support/recovery_helpers.h"
#include "support/scripted_window_prompts.h"
#include "test_util.h"

namespace qv {
namespace {

using test::DataPath;

const std::string kPass = test::ReadText(DataPath("kat_passphrase.txt"));

std::string Folder() {
    return test::RecoveryFolderOfRun();
}

// Every file of the folder, whole, one after another.
std::string EverythingIn(const std::string& folder) {
    std::string all;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder, ec))
        if (e.is_regular_file())
            all += test::ReadText(e.path().string());
    return all;
}

using test::AsIfKilled;

class Recovery : public ::testing::Test {
protected:
    void SetUp() override {
        std::error_code ec;
        std::filesystem::remove_all(Folder(), ec);
        Start();
    }
    void Start(std::vector<Answer> answers = {}, std::vector<std::string> passphrases = {}) {
        main.reset(test::MakeScriptedEditor(dir / "q.ini", prompts, answers, passphrases));
        ASSERT_TRUE(test::ShowActive(main.get()));
        QApplication::processEvents();
    }
    void Type(const QString& text) {
        main->Editor->setFocus();
        QTest::keyClicks(main->Editor, text);
    }
    // The files of every snapshot: its info, and its text under the document's name.
    std::vector<std::string> Snapshots() {
        std::vector<std::string> files;
        std::error_code ec;
        for (const auto& e : std::filesystem::recursive_directory_iterator(Folder(), ec))
            if (e.is_regular_file())
                files.push_back(std::filesystem::relative(e.path(), Folder()).string());
        return files;
    }

    test::TempDir dir;
    std::unique_ptr<TfrmMain> main;
    test::ScriptedWindowPrompts* prompts = nullptr;
};

// A snapshot that cannot be written is said on panel 0 in place of "Ready", and tried again
// until one is; then panel 0 says "Ready" again.
TEST_F(Recovery, ASnapshotThatCannotBeWrittenIsSaidAndTriedAgain) {
    std::filesystem::remove_all(Folder());
    test::WriteText(Folder(), "a file where the recovery folder goes");
    Type(QStringLiteral("unsaved words"));
    main->WriteRecoverySnapshot();
    EXPECT_EQ(
        main->StatusPanel[0]->text(),
        QStringLiteral("The unsaved text is not protected against a crash: its recovery snapshot cannot be "
                       "written"));
    EXPECT_TRUE(main->SnapshotTimer().isActive()) << "tried again later";
    std::filesystem::remove(Folder());
    main->WriteRecoverySnapshot();
    EXPECT_EQ(main->StatusPanel[0]->text(), QStringLiteral("Ready"));
    EXPECT_EQ(Snapshots().size(), 2u);
}

TEST_F(Recovery, APlainDocumentComesBackAfterAKill) {
    const std::string path = dir / "notes.txt";
    test::WriteText(path, "first\r\nsecond\nthird");
    main->OpenDocument(QString::fromStdString(path));
    main->Editor->SetSelection(5, 5);
    Type(QStringLiteral(" line"));
    ASSERT_TRUE(main->SnapshotTimer().isActive()) << "a snapshot is due within seconds";
    main->WriteRecoverySnapshot();
    ASSERT_EQ(Snapshots().size(), 2u);
    struct stat st {};
    for (const auto& e : std::filesystem::recursive_directory_iterator(Folder())) {
        ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, e.is_directory() ? 0700u : 0600u) << e.path();
    }
    ASSERT_EQ(::stat(Folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const std::vector<std::string> files = Snapshots();
    EXPECT_TRUE(std::any_of(files.begin(), files.end(), [](const std::string& f) {
        return f.ends_with("/text/notes.txt");
    })) << "the text goes by the document's name";
    const std::string typed = main->Editor->Text();
    main.reset(); // killed: no close, no question, nothing removed
    AsIfKilled();

    Start({Answer::Yes});
    ASSERT_EQ(prompts->base.questions.size(), 1u);
    EXPECT_EQ(prompts->base.questions[0].text,
              "Quillvane was not closed properly.\nRecover the unsaved text of notes.txt?");
    EXPECT_EQ(main->Editor->Text(), typed);
    EXPECT_TRUE(main->Editor->Modified());
    EXPECT_EQ(main->windowTitle(), QStringLiteral("*notes.txt - Quillvane"));
    main->Save2Click();
    EXPECT_EQ(test::ReadText(path), "first line\r\nsecond\nthird") << "each break as the file had it";
    EXPECT_TRUE(Snapshots().empty()) << "saved: nothing left to recover";
}

TEST_F(Recovery, AnEncryptedDocumentsSnapshotHoldsNoPlaintext) {
    const std::string path = dir / "secret.etxt";
    test::WriteBytes(path, test::ReadBytes(DataPath("kat_passphrase.etxt")));
    prompts->base.passphrases = {kPass};
    main->OpenDocument(QString::fromStdString(path));
    ASSERT_EQ(main->StatusPanel[2]->text(), QStringLiteral("Crypted, ETXT"));
    main->Editor->SetSelection(0, 0);
    Type(QStringLiteral("Zanzibar-quokka-7 "));
    main->WriteRecoverySnapshot();
    ASSERT_EQ(Snapshots().size(), 2u);
    EXPECT_EQ(EverythingIn(Folder()).find("Zanzibar-quokka-7"), std::string::npos);
    EXPECT_EQ(EverythingIn(dir.path()).find("Zanzibar-quokka-7"), std::string::npos);
    const std::string typed = main->Editor->Text();
    main.reset();
    AsIfKilled();

    Start({Answer::Yes}, {kPass}); // asked for the same passphrase
    EXPECT_EQ(main->Editor->Text(), typed);
    EXPECT_TRUE(main->Editor->Modified());
    EXPECT_EQ(main->StatusPanel[2]->text(), QStringLiteral("Crypted, ETXT"));
    main->Save2Click();
    EXPECT_EQ(main->StatusPanel[0]->text(), QStringLiteral("Saved"));
    EXPECT_EQ(test::ReadText(path).find("Zanzibar"), std::string::npos) << "sealed again";
}

TEST_F(Recovery, AnAgeDocumentComesBackForTheSamePassphrase) {
    QTest::keyClicks(main->Editor, QStringLiteral("first"));
    prompts->saveNames = {{QString::fromStdString(dir / "notes"), 4}};
    prompts->ageSeals = {{true, "long passphrase", ""}};
    main->SaveAs1Click();
    ASSERT_EQ(main->StatusPanel[2]->text(), QStringLiteral("Crypted, age"));
    Type(QStringLiteral(" Okapi-marmalade-3"));
    main->WriteRecoverySnapshot();
    ASSERT_EQ(Snapshots().size(), 2u);
    EXPECT_EQ(EverythingIn(Folder()).find("Okapi-marmalade-3"), std::string::npos);
    for (const std::string& f : Snapshots())
        if (f.find("/text/") != std::string::npos) {
            EXPECT_EQ(test::ReadText(Folder() + "/" + f).rfind("age-encryption.org/v1\n-> scrypt ", 0), 0u)
                << "sealed for the same passphrase";
        }
    const std::string typed = main->Editor->Text();
    main.reset();
    AsIfKilled();

    Start({Answer::Yes}, {"long passphrase"});
    EXPECT_EQ(main->Editor->Text(), typed);
    EXPECT_EQ(main->StatusPanel[2]->text(), QStringLiteral("Crypted, age"));
    main->Save2Click();
    EXPECT_EQ(main->StatusPanel[0]->text(), QStringLiteral("Saved"));
}

TEST_F(Recovery, DecliningDeletesAndALiveEditorsSnapshotIsNeverTaken) {
    Type(QStringLiteral("draft"));
    main->WriteRecoverySnapshot();
    ASSERT_EQ(Snapshots().size(), 2u);
    auto other = std::move(main);
    Start(); // a second editor while the first runs: its snapshot is not offered
    EXPECT_TRUE(prompts->base.questions.empty());
    EXPECT_EQ(Snapshots().size(), 2u);
    other.reset();
    AsIfKilled();
    Start({Answer::No});
    ASSERT_EQ(prompts->base.questions.size(), 1u);
    EXPECT_NE(prompts->base.questions[0].text.find("Untitled"), std::string::npos);
    EXPECT_EQ(main->Editor->Text(), "");
    EXPECT_TRUE(Snapshots().empty()) << "No deletes it";
}

TEST_F(Recovery, UndoBackToTheSavedTextRemovesTheSnapshot) {
    Type(QStringLiteral("x"));
    main->WriteRecoverySnapshot();
    ASSERT_FALSE(Snapshots().empty());
    main->Editor->Undo();
    EXPECT_FALSE(main->Editor->Modified());
    EXPECT_TRUE(Snapshots().empty());
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Untitled - Quillvane")) << "no star once undone";
}

} // namespace
} // namespace qv
