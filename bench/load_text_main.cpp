// Times LoadTextFile on each file named on the command line: best wall time of a few runs,
// every question answered Yes, 8-bit text read through the code page that QUILLVANE_CODEPAGE or
// the locale chooses, as the editor does. Prints "NAME SECONDS" a line.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "file_layer_bench.h"
#include "textfile/textfile.h"


int main(int argc, char** argv) {
    bench::ChooseCodePageAsTheEditorDoes();
    for (int i = 1; i < argc; ++i) {
        double best = 1e9;
        for (int run = 0; run < 3; ++run) {
            qv::FileState state; // fresh each run: the stream's memory is new, as in the editor
            bench::YesPrompts prompts;
            auto t0 = std::chrono::steady_clock::now();
            bool ok = qv::LoadTextFile(state, prompts, argv[i]);
            double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (!ok) {
                std::fprintf(stderr, "cannot load %s: %s\n", argv[i], state.LastError);
                return 1;
            }
            best = s < best ? s : best;
        }
        std::printf("%s %.3f\n", argv[i], best);
    }
    return 0;
}
