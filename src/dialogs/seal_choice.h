#pragma once

#include <initializer_list>
#include <string>

#include <QDialog>

class QGridLayout;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace qv {

// What a file is sealed for: a passphrase, typed twice, or recipients, which each kind of file
// chooses its own way. The passphrase's half, the two buttons and the layout are kept here; the
// recipients' widgets go in the grid's rows from kFirstRecipientRow on.
class SealChoice : public QDialog {
    Q_OBJECT

public:
    ~SealChoice() override;

    bool ByPassphrase = true;
    std::string ChosenPassphrase; // UTF-8; wiped by the caller once used

    QRadioButton* rbPassphrase;
    QLineEdit* edPassphraseA;
    QLineEdit* edPassphraseB;
    QRadioButton* rbRecipients;
    QPushButton* btOk;
    QPushButton* btCancel;

protected:
    static constexpr int kFirstRecipientRow = 4;

    SealChoice(QWidget* parent, const QString& recipientsCaption);
    // Made after the recipients' widgets, so the keys reach them before the buttons: the buttons,
    // and recipients enabled only while they are chosen.
    void AddButtons(const QString& okCaption, std::initializer_list<QWidget*> recipients);
    // Shows the dialog with its fields empty; true when confirmed.
    bool Show(QWidget* recipientsFocus);
    // The passphrase half of confirming: false, the dialog staying, when the two differ.
    bool TakePassphrase();
    // The choice is made: the fields are emptied and the dialog ends.
    void Done();
    virtual void Confirm() = 0;

    QGridLayout* grid;
};

} // namespace qv
