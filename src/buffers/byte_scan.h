#pragma once

// Finding the line breaks of a large text. memchr is fast over long stretches but costs a call
// for every hit; on lines of a few dozen bytes, comparing 64 bytes at a time and walking the
// bits of the matches is several times faster.

#include <bit>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qv {

// A bit for each of the 64 bytes at p that is a or b, the first byte in the lowest bit.
inline uint64_t MatchMask64(const uint8_t* p, uint8_t a, uint8_t b) {
    uint64_t mask = 0;
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(static_cast<char>(a));
    const __m128i vb = _mm_set1_epi8(static_cast<char>(b));
    for (int k = 0; k < 4; ++k) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, vb));
        mask |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(hit))) << (16 * k);
    }
#else
    for (int i = 0; i < 64; ++i)
        mask |= static_cast<uint64_t>(p[i] == a || p[i] == b) << i;
#endif
    return mask;
}

// Calls f(i), in order, for each i < n where p[i] is a or b. Each block of 64 is compared
// before f hears of its hits, so f may write to bytes up to the one it is given.
template <class F>
void ForEachOf(const uint8_t* p, size_t n, uint8_t a, uint8_t b, F&& f) {
    size_t i = 0;
    for (; i + 64 <= n; i += 64)
        for (uint64_t mask = MatchMask64(p + i, a, b); mask; mask &= mask - 1)
            f(i + static_cast<size_t>(std::countr_zero(mask)));
    for (; i < n; ++i)
        if (p[i] == a || p[i] == b)
            f(i);
}

// How many line breaks the n bytes at p hold: each CR, each LF, a CR LF pair counted once.
inline size_t CountBreaks(const uint8_t* p, size_t n) {
    size_t count = 0, i = 0;
#if defined(__SSE2__)
    // Each lane counts in a byte: a CR or LF is -1, subtracted; a CR before an LF is -1 again,
    // added. The lanes are summed before they can overflow: without a popcount instruction in
    // the baseline, this is the cheap count.
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    while (i + 17 <= n) { // the byte after each 16 is looked at too
        __m128i lanes = _mm_setzero_si128();
        for (int round = 0; round < 255 && i + 17 <= n; ++round, i += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
            const __m128i isCr = _mm_cmpeq_epi8(x, cr);
            lanes = _mm_sub_epi8(lanes, _mm_or_si128(isCr, _mm_cmpeq_epi8(x, lf)));
            lanes = _mm_add_epi8(lanes, _mm_and_si128(isCr, _mm_cmpeq_epi8(next, lf)));
        }
        const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        count += static_cast<size_t>(_mm_cvtsi128_si32(sums)) + static_cast<size_t>(_mm_extract_epi16(sums, 4));
    }
#endif
    for (; i < n; ++i)
        count += p[i] == '\n' || (p[i] == '\r' && (i + 1 == n || p[i + 1] != '\n'));
    return count;
}

} // namespace qv
