#include "app/stoppable_work.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProgressDialog>
#include <QTimer>

namespace qv {

bool RunStoppable(QWidget* owner, const QString& text, std::function<void()> work) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread([done, work = std::move(work)] {
        work();
        done->store(true);
    }).detach();
    QElapsedTimer waited;
    waited.start();
    while (!done->load() && waited.elapsed() < 500) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (done->load())
        return true;
    QProgressDialog busy(text, QStringLiteral("Stop"), 0, 0, owner);
    busy.setWindowModality(Qt::ApplicationModal);
    busy.setMinimumDuration(0);
    busy.setAutoReset(false);
    busy.setAutoClose(false);
    QEventLoop loop;
    QTimer poll;
    // Stop, Escape and closing the window all leave the dialog cancelled.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done->load() || busy.wasCanceled())
            loop.quit();
    });
    poll.start(15);
    busy.show();
    loop.exec();
    return done->load();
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
    QCoreApplication::processEvents(box_ ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
    stopped_ = stopped_ || (box_ && box_->wasCanceled());
    return stopped_;
}

} // namespace qv
