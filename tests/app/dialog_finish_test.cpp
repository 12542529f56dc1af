// Every dialog of the editor as the user sees it, at the scale factor the run is given
// (QT_SCALE_FACTOR): each is saved as a picture in QV_SCREENSHOTS when that is set, and checked
// from the widgets' own size hints: no caption cut, nothing outside its box, the whole title
// shown, and the dialog centred on the main window.
#include <gtest/gtest.h>

#include <set>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "app/application.h"
#include "crypto/age.h"
#include "dialogs/about_form.h"
#include "dialogs/age_form.h"
#include "dialogs/embed_form.h"
#include "dialogs/encrypt_form.h"
#include "dialogs/openpgp_form.h"
#include "dialogs/password_form.h"
#include "dialogs/window_place.h"
#include "edit/find_dialogs.h"
#include "support/app_helpers.h"
#include "support/qt_helpers.h"
#include "test_util.h"

namespace qv {
namespace {

// Opens a real editor with its main window before each test and measures dialogs against it as
// they appear on screen. Modal dialogs block their caller, so a timer set beforehand inspects and
// closes them from inside their own event loop; modeless ones are shown, checked and hidden in
// line. One check covers sizes, accessible names, label relations, title width and centring, and
// takes the picture first, so a failing dialog can still be looked at. The later tests drive
// single dialogs by clicking their buttons and reading back the result and the messages caught.
class DialogFinish : public ::testing::Test {
protected:
    void SetUp() override {
        forms = test::MakeEditor(settings / "q.ini");
        // The fixture owns the main window from here on; the other forms are reached through
        // forms. A fatal failure below keeps the test body from running, but TearDown still runs
        // and needs this pointer set.
        main.reset(forms.main);
        main->resize(900, 700);
        ASSERT_TRUE(test::ShowActive(main.get()));
    }
    void TearDown() override { main->close(); }

    // Checks the dialog showing now; name names its picture.
    void Check(QWidget* dialog, const std::string& name) {
        // Lets pending layout and resize events arrive, so that the geometry read below is the one
        // the user sees.
        QApplication::processEvents();
        ASSERT_TRUE(dialog->isVisible()) << name;
        if (const QByteArray dir = qgetenv("QV_SCREENSHOTS"); !dir.isEmpty()) {
            QDir().mkpath(QString::fromLocal8Bit(dir));
            dialog->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/") +
                                QString::fromStdString(name) + QStringLiteral(".png"));
        }
        for (QWidget* w : dialog->findChildren<QWidget*>()) {
            // findChildren goes all the way down, and so also finds other windows parented to this
            // dialog; those are skipped here, as are hidden widgets, whose geometry need not be
            // laid out.
            if (!w->isVisible() || w->window() != dialog)
                continue;
            const bool captioned = qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w) ||
                                   qobject_cast<QGroupBox*>(w) || qobject_cast<QLineEdit*>(w);
            if (!captioned)
                continue;
            const std::string what = name + "/" + w->objectName().toStdString() + " '" +
                                     w->property("text").toString().toStdString() + "'";
            const auto* label = qobject_cast<QLabel*>(w);
            // A label on one line needs its full hint. A wrapping label can trade width for
            // height, so it is held only to its minimum, as are the other widgets.
            QSize need = label && !label->wordWrap() ? w->sizeHint() : w->minimumSizeHint();
            // The ampersand marks the shortcut letter and takes no room, so it is left out of the
            // measure: a caption "&OK" whose "OK" is 20 pixels wide needs 28. The height stays
            // that of the style's hint.
            if (auto* push = qobject_cast<QPushButton*>(w)) // the style's least width is no need
                need.setWidth(push->fontMetrics().horizontalAdvance(push->text().remove(QLatin1Char('&'))) +
                              8);
            EXPECT_GE(w->width(), need.width()) << what << " is cut";
            EXPECT_GE(w->height(), need.height()) << what << " is cut";
            // geometry() is in the parent's coordinates, as rect() is, so the two compare
            // directly.
            EXPECT_TRUE(w->parentWidget()->rect().contains(w->geometry())) << what << " leaves its box";
        }
        // Every field a screen reader reaches is named, and no two of a dialog alike.
        std::set<QString> names;
        for (QWidget* w : dialog->findChildren<QWidget*>()) {
            const bool field = qobject_cast<QLineEdit*>(w) || qobject_cast<QPlainTextEdit*>(w) ||
                               qobject_cast<QAbstractItemView*>(w) || qobject_cast<QAbstractSpinBox*>(w) ||
                               qobject_cast<QComboBox*>(w);
            // A field that cannot take the focus is not reached by keyboard, so it needs no name
            // here.
            if (!field || !w->isVisible() || w->window() != dialog || w->focusPolicy() == Qt::NoFocus)
                continue;
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
            // Without the ampersand, two names that differ only in their shortcut letter count as
            // the same.
            const QString named = a ? a->text(QAccessible::Name).remove(QLatin1Char('&')) : QString();
            EXPECT_FALSE(named.isEmpty()) << name << "/" << w->objectName().toStdString() << " has no name";
            // Nameless fields stay out of the set, or a second one would also be reported as a
            // duplicate.
            if (!named.isEmpty()) {
                EXPECT_TRUE(names.insert(named).second) << name << "/" << w->objectName().toStdString()
                                                        << ": '" << named.toStdString() << "' twice";
            }
        }
        // A caption beside a field is its label for a screen reader: the field's label relation
        // names it.
        for (QLabel* caption : dialog->findChildren<QLabel*>()) {
            // A visible label counts as a field's caption when its text ends in a colon; other
            // labels are plain text and need no buddy.
            if (!caption->isVisible() || caption->window() != dialog ||
                !caption->text().trimmed().endsWith(QLatin1Char(':')))
                continue;
            const std::string what = name + "/'" + caption->text().toStdString() + "'";
            // Fatal, since the buddy is used right below; it ends the check of this dialog, not
            // the whole test.
            ASSERT_NE(caption->buddy(), nullptr) << what << " labels no field";
            QAccessibleInterface* field = QAccessible::queryAccessibleInterface(caption->buddy());
            ASSERT_NE(field, nullptr) << what;
            bool related = false;
            // Each relation pairs another accessible object with its role; the caption must be
            // among them as the very same object, not merely one with equal text.
            for (const auto& [other, relation] : field->relations(QAccessible::Label))
                related |= other->object() == caption;
            EXPECT_TRUE(related) << what << " is not the label of " << caption->buddy()->objectName().toStdString();
        }
        EXPECT_GE(dialog->width(), WidthForTitle(dialog, dialog->windowTitle()))
            << name << ": the title '" << dialog->windowTitle().toStdString() << "' is cut";
        // The frames are compared, so title bars and borders count. The horizontal and vertical
        // offsets are added: 12 and 12 pass with 24, while 20 and 5 fail with 25.
        const QPoint offset = dialog->frameGeometry().center() - main->frameGeometry().center();
        EXPECT_LE(offset.manhattanLength(), 24) << name << " is not centred on the main window";
    }

