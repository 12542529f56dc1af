#include "dialogs/openpgp_form.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <openssl/crypto.h>

#include "control/edit_control.h"
#include "dialogs/secret_field.h"
#include "dialogs/window_place.h"

namespace qv {

namespace {

constexpr int kFingerprintRole = Qt::UserRole;
constexpr int kSearchRole = Qt::UserRole + 1; // every user id and the fingerprint, for the filter

} // namespace

TfrmOpenPgpSeal::TfrmOpenPgpSeal(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmOpenPgpSeal"));
    setWindowTitle(tr("Encrypt as OpenPGP"));
    rbPassphrase = new QRadioButton(tr("&Passphrase (type twice):"), this);
    rbPassphrase->setObjectName(QStringLiteral("rbPassphrase"));
    rbPassphrase->setChecked(true);
    edPassphraseA = new QLineEdit(this);
    edPassphraseA->setObjectName(QStringLiteral("edPassphraseA"));
    edPassphraseA->setEchoMode(QLineEdit::Password);
    edPassphraseB = new QLineEdit(this);
    edPassphraseB->setObjectName(QStringLiteral("edPassphraseB"));
    edPassphraseB->setEchoMode(QLineEdit::Password);
    rbRecipients = new QRadioButton(tr("&Recipients from your keyring:"), this);
    rbRecipients->setObjectName(QStringLiteral("rbRecipients"));
    edFind = new QLineEdit(this);
    edFind->setObjectName(QStringLiteral("edFind"));
    edFind->setPlaceholderText(tr("Find by name, e-mail or fingerprint"));
    edFind->setClearButtonEnabled(true);
    lbKeys = new QListWidget(this);
    lbKeys->setObjectName(QStringLiteral("lbKeys"));
    lbKeys->setMinimumWidth(lbKeys->fontMetrics().averageCharWidth() * 72);
    lbKeys->setFixedHeight(lbKeys->fontMetrics().lineSpacing() * 10);
    cbArmor = new QCheckBox(tr("ASCII armor"), this);
    cbArmor->setObjectName(QStringLiteral("cbArmor"));
    btOk = new QPushButton(tr("&Encrypt"), this);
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
    grid->addWidget(edFind, 4, 1);
    grid->addWidget(lbKeys, 5, 1);
    grid->addWidget(cbArmor, 6, 0, 1, 2);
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
        edFind->setEnabled(!pass);
        lbKeys->setEnabled(!pass);
    };
    connect(rbPassphrase, &QRadioButton::toggled, this, enable);
    enable();
    connect(edFind, &QLineEdit::textChanged, this, &TfrmOpenPgpSeal::Filter);
    connect(btOk, &QPushButton::clicked, this, &TfrmOpenPgpSeal::Confirm);
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TfrmOpenPgpSeal::~TfrmOpenPgpSeal() { OPENSSL_cleanse(ChosenPassphrase.data(), ChosenPassphrase.size()); }

bool TfrmOpenPgpSeal::Run(const std::vector<openpgp::PublicKey>& keys) {
    WipeField(edPassphraseA);
    WipeField(edPassphraseB);
    lbKeys->clear();
    edFind->clear();
    for (const openpgp::PublicKey& k : keys) {
        // The fingerprint in groups of four, as gpg shows it.
        QString fpr = QString::fromLatin1(k.fingerprint.c_str());
        for (int i = fpr.size() - 4; i > 0; i -= 4)
            fpr.insert(i, QLatin1Char(' '));
        // The user id, and under it the fingerprint: the whole of both fits the list's width.
        auto* item = new QListWidgetItem(QString::fromUtf8(k.userId.c_str()) + QStringLiteral("\n    ") +
                                             fpr + (k.certified ? QString() : tr("   (not certified)")),
                                         lbKeys);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
        item->setData(kFingerprintRole, QString::fromLatin1(k.fingerprint.c_str()));
        QString search = QString::fromUtf8(k.userId.c_str()) + QLatin1Char('\n') +
                         QString::fromLatin1(k.fingerprint.c_str());
        for (const std::string& other : k.otherUserIds)
            search += QLatin1Char('\n') + QString::fromUtf8(other.c_str());
        item->setData(kSearchRole, search);
    }
    CentreOn(this, parentWidget());
    (rbPassphrase->isChecked() ? edPassphraseA : edFind)->setFocus();
    return exec() == QDialog::Accepted;
}

void TfrmOpenPgpSeal::Filter() {
    // Spaces do not count, so a fingerprint copied in groups finds its key.
    QString wanted = edFind->text();
    wanted.remove(QLatin1Char(' '));
    for (int i = 0; i < lbKeys->count(); ++i) {
        QListWidgetItem* item = lbKeys->item(i);
        QString search = item->data(kSearchRole).toString();
        item->setHidden(!wanted.isEmpty() && !search.contains(wanted, Qt::CaseInsensitive) &&
                        !search.remove(QLatin1Char(' ')).contains(wanted, Qt::CaseInsensitive));
    }
}

void TfrmOpenPgpSeal::Confirm() {
    ByPassphrase = rbPassphrase->isChecked();
    Armored = cbArmor->isChecked();
    if (ByPassphrase) {
        if (!TwoPassphrasesAgree(this, edPassphraseA, edPassphraseB))
            return;
        ChosenPassphrase = EditControl::ToSecretText(edPassphraseA->text());
        ChosenRecipients.clear();
    } else {
        ChosenRecipients.clear();
        for (int i = 0; i < lbKeys->count(); ++i)
            if (lbKeys->item(i)->checkState() == Qt::Checked)
                ChosenRecipients.push_back(lbKeys->item(i)->data(kFingerprintRole).toString().toStdString());
        if (ChosenRecipients.empty()) {
            QMessageBox::warning(this, windowTitle(), tr("Choose at least one recipient."));
            edFind->setFocus();
            return;
        }
        ChosenPassphrase.clear();
    }
    WipeField(edPassphraseA);
    WipeField(edPassphraseB);
    accept();
}

} // namespace qv
