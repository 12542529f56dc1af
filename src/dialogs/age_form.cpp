#include "dialogs/age_form.h"

#include "crypto/age.h"

#include <vector>

#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <openssl/crypto.h>

#include "control/edit_control.h"
#include "dialogs/secret_field.h"
#include "dialogs/window_place.h"

namespace qv {

TfrmAgeSeal::TfrmAgeSeal(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmAgeSeal"));
    setWindowTitle(tr("Seal as age"));
    rbPassphrase = new QRadioButton(tr("&Passphrase (type twice):"), this);
    rbPassphrase->setObjectName(QStringLiteral("rbPassphrase"));
    rbPassphrase->setChecked(true);
    edPassphraseA = new QLineEdit(this);
    edPassphraseA->setObjectName(QStringLiteral("edPassphraseA"));
    edPassphraseA->setEchoMode(QLineEdit::Password);
    edPassphraseB = new QLineEdit(this);
    edPassphraseB->setObjectName(QStringLiteral("edPassphraseB"));
    edPassphraseB->setEchoMode(QLineEdit::Password);
    rbRecipients = new QRadioButton(tr("&Recipients' public keys (age1...), one per line:"), this);
    rbRecipients->setObjectName(QStringLiteral("rbRecipients"));
    edRecipients = new QPlainTextEdit(this);
    edRecipients->setObjectName(QStringLiteral("edRecipients"));
    edRecipients->setMinimumWidth(edRecipients->fontMetrics().averageCharWidth() * 66);
    edRecipients->setFixedHeight(edRecipients->fontMetrics().lineSpacing() * 5);
    btRecipientsFile = new QPushButton(tr("Recipients &file..."), this);
    btRecipientsFile->setObjectName(QStringLiteral("btRecipientsFile"));
    btRecipientsFile->setAutoDefault(false);
    btOk = new QPushButton(tr("&Seal"), this);
    btOk->setObjectName(QStringLiteral("btOk"));
    btOk->setDefault(true);
    btCancel = new QPushButton(tr("Cancel"), this);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    btCancel->setAutoDefault(false);

    auto* grid = new QGridLayout;
    grid->addWidget(rbPassphrase, 0, 0, 1, 2);
    grid->addWidget(edPassphraseA, 1, 1);
    grid->addWidget(edPassphraseB, 2, 1);
    grid->addWidget(rbRecipients, 3, 0, 1, 2);
    grid->addWidget(edRecipients, 4, 1);
    grid->addWidget(btRecipientsFile, 5, 1, Qt::AlignLeft);
    grid->setColumnMinimumWidth(0, 16);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btOk);
    buttons->addWidget(btCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    auto enable = [this] {
        const bool pass = rbPassphrase->isChecked();
        edPassphraseA->setEnabled(pass);
        edPassphraseB->setEnabled(pass);
        edRecipients->setEnabled(!pass);
        btRecipientsFile->setEnabled(!pass);
    };
    connect(rbPassphrase, &QRadioButton::toggled, this, enable);
    enable();
    connect(btRecipientsFile, &QPushButton::clicked, this, &TfrmAgeSeal::Choose);
    connect(btOk, &QPushButton::clicked, this, &TfrmAgeSeal::Confirm);
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TfrmAgeSeal::~TfrmAgeSeal() { OPENSSL_cleanse(ChosenPassphrase.data(), ChosenPassphrase.size()); }

bool TfrmAgeSeal::Run() {
    WipeField(edPassphraseA);
    WipeField(edPassphraseB);
    CentreOn(this, parentWidget());
    (rbPassphrase->isChecked() ? static_cast<QWidget*>(edPassphraseA) : edRecipients)->setFocus();
    return exec() == QDialog::Accepted;
}

void TfrmAgeSeal::Choose() {
    const QString path = QFileDialog::getOpenFileName(this, tr("Select a recipients file"), QString(),
                                                      tr("Any file (*)"));
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return;
    edRecipients->setPlainText(QString::fromUtf8(file.read(1 << 20)));
}

void TfrmAgeSeal::Confirm() {
    ByPassphrase = rbPassphrase->isChecked();
    if (ByPassphrase) {
        if (!TwoPassphrasesAgree(this, edPassphraseA, edPassphraseB))
            return;
        ChosenPassphrase = EditControl::ToSecretText(edPassphraseA->text());
        ChosenRecipients.clear();
    } else {
        // A mistake in the list is said here, with the list still there to mend.
        const std::string lines = edRecipients->toPlainText().toStdString();
        std::vector<age::PublicKey> keys;
        size_t bad = 0;
        const QString problem =
            !age::ParseRecipients(lines, keys, &bad)
                ? QStringLiteral("Line %1 is no age public key (age1...).").arg(static_cast<qulonglong>(bad))
            : keys.empty() ? QStringLiteral("No recipient was given.")
                           : QString();
        if (!problem.isEmpty()) {
            QMessageBox::warning(this, windowTitle(), problem);
            edRecipients->setFocus();
            return;
        }
        ChosenRecipients = lines;
        ChosenPassphrase.clear();
    }
    WipeField(edPassphraseA);
    WipeField(edPassphraseB);
    accept();
}

} // namespace qv
