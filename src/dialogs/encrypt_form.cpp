#include "dialogs/encrypt_form.h"

#include <algorithm>

#include <QEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QVBoxLayout>

#include <openssl/crypto.h>

#include "control/edit_control.h"
#include "crypto/crypto.h"
#include "dialogs/window_place.h"
#include "textfile/messages.h"

namespace qv {

namespace {

// Counted in bytes of the converted passphrase, not in typed characters. The OK mark and
// btEncryptClick share it, so they agree on the lower limit.
constexpr size_t kMinPassphrase = 8;

QLabel* GreenOk(QWidget* parent, const char* name) {
    auto* label = new QLabel(QStringLiteral("OK"), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("color: green;"));
    // Its place is kept while hidden, so the fields do not move when it shows.
    QSizePolicy keep = label->sizePolicy();
    // sizePolicy() returns a copy, so the change takes effect only once it is set back on the
    // label.
    keep.setRetainSizeWhenHidden(true);
    label->setSizePolicy(keep);
    label->hide();
    return label;
}

} // namespace

const char* const TfrmEncrypt::kQuickHelp =
    "Key file means any file you like. When you open the encrypted file, you will be promted to select the "
    "same file again.\nYou can both move that file everywhere and rename it, but the content of the key file "
    "must not be changed.\nGood example of a key file is your favorite photo or music file, because you "
    "always "
    "have that file beside you.\nThe passphrase is any password you like. Remember: cypher's firmness "
    "depends "
    "on passphrase's complexity.\nAlso, you can disable both options. In this case an internal key will be "
    "used. This is unsafe, but it is better than nothing...";

TfrmEncrypt::TfrmEncrypt(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmEncrypt"));
    setWindowTitle(tr("Encrypt"));

    // Laid out by Qt, the dialog takes the size its captions need, in any font and at any scale.
    gbKeyFile = new QGroupBox(tr("Key file"), this);
    gbKeyFile->setObjectName(QStringLiteral("gbKeyFile"));
    cbKeyFile = new QCheckBox(tr("Use the following &key file for encryption:"), gbKeyFile);
    cbKeyFile->setObjectName(QStringLiteral("cbKeyFile"));
    cbKeyFile->setChecked(true);
    edKeyFile = new QLineEdit(gbKeyFile);
    edKeyFile->setAccessibleName(tr("Key file"));
    edKeyFile->setObjectName(QStringLiteral("edKeyFile"));
    edKeyFile->setMinimumWidth(edKeyFile->fontMetrics().averageCharWidth() * 40);
    btBrowse = new QPushButton(QStringLiteral("..."), gbKeyFile);
    btBrowse->setObjectName(QStringLiteral("btBrowse"));
    btBrowse->setToolTip(tr("Choose filename..."));
    btBrowse->setAutoDefault(false);
    btBrowse->setMaximumWidth(btBrowse->fontMetrics().horizontalAdvance(QStringLiteral("...")) * 3);
    stOK1 = GreenOk(gbKeyFile, "stOK1");
    auto* keyGrid = new QGridLayout(gbKeyFile);
    keyGrid->addWidget(cbKeyFile, 0, 0, 1, 3);
    keyGrid->addWidget(stOK1, 1, 0);
    keyGrid->addWidget(edKeyFile, 1, 1);
    keyGrid->addWidget(btBrowse, 1, 2);
    keyGrid->setColumnStretch(1, 1);

    gbPassphrase = new QGroupBox(tr("Passphrase"), this);
    gbPassphrase->setObjectName(QStringLiteral("gbPassphrase"));
    cbPassphrase =
        new QCheckBox(tr("Use the following &passphrase for encryption (type twice):"), gbPassphrase);
    cbPassphrase->setObjectName(QStringLiteral("cbPassphrase"));
    cbPassphrase->setChecked(true);
    edPassphraseA = new QLineEdit(gbPassphrase);
    edPassphraseA->setObjectName(QStringLiteral("edPassphraseA"));
    edPassphraseA->setEchoMode(QLineEdit::Password);
    edPassphraseA->setAccessibleName(tr("Passphrase"));
    edPassphraseB = new QLineEdit(gbPassphrase);
    edPassphraseB->setObjectName(QStringLiteral("edPassphraseB"));
    edPassphraseB->setEchoMode(QLineEdit::Password);
    edPassphraseB->setAccessibleName(tr("Confirm passphrase"));
    stOK2 = GreenOk(gbPassphrase, "stOK2");
    auto* passGrid = new QGridLayout(gbPassphrase);
    passGrid->addWidget(cbPassphrase, 0, 0, 1, 3);
    passGrid->addWidget(stOK2, 1, 0, 2, 1);
    passGrid->addWidget(edPassphraseA, 1, 1);
    passGrid->addWidget(edPassphraseB, 2, 1);
    passGrid->setColumnStretch(1, 1);
    // The passphrase fields line up under the key file's field.
    passGrid->setColumnMinimumWidth(2, std::min(btBrowse->sizeHint().width(), btBrowse->maximumWidth()));

    btQuickHelp = new QPushButton(tr("&Quick Help"), this);
    btQuickHelp->setObjectName(QStringLiteral("btQuickHelp"));
    btQuickHelp->setToolTip(tr("Really quick help"));
    btQuickHelp->setAutoDefault(false);
    btEncrypt = new QPushButton(tr("&Encrypt"), this);
    btEncrypt->setObjectName(QStringLiteral("btEncrypt"));
    btEncrypt->setDefault(true);
    btCancel = new QPushButton(tr("Cancel"), this);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    btCancel->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btQuickHelp);
    buttons->addStretch(1);
    buttons->addWidget(btEncrypt);
    buttons->addWidget(btCancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(gbKeyFile);
    layout->addWidget(gbPassphrase);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    ChooseFile = [](QWidget* parent) {
        return QFileDialog::getOpenFileName(parent, tr("Select any file"), QString(), tr("Any file (*)"));
    };

    connect(cbKeyFile, &QCheckBox::clicked, this, &TfrmEncrypt::cbKeyFileClick);
    connect(cbPassphrase, &QCheckBox::clicked, this, &TfrmEncrypt::cbPassphraseClick);
    connect(btBrowse, &QPushButton::clicked, this, &TfrmEncrypt::btBrowseClick);
    connect(edPassphraseA, &QLineEdit::textChanged, this, &TfrmEncrypt::edPassphraseAChange);
    connect(edPassphraseB, &QLineEdit::textChanged, this, &TfrmEncrypt::edPassphraseAChange);
    connect(btQuickHelp, &QPushButton::clicked, this, &TfrmEncrypt::btQuickHelpClick);
    connect(btEncrypt, &QPushButton::clicked, this, &TfrmEncrypt::btEncryptClick);
    connect(btCancel, &QPushButton::clicked, this, &TfrmEncrypt::btCancelClick);
    edKeyFile->installEventFilter(this); // for the focus leaving it
}

// The last wipe, for a passphrase that is still held when the dialog goes away.
TfrmEncrypt::~TfrmEncrypt() {
    Forget(ChosenPassphrase);
}

// The wipe must come before clear(), which sets the size to zero and would leave nothing to
// overwrite. OPENSSL_cleanse is used because a plain memset on a buffer about to be dropped may be
// optimised away.
void TfrmEncrypt::Forget(std::string& secret) {
    if (!secret.empty())
        OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

int TfrmEncrypt::Run() {
    // Needed because the dialog is reused: after a showing that ended with 1, closing the next one
    // with Escape does not pass through btCancelClick and would otherwise return the old 1.
    Tag = 0;
    CentreOn(this, parentWidget());
    cbKeyFile->setFocus(); // every showing starts at the top of the keyboard order
    exec();
    return Tag;
}

bool TfrmEncrypt::eventFilter(QObject* watched, QEvent* event) {
    // The event is only observed. It still goes on to the base class and the field, which needs it
    // for its own focus handling.
    if (watched == edKeyFile && event->type() == QEvent::FocusOut)
        edKeyFileExit();
    return QDialog::eventFilter(watched, event);
}

// Disabling leaves the path in place, so checking the box again brings it back.
void TfrmEncrypt::cbKeyFileClick() {
    edKeyFile->setEnabled(cbKeyFile->isChecked());
    btBrowse->setEnabled(cbKeyFile->isChecked());
}

void TfrmEncrypt::cbPassphraseClick() {
    edPassphraseA->setEnabled(cbPassphrase->isChecked());
    edPassphraseB->setEnabled(cbPassphrase->isChecked());
}

void TfrmEncrypt::btBrowseClick() {
    QString path = ChooseFile(this);
    if (path.isEmpty())
        return;
    edKeyFile->setText(path);
    // Setting the text from code triggers no check of the path, so the mark is updated here
    // explicitly.
    stOK1->setVisible(IsUsableKeyFile(path.toStdString()));
    // isVisible() is true only while the dialog itself is on screen, so this handler expects to
    // run during a showing. On refusal the message replaces the path in the field, and the user
    // has to choose or type again.
    if (!stOK1->isVisible())
        edKeyFile->setText(tr("Error: key file size must be greater than 4Kb!"));
}

// The path is tested when the focus leaves and not at each key, so the mark keeps its former state
// during typing.
void TfrmEncrypt::edKeyFileExit() {
    stOK1->setVisible(IsUsableKeyFile(edKeyFile->text().toStdString()));
}

void TfrmEncrypt::edPassphraseAChange() {
    std::string a = EditControl::ToSecretText(edPassphraseA->text());
    // The length is taken from the converted text, but the match from the text as typed, so two
    // entries that differ only before conversion do not count as equal. A matching pair of 7 bytes
    // keeps the mark hidden; one of 8 shows it. The upper limit is left to btEncryptClick.
    bool ok = a.size() >= kMinPassphrase && edPassphraseA->text() == edPassphraseB->text();
    Forget(a);
    stOK2->setVisible(ok);
}

void TfrmEncrypt::btQuickHelpClick() {
    QMessageBox::information(this, tr("Quick Help"), QString::fromUtf8(kQuickHelp), QMessageBox::Ok);
}

void TfrmEncrypt::btCancelClick() {
    Tag = 0;
    reject();
}

// Leaves the dialog open, with the offending field ready to be typed over; the caller must return
// right after it.
void TfrmEncrypt::Refuse(QLineEdit* field, const QString& message) {
    field->selectAll();
    QMessageBox::critical(this, windowTitle(), message, QMessageBox::Ok);
    field->setFocus();
    field->selectAll(); // a line edit drops its selection while the box has the focus
}

// The tests run in a fixed order and the first failure ends the attempt, so the user sees one
// message at a time. An unchecked part is not tested at all, whatever its fields hold.
void TfrmEncrypt::btEncryptClick() {
    if (cbKeyFile->isChecked()) {
        if (!IsUsableKeyFile(edKeyFile->text().toStdString())) {
            Refuse(edKeyFile, tr("Wrong key file is selected!"));
            return;
        }
        ChosenKeyFile = edKeyFile->text().toStdString();
    } else {
        // Drops a path left from an earlier showing, so that an empty string stands for no key
        // file.
        ChosenKeyFile.clear();
    }
    if (cbPassphrase->isChecked()) {
        // Compared before the converted copy is made, so this way out has nothing to wipe.
        if (edPassphraseA->text() != edPassphraseB->text()) {
            Refuse(edPassphraseB, tr("Typed passphrase does not match!"));
            return;
        }
        std::string pass = EditControl::ToSecretText(edPassphraseA->text());
        if (pass.size() < kMinPassphrase) {
            // From here each early return must wipe the local copy first, as std::string frees its
            // memory without clearing it.
            Forget(pass);
            Refuse(edPassphraseA, tr("The passphrase must be 8 chars or more!"));
            return;
        }
        if (pass.size() > msg::kEtxtMaxPassphrase) {
            Forget(pass);
            Refuse(edPassphraseA, QString::fromLatin1(msg::kPassphraseTooLong));
            return;
        }
        // The old passphrase is wiped before the move, since the assignment may release its buffer
        // with the contents intact.
        Forget(ChosenPassphrase);
        ChosenPassphrase = std::move(pass);
    } else {
        Forget(ChosenPassphrase);
    }
    // Sealed under the built-in strings alone, the file is open to anyone with this program:
    // said, and Enter keeps the dialog.
    if (!cbKeyFile->isChecked() && !cbPassphrase->isChecked()) {
        QMessageBox box(QMessageBox::Warning, windowTitle(), QString::fromLatin1(msg::kAskNoKeyMaterial),
                        QMessageBox::Yes | QMessageBox::No, this);
        // Escape also counts as No, so only a deliberate Yes goes on. Both chosen strings are
        // already empty at this point.
        box.setDefaultButton(QMessageBox::No);
        if (box.exec() != QMessageBox::Yes)
            return;
    }
    // Run returns Tag and ignores the result of exec(), so accept() alone would be reported as a
    // cancel.
    Tag = 1;
    accept();
}

} // namespace qv
