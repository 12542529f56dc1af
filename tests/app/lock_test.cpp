#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include <QAccessible>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QLabel>
#include <QProcess>
#include <QTest>

#include "app/application.h"
#include "app/lock_signals.h"
#include "buffers/text_stream.h"
#include "crypto/etxt.h"
#include "support/app_helpers.h"
#include "support/memory_scan.h"
#include "support/qt_helpers.h"
#include "support/recovery_helpers.h"
#include "support/scripted_window_prompts.h"
#include "test_util.h"
#include "textfile/textfile.h"
#include <openssl/crypto.h>

namespace qv {
namespace {

using test::DataPath;

const std::string kPass = test::ReadText(DataPath("kat_passphrase.txt"));

class Lock : public ::testing::Test {
protected:
    void Start(const std::string& settings = "") {
        main.reset();
        test::WriteText(dir / "q.ini", settings);
        main.reset(test::MakeScriptedEditor(dir / "q.ini", prompts));
        ASSERT_TRUE(test::ShowActive(main.get()));
    }
    // The ETXT fixture, opened with its passphrase, edited at its start.
    void OpenEdited() {
        path = dir / "secret.etxt";
        test::WriteBytes(path, test::ReadBytes(DataPath("kat_passphrase.etxt")));
        prompts->base.passphrases = {kPass};
        main->OpenDocument(QString::fromStdString(path));
        ASSERT_EQ(main->StatusPanel[2]->text(), QStringLiteral("Crypted, ETXT"));
        opened = main->Editor->Text();
        main->Editor->SetSelection(0, 0);
        main->Editor->setFocus();
        QTest::keyClicks(main->Editor, QStringLiteral("Marmot-ledger-4 "));
        typed = main->Editor->Text();
    }
    QString PageText() const { return static_cast<QLabel*>(main->LockedPage())->text(); }
    void ExpectLockedAndWiped() {
        ASSERT_TRUE(main->Locked());
        EXPECT_EQ(main->Editor->TextLength(), 0u);
        EXPECT_FALSE(main->Editor->CanUndo()) << "no undo history holds the text";
        EXPECT_TRUE(main->State.CurrentPassphrase.view().empty());
        EXPECT_TRUE(PageText().startsWith(QStringLiteral("secret.etxt is locked.")));
        EXPECT_EQ(main->windowTitle(), QStringLiteral("*secret.etxt - Quillvane"))
            << "still has unsaved edits";
    }

