// The embed formatter on a 10 MiB file, and the insertion of its text into the edit control
// with word wrap on (what the Embed tool does). Writes the input to FILE for xxd.
// Usage: embed_bench FILE
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <QApplication>

#include "control/edit_control.h"
#include "embed/embed.h"

namespace {
double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }
} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: embed_bench FILE\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::vector<uint8_t> bytes(size_t{10} << 20);
    std::mt19937 rng(1);
    for (auto& b : bytes)
        b = static_cast<uint8_t>(rng());
    if (FILE* f = std::fopen(argv[1], "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    double best = 1e9;
    std::string text;
    for (int i = 0; i < 3; ++i) {
        double t0 = Now();
        text = qv::FormatEmbedText(bytes.data(), bytes.size(), qv::EmbedStyle::CArrayStyle, qv::EmbedUnit::Byte, 12, 2,
                                   1, false);
        best = std::min(best, Now() - t0);
    }
    qv::EditControl edit;
    edit.resize(900, 700);
    edit.SetWordWrap(std::getenv("NOWRAP") == nullptr);
    edit.show();
    QApplication::processEvents();
    double t1 = Now();
    edit.ReplaceSelection(text, false);
    edit.viewport()->repaint();
    double t2 = Now();
    std::printf("format_s %.3f (%zu bytes of text)\ninsert_s %.3f\n", best, text.size(), t2 - t1);
    return 0;
}
