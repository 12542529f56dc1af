// Typing steadily into an edited large document for a while, the recovery snapshots falling due
// as they do: the longest the window goes without answering (a timer due every millisecond),
// and how many snapshots were written meanwhile. Beside it, the same snapshot written on the
// window's thread, as the pause a user would otherwise meet.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/stat.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QTimer>

#include "app/application.h"
#include "textfile/recovery.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: typing_bench FILE   (QV_TYPING_SECONDS, 120 by default)\n");
        return 2;
    }
    const int seconds = std::getenv("QV_TYPING_SECONDS") ? std::atoi(std::getenv("QV_TYPING_SECONDS")) : 120;
    qv::Application app(argc, argv);
    qv::Forms forms = qv::Application::CreateForms(QString());
    qv::TfrmMain* main = forms.main;
    main->SetCommandLine({QFile::decodeName(argv[1])});
    main->show();
    while (main->windowTitle() == QStringLiteral("Quillvane") || main->Editor->RestPending())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    // Edited in the middle, then typed into there: the gap stays where the typing is.
    const size_t middle = main->Editor->TextLength() / 2;
    main->Editor->SetSelection(middle, middle);
    main->Editor->setFocus();
    QTest::keyClick(main->Editor, Qt::Key_X);
    const std::string folder = qv::RecoveryFolder();

    QElapsedTimer clock, tick;
    clock.start();
    tick.start();
    qint64 longest = 0, keys = 0;
    int snapshots = 0;
    long long lastWritten = 0;
    QTimer beat, typist, watch;
    QObject::connect(&beat, &QTimer::timeout, [&] { longest = std::max(longest, tick.restart()); });
    QObject::connect(&typist, &QTimer::timeout, [&] {
        QTest::keyClick(main->Editor, ++keys % 40 ? Qt::Key_A : Qt::Key_Return);
    });
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator(folder)) {
            struct stat st {};
            const std::string info = e.path().string() + "/info";
            const long long written = ::stat(info.c_str(), &st) == 0 ? st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec : 0;
            if (written > lastWritten) {
                lastWritten = written;
                ++snapshots;
            }
        }
    });
    beat.start(1);
    typist.start(100); // ten keys a second
    watch.start(200);
    while (clock.elapsed() < seconds * 1000LL)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    beat.stop();
    typist.stop();
    watch.stop();
    std::printf("  %-44s %7lld ms (goal <= 30 ms)\n", "longest pause while typing", static_cast<long long>(longest));
    std::printf("  %-44s %7d in %d s, %lld keys\n", "snapshots written meanwhile", snapshots, seconds,
                static_cast<long long>(keys));

    // The same snapshot on the window's thread.
    main->FinishRecoverySnapshot();
    QElapsedTimer alone;
    alone.start();
    const char* error = "";
    const std::string stem = qv::SnapshotStem(folder, 99);
    const bool written = qv::WriteSnapshot(stem, main->State, main->Editor->Buffer().View(), argv[1], error);
    std::printf("  %-44s %7lld ms%s\n", "the same snapshot on the window's thread", static_cast<long long>(alone.elapsed()),
                written ? "" : " (not written)");
    qv::RemoveSnapshot(stem);
    main->RemoveRecoverySnapshot();
    std::fflush(stdout);
    std::_Exit(0);
}
