// The edit control on 100 MiB of text (QV_BENCH_MIB): setting the text and painting the first
// screen, Ctrl+End, and typing at the start and at the end, each timed, with the process's peak
// memory. --cyrillic makes the letters Cyrillic, two bytes each.
// --paint instead times painting a 1600x1000 window of Chinese text with emoji, frame by frame,
// once its glyphs are cached.
// --long-line times a key at the end of one line of 8 MiB beside one in a short file.
// --spelling checks the words on screen as they are drawn.
// Usage: edit_control_bench [--wrap] [--cyrillic] [--spelling] | --paint | --long-line
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/resource.h>

#include <QApplication>
#include <QTest>

#include "control/edit_control.h"
#include "textfile/charset.h"

namespace {

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

long PeakKiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Text as a loaded file leaves it: lines of prose-like words ended by LF.
qv::ByteBlock MakeText(size_t size, bool cyrillic) {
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
        } else if (cyrillic && c != ' ' && i + 1 < size) {
            unsigned letter = 0x430 + (x >> 24) % 32; // а to я
            p[i++] = static_cast<uint8_t>(0xC0 | letter >> 6);
            c = static_cast<uint8_t>(0x80 | (letter & 0x3F));
        }
        p[i] = c;
    }
    return block;
}

// Lines of Chinese with an emoji now and then, and every third line Arabic, from a few hundred
// characters, so that the glyphs of the screens painted first serve the later ones.
std::string MakeCjkText(size_t lines) {
    std::string s;
    uint32_t x = 7;
    for (size_t l = 0; l < lines; ++l) {
        const bool arabic = l % 3 == 2;
        for (int k = 0; k < 60; ++k) {
            x = x * 1664525 + 1013904223;
            char32_t c = arabic ? U'\u0627' + (x >> 20) % 26
                         : (x >> 16) % 23 == 0 ? U'\U0001F600' + (x >> 8) % 40
                                               : U'\u4E00' + (x >> 20) % 400;
            if ((x >> 12) % (arabic ? 6 : 11) == 0)
                c = U' ';
            uint8_t out[4];
            s.append(reinterpret_cast<char*>(out), reinterpret_cast<char*>(qv::PutCodePoint(c, out)));
        }
        s += '\n';
    }
    return s;
}

// Milliseconds a frame over repaints of the screens between PageDown and PageUp, after a first
// pass over the same screens has laid them out; and the first pass's frames, each a screen
// never drawn before.
int Paint() {
    qv::EditControl edit;
    edit.resize(1600, 1000);
    edit.show();
    edit.SetText(MakeCjkText(2000), qv::kBreakCRLF);
    QApplication::processEvents();
    const int screens = 5, rounds = 4;
    double coldWorst = 0, coldTotal = 0;
    for (int i = 0; i <= screens; ++i) {
        if (i > 0)
            QTest::keyClick(&edit, Qt::Key_PageDown);
        double t0 = Now();
        edit.viewport()->repaint();
        double ms = (Now() - t0) * 1000;
        coldWorst = std::max(coldWorst, ms);
        coldTotal += ms;
    }
    QTest::keyClick(&edit, Qt::Key_Home, Qt::ControlModifier);
    double worst = 0, total = 0;
    int frames = 0;
    for (int r = 0; r < rounds; ++r) {
        for (int i = 0; i < screens; ++i) {
            QTest::keyClick(&edit, r % 2 ? Qt::Key_PageUp : Qt::Key_PageDown);
            double t0 = Now();
            edit.viewport()->repaint();
            double ms = (Now() - t0) * 1000;
            worst = std::max(worst, ms);
            total += ms;
            ++frames;
        }
    }
    std::printf("1600x1000 of Chinese, Arabic and emoji: %.1f ms a frame, worst %.1f   (goal <= 16)\n"
                "  a screen never drawn before: %.1f ms a frame, worst %.1f\n",
                total / frames, worst, coldTotal / (screens + 1), coldWorst);
    return 0;
}

// Milliseconds a key typed at the end of the text takes, typing and painting, on average over
// some keys, for text that is one line of about size bytes of words.
double KeyAtTheEndOfOneLine(size_t size, bool wrap) {
    std::string text;
    uint32_t x = 3;
    while (text.size() < size) {
        x = x * 1664525 + 1013904223;
        text += static_cast<char>((x >> 16) % 7 == 0 ? ' ' : 'a' + (x >> 24) % 26);
    }
    qv::EditControl edit;
    edit.resize(900, 700);
    edit.SetWordWrap(wrap);
    edit.show();
    edit.SetText(text, qv::kBreakCRLF);
    QTest::keyClick(&edit, Qt::Key_End, Qt::ControlModifier);
    edit.viewport()->repaint();
    QTest::qWait(300); // what the control does while the window is idle
    const int keys = 20;
    double total = 0;
    for (int i = 0; i < keys; ++i) {
        const double t0 = Now();
        QTest::keyClick(&edit, Qt::Key_X);
        static_cast<QWidget&>(edit).inputMethodQuery(Qt::ImQueryAll); // as an input method asks
        edit.viewport()->repaint();
        total += Now() - t0;
    }
    return total / keys * 1000;
}

// A key at the end of one line of 8 MiB, beside the same in a short file, wrap off and on.
int LongLine() {
    for (const bool wrap : {false, true}) {
        const double shortMs = KeyAtTheEndOfOneLine(4096, wrap);
        const double longMs = KeyAtTheEndOfOneLine(8u << 20, wrap);
        std::printf("a key at the end, word wrap %-3s: one 8 MiB line %.2f ms, a 4 KiB file %.2f ms, "
                    "%.2f ms more   (goal <= 1)\n",
                    wrap ? "on" : "off", longMs, shortMs, longMs - shortMs);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bool wrap = false, cyrillic = false, spelling = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--paint") == 0)
            return Paint();
        if (std::strcmp(argv[i], "--long-line") == 0)
            return LongLine();
        wrap |= std::strcmp(argv[i], "--wrap") == 0;
        cyrillic |= std::strcmp(argv[i], "--cyrillic") == 0;
        spelling |= std::strcmp(argv[i], "--spelling") == 0;
    }
    const char* mib = std::getenv("QV_BENCH_MIB"); // smaller runs for profiling
    const size_t size = (mib ? std::strtoul(mib, nullptr, 10) : 100u) << 20;
    long base = PeakKiB();
    qv::ByteBlock text = MakeText(size, cyrillic);

    qv::EditControl edit;
    edit.resize(900, 700);
    edit.SetWordWrap(wrap);
    // Every word of the made-up text is misspelt: the checker's worst case.
    qv::Speller speller;
    if (spelling) {
        const std::string language = speller.LanguageForLocale();
        if (!speller.Open(language.empty() ? "en_US" : language)) {
            std::fprintf(stderr, "no dictionary for --spelling\n");
            return 2;
        }
        edit.SetSpeller(&speller);
        edit.SetSpelling(true);
    }
    edit.show();
    QApplication::processEvents();

    double t0 = Now();
    edit.SetText(std::move(text), size, qv::kBreakCRLF);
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
    std::printf("%zu MiB%s%s, word wrap %-10s %8s\n", mibs, cyrillic ? " of Cyrillic" : "",
                spelling ? ", spelling on" : "", wrap ? "on" : "off", "ms");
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
