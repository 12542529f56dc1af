#pragma once

#include <functional>
#include <memory>

#include <QElapsedTimer>
#include <QProgressDialog>

#include <QString>

class QWidget;

namespace qv {

// Runs work on a thread of its own while the screen stays drawn. Work that lasts longer than half
// a second gets a busy window over owner, with text and a Stop button (Escape too); until then no
// keyboard or mouse input is taken. True when the work finished, false when it was stopped. A
// stopped work still runs to its end, unseen: it must own what it touches.
bool RunStoppable(QWidget* owner, const QString& text, std::function<void()> work);

// For long work on this thread that asks now and then whether to stop (a search): from half a
// second on, a busy window over owner with text and a Stop button; until then no keyboard or
// mouse input is taken, and none reaches other windows while it shows.
class BusyStop {
public:
    BusyStop(QWidget* owner, QString text);
    ~BusyStop();
    BusyStop(const BusyStop&) = delete;
    BusyStop& operator=(const BusyStop&) = delete;
    // Lets the screen update; true once the user stopped the work.
    bool operator()();
    bool Stopped() const { return stopped_; }

private:
    QWidget* owner_;
    QString text_;
    QElapsedTimer started_;
    std::unique_ptr<QProgressDialog> box_;
    bool stopped_ = false;
};

} // namespace qv
