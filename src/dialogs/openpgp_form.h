#pragma once

#include <string>
#include <vector>

#include <QDialog>

#include "crypto/openpgp.h"

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace qv {

// What an OpenPGP file is encrypted for: a passphrase, typed twice, or recipients chosen from
// the keyring's public keys (found by name, e-mail or fingerprint); and whether it is armored.
class TfrmOpenPgpSeal : public QDialog {
    Q_OBJECT

public:
    explicit TfrmOpenPgpSeal(QWidget* parent = nullptr);
    ~TfrmOpenPgpSeal() override;

    // Shows the dialog over the keys given; true when confirmed, with the choice below.
    bool Run(const std::vector<openpgp::PublicKey>& keys);

    bool ByPassphrase = true;
    bool Armored = false;
    std::string ChosenPassphrase;             // UTF-8; wiped by the caller once used
    std::vector<std::string> ChosenRecipients; // fingerprints

    QRadioButton* rbPassphrase;
    QLineEdit* edPassphraseA;
    QLineEdit* edPassphraseB;
    QRadioButton* rbRecipients;
    QLineEdit* edFind;
    QListWidget* lbKeys;
    QCheckBox* cbArmor;
    QPushButton* btOk;
    QPushButton* btCancel;

private:
    void Confirm();
    void Filter();
};

} // namespace qv
