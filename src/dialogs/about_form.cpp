#include "dialogs/about_form.h"

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QMouseEvent>
#include <QPushButton>

#include "dialogs/open_address.h"
#include "dialogs/window_place.h"
#include "endpoints.h"
#include "quillvane_version.h"

namespace qv {

// Only the look is set here: underline, the palette's link colour and a hand cursor. The label
// does not know its address.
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
    // Qt sends the release to the widget that was pressed, even when the pointer has left it. The
    // rect test therefore lets a user cancel a click by dragging away.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        emit clicked();
}

namespace {

// Returns the widget with its own type, so creating, naming and assigning fit in one expression.
template <class W> W* Named(W* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QFrame* Rule(QWidget* parent, const char* name) {
    auto* rule = Named(new QFrame(parent), name);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    return rule;
}

} // namespace

TfrmAbout::TfrmAbout(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About Quillvane"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                   Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    icon = Named(new QLabel(this), "icon");
    icon->setPixmap(QApplication::windowIcon().pixmap(32, 32));
    StaticText1 = Named(new QLabel(QStringLiteral("Quillvane, version " QV_VERSION), this), "StaticText1");
    StaticText2 = Named(new QLabel(QStringLiteral("\u00A9 2026 Quillvane team"), this), "StaticText2");
    StaticText2->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Bevel1 = Rule(this, "Bevel1");
    StaticText3 = Named(new QLabel(QStringLiteral("www:"), this), "StaticText3");
    StaticText3->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    StaticText5 = Named(new LinkLabel(QStringLiteral(QV_WEB_ADDRESS), this), "StaticText5");
    StaticText4 = Named(new QLabel(QStringLiteral("e-mail:"), this), "StaticText4");
    StaticText4->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    StaticText6 = Named(new LinkLabel(QStringLiteral(QV_EMAIL), this), "StaticText6");
    // A screen reader reads each link with the caption beside it.
    StaticText3->setBuddy(StaticText5);
    StaticText4->setBuddy(StaticText6);
    Bevel2 = Rule(this, "Bevel2");
    btnClose = Named(new QPushButton(QStringLiteral("Thanks"), this), "btnClose");
    btnClose->setDefault(true);

    // Laid out by Qt: the box is as wide as its longest line needs. A link is as wide as its
    // text, so clicking beside it opens nothing.
    auto* grid = new QGridLayout(this);
    grid->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
    grid->addWidget(StaticText1, 0, 1, 1, 2);
    grid->addWidget(StaticText2, 1, 1, 1, 2);
    grid->addWidget(Bevel1, 2, 0, 1, 3);
    grid->addWidget(StaticText3, 3, 0);
    grid->addWidget(StaticText5, 3, 1, Qt::AlignLeft);
    grid->addWidget(StaticText4, 4, 0);
    grid->addWidget(StaticText6, 4, 1, Qt::AlignLeft);
    grid->addWidget(Bevel2, 5, 0, 1, 3);
    grid->addWidget(btnClose, 6, 2, Qt::AlignRight);
    grid->setColumnStretch(1, 1);
    grid->setSizeConstraint(QLayout::SetFixedSize);

    connect(StaticText5, &LinkLabel::clicked, this, &TfrmAbout::StaticText5Click);
    connect(StaticText6, &LinkLabel::clicked, this, &TfrmAbout::StaticText6Click);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
}

int TfrmAbout::exec() {
    // Placed at each showing, as the owner may have moved since the last one.
    CentreOn(this, parentWidget());
    btnClose->setFocus();
    return QDialog::exec();
}

void TfrmAbout::StaticText5Click() {
    OpenAddress(this, QUrl(QStringLiteral(QV_WEB_ADDRESS)));
}

void TfrmAbout::StaticText6Click() {
    OpenAddress(this, QUrl(QStringLiteral("mailto:" QV_EMAIL)));
}

} // namespace qv
