#pragma once

#include <string>
#include <vector>

#include "crypto/openpgp.h"
#include "dialogs/seal_choice.h"

class QCheckBox;
class QLineEdit;
class QListWidget;

namespace qv {

// What an OpenPGP file is encrypted for: a passphrase, typed twice, or recipients chosen from
// the keyring's public keys (found by name, e-mail or fingerprint); and whether it is armored.
class TfrmOpenPgpSeal : public SealChoice {
    Q_OBJECT

public:
    explicit TfrmOpenPgpSeal(QWidget* parent = nullptr);

    // Shows the dialog over the keys given; true when confirmed, with the choice below.
    bool Run(const std::vector<openpgp::PublicKey>& keys);

    bool Armored = false;
    std::vector<std::string> ChosenRecipients; // fingerprints

    QLineEdit* edFind;
    QListWidget* lbKeys;
    QCheckBox* cbArmor;

private:
    void Confirm() override;
    void Filter();
};

} // namespace qv
