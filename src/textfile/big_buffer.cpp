#include "textfile/big_buffer.h"

#include <cstdlib>

#include <sys/mman.h>

namespace qv {

namespace {
constexpr size_t kBigBlock = 4u << 20;
}

void* AllocateBig(size_t size) {
    if (size < kBigBlock)
        return std::malloc(size ? size : 1);
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    ::madvise(p, size, MADV_HUGEPAGE); // a hint: without huge pages it still works, only slower
    return p;
}

void FreeBig(void* block, size_t size) {
    if (!block)
        return;
    if (size < kBigBlock)
        std::free(block);
    else
        ::munmap(block, size);
}

} // namespace qv
