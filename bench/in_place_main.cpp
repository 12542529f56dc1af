// An in-place save (the target has a second link) of FILE's bytes over TARGET through the
// writer the editor and the tool use: the seconds it takes, copy of the old file included.
// Usage: in_place_bench FILE TARGET
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "buffers/safe_file.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: in_place_bench FILE TARGET\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto t0 = std::chrono::steady_clock::now();
    qv::SafeFileWriter w;
    if (!w.Open(argv[2]) || !w.InPlace() || !w.Write(text.data(), text.size()) || !w.Commit()) {
        std::fprintf(stderr, "in_place_bench: %s\n", w.Reason().c_str());
        return 1;
    }
    std::printf("%.3f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    return 0;
}
