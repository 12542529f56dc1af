#pragma once

#include <QDialog>

namespace qv {

// Made once at start with the other windows; its controls come with the command that uses it.
class TfrmEmbed : public QDialog {
    Q_OBJECT

public:
    explicit TfrmEmbed(QWidget* parent = nullptr) : QDialog(parent) {
        setObjectName(QStringLiteral("frmEmbed"));
        setWindowTitle(QStringLiteral("Embed binary file"));
    }
};

} // namespace qv
