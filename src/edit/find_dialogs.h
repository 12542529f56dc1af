#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace qv {

// The modeless find dialog. The search it holds (text and options) is what F3 repeats; it is
// taken from the controls when Find Next is pressed here, and may be set from outside (the
// replace dialog copies its own into it), which the controls show at the next opening.
class TFindDialog : public QDialog {
    Q_OBJECT

public:
    explicit TFindDialog(QWidget* parent = nullptr);

    // Shows the dialog with the current search, or brings it to the front when it is up.
    void Execute();

    QString FindText;
    bool Down = true;
    bool MatchCase = false;
    bool WholeWord = false;
    bool WrapAround = false; // Find Next goes on from the other end

    QLineEdit* edFind;
    QRadioButton* rbUp;
    QRadioButton* rbDown;
    QCheckBox* cbMatchCase;
    QCheckBox* cbWholeWord;
    QCheckBox* cbWrapAround;
    QPushButton* btFindNext;
    QPushButton* btCancel;

signals:
    void Find();
};

// The modeless replace dialog: its own find and replace texts and options, always searching
// down.
class TReplaceDialog : public QDialog {
    Q_OBJECT

public:
    explicit TReplaceDialog(QWidget* parent = nullptr);

    void Execute();

    QString FindText;
    QString ReplaceText;
    bool MatchCase = false;
    bool WholeWord = false;
    bool WrapAround = false; // Replace All covers the whole text

    QLineEdit* edFind;
    QLineEdit* edReplace;
    QCheckBox* cbMatchCase;
    QCheckBox* cbWholeWord;
    QCheckBox* cbWrapAround;
    QPushButton* btFindNext;
    QPushButton* btReplace;
    QPushButton* btReplaceAll;
    QPushButton* btCancel;

signals:
    void Find();
    void Replace(bool all);
    // Cancel or the close box.
    void Close();

private:
    void TakeControls();
};

// Asks for one line of text (at most 255 characters) in a modal box centred on the screen;
// value comes in as the field's text, wholly selected, and goes out as typed. False on Cancel.
bool InputQuery(QWidget* parent, const QString& caption, const QString& prompt, QString& value);

} // namespace qv
