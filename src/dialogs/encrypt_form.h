#pragma once

#include <functional>
#include <string>

#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace qv {

// Chooses the key material for a new ETXT file: a key file, a passphrase typed twice, both or
// neither. Made once; every showing keeps what the last one left in its fields.
class TfrmEncrypt : public QDialog {
    Q_OBJECT

public:
    explicit TfrmEncrypt(QWidget* parent = nullptr);
    ~TfrmEncrypt() override;

    // Shows the dialog modally; returns the outcome: 1 when closed by Encrypt, else 0.
    int Run();

    int Tag = 0; // the outcome of this showing
    std::string ChosenKeyFile;
    std::string ChosenPassphrase; // in the code page

    // How the browse button asks for a file; replaced in tests.
    std::function<QString(QWidget*)> ChooseFile;

    QGroupBox* gbKeyFile = nullptr;
    QCheckBox* cbKeyFile = nullptr;
    QLineEdit* edKeyFile = nullptr;
    QPushButton* btBrowse = nullptr;
    QLabel* stOK1 = nullptr;
    QGroupBox* gbPassphrase = nullptr;
    QCheckBox* cbPassphrase = nullptr;
    QLineEdit* edPassphraseA = nullptr;
    QLineEdit* edPassphraseB = nullptr;
    QLabel* stOK2 = nullptr;
    QPushButton* btQuickHelp = nullptr;
    QPushButton* btEncrypt = nullptr;
    QPushButton* btCancel = nullptr;

    void cbKeyFileClick();
    void cbPassphraseClick();
    void btBrowseClick();
    void edKeyFileExit();
    void edPassphraseAChange();
    void btQuickHelpClick();
    void btCancelClick();
    void btEncryptClick();

    static const char* const kQuickHelp;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Refuse(QLineEdit* field, const QString& message);
    void Forget(std::string& secret);
};

} // namespace qv
