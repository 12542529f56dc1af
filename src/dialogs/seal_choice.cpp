/*
 * Runs the half of a sealing dialog that its kinds share: the passphrase fields, the switch to
 * recipients, the buttons and the ending. A derived constructor adds its widgets to the grid and
 * then calls AddButtons, which installs the layout and the connections. Show empties the fields
 * and waits; the derived Confirm sets ByPassphrase, takes the passphrase or its recipients, and
 * calls Done to accept.
 */
#include "dialogs/seal_choice.h"

#include <vector>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <openssl/crypto.h>

#include "control/edit_control.h"
#include "dialogs/secret_field.h"
#include "dialogs/window_place.h"

namespace qv {

SealChoice::SealChoice(QWidget* parent, const QString& recipientsCaption) : QDialog(parent) {
    rbPassphrase = new QRadioButton(tr("&Passphrase (type twice):"), this);
    rbPassphrase->setObjectName(QStringLiteral("rbPassphrase"));
    // Nothing listens to this button yet, so AddButtons sets the matching enabled states itself.
    rbPassphrase->setChecked(true);
    edPassphraseA = new QLineEdit(this);
    edPassphraseA->setObjectName(QStringLiteral("edPassphraseA"));
    edPassphraseA->setEchoMode(QLineEdit::Password);
    edPassphraseA->setAccessibleName(tr("Passphrase"));
    edPassphraseB = new QLineEdit(this);
    edPassphraseB->setObjectName(QStringLiteral("edPassphraseB"));
    edPassphraseB->setEchoMode(QLineEdit::Password);
    edPassphraseB->setAccessibleName(tr("Confirm passphrase"));
    rbRecipients = new QRadioButton(recipientsCaption, this);
    rbRecipients->setObjectName(QStringLiteral("rbRecipients"));
    grid = new QGridLayout;
    grid->addWidget(rbPassphrase, 0, 0, 1, 2);
    grid->addWidget(edPassphraseA, 1, 1);
    grid->addWidget(edPassphraseB, 2, 1);
    grid->addWidget(rbRecipients, 3, 0, 1, 2);
    // Keeps an indent for the fields in column 1 beneath the radio buttons, which span both
    // columns.
    grid->setColumnMinimumWidth(0, 16);
}

SealChoice::~SealChoice() {
    OPENSSL_cleanse(ChosenPassphrase.data(), ChosenPassphrase.size());
}

void SealChoice::AddButtons(const QString& okCaption, std::initializer_list<QWidget*> recipients) {
    btOk = new QPushButton(okCaption, this);
    btOk->setObjectName(QStringLiteral("btOk"));
    btOk->setDefault(true);
    btCancel = new QPushButton(tr("Cancel"), this);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    btCancel->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btOk);
    buttons->addWidget(btCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // The widgets are copied into a vector because the initializer list's array does not outlive
    // this call, while the connection does.
    auto enable = [this, widgets = std::vector<QWidget*>(recipients)] {
        const bool pass = rbPassphrase->isChecked();
        edPassphraseA->setEnabled(pass);
        edPassphraseB->setEnabled(pass);
        for (QWidget* w : widgets)
            w->setEnabled(!pass);
    };
    // Radio buttons with the same parent exclude each other, so choosing either one toggles this
    // one and a single connection is enough.
    connect(rbPassphrase, &QRadioButton::toggled, this, enable);
    enable();
    // Confirm is virtual, so the click reaches the derived dialog's version.
    connect(btOk, &QPushButton::clicked, this, &SealChoice::Confirm);
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
}

bool SealChoice::Show(QWidget* recipientsFocus) {
    // The fields are emptied but the radio choice stays as last left, and the focus below follows
    // it.
    WipeField(edPassphraseA);
    WipeField(edPassphraseB);
    CentreOn(this, parentWidget());
    (rbPassphrase->isChecked() ? edPassphraseA : recipientsFocus)->setFocus();
    return exec() == QDialog::Accepted;
}

bool SealChoice::TakePassphrase() {
    if (!TwoPassphrasesAgree(this, edPassphraseA, edPassphraseB))
        return false;
    // Reached after the two fields agree, so either could be read; on refusal the earlier value is
    // left as it was.
    ChosenPassphrase = EditControl::ToSecretText(edPassphraseA->text());
    return true;
}

void SealChoice::Done() {
    // A passphrase from an earlier showing must not remain beside a choice of recipients.
    if (!ByPassphrase)
        ChosenPassphrase.clear();
    WipeField(edPassphraseA);
    WipeField(edPassphraseB);
    accept();
}

} // namespace qv
