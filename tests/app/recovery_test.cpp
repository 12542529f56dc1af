/*
 * These tests drive a real editor window through a crash and a restart, and check what unsaved
 * text comes back. The usual path is: type, take a snapshot, destroy the window without closing
 * it, mark the run as killed, then start a second window with scripted answers.
 * WriteRecoverySnapshot begins work on another thread, so FinishRecoverySnapshot has to follow it
 * before the files or panel 0 are looked at. The recovery folder is shared by the tests and so is
 * emptied before a test starts, while documents and settings live in a temporary folder of the
 * test's own. A helper class further down supplies other file systems, to show that unsaved text
 * stays on the one its document lives on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTest>

#include "app/application.h"
#include "app/background_snapshot.h"
#include "support/app_helpers.h"
#include "support/qt_helpers.h"
#include "support/recovery_helpers.h"
#include "support/scripted_window_prompts.h"
#include "test_util.h"

namespace qv {
namespace {

using test::DataPath;

// Opens kat_passphrase.etxt, the encrypted sample that the ETXT tests copy into their own folder.
const std::string kPass = test::ReadText(DataPath("kat_passphrase.txt"));

std::string Folder() {
    return test::RecoveryFolderOfRun();
}

// Every file of the folder, whole, one after another.
std::string EverythingIn(const std::string& folder) {
    // Built with an error code, the iterator over a folder that does not exist is an empty range,
    // so the result is an empty string and not an exception.
    std::string all;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder, ec))
        if (e.is_regular_file())
            all += test::ReadText(e.path().string());
    return all;
}

using test::AsIfKilled;

// Fixture holding one editor at a time. A test that plays a crash calls main.reset(), then
// AsIfKilled(), then Start() with the answers the new window will need.
class Recovery : public ::testing::Test {
protected:
    // The folder is emptied before the first window starts, because a snapshot left by an earlier
    // test would be offered to this one and add an unexpected question.
    void SetUp() override {
        std::error_code ec;
        std::filesystem::remove_all(Folder(), ec);
        Start();
    }
    // The new window is built before reset() destroys the one main held, so both exist for a
    // moment; tests that need the old one gone first call main.reset() themselves. Each call also
    // gives new prompts, so answers scripted on the earlier ones do not carry over.
    void Start(std::vector<Answer> answers = {}, std::vector<std::string> passphrases = {}) {
        main.reset(test::MakeScriptedEditor(dir / "q.ini", prompts, answers, passphrases));
        ASSERT_TRUE(test::ShowActive(main.get()));
        // Tests read the questions asked and the recovered text straight after Start, so events
        // still pending from showing the window are handled here.
        QApplication::processEvents();
    }
    void Type(const QString& text) {
        main->Editor->setFocus();
        QTest::keyClicks(main->Editor, text);
    }
    // The files of every snapshot: its info, and its text under the document's name, in the
    // recovery folder or beside the document in dir.
    std::vector<std::string> Snapshots() {
        // One snapshot adds two paths, which is why tests compare the size with 2. In dir a file
        // counts when its immediate parent has the recovery prefix: notes.txt inside such a folder
        // is listed, while dir/notes.txt itself and q.ini are not.
        std::vector<std::string> files;
        for (const std::string& folder : {Folder(), dir.path()}) {
            std::error_code ec;
            for (const auto& e : std::filesystem::recursive_directory_iterator(folder, ec))
                if (e.is_regular_file() &&
                    (folder == Folder() ||
                     e.path().parent_path().filename().string().starts_with(".quillvane-recovery-")))
                    files.push_back(e.path().string());
        }
        return files;
    }

    // Declared before main so that it is destroyed after it: the window is gone before the folder
    // with its settings and documents.
    test::TempDir dir;
    std::unique_ptr<TfrmMain> main;
    // Not owned here. It is set again by each new scripted editor, so it must not be used once the
    // window it came with has been destroyed.
    test::ScriptedWindowPrompts* prompts = nullptr;
};

// A snapshot that cannot be written is said on panel 0 in place of "Ready", and tried again
// until one is; then panel 0 says "Ready" again.
TEST_F(Recovery, ASnapshotThatCannotBeWrittenIsSaidAndTriedAgain) {
    std::filesystem::remove_all(Folder());
    // A plain file at the folder's path stops the folder from being created for root too, which
    // permission bits would not do.
    test::WriteText(Folder(), "a file where the recovery folder goes");
    Type(QStringLiteral("unsaved words"));
    main->WriteRecoverySnapshot();
    main->FinishRecoverySnapshot();
    EXPECT_EQ(
        main->StatusPanel[0]->text(),
        QStringLiteral("The unsaved text is not protected against a crash: its recovery snapshot cannot be "
                       "written"));
    EXPECT_TRUE(main->SnapshotTimer().isActive()) << "tried again later";
    // With the file out of the way the folder can be created again, and the next attempt is
    // expected to succeed and to clear the message.
    std::filesystem::remove(Folder());
    main->WriteRecoverySnapshot();
    main->FinishRecoverySnapshot();
    EXPECT_EQ(main->StatusPanel[0]->text(), QStringLiteral("Ready"));
    EXPECT_EQ(Snapshots().size(), 2u);
}

TEST_F(Recovery, APlainDocumentComesBackAfterAKill) {
    const std::string path = dir / "notes.txt";
    // The breaks are mixed on purpose and the last line has none, so a snapshot or save that made
    // the breaks uniform would fail the comparisons below.
    test::WriteText(path, "first\r\nsecond\nthird");
    main->OpenDocument(QString::fromStdString(path));
    // Offset 5 is just after "first", so typing " line" gives "first line".
    main->Editor->SetSelection(5, 5);
    Type(QStringLiteral(" line"));
    // The test checks that the timer runs but does not wait for it; it calls the snapshot itself.
    ASSERT_TRUE(main->SnapshotTimer().isActive()) << "a snapshot is due within seconds";
    main->WriteRecoverySnapshot();
    main->FinishRecoverySnapshot();
    const std::vector<std::string> files = Snapshots();
    ASSERT_EQ(files.size(), 2u);
    struct stat st {};
    for (const std::string& f : files) {
        ASSERT_EQ(::stat(f.c_str(), &st), 0);
        // The mask drops the file type bits from st_mode. The snapshot's files must be open to
        // their owner alone, and so must the folder holding them.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
        ASSERT_EQ(::stat(std::filesystem::path(f).parent_path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << f;
    }
    EXPECT_TRUE(std::any_of(files.begin(), files.end(), [&](const std::string& f) {
        return f.starts_with(dir / ".quillvane-recovery-") && f.ends_with("/notes.txt") &&
               test::ReadText(f) == "first line\r\nsecond\nthird";
    })) << "the text goes beside the file, by the document's name";
    // "line" is part of the typed text and not of the document's name, so finding it here would
    // mean text had leaked into the recovery folder.
    EXPECT_EQ(EverythingIn(Folder()).find("line"), std::string::npos) << "the recovery folder holds no text";
    // Copied now, because the editor is gone by the time the recovered text is compared.
    const std::string typed = main->Editor->Text();
    main.reset(); // killed: no close, no question, nothing removed
    // Destroying the window leaves this test process running, and a snapshot whose process still
    // runs is not offered. This call makes the next start treat the snapshot as left behind.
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
    // Scripted before OpenDocument, which asks for the passphrase while it loads the file.
    prompts->base.passphrases = {kPass};
    main->OpenDocument(QString::fromStdString(path));
    ASSERT_EQ(main->StatusPanel[2]->text(), QStringLiteral("Crypted, ETXT"));
    main->Editor->SetSelection(0, 0);
    // An unusual word, so that a match in any file can only come from this typing.
    Type(QStringLiteral("Zanzibar-quokka-7 "));
    main->WriteRecoverySnapshot();
    main->FinishRecoverySnapshot();
    ASSERT_EQ(Snapshots().size(), 2u);
    EXPECT_EQ(EverythingIn(Folder()).find("Zanzibar-quokka-7"), std::string::npos);
    // This search also covers secret.etxt itself, which has not been saved since the word was
    // typed.
    EXPECT_EQ(EverythingIn(dir.path()).find("Zanzibar-quokka-7"), std::string::npos);
    const std::string typed = main->Editor->Text();
    main.reset();
    AsIfKilled();

    Start({Answer::Yes}, {kPass}); // asked for the same passphrase
    EXPECT_EQ(main->Editor->Text(), typed);
    EXPECT_TRUE(main->Editor->Modified());
    EXPECT_EQ(main->StatusPanel[2]->text(), QStringLiteral("Crypted, ETXT"));
    // The one scripted passphrase went to the recovery, so the save has to seal the file without
    // being given another.
    main->Save2Click();
    EXPECT_EQ(main->StatusPanel[0]->text(), QStringLiteral("Saved"));
    EXPECT_EQ(test::ReadText(path).find("Zanzibar"), std::string::npos) << "sealed again";
}

// An encrypted document named on the command line asks for its passphrase once: its snapshot,
// sealed with the same one, opens with the passphrase just given. A snapshot the passphrase
// does not open asks again.
TEST_F(Recovery, AnEncryptedDocumentFromTheCommandLineAsksForItsPassphraseOnce) {
    const std::string path = dir / "secret.etxt";
    test::WriteBytes(path, test::ReadBytes(DataPath("kat_passphrase.etxt")));
    prompts->base.passphrases = {kPass};
    main->OpenDocument(QString::fromStdString(path));
    main->Editor->SetSelection(0, 0);
    Type(QStringLiteral("Tapir-lantern-5 "));
    main->WriteRecoverySnapshot();
    main->FinishRecoverySnapshot();
    const std::string typed = main->Editor->Text();
    main.reset();
    AsIfKilled();

    // Start() is not used here, because the command line has to be set after the window is built
    // and before it is shown.
    main.reset(test::MakeScriptedEditor(dir / "q.ini", prompts, {Answer::Yes}, {kPass}));
    main->SetCommandLine({QString::fromStdString(path)});
    ASSERT_TRUE(test::ShowActive(main.get()));
    QApplication::processEvents();
    EXPECT_EQ(main->Editor->Text(), typed);
    EXPECT_EQ(main->StatusPanel[0]->text(), QStringLiteral("Recovered"));
    int asked = 0;
    // rfind with position 0 matches only at the start of the entry, so this counts log entries
    // that begin with "passphrase:", adding 1 or 0 for each.
    for (const std::string& entry : prompts->base.log)
        asked += entry.rfind("passphrase:", 0) == 0;
    EXPECT_EQ(asked, 1) << "one passphrase prompt for the file and its snapshot";
    main->Save2Click();
    EXPECT_EQ(main->StatusPanel[0]->text(), QStringLiteral("Saved"));
}

TEST_F(Recovery, AnAgeDocumentComesBackForTheSamePassphrase) {
    QTest::keyClicks(main->Editor, QStringLiteral("first"));
    // Save As takes both its file name and its passphrase from the scripted prompts, so both are
    // queued before the click.
    prompts->saveNames = {{QString::fromStdString(dir / "notes"), 4}};
    prompts->ageSeals = {{true, "long passphrase", ""}};
    main->SaveAs1Click();
    ASSERT_EQ(main->StatusPanel[2]->text(), QStringLiteral("Crypted, age"));
    // Typed after the save, so these words exist only in the editor and in the snapshot.
    Type(QStringLiteral(" Okapi-marmalade-3"));
    main->WriteRecoverySnapshot();
    main->FinishRecoverySnapshot();
    ASSERT_EQ(Snapshots().size(), 2u);
    EXPECT_EQ(EverythingIn(Folder()).find("Okapi-marmalade-3"), std::string::npos);
    for (const std::string& f : Snapshots())
        if (f.ends_with("/notes")) {
            // An age file opens with its version line and then its recipient stanzas; a scrypt
            // stanza is the kind age uses for a passphrase.
            EXPECT_EQ(test::ReadText(f).rfind("age-encryption.org/v1\n-> scrypt ", 0), 0u)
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

// The snapshot is written on a thread while typing goes on, here and far from here: it holds
// the text as it was when it was taken, and nothing typed after. Sealed on that thread too.
TEST_F(Recovery, ASnapshotWrittenWhileTypingGoesOnHoldsTheTextOfItsMoment) {
    // The second pass begins with the window that recovered the first pass's text, and takes the
    // same steps with a document sealed by age.
    for (const bool sealed : {false, true}) {
        SCOPED_TRACE(sealed ? "age" : "plain");
        const std::string path = dir / (sealed ? "sealed.txt" : "moment.txt");
        std::string text;
        // Gives 42890 characters: 2000 lines of 18 fixed characters and 6890 digits in all. The
        // caret below therefore goes to offset 21445, with plenty of text on both sides.
        for (int i = 0; i < 2000; ++i)
            text += "line " + std::to_string(i) + " of the text\n";
        test::WriteText(path, text);
        main->OpenDocument(QString::fromStdString(path));
        if (sealed) {
            prompts->saveNames = {{QString::fromStdString(dir / "moment"), 4}};
            prompts->ageSeals = {{true, "long passphrase", ""}};
            main->SaveAs1Click();
            ASSERT_EQ(main->StatusPanel[2]->text(), QStringLiteral("Crypted, age"));
        }
        main->Editor->SetSelection(text.size() / 2, text.size() / 2);
        Type(QStringLiteral("Taken "));
        // This is the text the recovery must give back; everything typed below comes after it.
        const std::string taken = main->Editor->Text();
        // The hold is set before the snapshot begins, so that the edits below really happen while
        // it is unfinished. Without it the writer might be done before the first key.
        BackgroundSnapshot::HoldForTest(true);
        main->WriteRecoverySnapshot();
        Type(QStringLiteral("after "));
        main->Editor->SetSelection(0, 0); // the gap moves over what the writer has yet to read
        Type(QStringLiteral("front "));
        main->Editor->SetSelection(main->Editor->TextLength(), main->Editor->TextLength());
        Type(QStringLiteral(" back"));
        // Selects offsets 10 to 30, so Delete takes out 20 characters that belong to the
        // snapshot's text and must still be in it.
        main->Editor->SetSelection(10, 30);
        QTest::keyClick(main->Editor, Qt::Key_Delete);
        // Released before FinishRecoverySnapshot, so that the write can run to its end there.
        BackgroundSnapshot::HoldForTest(false);
        main->FinishRecoverySnapshot();
        ASSERT_EQ(Snapshots().size(), 2u);
        const std::string typed = main->Editor->Text();
        main.reset();
        AsIfKilled();

        Start({Answer::Yes}, {"long passphrase"});
        // Compared inside EXPECT_TRUE so that a failure does not print two texts of over 40000
        // characters.
        EXPECT_TRUE(main->Editor->Text() == taken) << "the text when the snapshot was taken";
        EXPECT_TRUE(main->Editor->Text() != typed);
        // Saving removes the snapshot, so the next pass again finds exactly two files.
        main->Save2Click();
        EXPECT_TRUE(Snapshots().empty());
    }
}

// An editor killed from a shell's background job stays a zombie until the shell reaps it: it
// is gone all the same, and its snapshot is offered.
TEST_F(Recovery, AKilledEditorNotYetReapedLeavesItsSnapshotToRecover) {
    Type(QStringLiteral("typed before the kill"));
    main->WriteRecoverySnapshot();
    main->FinishRecoverySnapshot();
    main.reset();
    // The child ends at once and the parent does not wait for it, which leaves a zombie. _exit
    // skips the exit handlers and stream flushing that the child has inherited from the test
    // process.
    const pid_t zombie = ::fork();
    if (zombie == 0)
        ::_exit(0);
    std::string stat;
    // Polls for up to 1000 sleeps of a millisecond, about a second.
    for (int i = 0; i < 1000; ++i) { // until it has ended, unreaped
        stat = test::ReadText("/proc/" + std::to_string(zombie) + "/stat");
        // The second field of the stat line is the program's name in parentheses, which may itself
        // hold spaces or parentheses, so the last ')' is the reliable mark. In "123 (a b) Z 1" the
        // state letter stands two places after it.
        const size_t close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z')
            break;
        ::usleep(1000);
    }
    // Reading resumes at field 3, the state. The loop stops after field 22, which on Linux is the
    // process's start time, and leaves it in started.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field, started;
    for (int i = 3; i <= 22 && fields >> field; ++i)
        started = field;
    // The info is rewritten to name the zombie as its owner, instead of calling AsIfKilled, so the
    // start below has to judge a real process that has ended but is still listed.
    for (const auto& e : std::filesystem::directory_iterator(Folder())) {
        const std::string path = e.path().string() + "/info";
        std::string info = test::ReadText(path);
        // Replaces one whole "key value" line. The newline in front of the key makes it match only
        // at the start of a line, so "pid" is not found inside another word; the search for the
        // line's end begins at at + 1 to step over that newline.
        auto replace = [&info](const std::string& key, const std::string& value) {
            const size_t at = info.find("\n" + key + " ");
            ASSERT_NE(at, std::string::npos) << key;
            info.replace(at, info.find('\n', at + 1) - at, "\n" + key + " " + value);
        };
        // Process id and start time are changed together, because an id alone could belong to a
        // later process that was given the same number.
        replace("pid", std::to_string(zombie));
        replace("started", started);
        test::WriteText(path, info);
    }
    // The zombie is reaped only after this start, so it is still unreaped when the snapshot is
    // looked at.
    Start({Answer::Yes});
    ::waitpid(zombie, nullptr, 0);
    ASSERT_EQ(prompts->base.questions.size(), 1u);
    EXPECT_EQ(main->Editor->Text(), "typed before the kill");
}

TEST_F(Recovery, DecliningDeletesAndALiveEditorsSnapshotIsNeverTaken) {
    Type(QStringLiteral("draft"));
    main->WriteRecoverySnapshot();
    main->FinishRecoverySnapshot();
    ASSERT_EQ(Snapshots().size(), 2u);
    // Moving the window out leaves main null, so the Start() below does not destroy the first
    // editor, which has to stay alive.
    auto other = std::move(main);
    Start(); // a second editor while the first runs: its snapshot is not offered
    EXPECT_TRUE(prompts->base.questions.empty());
    EXPECT_EQ(Snapshots().size(), 2u);
    // Now the first editor goes as well, and its snapshot becomes one to offer.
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
    main->FinishRecoverySnapshot();
    ASSERT_FALSE(Snapshots().empty());
    // Undo alone has to remove the snapshot: nothing is saved, and no finishing call comes between
    // it and the checks.
    main->Editor->Undo();
    EXPECT_FALSE(main->Editor->Modified());
    EXPECT_TRUE(Snapshots().empty());
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Untitled - Quillvane")) << "no star once undone";
}

// A folder on a file system of its own: a loop-mounted ext4 volume, a memory file system, or one
// that cannot be written. Empty where this machine cannot make one (mounting needs root).
class OwnFileSystem {
public:
    enum Kind { Volume, Memory, ReadOnly };
    // What can be made depends on the user. Root mounts a real file system on dir/fs; another user
    // gets a folder in /dev/shm for Memory, a folder with write permission removed for ReadOnly,
    // and nothing for Volume. An empty at_ means it could not be made.
    OwnFileSystem(const test::TempDir& dir, Kind kind, const std::string& fileText) : at_(dir / "fs") {
        std::filesystem::create_directory(at_);
        if (kind == Memory && ::geteuid() != 0) { // any user may write /dev/shm
            // mkdtemp writes the chosen name over the X's, so it needs a buffer it can change.
            std::string tmpl = "/dev/shm/qvtest.XXXXXX";
            if (::mkdtemp(tmpl.data()))
                at_ = tmpl, removeAt_ = true;
        } else if (::geteuid() != 0) {
            // Permission bits do not hold root back, so this way serves other users only; root
            // gets a read-only mount below.
            if (kind == ReadOnly) // closed to its owner, who is not root
                at_ += "/closed", std::filesystem::create_directory(at_), chmodded_ = true;
            else
                at_.clear();
        } else if (kind == Volume) {
            // An 8 MB image file is formatted as ext4 and mounted through a loop device. The
            // commands are joined by &&, so a failing step stops the rest and leaves mounted_
            // false.
            const std::string image = dir / "volume.img";
            const std::string cmd = "truncate -s 8M '" + image + "' && mkfs.ext4 -q '" + image +
                                    "' && mount -o loop '" + image + "' '" + at_ + "' 2>/dev/null";
            mounted_ = std::system(cmd.c_str()) == 0;
        } else {
            mounted_ = ::mount("none", at_.c_str(), "tmpfs", 0, "size=4m,mode=0755") == 0;
        }
        // For root, at_ without a mount would be an ordinary folder on the file system of dir, so
        // it does not count as made.
        if (at_.empty() || (::geteuid() == 0 && !mounted_)) {
            at_.clear();
            return;
        }
        // The document is written while the folder still accepts files; the remount or chmod that
        // closes it comes afterwards.
        file_ = at_ + "/notes.txt";
        test::WriteText(file_, fileText);
        if (kind == ReadOnly && mounted_ &&
            ::mount("none", at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            at_.clear();
        // 0555 keeps the folder readable and searchable, so the document still opens, but no new
        // file or folder can be created in it.
        if (chmodded_)
            ::chmod(at_.c_str(), 0555);
    }
    // Undoes what the constructor did. Write permission comes back first so that the folder's
    // contents can be deleted, and MNT_DETACH takes the mount out of the tree even if something
    // still has a file open on it.
    ~OwnFileSystem() {
        if (chmodded_)
            ::chmod(at_.c_str(), 0755);
        if (mounted_)
            ::umount2(at_.c_str(), MNT_DETACH);
        std::error_code ec;
        // Only the /dev/shm folder is removed here, as it lies outside the test's temporary
        // folder.
        if (removeAt_)
            std::filesystem::remove_all(at_, ec);
    }
    // Has to be checked before Folder() or File() is used, since the folder's path is empty when
    // nothing was made.
    bool Made() const { return !at_.empty(); }
    const std::string& Folder() const { return at_; }
    const std::string& File() const { return file_; }

private:
    std::string at_, file_;
    // Each flag records one thing the destructor has to undo.
    bool mounted_ = false, removeAt_ = false, chmodded_ = false;
};

// Two paths with the same st_dev are on the same file system. A path that cannot be read gives 0.
dev_t DeviceOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

// Wherever a document lives, its unsaved text stays on that file system: a snapshot beside the
// file, nothing of its text in the recovery folder or anywhere else this user keeps files, and
// the next start offers it back. Where the folder cannot hold one, there is none, and panel 0
// says so.
TEST_F(Recovery, TheSnapshotStaysOnTheFilesOwnFileSystem) {
    const char* word = "Kestrel-vault-9";
    // held tells whether a snapshot is expected to be possible there; the checks below branch on
    // it.
    struct Row {
        const char* where;
        int kind; // -1: the test's own temporary folder
        bool held;
    } rows[] = {
        {"the temporary folder", -1, true},
        {"a second file system", OwnFileSystem::Volume, true},
        {"a memory file system", OwnFileSystem::Memory, true},
        {"a folder that cannot be written", OwnFileSystem::ReadOnly, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.where);
        test::TempDir place;
        // Declared after place and so destroyed before it: the file system is unmounted before the
        // folder it is mounted in goes.
        std::unique_ptr<OwnFileSystem> fs;
        std::string folder = place.path(), path = place / "notes.txt";
        if (row.kind >= 0) {
            fs = std::make_unique<OwnFileSystem>(place, static_cast<OwnFileSystem::Kind>(row.kind), "start");
            if (!fs->Made()) {
                std::printf("skipped: %s cannot be made here\n", row.where);
                continue;
            }
            folder = fs->Folder(), path = fs->File();
        } else {
            test::WriteText(path, "start");
        }
        Start();
        main->OpenDocument(QString::fromStdString(path));
        ASSERT_EQ(main->Editor->Text(), "start");
        // The caret goes after the five letters of "start", so the text becomes "start
        // Kestrel-vault-9".
        main->Editor->SetSelection(5, 5);
        Type(QString::fromLatin1(" ") + QLatin1String(word));
        main->WriteRecoverySnapshot();
        main->FinishRecoverySnapshot();
        const bool unprotected =
            main->StatusPanel[0]->text().startsWith(QStringLiteral("The unsaved text is not"));
        EXPECT_EQ(unprotected, !row.held);
        std::vector<std::string> beside;
        // The document on disk still says "start", so a file holding the word can only be the
        // snapshot. Exactly one is expected where it is possible and none where it is not.
        for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
            if (e.is_regular_file() && test::ReadText(e.path().string()).find(word) != std::string::npos)
                beside.push_back(e.path().string());
        if (row.held) {
            ASSERT_EQ(beside.size(), 1u);
            EXPECT_EQ(std::filesystem::path(beside[0]).filename(), "notes.txt");
            EXPECT_TRUE(std::filesystem::path(beside[0]).parent_path().filename().string().starts_with(
                ".quillvane-recovery-"));
            // A folder beside the document could still be a mount of another file system, so the
            // device is compared as well as the path.
            EXPECT_EQ(DeviceOf(beside[0]), DeviceOf(folder));
        } else {
            EXPECT_TRUE(beside.empty());
        }
        const std::string state = std::getenv("XDG_STATE_HOME");
        EXPECT_EQ(EverythingIn(state).find(word), std::string::npos) << "no text in the state folder";
        // Looked at only where HOME is set; a cache folder that does not exist reads as empty
        // text.
        if (const char* home = std::getenv("HOME")) {
            EXPECT_EQ(EverythingIn(std::string(home) + "/.cache/quillvane").find(word), std::string::npos);
        }
        const std::string typed = main->Editor->Text();
        main.reset();
        AsIfKilled();

        Start({Answer::Yes});
        if (row.held) {
            ASSERT_EQ(prompts->base.questions.size(), 1u);
            EXPECT_EQ(main->Editor->Text(), typed);
            main->Save2Click();
            EXPECT_EQ(test::ReadText(path), typed);
            EXPECT_TRUE(Snapshots().empty());
            // Snapshots() lists files, so an emptied recovery folder left beside the document
            // would escape it; this looks at the folder's own entries.
            for (const auto& e : std::filesystem::directory_iterator(folder))
                EXPECT_FALSE(e.path().filename().string().starts_with(".quillvane")) << "removed once saved";
        } else {
            EXPECT_TRUE(prompts->base.questions.empty()) << "nothing to offer";
        }
        // The window is destroyed before fs goes out of scope and takes the document's file system
        // with it, and the recovery folder is emptied so that the next row starts with nothing to
        // offer.
        main.reset();
        std::error_code ec;
        std::filesystem::remove_all(Folder(), ec);
    }
}

} // namespace
} // namespace qv
