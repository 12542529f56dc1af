// Find Next for a word near the end of 100 MiB of text, and Replace All of a word with about
// 200,000 hits, through the edit control, each timed with the screen repainted. Writes the same
// text (LF line breaks) to FILE so that grep and sed can be timed on it.
// With --cyrillic the letters are Cyrillic (two bytes each) and Find Next looks for
// "зебракварц" with Match case off, where the text holds it in capitals.
// Usage: find_replace_bench [--cyrillic] FILE
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <QApplication>

#include "control/edit_control.h"
#include "text/find_in_text.h"

namespace {

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

std::string MakeText(size_t size, bool cyrillic) {
    std::string s;
    s.reserve(size + 64);
    uint32_t x = 1;
    size_t col = 0, sinceNeedle = 0;
    while (s.size() < size - 64) {
        x = x * 1664525 + 1013904223;
        char c = static_cast<char>('a' + (x >> 24) % 26);
        if ((x >> 16) % 7 == 0)
            c = ' ';
        if (++sinceNeedle > 500 && c == ' ') {
            s += " needle";
            sinceNeedle = 0;
        }
        if (++col > 60 + (x >> 8) % 30) {
            c = '\n';
            col = 0;
        } else if (cyrillic && c != ' ') {
            unsigned letter = 0x430 + (x >> 24) % 32; // а to я
            s += static_cast<char>(0xC0 | letter >> 6);
            c = static_cast<char>(0x80 | (letter & 0x3F));
        }
        s += c;
    }
    s += cyrillic ? "\nthe ЗЕБРАКВАРЦ is near the end\nlast line\n"
                  : "\nthe zebraquartz is near the end\nlast line\n";
    return s;
}


} // namespace

int main(int argc, char** argv) {
    const bool cyrillic = argc == 3 && std::string_view(argv[1]) == "--cyrillic";
    if (argc != 2 + cyrillic) {
        std::fprintf(stderr, "usage: find_replace_bench [--cyrillic] FILE\n");
        return 2;
    }
    const char* path = argv[argc - 1];
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const char* mib = std::getenv("QV_BENCH_MIB");
    const size_t size = (mib ? std::strtoul(mib, nullptr, 10) : 100u) << 20;
    std::string text = MakeText(size, cyrillic);
    if (FILE* f = std::fopen(path, "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }

    qv::EditControl edit;
    edit.resize(900, 700);
    edit.show();
    edit.SetText(text, qv::kBreakCRLF);
    text.clear();
    text.shrink_to_fit();
    edit.viewport()->repaint();

    double t0 = Now();
    const std::string_view word = cyrillic ? "зебракварц" : "zebraquartz";
    long long hit =
        qv::FindInText(edit.Buffer().View(), edit.SelStart() + edit.SelLength(), word, {true, !cyrillic, false});
    edit.SetSelStart(hit);
    edit.SetSelLength(static_cast<long long>(word.size()));
    edit.viewport()->repaint();
    double t1 = Now();

    edit.SetSelection(0, 0);
    double t2 = Now();
    const qv::TextHits hits = qv::FindReplaceAllHits(edit.Buffer().View(), 0, "needle", false, false,
                                                     [] { return QApplication::processEvents(), false; });
    size_t count = hits.positions.size();
    double t2b = Now();
    edit.ReplaceAll(hits.positions, hits.lengths, "thread");
    edit.viewport()->repaint();
    double t3 = Now();
    std::printf("find_next_s %.3f hit %lld\nreplace_all_s %.3f count %zu (search %.3f, replace %.3f)\n",
                t1 - t0, hit, t3 - t2, count, t2b - t2, t3 - t2b);
    return hit < 0 ? 1 : 0;
}
