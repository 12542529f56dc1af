/*
 * Fills a list with a checkable row per key, narrows it by typed text and turns the ticked rows
 * into fingerprints. Rows carry their fingerprint and search text as item data, so filtering and
 * confirming don't depend on the text on display. Run fills the list before the base class shows
 * the dialog; the base's button then leads to Confirm, which ends the dialog through Done or
 * returns early and leaves it open.
 */
#include "dialogs/openpgp_form.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>

namespace qv {

namespace {

constexpr int kFingerprintRole = Qt::UserRole;
constexpr int kSearchRole = Qt::UserRole + 1; // every user id and the fingerprint, for the filter

} // namespace

TfrmOpenPgpSeal::TfrmOpenPgpSeal(QWidget* parent) : SealChoice(parent, tr("&Recipients from your keyring:")) {
    setObjectName(QStringLiteral("frmOpenPgpSeal"));
    setWindowTitle(tr("Encrypt as OpenPGP"));
    edFind = new QLineEdit(this);
    edFind->setObjectName(QStringLiteral("edFind"));
    edFind->setAccessibleName(tr("Find a key"));
    edFind->setPlaceholderText(tr("Find by name, e-mail or fingerprint"));
    edFind->setClearButtonEnabled(true);
    lbKeys = new QListWidget(this);
    lbKeys->setObjectName(QStringLiteral("lbKeys"));
    lbKeys->setAccessibleName(tr("Keys"));
    lbKeys->setMinimumWidth(lbKeys->fontMetrics().averageCharWidth() * 72);
    lbKeys->setFixedHeight(lbKeys->fontMetrics().lineSpacing() * 10);
    cbArmor = new QCheckBox(tr("ASCII armor"), this);
    cbArmor->setObjectName(QStringLiteral("cbArmor"));
    grid->addWidget(edFind, kFirstRecipientRow, 1);
    grid->addWidget(lbKeys, kFirstRecipientRow + 1, 1);
    grid->addWidget(cbArmor, kFirstRecipientRow + 2, 0, 1, 2);
    // The armor box is left out of this list because it applies to either choice and so stays
    // enabled.
    AddButtons(tr("&Encrypt"), {edFind, lbKeys});
    connect(edFind, &QLineEdit::textChanged, this, &TfrmOpenPgpSeal::Filter);
}

bool TfrmOpenPgpSeal::Run(const std::vector<openpgp::PublicKey>& keys) {
    lbKeys->clear();
    // A filter left from the last showing would otherwise still stand in the field while the new
    // rows all show.
    edFind->clear();
    for (const openpgp::PublicKey& k : keys) {
        // The fingerprint in groups of four, as gpg shows it.
        QString fpr = QString::fromLatin1(k.fingerprint.c_str());
        // Working from the end keeps the positions still to come valid: ten digits get spaces at 6
        // and then 2, giving groups of 2, 4 and 4. Stopping above 0 avoids a leading space.
        for (int i = fpr.size() - 4; i > 0; i -= 4)
            fpr.insert(i, QLatin1Char(' '));
        // The user id, and under it the fingerprint: the whole of both fits the list's width.
        auto* item = new QListWidgetItem(QString::fromUtf8(k.userId.c_str()) + QStringLiteral("\n    ") +
                                             fpr + (k.certified ? QString() : tr("   (not certified)")),
                                         lbKeys);
        // Rows can be ticked but not selected, so the tick is the one mark of a chosen key.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
        item->setData(kFingerprintRole, QString::fromLatin1(k.fingerprint.c_str()));
        QString search = QString::fromUtf8(k.userId.c_str()) + QLatin1Char('\n') +
                         QString::fromLatin1(k.fingerprint.c_str());
        for (const std::string& other : k.otherUserIds)
            search += QLatin1Char('\n') + QString::fromUtf8(other.c_str());
        item->setData(kSearchRole, search);
    }
    return Show(edFind);
}

void TfrmOpenPgpSeal::Filter() {
    // Spaces do not count, so a fingerprint copied in groups finds its key.
    QString wanted = edFind->text();
    wanted.remove(QLatin1Char(' '));
    // Hiding a row leaves its tick alone, so Confirm still counts a ticked key that the filter
    // hides.
    for (int i = 0; i < lbKeys->count(); ++i) {
        QListWidgetItem* item = lbKeys->item(i);
        QString search = item->data(kSearchRole).toString();
        // "Ann Smith" is sought as "AnnSmith", which matches once the spaces are taken out of the
        // row's text too; that text is a local copy, so the item's data keeps its spaces.
        item->setHidden(!wanted.isEmpty() && !search.contains(wanted, Qt::CaseInsensitive) &&
                        !search.remove(QLatin1Char(' ')).contains(wanted, Qt::CaseInsensitive));
    }
}

void TfrmOpenPgpSeal::Confirm() {
    // Set before Done, which reads it to decide whether the passphrase is kept.
    ByPassphrase = rbPassphrase->isChecked();
    Armored = cbArmor->isChecked();
    if (ByPassphrase) {
        if (!TakePassphrase())
            return;
        // Recipients from an earlier showing must not accompany a passphrase.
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
    }
    Done();
}

} // namespace qv
