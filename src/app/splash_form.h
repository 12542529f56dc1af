#pragma once

#include <QLabel>
#include <QWidget>

namespace qv {

// The busy window shown around long file work: one line of text in a small frameless window
// over the main window. Never modal.
class TfrmSplash : public QWidget {
    Q_OBJECT

public:
    explicit TfrmSplash(QWidget* parent = nullptr);

    // Shows text centred over owner and lets the screen update at once.
    void ShowBusy(const QString& text, QWidget* owner);
    // Hides the window and lets the area it covered repaint at once.
    void HideBusy();

    QLabel* stSplash = nullptr;
};

} // namespace qv