    test::TempDir dir;
    std::unique_ptr<TfrmMain> main;
    test::ScriptedWindowPrompts* prompts = nullptr;
    std::string path, opened, typed;
};

// Ctrl+L wipes the text, its history, the passphrase and the clipboard's copy; what needs the
// text is unavailable; a wrong passphrase asks again, Cancel leaves it locked, and the right one
// brings back the text with its edits, caret and modified state.
TEST_F(Lock, ByCommandWipesTheDocumentAndItsSecretBringsItBack) {
    Start();
    OpenEdited();
    main->Editor->SetSelection(0, 6);
    main->Editor->Copy();
    ASSERT_EQ(QApplication::clipboard()->text(), QStringLiteral("Marmot"));
    QTest::keyClick(main->Editor, Qt::Key_L, Qt::ControlModifier);
    ExpectLockedAndWiped();
    EXPECT_TRUE(QApplication::clipboard()->text().isEmpty()) << "the copy is taken off";
    EXPECT_EQ(main->StatusPanel[0]->text(), QStringLiteral("Locked"));

    main->File2Click();
    main->Edit2Click();
    for (QAction* a : {main->Save2, main->SaveAs1, main->Print1, main->Lock1, main->Copy1, main->Paste1,
                       main->Find1, main->SelectAll1, main->TimeDate1})
        EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
    const std::string onDisk = test::ReadText(path);
    main->Save2Click();
    EXPECT_EQ(test::ReadText(path), onDisk) << "no empty text over the file";

    prompts->base.passphrases = {""}; // Cancel
    QTest::keyClick(main->LockedPage(), Qt::Key_Return);
    EXPECT_TRUE(main->Locked());

    prompts->base.passphrases = {"not it", kPass};
    prompts->base.answers = {Answer::Yes}; // try again
    QTest::mouseClick(main->LockedPage(), Qt::LeftButton);
    ASSERT_FALSE(main->Locked());
    EXPECT_EQ(prompts->base.questions.size(), 1u) << "the wrong passphrase was asked again";
    EXPECT_EQ(main->Editor->Text(), typed);
    EXPECT_TRUE(main->Editor->Modified());
    EXPECT_EQ(main->Editor->SelStart(), 0u);
    EXPECT_EQ(main->Editor->SelLength(), 6u);
    EXPECT_EQ(main->windowTitle(), QStringLiteral("*secret.etxt - Quillvane"));
    EXPECT_EQ(main->StatusPanel[2]->text(), QStringLiteral("Crypted, ETXT"));
    main->Save2Click();
    EXPECT_EQ(main->StatusPanel[0]->text(), QStringLiteral("Saved"));
    Start();
    prompts->base.passphrases = {kPass};
    main->OpenDocument(QString::fromStdString(path));
    EXPECT_EQ(main->Editor->Text(), typed) << "saved under the same passphrase";
}

// A lock that comes while a command works on the document (here while Open asks for the next
// document's passphrase) waits for it to end, then locks the document it left.
TEST_F(Lock, ALockDuringACommandWaitsForItsEnd) {
    Start();
    OpenEdited();
    prompts->base.answers = {Answer::No}; // the first document's edits are not saved
    bool refused = false;
    prompts->base.beforePassphrase = [&] { refused = !main->LockDocument(); };
    const std::string second = dir / "second.etxt";
    test::WriteBytes(second, test::ReadBytes(DataPath("kat_passphrase.etxt")));
    prompts->base.passphrases = {kPass};
    main->OpenDocument(QString::fromStdString(second));
    prompts->base.beforePassphrase = nullptr;
    EXPECT_TRUE(refused);
    ASSERT_EQ(main->CurrentFileName, QString::fromStdString(second)) << "opened whole";
    EXPECT_EQ(main->Editor->Text(), opened);
    ASSERT_TRUE(QTest::qWaitFor([&] { return main->Locked(); }, 5000));
    EXPECT_TRUE(PageText().startsWith(QStringLiteral("second.etxt is locked.")));
    prompts->base.passphrases = {kPass};
    ASSERT_TRUE(main->UnlockDocument());
    EXPECT_EQ(main->Editor->Text(), opened);
}

// Plain documents are not locked; an unedited sealed one comes back unedited, its snapshot gone.
TEST_F(Lock, OnlySealedDocumentsLockAndAnUneditedOneStaysUnedited) {
    Start();
    test::WriteText(dir / "plain.txt", "plain");
    main->OpenDocument(QString::fromStdString(dir / "plain.txt"));
    EXPECT_FALSE(main->LockDocument());
    main->File2Click();
    EXPECT_FALSE(main->Lock1->isEnabled());

    OpenEdited();
    main->Editor->Undo();
    ASSERT_FALSE(main->Editor->Modified());
    ASSERT_TRUE(main->LockDocument());
    EXPECT_EQ(main->windowTitle(), QStringLiteral("secret.etxt - Quillvane"));
    prompts->base.passphrases = {kPass};
    ASSERT_TRUE(main->UnlockDocument());
    EXPECT_FALSE(main->Editor->Modified());
    EXPECT_EQ(main->Editor->Text(), opened);
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_FALSE(e.path().filename().string().starts_with(".quillvane-recovery")) << "no snapshot left";
}

// Closing a locked document with unsaved edits asks as closing does: Cancel keeps it locked with
// its sealed snapshot, Yes asks for the secret and saves, No discards.
TEST_F(Lock, ClosingALockedDocumentAsksAboutItsEdits) {
    Start();
    OpenEdited();
    ASSERT_TRUE(main->LockDocument());
    prompts->base.answers = {Answer::Cancel};
    EXPECT_FALSE(main->close());
    EXPECT_TRUE(main->Locked());
    prompts->base.answers = {Answer::Yes};
    prompts->base.passphrases = {kPass};
    EXPECT_TRUE(main->close());
    Start();
    prompts->base.passphrases = {kPass};
    main->OpenDocument(QString::fromStdString(path));
    EXPECT_EQ(main->Editor->Text(), typed);

    OpenEdited();
    ASSERT_TRUE(main->LockDocument());
    prompts->base.answers = {Answer::No};
    EXPECT_TRUE(main->close());
    EXPECT_EQ(test::ReadBytes(path), test::ReadBytes(DataPath("kat_passphrase.etxt"))) << "nothing saved";
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_FALSE(e.path().filename().string().starts_with(".quillvane-recovery")) << "discarded";
}

// After the settings' idle minutes (a fraction of one here) without input, the document locks.
TEST_F(Lock, AfterIdleTime) {
    Start("[Menu]\nLockMinutes=0.005\n"); // 300 ms
    OpenEdited();
    EXPECT_TRUE(main->IdleLockTimer().isActive());
    ASSERT_TRUE(QTest::qWaitFor([&] { return main->Locked(); }, 5000));
    ExpectLockedAndWiped();
    EXPECT_FALSE(main->IdleLockTimer().isActive());

    Start("[Menu]\nLockMinutes=0\n");
    OpenEdited();
    EXPECT_FALSE(main->IdleLockTimer().isActive()) << "0: never";
    prompts->base.answers = {Answer::No};
    main->close();
}

// A bus of the test's own, as the session and the system bus both.
class PrivateBus {
public:
    PrivateBus() {
        daemon_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                      QStringLiteral("--print-address=1")});
        if (daemon_.waitForStarted(5000) && daemon_.waitForReadyRead(5000))
            address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~PrivateBus() {
        for (const QString& name : names_)
            QDBusConnection::disconnectFromBus(name);
        daemon_.kill();
        daemon_.waitForFinished(5000);
    }
    bool Up() const { return !address_.isEmpty(); }
    QDBusConnection Connect(const QString& name) {
        names_ << name;
        return QDBusConnection::connectToBus(address_, name);
    }

private:
    QProcess daemon_;
    QString address_;
    QStringList names_;
};

// The screen saver coming on (freedesktop and GNOME), logind locking this session and the
// machine going to sleep each lock the document; the same signal from anyone who does not own
// the service's name, or saying the opposite, does not.
TEST_F(Lock, OnTheSessionsSignals) {
    struct Row {
        const char* service;
        const char* path;
        const char* interface;
        const char* signal;
        int argument; // -1: none
    } rows[] = {
        {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
         "ActiveChanged", 1},
        {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", "ActiveChanged", 1},
        {"org.freedesktop.login1", "/org/freedesktop/login1/session/_32", "org.freedesktop.login1.Session",
         "Lock", -1},
        {"org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
         "PrepareForSleep", 1},
    };
    PrivateBus bus;
    if (!bus.Up())
        GTEST_SKIP() << "dbus-daemon cannot be started here";
    QDBusConnection owner = bus.Connect(QStringLiteral("qv-owner"));
    QDBusConnection stranger = bus.Connect(QStringLiteral("qv-stranger"));
    ASSERT_TRUE(owner.isConnected() && stranger.isConnected());
    for (const char* name :
         {"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver", "org.freedesktop.login1"})
        ASSERT_TRUE(owner.registerService(QLatin1String(name))) << name;
    const QByteArray sessionBefore = qgetenv("XDG_SESSION_ID");
    qputenv("XDG_SESSION_ID", "2");
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.interface) + "." + row.signal);
        Start();
        QDBusConnection heard = bus.Connect(QStringLiteral("qv-editor-%1").arg(++n));
        main->WatchLockSignals(heard, heard);
        OpenEdited();
        auto send = [&](QDBusConnection& from, bool argument) {
            QDBusMessage m = QDBusMessage::createSignal(QLatin1String(row.path), QLatin1String(row.interface),
                                                        QLatin1String(row.signal));
            if (row.argument >= 0)
                m << argument;
            ASSERT_TRUE(from.send(m));
        };
        send(stranger, true);
        if (row.argument >= 0)
            send(owner, false);
        QTest::qWait(300);
        EXPECT_FALSE(main->Locked()) << "a stranger, or the opposite";
        send(owner, true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return main->Locked(); }, 5000));
        ExpectLockedAndWiped();
        main.reset();
    }
    if (sessionBefore.isEmpty())
        qunsetenv("XDG_SESSION_ID");
    else
        qputenv("XDG_SESSION_ID", sessionBefore);
}

