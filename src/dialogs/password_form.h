#pragma once

#include <QDialog>

namespace qv {

// Made once at start with the other windows; its controls come with the command that uses it.
class TfrmPassword : public QDialog {
    Q_OBJECT

public:
    explicit TfrmPassword(QWidget* parent = nullptr) : QDialog(parent) {
        setObjectName(QStringLiteral("frmPassword"));
        setWindowTitle(QStringLiteral("Enter the passphrase"));
    }
};

} // namespace qv
