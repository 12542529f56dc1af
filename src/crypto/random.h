#pragma once

#include <cstddef>
#include <cstdint>

namespace qv {

// n bytes of key material, a nonce or a salt from the system's generator. False when the
// generator fails: the caller then makes nothing, as a key drawn from a failed generator may be
// all zeros.
[[nodiscard]] bool DrawRandom(uint8_t* out, size_t n);

// Tests put a failing generator in the system's place; nullptr puts the system's back.
using RandomSource = bool (*)(uint8_t* out, size_t n);
void ReplaceRandomSourceForTest(RandomSource source);

} // namespace qv
