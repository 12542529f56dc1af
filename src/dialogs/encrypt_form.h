#pragma once

#include <QDialog>

namespace qv {

// Made once at start with the other windows; its controls come with the command that uses it.
class TfrmEncrypt : public QDialog {
    Q_OBJECT

public:
    explicit TfrmEncrypt(QWidget* parent = nullptr) : QDialog(parent) {
        setObjectName(QStringLiteral("frmEncrypt"));
        setWindowTitle(QStringLiteral("Encrypt"));
    }
};

} // namespace qv
