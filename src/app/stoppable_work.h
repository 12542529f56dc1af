#pragma once

#include <functional>

#include <QString>

class QWidget;

namespace qv {

// Runs work on a thread of its own while the screen stays drawn. Work that lasts longer than half
// a second gets a busy window over owner, with text and a Stop button (Escape too); until then no
// keyboard or mouse input is taken. True when the work finished, false when it was stopped. A
// stopped work still runs to its end, unseen: it must own what it touches.
bool RunStoppable(QWidget* owner, const QString& text, std::function<void()> work);

} // namespace qv