    // Runs a modal dialog by start and checks what it shows, then closes it.
    void CheckModal(const std::string& name, const std::function<void()>& start) {
        bool seen = false;
        // Must be set before start(), which does not return while the dialog is open; the dialog's
        // own event loop then fires the timer.
        QTimer::singleShot(50, [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            // Returns from the lambda only, so seen stays false and the expectation after start()
            // fails too.
            ASSERT_NE(dialog, nullptr) << name;
            // A fatal failure inside Check returns to this point, so the dialog is still closed
            // below and start() can return.
            Check(dialog, name);
            seen = true;
            if (auto* box = qobject_cast<QMessageBox*>(dialog))
                box->accept();
            else
                static_cast<QDialog*>(dialog)->reject();
        });
        start();
        EXPECT_TRUE(seen) << name;
    }

    // Members are destroyed in reverse order: the main window goes before the folder that holds
    // its settings file.
    test::TempDir settings;
    Forms forms;
    std::unique_ptr<TfrmMain> main;
};

TEST_F(DialogFinish, EveryDialogShowsAllOfItsCaptions) {
    CheckModal("encrypt", [&] { forms.encrypt->Run(); });
    // A long name, since the prompt has to fit the document's name as well as its own words.
    CheckModal("passphrase",
               [&] { forms.password->Ask(QStringLiteral("a-rather-long-document-name.etxt")); });
    CheckModal("about", [&] { forms.about->exec(); });
    CheckModal("font", [&] {
        QFont font;
        QColor color;
        main->RunFontDialog(font, color);
    });
    CheckModal("goto", [&] {
        QString value = QStringLiteral("1");
        main->RunGoToInput(value);
    });
    CheckModal("quick-help", [&] { forms.encrypt->btQuickHelpClick(); });
    CheckModal("other-encoding", [&] { main->RunCodePageDialog({QStringLiteral("CP1250"), QStringLiteral("CP1251")}); });
    CheckModal("age", [&] {
        TfrmAgeSeal ageSeal(main.get());
        ageSeal.Run();
    });
    CheckModal("openpgp", [&] {
        TfrmOpenPgpSeal seal(main.get());
        seal.Run({{"0123456789ABCDEF0123456789ABCDEF01234567",
                   "89ABCDEF01234567",
                   "Alice Test <alice@example.org>",
                   {},
                   true}});
    });
    // The text does not contain "absent", so the Find Next click below finds nothing and brings up
    // the message box to be checked.
    main->Editor->SetText("no hit here", kBreakCRLF);
    main->FindDialog->Execute();
    Check(main->FindDialog, "find");
    main->FindDialog->edFind->setText(QStringLiteral("absent"));
    CheckModal("cannot-find", [&] { main->FindDialog->btFindNext->click(); });
    main->FindDialog->hide();
    main->ReplaceDialog->Execute();
    Check(main->ReplaceDialog, "replace");
    main->ReplaceDialog->hide();
    forms.embed->Execute();
    Check(forms.embed, "embed");
    forms.embed->hide();
}

