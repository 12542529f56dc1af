// The privacy guard: when the application loses the focus the text fades to a light grey and
// the application is minimised; coming back undoes it all.
#include <QApplication>
#include <QWidget>

#include "app/main_form.h"

namespace qv {

namespace {

// Enabling a running timer leaves it be: its interval is not started again.
void Enable(QTimer& timer) {
    if (!timer.isActive())
        timer.start();
}

} // namespace

void TfrmMain::ApplicationEvents1Deactivate() {
    Enable(SecureTimer);
    ShowStatus(QStringLiteral("Secure mode..."));
}

void TfrmMain::SecureTimerTimer() {
    SecureTimer.stop();
    Enable(Fader);
}

void TfrmMain::FaderTimer() {
    int a = Editor->TextColor().red();
    if (a == 0) {
        a = 8;
    } else {
        a += 8;
        if (a > 230) {
            a = 230;
            Fader.stop();
            Enable(Minimizer);
        }
    }
    Editor->SetTextColor(QColor(a, a, a));
}

void TfrmMain::MinimizerTimer() {
    Minimizer.stop();
    // Every window of ours leaves the screen, not just this one.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowType() != Qt::Popup && w->windowType() != Qt::ToolTip)
            w->showMinimized();
}

void TfrmMain::ApplicationEvents1Activate() {
    Fader.stop();
    SecureTimer.stop();
    Minimizer.stop();
    ShowStatus(QStringLiteral("Ready"));
    if (Editor->TextColor() != QColor(Qt::black))
        Editor->SetTextColor(Qt::black);
}

} // namespace qv
