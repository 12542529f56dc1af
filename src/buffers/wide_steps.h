#pragma once

// Work on 32 or 64 bytes at a time (AVX2, or AVX-512 with byte permutes and compression), for
// the few loops over a whole text where one character at a time is far slower: chosen when the
// program runs, since the processors it runs on differ. A function that uses them is marked
// QV_WIDE_STEPS (64) or QV_AVX2_STEPS (32) and is called only where HasWideSteps() or
// HasAvx2Steps() says so.
#if defined(__x86_64__)
#define QV_WIDE_STEPS __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))
#define QV_AVX2_STEPS __attribute__((target("avx2,bmi,bmi2,popcnt")))
#endif

namespace qv {

// Whether this processor has the 64-byte steps, and no test has turned them off.
bool HasWideSteps();
// The same for the 32-byte ones.
bool HasAvx2Steps();
// For tests: the widest steps to take (64, 32, or 0 for one character at a time), as on a
// processor that has no wider ones.
void LimitWideStepsForTest(int widest);

} // namespace qv
