// Each dialog opens with the focus on the first control of its keyboard order, and Tab walks
// that order, as a keyboard user meets them through the main window.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include "app/application.h"
#include "dialogs/about_form.h"
#include "dialogs/embed_form.h"
#include "dialogs/encrypt_form.h"
#include "dialogs/password_form.h"
#include "edit/find_dialogs.h"
#include "support/app_helpers.h"
#include "support/qt_helpers.h"
#include "test_util.h"

// Readable failures: names, not bytes.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace qv {
namespace {

// The focus when the window came up, then after each of `tabs` presses of Tab.
QStringList FocusWalk(int tabs) {
    QStringList walk;
    for (int i = 0;; ++i) {
        QWidget* focus = QApplication::focusWidget();
        walk << (focus ? focus->objectName() : QStringLiteral("(none)"));
        if (i == tabs || !focus)
            return walk;
        QTest::keyClick(focus, Qt::Key_Tab);
    }
}

// Waits until window is the active one, then walks its keyboard order.
QStringList WalkWhenActive(QWidget* window, int tabs) {
    if (!QTest::qWaitFor([window] { return QApplication::activeWindow() == window; }, 3000))
        return {QStringLiteral("(not active)")};
    return FocusWalk(tabs);
}

class KeyboardOrder : public ::testing::Test {
protected:
    void SetUp() override {
        forms = test::MakeEditor(dir / "q.ini");
        main.reset(forms.main);
        ASSERT_TRUE(test::ShowActive(main.get()));
        main->Editor->SetText("some text", kBreakCRLF);
    }
    void TearDown() override { main->close(); }
    // The user returns to the main window for the next command, as from a menu.
    void BackToMain() {
        main->activateWindow();
        ASSERT_TRUE(QTest::qWaitFor([this] { return QApplication::activeWindow() == main.get(); }));
    }
    // Runs a modal dialog through open(), walking its order while it is up, then closing it.
    QStringList WalkModal(QDialog* dialog, int tabs, const std::function<void()>& open) {
        QStringList walk;
        QTimer::singleShot(0, [&] {
            walk = WalkWhenActive(dialog, tabs);
            dialog->reject();
        });
        open();
        return walk;
    }

    test::TempDir dir;
    Forms forms;
    std::unique_ptr<TfrmMain> main;
};

TEST_F(KeyboardOrder, ModalDialogs) {
    EXPECT_EQ(WalkModal(forms.password, 2, [&] { forms.password->Ask(QStringLiteral("n.etxt")); }),
              (QStringList{"edPassword", "btCancel", "edPassword"}))
        << "Ok is disabled while the field is empty";
    const QStringList encrypt{"cbKeyFile",     "edKeyFile",     "btBrowse",    "cbPassphrase", "edPassphraseA",
                              "edPassphraseB", "btQuickHelp",   "btEncrypt",   "btCancel",     "cbKeyFile"};
    EXPECT_EQ(WalkModal(forms.encrypt, 9, [&] { forms.encrypt->Run(); }), encrypt);
    // Shown again after the user left the focus elsewhere, it starts from the top once more.
    forms.encrypt->edPassphraseB->setFocus();
    EXPECT_EQ(WalkModal(forms.encrypt, 0, [&] { forms.encrypt->Run(); }), QStringList{"cbKeyFile"});
    EXPECT_EQ(WalkModal(forms.about, 1, [&] { main->AboutQuillvane1Click(); }),
              (QStringList{"btnClose", "btnClose"}));
}

TEST_F(KeyboardOrder, GoToLine) {
    QStringList walk;
    QTimer::singleShot(0, [&] {
        auto* box = QApplication::activeModalWidget();
        walk = WalkWhenActive(box, 3);
        static_cast<QDialog*>(box)->reject();
    });
    main->GoTo1Click();
    ASSERT_EQ(walk.size(), 4);
    EXPECT_EQ(walk[0], QStringLiteral("edValue"));
    EXPECT_EQ(walk[3], QStringLiteral("edValue")) << "the field, OK, Cancel, and round";
}

TEST_F(KeyboardOrder, ModelessDialogs) {
    main->Embedbinaryfile1Click();
    EXPECT_EQ(WalkWhenActive(forms.embed, 7),
              (QStringList{"btBrowse", "edAnyFile", "rbFile", "btEmbed", "btCancel", "", "", "edUFL"}))
        << "the selected item of a radio group takes the focus for its group";
    forms.embed->hide();
    forms.embed->rbString->click(); // no browse button: the field comes first
    BackToMain();
    main->Embedbinaryfile1Click();
    EXPECT_EQ(WalkWhenActive(forms.embed, 0), QStringList{"edAnyFile"});
    forms.embed->hide();

    BackToMain();
    main->Find1Click();
    EXPECT_EQ(WalkWhenActive(main->FindDialog, 0), QStringList{"edFind"});
    main->FindDialog->hide();
    BackToMain();
    main->Replace1Click();
    EXPECT_EQ(WalkWhenActive(main->ReplaceDialog, 1), (QStringList{"edFind", "edReplace"}));
    main->ReplaceDialog->hide();
}

} // namespace
} // namespace qv
