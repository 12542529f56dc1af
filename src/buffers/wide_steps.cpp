#include "buffers/wide_steps.h"

#include <atomic>

namespace qv {

namespace {
std::atomic<bool> wideStepsOff{false};
} // namespace

bool HasWideSteps() {
#if defined(__x86_64__)
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
                            __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
                            __builtin_cpu_supports("popcnt");
    return has && !wideStepsOff.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

void AllowWideStepsForTest(bool allow) {
    wideStepsOff.store(!allow, std::memory_order_relaxed);
}

} // namespace qv
