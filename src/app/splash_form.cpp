/*
 * Draws a small framed busy label over the owner and pushes it to the screen at once, since the
 * caller may then hold the event loop up.
 */
#include "app/splash_form.h"

#include <QCoreApplication>

namespace qv {

TfrmSplash::TfrmSplash(QWidget* parent) : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("frmSplash"));
    setFixedSize(285 + 2, 32 + 2); // the client area and a 1-pixel border
    setStyleSheet(QStringLiteral("#frmSplash { border: 1px solid palette(dark); }"));
    // A QWidget subclass doesn't paint its style sheet border without this.
    setAttribute(Qt::WA_StyledBackground);
    stSplash = new QLabel(this);
    stSplash->setObjectName(QStringLiteral("stSplash"));
    // Offsets count from inside the border: x is 1 + 7 = 8.
    stSplash->setGeometry(1 + 7, 1 + 8, 273, 17);
    stSplash->setAlignment(Qt::AlignCenter);
}

void TfrmSplash::ShowBusy(const QString& text, QWidget* owner) {
    stSplash->setText(text);
    if (owner) {
        QPoint centre = owner->frameGeometry().center();
        move(centre.x() - width() / 2, centre.y() - height() / 2);
    }
    show();
    raise();
    repaint();
    // Keys and clicks stay queued, so no command starts in mid-work.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TfrmSplash::HideBusy() {
    hide();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

} // namespace qv
