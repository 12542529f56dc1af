/*
 * Runs work on its own thread while the calling thread polls a stop check that keeps windows
 * drawing and, after half a second, offers a Stop button.
 */
#include "app/stoppable_work.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProgressDialog>

namespace qv {

bool RunStoppable(QWidget* owner, const QString& text, std::function<void()> work) {
    // Stopping only ends the wait: the detached thread runs on, so it shares ownership of the
    // flag, and whatever work captures must outlive this call.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread([done, work = std::move(work)] {
        work();
        done->store(true);
    }).detach();
    BusyStop stop(owner, text);
    while (!done->load()) {
        if (stop())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

BusyStop::BusyStop(QWidget* owner, QString text) : owner_(owner), text_(std::move(text)) {
    started_.start();
}

BusyStop::~BusyStop() = default;

bool BusyStop::operator()() {
    if (!box_ && started_.elapsed() >= 500) {
        box_ = std::make_unique<QProgressDialog>(text_, QStringLiteral("Stop"), 0, 0, owner_);
        box_->setWindowModality(Qt::ApplicationModal);
        box_->setMinimumDuration(0);
        box_->show();
    }
    // Input is held back until the box shows; then its Stop click must get through.
    QCoreApplication::processEvents(box_ ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
    stopped_ = stopped_ || (box_ && box_->wasCanceled());
    return stopped_;
}

} // namespace qv
