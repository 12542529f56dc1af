#pragma once

#include <functional>

#include <QDialog>

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace qv {

class EditControl;

// The hex embed tool: a small modeless window, above the others, that lists a file's or a
// string's bytes as hexadecimal text and puts it in place of the editor's selection.
class TfrmEmbed : public QDialog {
    Q_OBJECT

public:
    explicit TfrmEmbed(QWidget* parent = nullptr);

    // Shows the tool centred over its owner, or brings it to the front when it is up.
    void Execute();

    EditControl* TargetEdit = nullptr;
    // How a file is chosen; replaced in tests. Empty when cancelled.
    std::function<QString()> ChooseFile;

    void rbFileClick();
    void rgUnitClick();
    void btBrowseClick();
    void btEmbedClick();
    bool EmbedData();

    QGroupBox* gbWhat;
    QRadioButton* rbFile;
    QRadioButton* rbString;
    QLineEdit* edAnyFile;
    QPushButton* btBrowse;
    QGroupBox* rgStyle;
    QButtonGroup* styleItems;
    QGroupBox* rgUnit;
    QButtonGroup* unitItems;
    QGroupBox* GroupBox2;
    QLabel* Label1;
    QLineEdit* edUFL;
    QCheckBox* cbLE;
    QLabel* Label2;
    QLineEdit* edTAB;
    QLabel* Label3;
    QLineEdit* edSPACE;
    QPushButton* btEmbed;
    QPushButton* btCancel;

private:
    void Fail(QLineEdit* field, const QString& message);
    void ShowError(const QString& message);
};

} // namespace qv
