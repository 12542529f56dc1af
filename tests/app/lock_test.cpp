#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QLabel>
#include <QProcess>
#include <QTest>

#include "app/application.h"
#include "app/lock_signals.h"
#include "support/app_helpers.h"
#include "support/qt_helpers.h"
#include "support/recovery_helpers.h"
#include "support/scripted_window_prompts.h"
#include "test_util.h"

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
    QTRY_VERIFY_WITH_TIMEOUT(main->Locked(), 5000);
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
        QTRY_VERIFY_WITH_TIMEOUT(main->Locked(), 5000);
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
