#pragma once

// Work on 64 bytes at a time (AVX-512 with byte permutes and compression), for the few loops
// over a whole text where one character at a time is far slower: chosen when the program runs,
// since the processors it runs on differ. A function that uses them is marked QV_WIDE_STEPS
// and is called only where HasWideSteps() says so.
#if defined(__x86_64__)
#define QV_WIDE_STEPS __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))
#endif

namespace qv {

// Whether this processor has them, and no test has turned them off.
bool HasWideSteps();
// For tests: false makes HasWideSteps() false, as on a processor without them.
void AllowWideStepsForTest(bool allow);

} // namespace qv
