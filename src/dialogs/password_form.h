#pragma once

#include <cstdint>
#include <string>

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

namespace qv {

// The passphrase prompt for opening an ETXT file. Made once and shown modally for each prompt.
class TfrmPassword : public QDialog {
    Q_OBJECT

public:
    explicit TfrmPassword(QWidget* parent = nullptr);
    ~TfrmPassword() override;

    // Set before showing: the file name that the caption shows.
    QString DocumentName;
    // The result: the passphrase confirmed with Ok, in the code page; empty when not confirmed.
    std::string EnteredPassphrase;

    // Shows the prompt modally for the named document and returns what was entered. Ok refuses
    // a passphrase longer than maxBytes (UTF-8) with a message, leaving the prompt open.
    std::string Ask(const QString& documentName, size_t maxBytes = SIZE_MAX);
    size_t MaxBytes = SIZE_MAX;

    QLineEdit* edPassword = nullptr;
    QPushButton* btOk = nullptr;
    QPushButton* btCancel = nullptr;

    void FormShow();
    void edPasswordChange();
    void btOkClick();
    void btCancelClick();

protected:
    void showEvent(QShowEvent* e) override;

private:
    void ForgetEntered();
};

} // namespace qv
