// OpenPGP files in the window, against gpg in a scratch home: opened with what they are on the
// status bar, saved again for the same keys, saved as new ones from the dialog, and a recipient
// that has left the keyring said in a message; a snapshot encrypted as the document is.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include <QTest>

#include "app/application.h"
#include "support/gnupg_home.h"
#include "support/app_helpers.h"
#include "support/qt_helpers.h"
#include "support/recovery_helpers.h"
#include "support/scripted_window_prompts.h"
#include "test_util.h"
#include "textfile/messages.h"

namespace qv {
namespace {

using test::GnupgHome;
using test::ScriptedWindowPrompts;
using test::TempDir;

class OpenPgpCommands : public ::testing::Test {
protected:
    void SetUp() override { Start(); }
    void Start(std::vector<Answer> answers = {}, std::vector<std::string> passphrases = {}) {
        main.reset(test::MakeScriptedEditor(dir / "q.ini", prompts, answers, passphrases));
        ASSERT_TRUE(test::ShowActive(main.get()));
        QApplication::processEvents();
    }
    QString Q(const std::string& s) { return QString::fromStdString(s); }
    QString Panel(int i) { return main->StatusPanel[i]->text(); }
    void Type(const char* text) {
        main->Editor->setFocus();
        QTest::keyClicks(main->Editor, text);
    }
    void GpgWrites(const std::string& path, const std::string& bytes, const std::string& args) {
        test::WriteText(path + ".in", bytes);
        ASSERT_EQ(gpg.Gpg(args + " -o '" + path + "' '" + path + ".in'"), 0) << gpg.LastError();
        std::filesystem::remove(path + ".in");
    }
    std::string Packets(const std::string& path) {
        std::string out;
        gpg.Gpg("--list-packets --pinentry-mode loopback --passphrase 'long passphrase' '" + path + "'",
                &out);
        return out;
    }

