#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "buffers/byte_scan.h"

namespace qv {
namespace {

// Texts dense with CR and LF, as long as several 16- and 64-byte blocks so that pairs and
// runs fall on every block edge, against the same questions asked a byte at a time.
TEST(ByteScan, AgreesWithAByteAtATimeOnBreakDenseText) {
    std::mt19937 rng(16);
    for (int round = 0; round < 500; ++round) {
        std::string text(rng() % 300, 'a');
        for (char& c : text)
            c = "a\r\n\r\n"[rng() % (round % 2 ? 5 : 2)];
        const auto* p = reinterpret_cast<const uint8_t*>(text.data());

        size_t breaks = 0;
        std::vector<size_t> hits;
        for (size_t i = 0; i < text.size(); ++i) {
            breaks += text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'));
            if (text[i] == '\r' || text[i] == '\n')
                hits.push_back(i);
        }
        ASSERT_EQ(CountBreaks(p, text.size()), breaks) << "round " << round;

        std::vector<size_t> found;
        ForEachOf(p, text.size(), '\r', '\n', [&found](size_t i) { found.push_back(i); });
        ASSERT_EQ(found, hits) << "round " << round;
    }
}

} // namespace
} // namespace qv
