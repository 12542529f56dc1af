#pragma once

#include <algorithm>

#include <QFontMetrics>
#include <QLayout>
#include <QRect>
#include <QScreen>
#include <QWidget>

namespace qv {

// Centres a window of its present size on its owner's frame, kept inside the owner's screen: a
// dialog that opens half outside the main window, or at the screen's edge, is easily missed.
// A hidden owner (a dialog closed again) stands for the first of its owners that shows.
inline void PlaceCentred(QWidget* window, const QWidget* owner) {
    while (owner && !owner->isVisible() && owner->parentWidget())
        owner = owner->parentWidget()->window();
    if (!owner)
        return;
    QRect frame(QPoint(0, 0), window->frameGeometry().size());
    frame.moveCenter(owner->frameGeometry().center());
    if (const QScreen* screen = owner->screen()) {
        const QRect area = screen->availableGeometry();
        frame.moveLeft(std::max(area.left(), std::min(frame.left(), area.right() - frame.width() + 1)));
        frame.moveTop(std::max(area.top(), std::min(frame.top(), area.bottom() - frame.height() + 1)));
    }
    window->move(frame.topLeft());
}

// Sizes a dialog to its layout, as it stands now, and centres it on its owner.
inline void CentreOn(QWidget* dialog, const QWidget* owner) {
    if (QLayout* layout = dialog->layout())
        layout->activate(); // a fixed-size layout only takes a new size when activated
    dialog->adjustSize();
    PlaceCentred(dialog, owner);
}

// The width a window needs for the window manager to show its whole title: the title's text
// with room for the frame's icon and buttons.
inline int WidthForTitle(const QWidget* window, const QString& title) {
    return QFontMetrics(window->font()).horizontalAdvance(title) * 6 / 5 + 140;
}

} // namespace qv
