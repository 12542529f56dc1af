/*
 * Drives the passphrase prompt, the encrypt dialog and the font dialog with clicks and key
 * presses, and checks what they show and give back. Ask and Run block in the dialog's own event
 * loop, so a test queues its actions with WhileShown first and then makes the call; the queued
 * code checks the dialog while it is up, and the lines after the call check the outcome. Message
 * boxes are collected by a MessageCatcher that has to exist before the box appears. OkMarks and
 * the font tests show the dialog without such a loop and act on it directly.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDialog>
#include <QFontInfo>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include "dialogs/encrypt_form.h"
#include "dialogs/font_dialog.h"
#include "dialogs/password_form.h"
#include "support/memory_scan.h"
#include "support/qt_helpers.h"
#include "test_util.h"
#include "textfile/messages.h"

namespace qv {
namespace {

using test::MessageCatcher;
using test::TempDir;

// Runs f once the dialog's own loop is running.
void WhileShown(std::function<void()> f) {
    // A zero timer fires when an event loop next runs, so this has to come before the blocking
    // call. Unless f closes the dialog, or something after it does, that call does not return.
    QTimer::singleShot(0, std::move(f));
}

TEST(PasswordPrompt, OkOnlyWithTextAndTheCaptionNamesTheDocument) {
    TfrmPassword form;
    std::string got;
    WhileShown([&] {
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Passphrase for notes.etxt"));
        EXPECT_EQ(form.edPassword->accessibleName(), QStringLiteral("Passphrase for notes.etxt"))
            << "a screen reader names the field by its file";
        EXPECT_FALSE(form.btOk->isEnabled());
        EXPECT_EQ(form.edPassword->echoMode(), QLineEdit::Password);
        QTest::keyClick(form.edPassword, Qt::Key_Return); // nothing while empty
        EXPECT_TRUE(form.isVisible());
        QTest::keyClicks(form.edPassword, "s3cret");
        EXPECT_TRUE(form.btOk->isEnabled());
        QTest::keyClick(form.edPassword, Qt::Key_Return); // Enter presses Ok
    });
    got = form.Ask(QStringLiteral("notes.etxt"));
    EXPECT_EQ(got, "s3cret");
    EXPECT_TRUE(form.EnteredPassphrase.empty()) << "handed over, not kept";

    WhileShown([&] {
        EXPECT_TRUE(form.edPassword->text().isEmpty()) << "each showing starts empty";
        QTest::keyClicks(form.edPassword, "typed");
        form.btCancel->click();
    });
    // Cancel and the close box give an empty string whatever was typed. That cannot be confused
    // with an entered passphrase, since Ok stays disabled while the field is empty.
    EXPECT_EQ(form.Ask(QStringLiteral("x")), "");
    WhileShown([&] {
        QTest::keyClicks(form.edPassword, "typed");
        form.close(); // the title bar's close box
    });
    EXPECT_EQ(form.Ask(QStringLiteral("x")), "");
}

// The passphrase typed into the prompt leaves no UTF-8 copy in memory once the caller wiped the
// one it was given (the conversion from the field's text is wiped on the way). Its end is
// looked for: the allocator writes its own pointers over the start of a freed block.
TEST(PasswordPrompt, LeavesNoCopyOfThePassphrase) {
    if (!test::kMemoryScanSees)
        GTEST_SKIP() << "the memory scan needs the plain allocator";
    // The passphrase is spelled backwards and the scan is given its needle backwards too, so
    // neither this literal nor the needle counts as a copy. The first 28 characters here are the
    // last 28 of the passphrase.
    const std::string backwards = "tpmorp-eht-ni-depyt-esarhpssap-gnol-yrev-a-si-siht-dna-sgnidne-sti";
    const std::string end = backwards.substr(0, 28);
    TfrmPassword form;
    WhileShown([&] {
        form.edPassword->setText(QString::fromStdString(std::string(backwards.rbegin(), backwards.rend())));
        QTest::keyClick(form.edPassword, Qt::Key_Return);
    });
    std::string got = form.Ask(QStringLiteral("notes.etxt"));
    // Just the length is compared: writing out the expected passphrase forwards could put a
    // further copy in memory and upset the count below.
    EXPECT_EQ(got.size(), backwards.size());
    // Finding exactly one copy also proves that the scan can see the text; without that, the zero
    // counts below would mean little.
    EXPECT_EQ(test::CountInMemory(end), 1u) << "the caller's copy";
    // OPENSSL_cleanse overwrites the string's bytes in place. A plain memset could be dropped by
    // the compiler, because the contents are not read again in the ordinary way.
    OPENSSL_cleanse(got.data(), got.size());
    EXPECT_EQ(test::CountInMemory(end), 0u);
    // Nor in the field's own UTF-16 (its bytes backwards: a zero, then each letter).
    std::string utf16Backwards;
    for (char c : end)
        utf16Backwards += std::string(1, '\0') + c;
    EXPECT_EQ(test::CountInMemory(utf16Backwards), 0u) << "the field's text";
}

// Where a passphrase has a limit (ETXT's 1023 bytes), the prompt refuses a longer one with a
// message and stays open: nothing is cut.
TEST(PasswordPrompt, RefusesAPassphraseLongerThanItsLimit) {
    TfrmPassword form;
    MessageCatcher boxes;
    WhileShown([&] {
        form.edPassword->setText(QStringLiteral("\u00E9\u00E9\u00E9")); // six bytes of UTF-8
        QTest::keyClick(form.edPassword, Qt::Key_Return);
        EXPECT_TRUE(form.isVisible()) << "refused, still open";
        // The refused text is selected whole, so that the next typing replaces it.
        EXPECT_EQ(form.edPassword->selectedText(), QStringLiteral("\u00E9\u00E9\u00E9"));
        form.edPassword->setText(QStringLiteral("\u00E9\u00E9"));
        QTest::keyClick(form.edPassword, Qt::Key_Return);
    });
    // The limit of 5 counts bytes of UTF-8, not characters: three accented letters make 3 * 2 = 6
    // and are refused, two make 4 and pass.
    EXPECT_EQ(form.Ask(QStringLiteral("notes.etxt"), 5), "\xC3\xA9\xC3\xA9");
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], QStringLiteral("The passphrase is longer than 1023 bytes"));
}

// Gives each test its own dialog and two key files on either side of the size limit: 4096 bytes is
// refused, 4097 is accepted. Within one test the same form is shown again by each Run, so entries
// and check boxes carry over.
class EncryptDialog : public ::testing::Test {
protected:
    void SetUp() override {
        test::WriteBytes(dir / "small", test::Pattern(4096));
        test::WriteBytes(dir / "big", test::Pattern(4097));
    }
    // Shows the dialog, lets f act on it, and gives the outcome.
    int Run(std::function<void()> f) {
        // A refused entry leaves the dialog open; the Cancel click then ends its loop, which would
        // otherwise keep Run from returning. Such a showing gives 0.
        WhileShown([this, f] {
            f();
            if (form.isVisible())
                form.btCancel->click();
        });
        return form.Run();
    }
    void Fill(const QString& key, const QString& a, const QString& b) {
        form.edKeyFile->setText(key);
        form.edPassphraseA->setText(a);
        form.edPassphraseB->setText(b);
    }
    TempDir dir;
    TfrmEncrypt form;
};

TEST_F(EncryptDialog, StartsWithBothBoxesCheckedAndNoMarks) {
    EXPECT_TRUE(form.cbKeyFile->isChecked());
    EXPECT_TRUE(form.cbPassphrase->isChecked());
    EXPECT_FALSE(form.stOK1->isVisible());
    EXPECT_FALSE(form.stOK2->isVisible());
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Encrypt"));
    EXPECT_TRUE(form.btEncrypt->isDefault());
    EXPECT_EQ(form.edPassphraseA->echoMode(), QLineEdit::Password);
    EXPECT_EQ(form.btBrowse->toolTip(), QStringLiteral("Choose filename..."));
    EXPECT_EQ(form.btQuickHelp->toolTip(), QStringLiteral("Really quick help"));
}

TEST_F(EncryptDialog, ChecksInOrderWithTheirMessagesAndFocus) {
    // The second row is wrong twice, as its entries differ and are also too short; the message
    // must be about the difference, which fixes the order of the checks. The lengths 7 and 1024
    // lie one step outside the accepted 8 to 1023. The focus column is a pointer to member, so a
    // row can name a field of the fixture's form.
    struct {
        const char* name;
        std::string key;
        QString a, b;
        QString message;
        QLineEdit* TfrmEncrypt::*focus;
    } cases[] = {
        {"key file of 4096 bytes", dir / "small", "password1", "password1", "Wrong key file is selected!",
         &TfrmEncrypt::edKeyFile},
        {"entries differ (before length)", dir / "big", "abc", "abd", "Typed passphrase does not match!",
         &TfrmEncrypt::edPassphraseB},
        {"seven characters", dir / "big", "1234567", "1234567", "The passphrase must be 8 chars or more!",
         &TfrmEncrypt::edPassphraseA},
        {"longer than ETXT takes", dir / "big", QString(1024, QLatin1Char('p')),
         QString(1024, QLatin1Char('p')), "The passphrase is longer than 1023 bytes",
         &TfrmEncrypt::edPassphraseA},
    };
    for (const auto& c : cases) {
        // A new catcher for each row starts the count of boxes at zero again.
        MessageCatcher boxes;
        int outcome = Run([&] {
            Fill(QString::fromStdString(c.key), c.a, c.b);
            form.btEncrypt->click();
            EXPECT_TRUE(form.isVisible()) << c.name;
            EXPECT_EQ(form.focusWidget(), form.*(c.focus)) << c.name;
            // The inner parentheses are needed because -> binds tighter than .* does.
            EXPECT_TRUE((form.*(c.focus))->hasSelectedText()) << c.name;
        });
        EXPECT_EQ(outcome, 0);
        ASSERT_EQ(boxes.texts.size(), 1u) << c.name;
        EXPECT_EQ(boxes.texts[0], c.message);
        EXPECT_EQ(boxes.icons[0], QMessageBox::Critical);
    }
}

TEST_F(EncryptDialog, AcceptedMaterialAndWhatPersists) {
    int outcome = Run([&] {
        Fill(QString::fromStdString(dir / "big"), "password", "password");
        QTest::keyClick(form.edPassphraseB, Qt::Key_Return); // Enter presses Encrypt
    });
    EXPECT_EQ(outcome, 1);
    EXPECT_EQ(form.ChosenKeyFile, dir / "big");
    EXPECT_EQ(form.ChosenPassphrase, "password");
    // Shown again: the entries are still there; the close box gives 0.
    outcome = Run([&] {
        EXPECT_EQ(form.edPassphraseA->text(), QStringLiteral("password"));
        EXPECT_EQ(form.edKeyFile->text(), QString::fromStdString(dir / "big"));
        form.close();
    });
    EXPECT_EQ(outcome, 0);
}

// Neither a passphrase nor a key file: the file would be open to anyone with this program. The
// dialog says so and asks; Enter answers No and keeps the dialog, Yes seals.
TEST_F(EncryptDialog, NeitherKindOfMaterialAsksFirst) {
    // Both rounds use the same form. The first answers No, so the dialog stays open until Run
    // cancels it and gives 0; the second answers Yes and gives 1.
    for (const bool yes : {false, true}) {
        QString asked;
        int outcome = Run([&] {
            // These entries would fail if they were judged: the two passphrases differ and are too
            // short. With both boxes unchecked they are passed over, and the chosen values come
            // out empty.
            Fill(QStringLiteral("not tested"), "x", "y");
            if (form.cbKeyFile->isChecked()) // the boxes keep their state from one showing to the next
                form.cbKeyFile->click();
            if (form.cbPassphrase->isChecked())
                form.cbPassphrase->click();
            EXPECT_FALSE(form.edKeyFile->isEnabled());
            EXPECT_FALSE(form.btBrowse->isEnabled());
            EXPECT_FALSE(form.edPassphraseA->isEnabled());
            EXPECT_FALSE(form.edPassphraseB->isEnabled());
            // The question runs its own loop inside the click on Encrypt below, so the answer has
            // to be queued before that click. If no message box is up when the timer fires, asked
            // stays empty and the comparison after Run fails.
            QTimer::singleShot(0, [&] {
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    asked = box->text();
                    if (yes)
                        box->button(QMessageBox::Yes)->click();
                    else
                        QTest::keyClick(box, Qt::Key_Return);
                }
            });
            form.btEncrypt->click();
        });
        EXPECT_EQ(asked, QString::fromLatin1(msg::kAskNoKeyMaterial));
        EXPECT_EQ(outcome, yes ? 1 : 0);
        EXPECT_EQ(form.ChosenKeyFile, "");
        EXPECT_EQ(form.ChosenPassphrase, "");
    }
}

TEST_F(EncryptDialog, OkMarks) {
    // Child widgets report themselves invisible while their window is hidden, so the form must be
    // shown before the marks can be tested.
    form.show();
    // The mark needs equal entries of at least 8 characters and follows each change of text: 7 and
    // 7 is too short, 8 and 7 differ, 8 and 8 match, and changing the last digit takes the mark
    // away again.
    form.edPassphraseA->setText("1234567");
    form.edPassphraseB->setText("1234567");
    EXPECT_FALSE(form.stOK2->isVisible());
    form.edPassphraseA->setText("12345678");
    EXPECT_FALSE(form.stOK2->isVisible());
    form.edPassphraseB->setText("12345678");
    EXPECT_TRUE(form.stOK2->isVisible());
    form.edPassphraseB->setText("12345679");
    EXPECT_FALSE(form.stOK2->isVisible());

    // A typed path is judged when the focus leaves the field.
    form.edKeyFile->setText(QString::fromStdString(dir / "big"));
    EXPECT_FALSE(form.stOK1->isVisible());
    // The event is sent by hand, so the test does not depend on the window system really giving
    // this window the focus.
    QFocusEvent leave(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(form.edKeyFile, &leave);
    EXPECT_TRUE(form.stOK1->isVisible());

    // Replacing ChooseFile keeps a real file dialog from opening. A browsed file is judged at
    // once, without waiting for the focus to leave; a refused one puts the error text in the field
    // where the path would be.
    form.ChooseFile = [this](QWidget*) { return QString::fromStdString(dir / "small"); };
    form.btBrowse->click();
    EXPECT_FALSE(form.stOK1->isVisible());
    EXPECT_EQ(form.edKeyFile->text(), QStringLiteral("Error: key file size must be greater than 4Kb!"));
    form.ChooseFile = [this](QWidget*) { return QString::fromStdString(dir / "big"); };
    form.btBrowse->click();
    EXPECT_TRUE(form.stOK1->isVisible());
    form.hide();
}

TEST_F(EncryptDialog, QuickHelp) {
    MessageCatcher boxes;
    Run([&] { form.btQuickHelp->click(); });
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.titles[0], QStringLiteral("Quick Help"));
    EXPECT_TRUE(
        boxes.texts[0].startsWith(QStringLiteral("Key file means any file you like. When you open the "
                                                 "encrypted file, you will be promted")));
    EXPECT_TRUE(boxes.texts[0].endsWith(QStringLiteral("This is unsafe, but it is better than nothing...")));
    // Between its start and its end the text is checked by shape alone: four line breaks, so five
    // lines.
    EXPECT_EQ(boxes.texts[0].count(QLatin1Char('\n')), 4);
}

} // namespace
} // namespace qv

namespace qv {
namespace {

TEST(FontDialog, ShowsTheEditorsFontAndColour) {
    FontColorDialog dialog;
    QFont font(QStringLiteral("DejaVu Sans Mono"), 13);
    font.setBold(true);
    dialog.SetChoice(font, QColor(10, 20, 30));
    EXPECT_EQ(dialog.ChosenFont().family(), QStringLiteral("DejaVu Sans Mono"));
    EXPECT_EQ(dialog.ChosenFont().pointSize(), 13);
    EXPECT_TRUE(dialog.ChosenFont().bold());
    EXPECT_EQ(dialog.ChosenColor(), QColor(10, 20, 30));

    // A face the system lacks shows as its stand-in, not as the list's first face.
    QFont missing(QStringLiteral("No Such Face Anywhere"), 11);
    dialog.SetChoice(missing, Qt::black);
    // The expected family is asked of QFontInfo, because which face stands in depends on the fonts
    // of the machine. The size is kept even though the face is not.
    EXPECT_EQ(dialog.ChosenFont().family(), QFontInfo(missing).family());
    EXPECT_EQ(dialog.ChosenFont().pointSize(), 11);
}

TEST(FontDialog, EnterAndEscapeEndTheWholeDialog) {
    for (auto [key, result] :
         {std::pair{Qt::Key_Escape, QDialog::Rejected}, std::pair{Qt::Key_Return, QDialog::Accepted}}) {
        FontColorDialog dialog;
        dialog.show();
        QApplication::processEvents();
        // The key goes to the widget that holds the focus inside the font part, or to the part
        // itself if none does. It has to work its way out from there and close the outer dialog,
        // not just the inner part.
        QWidget* inner =
            dialog.FontPart()->focusWidget() ? dialog.FontPart()->focusWidget() : dialog.FontPart();
        QTest::keyClick(inner, key);
        EXPECT_FALSE(dialog.isVisible()) << key;
        EXPECT_EQ(dialog.result(), result) << key;
    }
}

} // namespace
} // namespace qv
