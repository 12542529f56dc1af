/*
 * Answers whether the running processor has the instruction sets the 64-byte and the 32-byte loops
 * need. Both answers are capped by one shared atomic limit, which starts at 64 and so holds
 * nothing back.
 */
#include "buffers/wide_steps.h"

#include <atomic>

namespace qv {

namespace {
std::atomic<int> widestAllowed{64};
} // namespace

bool HasWideSteps() {
#if defined(__x86_64__)
    // The processor is asked once; the limit is read at each call, so a test can change it between
    // calls.
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
                            __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
                            __builtin_cpu_supports("popcnt");
    return has && widestAllowed.load(std::memory_order_relaxed) >= 64;
#else
    return false;
#endif
}

bool HasAvx2Steps() {
#if defined(__x86_64__)
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                            __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
    return has && widestAllowed.load(std::memory_order_relaxed) >= 32;
#else
    return false;
#endif
}

void LimitWideStepsForTest(int widest) {
    widestAllowed.store(widest, std::memory_order_relaxed);
}

} // namespace qv
