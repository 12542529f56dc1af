/*
 * Fills buffers from OpenSSL's private random generator unless a replacement source is set.
 */
#include "crypto/random.h"

#include <atomic>
#include <climits>

#include <openssl/rand.h>

namespace qv {

namespace {

std::atomic<RandomSource> gSource{nullptr};

} // namespace

bool DrawRandom(uint8_t* out, size_t n) {
    if (RandomSource source = gSource.load())
        return source(out, n);
    while (n > 0) {
        // RAND_priv_bytes takes an int count, so a larger request goes in steps of at most
        // INT_MAX.
        const int step = n > INT_MAX ? INT_MAX : static_cast<int>(n);
        if (RAND_priv_bytes(out, step) != 1)
            return false;
        out += step, n -= static_cast<size_t>(step);
    }
    return true;
}

void ReplaceRandomSourceForTest(RandomSource source) {
    gSource.store(source);
}

} // namespace qv
