// Times Save of each file named on the command line after edits, as the editor saves it: the
// file read by LoadTextFile into a text buffer, EDITS edits spread over the text (a letter and a
// line break each; 1 unless QV_BENCH_EDITS says), then SaveTextFile over the same file. Best
// wall time of three saves; prints "NAME SECONDS" a line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "file_layer_bench.h"
#include "text/text_buffer.h"
#include "textfile/textfile.h"

int main(int argc, char** argv) {
    bench::ChooseCodePageAsTheEditorDoes();
    const char* editsSet = std::getenv("QV_BENCH_EDITS");
    const long edits = editsSet ? std::max(1L, std::atol(editsSet)) : 1;
    for (int i = 1; i < argc; ++i) {
        qv::FileState state;
        bench::YesPrompts prompts;
        if (!qv::LoadTextFile(state, prompts, argv[i])) {
            std::fprintf(stderr, "%s: %s\n", argv[i], state.LastError);
            return 1;
        }
        qv::TextBuffer text;
        size_t size = state.TextStream.Size();
        if (!text.SetText(state.TextStream.TakeBlock(size), size, state.LineBreak)) {
            std::fprintf(stderr, "%s: no memory for the text\n", argv[i]);
            return 1;
        }
        const size_t length = text.Length();
        for (long e = edits; e > 0; --e) {
            const size_t at = text.Snap(length / static_cast<size_t>(edits) * static_cast<size_t>(e - 1));
            text.SetSelection(at, at);
            text.ReplaceSelection("x\r\n", true);
        }
        auto view = [&text] { return text.View(); };
        double best = 1e9;
        for (int run = 0; run < 3; ++run) {
            const auto t0 = std::chrono::steady_clock::now();
            if (!qv::SaveTextFile(state, prompts, argv[i], false, view)) {
                std::fprintf(stderr, "%s: %s\n", argv[i], state.LastError);
                return 1;
            }
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            best = s < best ? s : best;
        }
        std::printf("%s %.3f\n", argv[i], best);
    }
    return 0;
}
