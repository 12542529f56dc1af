#pragma once

#include <QDialog>

namespace qv {

// Made once at start with the other windows; its controls come with the command that uses it.
class TfrmAbout : public QDialog {
    Q_OBJECT

public:
    explicit TfrmAbout(QWidget* parent = nullptr) : QDialog(parent) {
        setObjectName(QStringLiteral("frmAbout"));
        setWindowTitle(QStringLiteral("About Quillvane"));
    }
};

} // namespace qv