// A mistake in the recipients is said in the age dialog, which stays open with the list to mend.
TEST_F(DialogFinish, AgeDialogKeepsAMistakenListOpen) {
    // Shown without exec(), so that the test goes on and can click the buttons itself.
    TfrmAgeSeal dialog(main.get());
    dialog.show();
    dialog.rbRecipients->setChecked(true);
    test::MessageCatcher boxes;
    // The first list has its mistake on the second line, after a comment, so comment lines count
    // in the number reported. The second shows that comments alone give no recipient.
    const struct {
        const char* list;
        const char* said;
    } cases[] = {
        {"# mine\nage1notakey\n", "Line 2 is no public key (age1..., age1pq1... or an SSH key line)."},
        {"# only a comment\n", "No recipient was given."}};
    for (const auto& c : cases) {
        dialog.edRecipients->setPlainText(QString::fromLatin1(c.list));
        dialog.btOk->click();
        ASSERT_FALSE(boxes.texts.empty()) << c.list;
        EXPECT_EQ(boxes.texts.back(), QString::fromLatin1(c.said));
        EXPECT_TRUE(dialog.isVisible()) << "still open";
        // 0 is the result of a dialog that was never accepted.
        EXPECT_EQ(dialog.result(), 0);
        EXPECT_EQ(dialog.edRecipients->toPlainText(), QString::fromLatin1(c.list)) << "the list kept";
    }
    age::SecretKey secret, pq;
    age::PublicKey pub;
    age::HybridKey pqPub;
    ASSERT_TRUE(age::GenerateIdentity(secret, pub) && age::GenerateHybridIdentity(pq, pqPub));
    // Both recipients are freshly made and valid, so only their standing together can be refused.
    dialog.edRecipients->setPlainText(
        QString::fromStdString(age::EncodeHybridRecipient(pqPub) + "\n" + age::EncodeRecipient(pub)));
    dialog.btOk->click();
    ASSERT_FALSE(boxes.texts.empty());
    EXPECT_TRUE(boxes.texts.back().contains(QStringLiteral("cannot be mixed")))
        << "post-quantum beside classic";
    EXPECT_TRUE(dialog.isVisible());
    // The same classic key alone is now accepted: the earlier refusals leave nothing behind that
    // blocks a mended list.
    dialog.edRecipients->setPlainText(QString::fromStdString(age::EncodeRecipient(pub)));
    dialog.btOk->click();
    EXPECT_EQ(dialog.result(), static_cast<int>(QDialog::Accepted));
    EXPECT_EQ(dialog.ChosenRecipients, age::EncodeRecipient(pub));
}

