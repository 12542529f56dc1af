#pragma once

#include <QDialog>
#include <QLabel>

class QFrame;
class QPushButton;

namespace qv {

// A text that opens an address when clicked, drawn as a link.
class LinkLabel : public QLabel {
    Q_OBJECT

public:
    LinkLabel(const QString& text, QWidget* parent);

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* e) override;
};

// The About box: product, version and copyright, and links to the web site and the e-mail
// address.
class TfrmAbout : public QDialog {
    Q_OBJECT

public:
    explicit TfrmAbout(QWidget* parent = nullptr);

    // Shows the box modally, centred over its owner.
    int exec() override;

    void StaticText5Click();
    void StaticText6Click();

    QLabel* icon;
    QLabel* StaticText1;
    QLabel* StaticText2;
    QFrame* Bevel1;
    QLabel* StaticText3;
    LinkLabel* StaticText5;
    QLabel* StaticText4;
    LinkLabel* StaticText6;
    QFrame* Bevel2;
    QPushButton* btnClose;
};

} // namespace qv
