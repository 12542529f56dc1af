/*
 * Prompts for one passphrase and hands it to the caller, keeping it in the form as briefly as it
 * can. Ask sets the name and limit, sizes the window and runs it; showing it empties the field and
 * the last result, Ok stores a new result, and Ask moves that out to its caller. Closing by any
 * way but Ok leaves the result empty, which is how a caller tells that nothing was confirmed.
 */
#include "dialogs/password_form.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QMessageBox>
#include <QVBoxLayout>

#include <openssl/crypto.h>

#include "control/edit_control.h"
#include "dialogs/secret_field.h"
#include "dialogs/window_place.h"
#include "textfile/messages.h"

namespace qv {

TfrmPassword::TfrmPassword(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmPassword"));
    setWindowTitle(tr("Enter the passphrase"));
    edPassword = new QLineEdit(this);
    edPassword->setObjectName(QStringLiteral("edPassword"));
    edPassword->setEchoMode(QLineEdit::Password);
    edPassword->setMinimumWidth(edPassword->fontMetrics().averageCharWidth() * 36);
    btOk = new QPushButton(tr("Ok"), this);
    btOk->setObjectName(QStringLiteral("btOk"));
    btOk->setDefault(true);
    btOk->setEnabled(false);
    btCancel = new QPushButton(tr("Cancel"), this);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    btCancel->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btOk);
    buttons->addWidget(btCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(edPassword);
    layout->addLayout(buttons);
    // The window follows its contents, so Ask can widen it through the field's minimum width
    // alone.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    connect(edPassword, &QLineEdit::textChanged, this, &TfrmPassword::edPasswordChange);
    connect(btOk, &QPushButton::clicked, this, &TfrmPassword::btOkClick);
    connect(btCancel, &QPushButton::clicked, this, &TfrmPassword::btCancelClick);
}

TfrmPassword::~TfrmPassword() {
    ForgetEntered();
}

void TfrmPassword::ForgetEntered() {
    // Overwritten before clear, which resets the length without wiping the old characters.
    if (!EnteredPassphrase.empty())
        OPENSSL_cleanse(EnteredPassphrase.data(), EnteredPassphrase.size());
    EnteredPassphrase.clear();
}

std::string TfrmPassword::Ask(const QString& documentName, size_t maxBytes) {
    DocumentName = documentName;
    MaxBytes = maxBytes;
    // Wide enough for the whole title, which names the document.
    const QString title = tr("Passphrase for ") + DocumentName;
    setWindowTitle(title);
    // The field sets the window's width, so the layout's two side margins come off the width the
    // title needs. The 36-character minimum still holds for short names.
    edPassword->setMinimumWidth(
        std::max(edPassword->fontMetrics().averageCharWidth() * 36,
                 WidthForTitle(this, title) - 2 * layout()->contentsMargins().left()));
    CentreOn(this, parentWidget());
    exec();
    // Copied out first because the member is wiped before returning; the caller then owns the
    // remaining copy.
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
    // A screen reader names the field by what it is for: the title alone is not read with it.
    edPassword->setAccessibleName(tr("Passphrase for ") + DocumentName);
    // Clearing a filled field also signals a text change, which disables Ok again.
    WipeField(edPassword);
    ForgetEntered();
    edPassword->setFocus();
}

void TfrmPassword::edPasswordChange() {
    btOk->setEnabled(!edPassword->text().isEmpty());
}

void TfrmPassword::btOkClick() {
    std::string entered = EditControl::ToSecretText(edPassword->text());
    // The limit is compared with the converted text's bytes, which can outnumber the characters
    // typed.
    if (entered.size() > MaxBytes) {
        // The refused copy is wiped, while the field keeps its text selected so that typing
        // replaces it.
        OPENSSL_cleanse(entered.data(), entered.size());
        QMessageBox::critical(this, windowTitle(), QString::fromLatin1(msg::kPassphraseTooLong),
                              QMessageBox::Ok);
        edPassword->setFocus();
        edPassword->selectAll();
        return;
    }
    EnteredPassphrase = std::move(entered);
    WipeField(edPassword); // no copy of the secret stays in the form
    accept();
}

void TfrmPassword::btCancelClick() {
    ForgetEntered();
    reject();
}

} // namespace qv
