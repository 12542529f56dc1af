#include "dialogs/password_form.h"

#include <openssl/crypto.h>

#include "control/edit_control.h"

namespace qv {

TfrmPassword::TfrmPassword(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmPassword"));
    setWindowTitle(tr("Enter the passphrase"));
    setFixedSize(266, 72);
    edPassword = new QLineEdit(this);
    edPassword->setObjectName(QStringLiteral("edPassword"));
    edPassword->setGeometry(8, 8, 249, 21);
    edPassword->setEchoMode(QLineEdit::Password);
    btOk = new QPushButton(tr("Ok"), this);
    btOk->setObjectName(QStringLiteral("btOk"));
    btOk->setGeometry(104, 40, 75, 25);
    btOk->setDefault(true);
    btOk->setEnabled(false);
    btCancel = new QPushButton(tr("Cancel"), this);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    btCancel->setGeometry(184, 40, 75, 25);
    btCancel->setAutoDefault(false);
    connect(edPassword, &QLineEdit::textChanged, this, &TfrmPassword::edPasswordChange);
    connect(btOk, &QPushButton::clicked, this, &TfrmPassword::btOkClick);
    connect(btCancel, &QPushButton::clicked, this, &TfrmPassword::btCancelClick);
}

TfrmPassword::~TfrmPassword() { ForgetEntered(); }

void TfrmPassword::ForgetEntered() {
    if (!EnteredPassphrase.empty())
        OPENSSL_cleanse(EnteredPassphrase.data(), EnteredPassphrase.size());
    EnteredPassphrase.clear();
}

std::string TfrmPassword::Ask(const QString& documentName) {
    DocumentName = documentName;
    if (parentWidget()) // centred on the main window
        move(parentWidget()->frameGeometry().center() - rect().center());
    exec();
    std::string entered = EnteredPassphrase;
    ForgetEntered();
    return entered;
}

void TfrmPassword::showEvent(QShowEvent* e) {
    FormShow();
    QDialog::showEvent(e);
}

void TfrmPassword::FormShow() {
    setWindowTitle(tr("Passphrase for ") + DocumentName);
    edPassword->clear();
    ForgetEntered();
    edPassword->setFocus();
}

void TfrmPassword::edPasswordChange() { btOk->setEnabled(!edPassword->text().isEmpty()); }

void TfrmPassword::btOkClick() {
    EnteredPassphrase = EditControl::ToText(edPassword->text());
    edPassword->clear(); // no copy of the secret stays in the form
    accept();
}

void TfrmPassword::btCancelClick() {
    ForgetEntered();
    reject();
}

} // namespace qv
