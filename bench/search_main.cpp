// FindInText over a file read into memory, for each pattern given in a file of its own: the
// seconds of the best of three runs. The script times grep -F on the same file and patterns.
// Usage: search_bench TEXT [--ignore-case] PATTERN_FILE...
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "text/find_in_text.h"

namespace {

std::string ReadAll(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: search_bench TEXT [--ignore-case] PATTERN_FILE...\n");
        return 2;
    }
    const std::string text = ReadAll(argv[1]);
    const auto* t = reinterpret_cast<const uint8_t*>(text.data());
    const qv::SplitText split{t, text.size() / 2, t + text.size() / 2, text.size() - text.size() / 2};
    bool matchCase = true;
    for (int i = 2; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--ignore-case") {
            matchCase = false;
            continue;
        }
        std::string find = ReadAll(argv[i]);
        if (!find.empty() && find.back() == '\n')
            find.pop_back();
        double best = 1e9;
        long long hit = -1;
        for (int run = 0; run < 3; ++run) {
            const auto t0 = std::chrono::steady_clock::now();
            hit = qv::FindInText(split, 0, find, {true, matchCase, false});
            best =
                std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
        std::printf("%s %.3f hit %lld\n", argv[i], best, hit);
    }
    return 0;
}
