// Where the editor's start goes, step by step, in the order the program takes them: the
// application object, the main window, showing it, and the first paint of the file (the busy
// window is made on the way, the other windows only when needed). Milliseconds from the
// process's start.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/application.h"
#include "buffers/big_buffer.h"

namespace {

// Milliseconds since the process began (CLOCK_MONOTONIC against its start time would need
// /proc; the first call here stands for it, taken before anything else).
double Ms(const timespec& start) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - start.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e6;
}

// The longest the window goes without answering (a timer due every period ms) while busy()
// holds, a minute at most.
template <class Busy> qint64 LongestPauseWhile(Busy busy, int period) {
    QElapsedTimer tick, all;
    tick.start();
    all.start();
    qint64 longest = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { longest = std::max(longest, tick.restart()); });
    ticker.start(period);
    while (busy() && all.elapsed() < 60000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    QApplication::processEvents();
    return std::max(longest, tick.elapsed());
}

} // namespace

int main(int argc, char** argv) {
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    if (argc < 2) {
        std::fprintf(stderr, "usage: start_profile_bench FILE\n");
        return 2;
    }
    double last = 0;
    auto step = [&](const char* what) {
        const double now = Ms(start);
        std::printf("  %-34s %7.1f ms (+%.1f)\n", what, now, now - last);
        last = now;
    };
    qv::Application app(argc, argv);
    step("application object");
    // QV_BENCH_FREE_MIB: the editor is told the machine has only this much memory free, as on a
    // machine smaller than the file; the big-file question is then answered Yes.
    QTimer answer;
    if (const char* free = std::getenv("QV_BENCH_FREE_MIB")) {
        qv::SetFreeMemoryForTest(std::strtoull(free, nullptr, 10) << 20);
        QObject::connect(&answer, &QTimer::timeout, [] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                if (QAbstractButton* yes = box->button(QMessageBox::Yes))
                    yes->click();
        });
        answer.start(1);
    }
    // The other windows are made when first needed, so none is made here.
    qv::Forms forms = qv::Application::CreateForms(
        QString::fromLocal8Bit(std::getenv("QV_BENCH_INI") ? std::getenv("QV_BENCH_INI") : ""));
    qv::TfrmMain* main = forms.main;
    step("main window");
    main->SetCommandLine({QFile::decodeName(argv[1])});
    main->show();
    step("shown");
    while (main->windowTitle() == QStringLiteral("Quillvane"))
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    main->Editor->viewport()->repaint();
    step("file opened and painted");
    if (std::getenv("QV_BENCH_END")) {
        // Ctrl+End at once, as a user meets the settling: until the last line is on screen; then
        // a key there, and the longest the window goes without answering until all is settled.
        QTest::keyClick(main->Editor, Qt::Key_End, Qt::ControlModifier);
        main->Editor->viewport()->repaint();
        step("Ctrl+End: the last line shown");
        if (main->Editor->CaretPosition() != main->Editor->TextLength())
            std::printf("  the caret is not at the end\n");
        QTest::keyClick(main->Editor, Qt::Key_X);
        main->Editor->viewport()->repaint();
        step("a key there");
        QTest::keyClick(main->Editor, Qt::Key_Home, Qt::ControlModifier);
        main->Editor->viewport()->repaint();
        step("Ctrl+Home");
        QTest::keyClick(main->Editor, Qt::Key_X);
        main->Editor->viewport()->repaint();
        step("a key there");
        const qint64 longest = LongestPauseWhile([&] { return main->Editor->Lines().Pending(); }, 1);
        step("wrapped whole");
        std::printf("  %-34s %7lld ms\n", "longest pause while it settled", static_cast<long long>(longest));
    }
    if (std::getenv("QV_BENCH_REST") && main->Editor->RestPending()) {
        // How long the rest takes, and the longest the window then goes without answering (a
        // timer that should tick every 5 ms).
        const qint64 longest = LongestPauseWhile([&] { return main->Editor->RestPending(); }, 5);
        step("rest of the file in");
        std::printf("  %-34s %7lld ms\n", "longest pause of the window", static_cast<long long>(longest));
        if (std::getenv("QV_BENCH_SAVE")) { // a letter typed at the end, then Save
            main->Editor->SetSelection(main->Editor->TextLength(), main->Editor->TextLength());
            main->Editor->ReplaceSelection("x", true);
            step("a letter typed at the end");
            main->Save2Click();
            step("saved");
            // The caret back at the top: the text follows it there a step at a time while the
            // window is idle, and the window must keep answering.
            main->Editor->SetSelection(0, 0);
            const qint64 pause = LongestPauseWhile([&] { return main->Editor->Buffer().View().firstLength > 0; }, 5);
            step("the text settled at the top");
            std::printf("  %-34s %7lld ms\n", "longest pause while it settled",
                        static_cast<long long>(pause));
        }
    }
    // A large file's rest may still be being read: the figures are out, and nothing waits for it.
    std::fflush(stdout);
    std::_Exit(0);
}