// The OpenPGP dialog finds keys by name, e-mail or fingerprint (spaces or none), gives the
// fingerprints of those ticked and whether to armor, and keeps a mistake open to mend.
TEST_F(DialogFinish, OpenPgpDialogFindsAndGivesTheChosenKeys) {
    // The second key has a further user id and a false last field; the search for "rob@work"
    // relies on the one, the "not certified" text on the other.
    const std::vector<openpgp::PublicKey> keys = {{"6A4DFEC5CE78FB1C92BEEC5339BBFD355B70153E",
                                                   "39BBFD355B70153E",
                                                   "Alice Test <alice@example.org>",
                                                   {},
                                                   true},
                                                  {"CB845042A8E3B4710F0416EA3637809DD960BFC3",
                                                   "3637809DD960BFC3",
                                                   "Bob Test <bob@example.org>",
                                                   {"Robert <rob@work.example>"},
                                                   false}};
    TfrmOpenPgpSeal dialog(main.get());
    test::MessageCatcher boxes;
    // Queued before Run, which blocks; the steps run once its event loop starts.
    QTimer::singleShot(0, &dialog, [&] {
        dialog.rbRecipients->setChecked(true);
        // The row numbers still in view. The search hides rows rather than removing them, so row i
        // stays keys[i] throughout.
        auto visible = [&] {
            std::vector<int> shown;
            for (int i = 0; i < dialog.lbKeys->count(); ++i)
                if (!dialog.lbKeys->item(i)->isHidden())
                    shown.push_back(i);
            return shown;
        };
        // "6A4D FEC5 CE78" must match the fingerprint that begins 6A4DFEC5CE78, and lower case
        // must do as well. The empty search comes last and brings both rows back for the ticking
        // below.
        const struct {
            const char* find;
            std::vector<int> shown;
        } finds[] = {{"bob@", {1}},     {"rob@work", {1}}, {"6A4D FEC5 CE78", {0}},
                     {"6a4dfec5", {0}}, {"Test", {0, 1}},  {"nobody", {}},
                     {"", {0, 1}}};
        for (const auto& f : finds) {
            dialog.edFind->setText(QString::fromUtf8(f.find));
            EXPECT_EQ(visible(), f.shown) << f.find;
        }
        EXPECT_TRUE(dialog.lbKeys->item(1)->text().contains(QStringLiteral("not certified")));
        dialog.btOk->click(); // none ticked
        EXPECT_TRUE(dialog.isVisible());
        dialog.lbKeys->item(1)->setCheckState(Qt::Checked);
        dialog.cbArmor->setChecked(true);
        dialog.btOk->click();
    });
    ASSERT_TRUE(dialog.Run(keys));
    // Exactly one message, from the click with nothing ticked; the second click raised none.
    // Fatal, because the first entry is read next.
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], QStringLiteral("Choose at least one recipient."));
    EXPECT_FALSE(dialog.ByPassphrase);
    EXPECT_TRUE(dialog.Armored);
    // The full fingerprint is given, not the shorter key id.
    EXPECT_EQ(dialog.ChosenRecipients, std::vector<std::string>{keys[1].fingerprint});
}

// Both seal dialogs take a passphrase only when it is typed the same twice, keep it open to mend
// when not, and leave no passphrase in their fields.
TEST_F(DialogFinish, SealDialogsTakeAPassphraseTypedTheSameTwice) {
    TfrmAgeSeal age(main.get());
    TfrmOpenPgpSeal openPgp(main.get());
    // The casts give both dialogs their common base type, which the braced list needs.
    for (SealChoice* dialog : {static_cast<SealChoice*>(&age), static_cast<SealChoice*>(&openPgp)}) {
        SCOPED_TRACE(dialog->objectName().toStdString());
        dialog->show();
        // A new catcher for each dialog, so the count of one message below holds for each alone.
        test::MessageCatcher boxes;
        dialog->edPassphraseA->setText(QStringLiteral("p\u00e4ss one"));
        dialog->edPassphraseB->setText(QStringLiteral("p\u00e4ss two"));
        dialog->btOk->click();
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_EQ(boxes.texts[0], QStringLiteral("The two passphrases differ."));
        EXPECT_TRUE(dialog->isVisible());
        // Only the second field is retyped, so the first must have kept its text after the
        // refusal.
        dialog->edPassphraseB->setText(QStringLiteral("p\u00e4ss one"));
        dialog->btOk->click();
        EXPECT_EQ(dialog->result(), static_cast<int>(QDialog::Accepted));
        // No choice was clicked, so sealing by passphrase is what both dialogs start with.
        EXPECT_TRUE(dialog->ByPassphrase);
        // The passphrase comes out as UTF-8: the one character U+00E4 typed above becomes the two
        // bytes C3 A4.
        EXPECT_EQ(dialog->ChosenPassphrase, "p\xC3\xA4ss one");
        EXPECT_TRUE(dialog->edPassphraseA->text().isEmpty());
        EXPECT_TRUE(dialog->edPassphraseB->text().isEmpty());
    }
}

// Every control of the Encrypt dialog can be reached with Alt and a letter.
TEST_F(DialogFinish, EncryptDialogHasMnemonics) {
    TfrmEncrypt* e = forms.encrypt;
    // An ampersand in a button's text makes the letter after it the Alt shortcut.
    for (QAbstractButton* b :
         {static_cast<QAbstractButton*>(e->cbKeyFile), static_cast<QAbstractButton*>(e->cbPassphrase),
          static_cast<QAbstractButton*>(e->btQuickHelp), static_cast<QAbstractButton*>(e->btEncrypt)})
        EXPECT_TRUE(b->text().contains(QLatin1Char('&'))) << b->objectName().toStdString();
    // Compared without the ampersand, so the shortcut letter may move while the wording stays
    // fixed.
    EXPECT_EQ(e->cbPassphrase->text().remove(QLatin1Char('&')),
              QStringLiteral("Use the following passphrase for encryption (type twice):"));
}

} // namespace
} // namespace qv
