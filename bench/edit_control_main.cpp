// The edit control on 100 MiB of text (QV_BENCH_MIB): setting the text and painting the first
// screen, Ctrl+End, and typing at the start and at the end, each timed, with the process's peak
// memory.
// Usage: edit_control_bench [--wrap]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/resource.h>

#include <QApplication>
#include <QTest>

#include "control/edit_control.h"

namespace {

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

long PeakKiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Text as a loaded file leaves it: lines of prose-like words ended by LF.
qv::ByteBlock MakeText(size_t size) {
    qv::ByteBlock block;
    block.Grow(size, 0);
    uint8_t* p = block.data();
    uint32_t x = 1;
    size_t col = 0;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1664525 + 1013904223;
        uint8_t c = static_cast<uint8_t>('a' + (x >> 24) % 26);
        if ((x >> 16) % 7 == 0)
            c = ' ';
        if (++col > 60 + (x >> 8) % 30) {
            c = '\n';
            col = 0;
        }
        p[i] = c;
    }
    return block;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bool wrap = argc > 1 && std::strcmp(argv[1], "--wrap") == 0;
    const char* mib = std::getenv("QV_BENCH_MIB"); // smaller runs for profiling
    const size_t size = (mib ? std::strtoul(mib, nullptr, 10) : 100u) << 20;
    long base = PeakKiB();
    qv::ByteBlock text = MakeText(size);

    qv::EditControl edit;
    edit.resize(900, 700);
    edit.SetWordWrap(wrap);
    edit.show();
    QApplication::processEvents();

    double t0 = Now();
    edit.SetText(std::move(text), size);
    double tSet = Now();
    edit.viewport()->repaint();
    double t1 = Now();
    QTest::keyClick(&edit, Qt::Key_End, Qt::ControlModifier);
    edit.viewport()->repaint();
    double t2 = Now();
    QTest::keyClick(&edit, Qt::Key_Home, Qt::ControlModifier);
    edit.viewport()->repaint();
    double t3 = Now();
    QTest::keyClick(&edit, Qt::Key_X);
    edit.viewport()->repaint();
    double t4 = Now();
    QTest::keyClick(&edit, Qt::Key_Y);
    edit.viewport()->repaint();
    double t5 = Now();
    QTest::keyClick(&edit, Qt::Key_End, Qt::ControlModifier);
    edit.viewport()->repaint();
    double t6a = Now();
    // A person takes a moment before the next key; the control uses it.
    QTest::qWait(300);
    double t6 = Now();
    QTest::keyClick(&edit, Qt::Key_Z);
    edit.viewport()->repaint();
    double t7 = Now();
    // The same jump with a key at once: the worst case.
    QTest::keyClick(&edit, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(&edit, Qt::Key_Z);
    edit.viewport()->repaint();
    double t8 = Now();

    double peakMiB = (PeakKiB() - base) / 1024.0;
    const size_t mibs = size >> 20;
    std::printf("%zu MiB, word wrap %-10s %8s\n", mibs, wrap ? "on" : "off", "ms");
    std::printf("%-26s %8.1f   (goal <= 500)\n", "set text + first screen", (t1 - t0) * 1000);
    std::printf("%-26s %8.1f\n", "  of which setting", (tSet - t0) * 1000);
    std::printf("%-26s %8.1f   (goal <= 16)\n", "Ctrl+End", (t2 - t1) * 1000);
    std::printf("%-26s %8.1f   (goal <= 16)\n", "Ctrl+Home", (t3 - t2) * 1000);
    std::printf("%-26s %8.1f   (goal <= 16)\n", "type at the start", (t4 - t3) * 1000);
    std::printf("%-26s %8.1f   (goal <= 16)\n", "type again", (t5 - t4) * 1000);
    std::printf("%-26s %8.1f\n", "Ctrl+End after typing", (t6a - t5) * 1000);
    std::printf("%-26s %8.1f   (goal <= 16)\n", "type at the end, 0.3 s on", (t7 - t6) * 1000);
    std::printf("%-26s %8.1f\n", "Ctrl+Home, type at once", (t8 - t7) * 1000);
    std::printf("type_at_end_ms %.1f\n", (t7 - t6) * 1000);
    std::printf("%-26s %8.2f   (goal <= 1.5)\n", "peak memory / text", peakMiB / static_cast<double>(mibs));
    return edit.TextLength() > size ? 0 : 1;
}
