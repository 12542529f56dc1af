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
    if (FadeLevel == 0) {
        FadeLevel = 8;
    } else {
        FadeLevel += 8;
        if (FadeLevel > 230) {
            FadeLevel = 230;
            Fader.stop();
            Enable(Minimizer);
        }
    }
    // Each channel of the text's colour moves toward the page's faded grey by the same share:
    // black text on the white page goes through the greys 8, 16 ... 230.
    const QColor from = ShownTextColor(), to = FadedTextColor();
    auto fade = [this](int c, int target) { return c + (target - c) * FadeLevel / 230; };
    Editor->SetTextColor(QColor(fade(from.red(), to.red()), fade(from.green(), to.green()),
                                fade(from.blue(), to.blue())));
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
    ShowStatus(StatusWithSignature(QStringLiteral("Ready")));
    FadeLevel = 0;
    if (Editor->TextColor() != ShownTextColor())
        Editor->SetTextColor(ShownTextColor());
    diskCheck_.start(); // what other programs did to the file meanwhile

}

} // namespace qv