TEST(LockSignals, SessionPathsAreEscapedAsLogindWritesThem) {
    EXPECT_EQ(LockSignals::SessionPath("2"), QStringLiteral("/org/freedesktop/login1/session/_32"));
    EXPECT_EQ(LockSignals::SessionPath("c12"), QStringLiteral("/org/freedesktop/login1/session/c12"));
    EXPECT_EQ(LockSignals::SessionPath("a-b"), QStringLiteral("/org/freedesktop/login1/session/a_2db"));
    EXPECT_EQ(LockSignals::SessionPath(""), QStringLiteral("/org/freedesktop/login1/session/_"));
}

} // namespace
} // namespace qv
namespace qv {
namespace {
std::string Utf16Of(const std::string& ascii) {
    std::string out;
    for (char c : ascii)
        out += c, out += '\0';
    return out;
}
std::string Backwards(const std::string& s) {
    return std::string(s.rbegin(), s.rend());
}

// The kB of locked memory in the mapping that holds address; -1 when none is found.
long LockedKbAt(const void* address) {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    const auto at = reinterpret_cast<uintptr_t>(address);
    while (std::getline(smaps, line)) {
        unsigned long from = 0, to = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx ", &from, &to) == 2 && line.find(':') > line.find(' ')) {
            inside = at >= from && at < to;
        } else if (inside && line.rfind("Locked:", 0) == 0) {
            return std::atol(line.c_str() + 7);
        }
    }
    return -1;
}

// While a sealed document is open its text is kept out of swap; once it gives way (New, Open,
// Lock, closing the window) nothing of it is left anywhere in the process: not its text, in
// UTF-8 or UTF-16, not the words typed into it, not its passphrase, whatever the toolkit made of
// them for drawing shaped rows, for a screen reader, for an input method and for the clipboard.
// The secrets are written here backwards and put together only inside the scan.
TEST_F(Lock, NothingOfTheDocumentIsLeftInMemoryOnceItGivesWay) {
    if (!test::kMemoryScanSees)
        GTEST_SKIP() << "the memory scan needs the plain allocator";
    const std::string textBack = "kz5w-txet-nacs-yromem-enavlliuq", typedBack = "88-depyt-tabmoW",
                      passBack = "9q7r-nacs-yromem-esarhpssap-enavlliuq";
    const std::string needles[][2] = {
        {"text, UTF-8", textBack.substr(0, 20)},   {"text, UTF-16", Utf16Of(textBack.substr(0, 12))},
        {"typed, UTF-8", typedBack.substr(0, 12)}, {"typed, UTF-16", Utf16Of(typedBack.substr(0, 10))},
        {"passphrase", passBack.substr(0, 20)},
    };
    path = dir / "m.etxt";
    {
        // Big enough for a block of its own; a shaped row (Arabic, a combining mark) at its start.
        std::string text = Backwards(textBack) + " \xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 e\xCC\x81\n";
        while (text.size() < (size_t{5} << 20))
            text += "filler line\n";
        std::string pass = Backwards(passBack);
        TextStream stream;
        ASSERT_TRUE(stream.Write(text.data(), text.size()));
        ASSERT_TRUE(WriteEtxtFile(path, pass, "", stream));
        OPENSSL_cleanse(text.data(), text.size());
        OPENSSL_cleanse(pass.data(), pass.size());
    }
    test::WriteText(dir / "plain.txt", "plain");
    const char* ways[] = {"New", "Open", "Lock", "closing"};
    for (const char* way : ways) {
        SCOPED_TRACE(way);
        Start();
        {
            std::string pass = Backwards(passBack);
            prompts->base.passphrases = {std::move(pass)};
            OPENSSL_cleanse(pass.data(), pass.size());
        }
        main->OpenDocument(QString::fromStdString(path));
        ASSERT_EQ(main->StatusPanel[2]->text(), QStringLiteral("Crypted, ETXT"));
        main->Editor->SetSelection(0, 0);
        {
            std::string w = Backwards(typedBack);
            QTest::keyClicks(main->Editor, QString::fromLatin1(w.c_str()));
            OPENSSL_cleanse(w.data(), w.size());
        }
        main->Editor->viewport()->repaint();
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(main->Editor);
        ASSERT_TRUE(a && a->textInterface());
        int from = 0, to = 0;
        EXPECT_FALSE(a->textInterface()->textAtOffset(2, QAccessible::LineBoundary, &from, &to).isEmpty());
        EXPECT_FALSE(static_cast<QWidget*>(main->Editor)
                         ->inputMethodQuery(Qt::ImSurroundingText)
                         .toString()
                         .isEmpty());
        main->Editor->SetSelection(0, 60);
        main->Editor->Copy();
        EXPECT_TRUE(main->Editor->Buffer().KeptSecret());
        if (::geteuid() == 0) { // the locked-memory limit binds everyone else
            EXPECT_GE(LockedKbAt(main->Editor->Buffer().Storage()),
                      static_cast<long>(main->Editor->Buffer().StorageSize() >> 10) - 8);
        }
        for (const auto& n : needles)
            EXPECT_GT(test::CountInMemory(n[1]), 0u) << n[0] << ": the scan sees it while open";

        prompts->base.answers = {Answer::No}; // the edits are not saved
        if (way == ways[0]) {
            main->New1Click();
        } else if (way == ways[1]) {
            main->OpenDocument(QString::fromStdString(dir / "plain.txt"));
            ASSERT_EQ(main->Editor->Text(), "plain");
        } else if (way == ways[2]) {
            ASSERT_TRUE(main->LockDocument());
        } else {
            main->close();
            main.reset();
        }
        QApplication::processEvents();
        for (const auto& n : needles)
            EXPECT_EQ(test::CountInMemory(n[1]), 0u) << n[0];
        main.reset();
    }
}
} // namespace
} // namespace qv
