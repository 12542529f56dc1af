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
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done->load())
            loop.quit();
    });
    QObject::connect(&busy, &QProgressDialog::canceled, &loop, &QEventLoop::quit);
    poll.start(15);
    busy.show();
    loop.exec();
    return done->load();
}

} // namespace qv
