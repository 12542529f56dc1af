#pragma once

#include <cstddef>
#include <cstdint>

#include "buffers/secure_buffer.h"

namespace qv {

// Moves n bytes at from by shift (either way), as memmove does. A long move is shared among up
// to four cores, each moving a part: the shift's worth of bytes where two parts meet, which one
// part needs where the other's still lie, waits aside in seams (kept as a secret would be, grown
// when it must, and left holding those bytes for the caller to wipe with the rest) and goes in
// last. A jump across a gigabyte of a gap buffer then waits on the memory at the speed of
// several cores.
void ShiftBytes(uint8_t* from, size_t n, long long shift, SecureBuffer& seams);

} // namespace qv