    TempDir dir;
    GnupgHome gpg;
    std::unique_ptr<TfrmMain> main;
    ScriptedWindowPrompts* prompts = nullptr;
};

// A signed file for two keys opens without a prompt, says what it is and who signed it, and
// saved after an edit is encrypted again for both, armored as it was.
TEST_F(OpenPgpCommands, OpensShowsAndSavesAgainForTheSameKeys) {
    const std::string path = dir / "notes.asc";
    GpgWrites(path, "line one\nline two\n",
              "--armor --sign -u alice@example.org --encrypt -r alice@example.org -r bob@example.org");
    prompts->openNames = {Q(path)};
    main->Open2Click();
    for (const std::string& asked : prompts->base.log)
        EXPECT_EQ(asked.find("passphrase"), std::string::npos) << "the agent opens a key's file";
    EXPECT_EQ(main->Editor->Text(), "line one\r\nline two\r\n");
    EXPECT_EQ(Panel(2), QStringLiteral("Crypted, OpenPGP"));
    EXPECT_EQ(Panel(0), Q("Good signature from " + GnupgHome::UserId("Alice")));
    main->ApplicationEvents1Activate(); // coming back to the window says it again
    EXPECT_EQ(Panel(0), Q("Good signature from " + GnupgHome::UserId("Alice")));
    main->Editor->SetSelection(0, 0);
    Type("new ");
    main->Save2Click();
    EXPECT_EQ(Panel(0), QStringLiteral("Saved"));
    main->ApplicationEvents1Activate(); // the file as saved is not signed
    EXPECT_EQ(Panel(0), QStringLiteral("Ready"));
    EXPECT_EQ(gpg.Decrypt(path), "new line one\nline two\n");
    EXPECT_EQ(test::ReadText(path).rfind("-----BEGIN PGP MESSAGE-----", 0), 0u);
    const std::string packets = Packets(path);
    EXPECT_NE(packets.find("keyid " + gpg.SubkeyId("Alice")), std::string::npos);
    EXPECT_NE(packets.find("keyid " + gpg.SubkeyId("Bob")), std::string::npos);
}

// Save As "OpenPGP files (*.gpg)": the dialog offers the keyring's keys; a passphrase or chosen
// keys, armored or not, each give a file gpg opens for them.
TEST_F(OpenPgpCommands, SaveAsEncryptsForAPassphraseOrChosenKeys) {
    Type("typed text");
    struct Case {
        const char* name;
        ScriptedWindowPrompts::OpenPgpSeal seal;
    } cases[] = {
        {"by passphrase", {true, "long passphrase", {}, false}},
        {"for Bob, armored", {false, "", {gpg.Fingerprint("Bob")}, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string base = dir / c.name;
        prompts->saveNames = {{Q(base), 5}};
        prompts->openPgpSeals = {c.seal};
        main->SaveAs1Click();
        ASSERT_EQ(Panel(0), QStringLiteral("Saved"));
        EXPECT_EQ(Panel(2), QStringLiteral("Crypted, OpenPGP"));
        EXPECT_EQ(main->windowTitle(), Q(std::string(c.name) + ".gpg - Quillvane"));
        const std::string path = base + ".gpg";
        EXPECT_EQ(gpg.Decrypt(path, c.seal.passphrase), "typed text");
        EXPECT_EQ(test::ReadText(path).rfind("-----BEGIN PGP MESSAGE-----", 0) == 0, c.seal.armored);
        const std::string packets = Packets(path);
        EXPECT_EQ(packets.find(":symkey enc packet:") != std::string::npos, c.seal.byPassphrase);
        EXPECT_EQ(packets.find("keyid " + gpg.SubkeyId("Bob")) != std::string::npos, !c.seal.byPassphrase);
        EXPECT_EQ(packets.find("keyid " + gpg.SubkeyId("Alice")), std::string::npos);
    }
    ASSERT_FALSE(prompts->offeredKeys.empty());
    std::vector<std::string> offered;
    for (const auto& k : prompts->offeredKeys.front())
        offered.push_back(k.userId);
    std::sort(offered.begin(), offered.end());
    EXPECT_EQ(offered, (std::vector<std::string>{GnupgHome::UserId("Alice"), GnupgHome::UserId("Bob")}));
    // Saved again after an edit: the same keys, without the dialog.
    Type("!");
    main->Save2Click();
    EXPECT_EQ(gpg.Decrypt(dir / "for Bob, armored.gpg"), "typed text!");
}

// A passphrase file: the prompt, the retry question after a wrong passphrase, then the text.
TEST_F(OpenPgpCommands, APassphraseFileAsksAgainAfterAWrongPassphrase) {
    const std::string path = dir / "note.gpg";
    GpgWrites(path, "the note", "--pinentry-mode loopback --passphrase right -c");
    prompts->openNames = {Q(path)};
    prompts->base.passphrases = {"wrong", "right"};
    prompts->base.answers = {Answer::Yes};
    main->Open2Click();
    ASSERT_EQ(prompts->base.questions.size(), 1u);
    EXPECT_EQ(prompts->base.questions[0].text, msg::kAskRetryOpenPgp);
    EXPECT_EQ(main->Editor->Text(), "the note");
    EXPECT_EQ(Panel(0), QStringLiteral("Done"));
}

// A recipient whose key has left the keyring stops Save with a message naming the key; the file
// keeps its bytes and the document its changes.
TEST_F(OpenPgpCommands, AMissingRecipientKeyStopsSaveWithAMessage) {
    const std::string path = dir / "two.gpg";
    GpgWrites(path, "text", "--encrypt -r alice@example.org -r bob@example.org");
    const std::string before = test::ReadText(path);
    prompts->openNames = {Q(path)};
    main->Open2Click();
    ASSERT_EQ(Panel(2), QStringLiteral("Crypted, OpenPGP"));
    const std::string bob = gpg.SubkeyId("Bob");
    ASSERT_EQ(gpg.Gpg("--delete-secret-and-public-keys " + gpg.Fingerprint("Bob")), 0);
    Type("x");
    prompts->base.answers = {Answer::Ok};
    main->Save2Click();
    ASSERT_EQ(prompts->base.questions.size(), 1u);
    EXPECT_NE(prompts->base.questions[0].text.find(bob), std::string::npos)
        << prompts->base.questions[0].text;
    EXPECT_TRUE(Panel(0).startsWith(QString::fromLatin1(msg::kOpenPgpKeyUnusable))) << Panel(0).toStdString();
    EXPECT_TRUE(Panel(0).contains(Q(bob)));
    EXPECT_EQ(test::ReadText(path), before);
    EXPECT_TRUE(main->Editor->Modified());
}

// The snapshot of an OpenPGP document is an OpenPGP file for the same keys: no plaintext on
// disk; after a kill it comes back, and Save encrypts it for those keys again.
TEST_F(OpenPgpCommands, TheSnapshotIsEncryptedForTheSameKeys) {
    std::error_code ec;
    std::filesystem::remove_all(test::RecoveryFolderOfRun(), ec);
    const std::string path = dir / "notes.gpg";
    GpgWrites(path, "start", "--encrypt -r alice@example.org");
    prompts->openNames = {Q(path)};
    main->Open2Click();
    Type("Tapir-quince-9 ");
    main->WriteRecoverySnapshot();
    main->FinishRecoverySnapshot();
    size_t texts = 0;
    for (const std::string& folder : {test::RecoveryFolderOfRun(), dir.path()})
        for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
            if (!e.is_regular_file())
                continue;
            EXPECT_EQ(test::ReadText(e.path().string()).find("Tapir-quince-9"), std::string::npos) << e.path();
            if (e.path().string().find("/.quillvane-recovery-") != std::string::npos) {
                ++texts;
                EXPECT_EQ(gpg.Decrypt(e.path().string()), "Tapir-quince-9 start");
            }
        }
    EXPECT_EQ(texts, 1u);
    main.reset();
    test::AsIfKilled();

    Start({Answer::Yes});
    EXPECT_EQ(main->Editor->Text(), "Tapir-quince-9 start");
    EXPECT_EQ(Panel(2), QStringLiteral("Crypted, OpenPGP"));
    main->Save2Click();
    EXPECT_EQ(Panel(0), QStringLiteral("Saved"));
    EXPECT_EQ(gpg.Decrypt(path), "Tapir-quince-9 start");
}

} // namespace
} // namespace qv
