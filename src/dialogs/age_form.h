#pragma once

#include <string>

#include "dialogs/seal_choice.h"

class QPlainTextEdit;
class QPushButton;

namespace qv {

// What an age file is sealed for: a passphrase, typed twice, or recipients: public keys
// (age1...) one per line, or those of a recipients file.
class TfrmAgeSeal : public SealChoice {
    Q_OBJECT

public:
    explicit TfrmAgeSeal(QWidget* parent = nullptr);

    // Shows the dialog; true when confirmed, with the choice in the fields below.
    bool Run();

    std::string ChosenRecipients; // the keys' lines

    QPlainTextEdit* edRecipients;
    QPushButton* btRecipientsFile;

private:
    void Confirm() override;
    void Choose();
};

} // namespace qv
