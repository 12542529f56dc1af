#include "dialogs/about_form.h"

#include <QApplication>
#include <QFrame>
#include <QMouseEvent>
#include <QPushButton>

#include "dialogs/open_address.h"
#include "endpoints.h"
#include "quillvane_version.h"

namespace qv {

LinkLabel::LinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    QFont f = font();
    f.setUnderline(true);
    setFont(f);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, p.color(QPalette::Link));
    setPalette(p);
    setCursor(Qt::PointingHandCursor);
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* e) {
    QLabel::mouseReleaseEvent(e);
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        emit clicked();
}

namespace {

template <class W>
W* Place(W* widget, const char* name, int x, int y, int w, int h) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(x, y, w, h);
    return widget;
}

QFrame* Rule(QWidget* parent, const char* name, int y) {
    auto* rule = Place(new QFrame(parent), name, 5, y, 197, 2);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    return rule;
}

} // namespace

TfrmAbout::TfrmAbout(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About Quillvane"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(207, 151);

    icon = Place(new QLabel(this), "icon", 16, 16, 32, 32);
    icon->setPixmap(QApplication::windowIcon().pixmap(32, 32));
    StaticText1 = Place(new QLabel(QStringLiteral("Quillvane, version " QV_VERSION), this), "StaticText1", 56, 16, 140, 17);
    StaticText2 = Place(new QLabel(QStringLiteral("\u00A9 2026 Quillvane team"), this), "StaticText2", 56, 35, 140, 17);
    StaticText2->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Bevel1 = Rule(this, "Bevel1", 55);
    StaticText3 = Place(new QLabel(QStringLiteral("www:"), this), "StaticText3", 8, 64, 40, 17);
    StaticText3->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    StaticText5 = Place(new LinkLabel(QStringLiteral(QV_WEB_ADDRESS), this), "StaticText5", 56, 64, 105, 17);
    StaticText4 = Place(new QLabel(QStringLiteral("e-mail:"), this), "StaticText4", 4, 88, 44, 17);
    StaticText4->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    StaticText6 = Place(new LinkLabel(QStringLiteral(QV_EMAIL), this), "StaticText6", 56, 88, 102, 17);
    Bevel2 = Rule(this, "Bevel2", 111);
    btnClose = Place(new QPushButton(QStringLiteral("Thanks"), this), "btnClose", 126, 120, 75, 25);
    btnClose->setDefault(true);
    // A link is as wide as its text: clicking beside it opens nothing. Addresses longer than
    // the box was drawn for widen it rather than being cut off.
    int right = 0;
    for (LinkLabel* link : {StaticText5, StaticText6}) {
        link->resize(link->sizeHint().width(), link->height());
        right = std::max(right, link->geometry().right());
    }
    if (right + 8 > width()) {
        const int grow = right + 8 - width();
        setFixedSize(width() + grow, height());
        btnClose->move(btnClose->x() + grow, btnClose->y());
        for (QFrame* rule : {Bevel1, Bevel2})
            rule->resize(rule->width() + grow, rule->height());
    }

    connect(StaticText5, &LinkLabel::clicked, this, &TfrmAbout::StaticText5Click);
    connect(StaticText6, &LinkLabel::clicked, this, &TfrmAbout::StaticText6Click);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
}

int TfrmAbout::exec() {
    if (QWidget* owner = parentWidget())
        move(owner->frameGeometry().center() - QPoint(width() / 2, height() / 2));
    btnClose->setFocus();
    return QDialog::exec();
}

void TfrmAbout::StaticText5Click() { OpenAddress(this, QUrl(QStringLiteral(QV_WEB_ADDRESS))); }

void TfrmAbout::StaticText6Click() { OpenAddress(this, QUrl(QStringLiteral("mailto:" QV_EMAIL))); }

} // namespace qv
