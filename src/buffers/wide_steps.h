#pragma once

// Work on 32 or 64 bytes at a time (AVX2, or AVX-512 with byte permutes and compression), for
// the few loops over a whole text where one character at a time is far slower: chosen when the
// program runs, since the processors it runs on differ. A function that uses them is marked
// QV_WIDE_STEPS (64) or QV_AVX2_STEPS (32) and is called only where HasWideSteps() or
// HasAvx2Steps() says so.
#if defined(__x86_64__)
#include <immintrin.h>

#include <cstdint>

#define QV_WIDE_STEPS __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))
#define QV_AVX2_STEPS __attribute__((target("avx2,bmi,bmi2,popcnt")))
#endif

namespace qv {

#if defined(__x86_64__)
// For each byte of index (at most 0x3F), the entry of the 64-byte table it names: AVX2 looks up
// only 16 at a time, so four quarters are looked up and chosen between.
QV_AVX2_STEPS inline __m256i LookUp64(const uint8_t* table, __m256i index) {
    const __m256i low = _mm256_and_si256(index, _mm256_set1_epi8(0x0F));
    __m256i quarter[4];
    for (int q = 0; q < 4; ++q)
        quarter[q] = _mm256_shuffle_epi8(
            _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16 * q))),
            low);
    // Bit 4 of the index picks within each pair, bit 5 between them (blendv reads bit 7).
    const __m256i bit4 = _mm256_slli_epi16(index, 3), bit5 = _mm256_slli_epi16(index, 2);
    return _mm256_blendv_epi8(_mm256_blendv_epi8(quarter[0], quarter[1], bit4),
                              _mm256_blendv_epi8(quarter[2], quarter[3], bit4), bit5);
}
#endif

// Whether this processor has the 64-byte steps, and no test has turned them off.
bool HasWideSteps();
// The same for the 32-byte ones.
bool HasAvx2Steps();
// For tests: the widest steps to take (64, 32, or 0 for one character at a time), as on a
// processor that has no wider ones.
void LimitWideStepsForTest(int widest);

} // namespace qv
