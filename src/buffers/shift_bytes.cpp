#include "buffers/shift_bytes.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

namespace qv {

void ShiftBytes(uint8_t* from, size_t n, long long shift, SecureBuffer& seams) {
    constexpr size_t kPerCore = 64u << 20, kSeamMost = 64u << 20;
    const size_t by = static_cast<size_t>(shift < 0 ? -shift : shift);
    // Asked once: each asking reads a file of the kernel's, and short moves come by the thousand.
    static const size_t cores = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
    const size_t parts = std::min(cores, n / kPerCore);
    const size_t part = parts > 1 ? n / parts : 0;
    // Kept from one long move to the next: fresh memory is slow to get.
    if (parts > 1 && part > by && by <= kSeamMost &&
        (seams.size() >= (parts - 1) * by || seams.Allocate((parts - 1) * by))) {
        const bool up = shift > 0;
        auto start = [&](size_t i) { return i * part; };
        auto end = [&](size_t i) { return i + 1 == parts ? n : (i + 1) * part; };
        // Moving up, each part's top goes where the next part's bottom still lies; moving down,
        // each part's bottom where the part before has its top.
        for (size_t i = 0; i + 1 < parts; ++i)
            std::memcpy(seams.data() + i * by, from + (up ? end(i) - by : start(i + 1)), by);
        auto move = [&](size_t i) {
            const size_t a = start(i), b = end(i);
            if (up && i + 1 < parts)
                std::memmove(from + a + by, from + a, b - a - by);
            else if (!up && i > 0)
                std::memmove(from + a, from + a + by, b - a - by);
            else
                std::memmove(from + a + shift, from + a, b - a);
        };
        std::vector<std::thread> helpers;
        try {
            for (size_t i = 1; i < parts; ++i)
                helpers.emplace_back(move, i);
        } catch (const std::system_error&) {
            // Fewer cores: the parts no thread took are moved here, each before its seam is put.
        }
        for (size_t i = helpers.size() + 1; i < parts; ++i)
            move(i);
        move(0);
        for (std::thread& t : helpers)
            t.join();
        for (size_t i = 0; i + 1 < parts; ++i)
            std::memcpy(from + (up ? end(i) : start(i + 1) - by), seams.data() + i * by, by);
        return; // what is left aside the caller wipes with the rest
    }
    std::memmove(from + shift, from, n);
}

} // namespace qv
