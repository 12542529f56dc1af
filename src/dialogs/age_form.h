#pragma once

#include <string>

#include <QDialog>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace qv {

// What an age file is sealed for: a passphrase, typed twice, or recipients: public keys
// (age1...) one per line, or those of a recipients file.
class TfrmAgeSeal : public QDialog {
    Q_OBJECT

public:
    explicit TfrmAgeSeal(QWidget* parent = nullptr);
    ~TfrmAgeSeal() override;

    // Shows the dialog; true when confirmed, with the choice in the fields below.
    bool Run();

    bool ByPassphrase = true;
    std::string ChosenPassphrase; // UTF-8; wiped by the caller once used
    std::string ChosenRecipients; // the keys' lines

    QRadioButton* rbPassphrase;
    QLineEdit* edPassphraseA;
    QLineEdit* edPassphraseB;
    QRadioButton* rbRecipients;
    QPlainTextEdit* edRecipients;
    QPushButton* btRecipientsFile;
    QPushButton* btOk;
    QPushButton* btCancel;

private:
    void Confirm();
    void Choose();
};

} // namespace qv
