#pragma once

#include <cstddef>

namespace qv {

// Memory for buffers that may hold a whole large file. Large blocks come straight from the
// kernel and are asked for in huge pages: first touching fresh memory in small pages costs
// about 3 ms per MiB, which for a 100 MiB file outweighs the work done on it.
void* AllocateBig(size_t size);
// Frees what AllocateBig gave, of the same size.
void FreeBig(void* block, size_t size);

} // namespace qv
