/*
 * Hands out byte blocks by size: malloc below 4 MiB, anonymous mappings from there up. Nothing
 * stored with a block tells which it was, so the size given back decides between free and munmap,
 * and capacity_ must stay exactly the size last asked for. Growing uses the same threshold to
 * choose between remapping and copying.
 */
#include "textfile/big_buffer.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include <sys/mman.h>

#include <openssl/crypto.h>

namespace qv {

namespace {
constexpr size_t kBigBlock = 4u << 20;
}

void* AllocateBig(size_t size) {
    // malloc(0) may return null, which callers would read as out of memory.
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

ByteBlock::ByteBlock(ByteBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), capacity_(std::exchange(other.capacity_, 0)) {}

ByteBlock& ByteBlock::operator=(ByteBlock&& other) noexcept {
    // Without this check a self-move would free the very block it is about to take.
    if (this != &other) {
        Free();
        data_ = std::exchange(other.data_, nullptr);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

void ByteBlock::Free() {
    FreeBig(data_, capacity_);
    data_ = nullptr;
    capacity_ = 0;
}

bool ByteBlock::Grow(size_t capacity, size_t keep) {
    if (capacity <= capacity_)
        return true;
    // The new capacity is larger still, so the block stays on the mapping side for FreeBig.
    if (data_ && capacity_ >= kBigBlock) {
        // The kernel moves the pages: no copy, and nothing is left behind to wipe.
        void* p = ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
        if (p == MAP_FAILED)
            return false;
        ::madvise(p, capacity, MADV_HUGEPAGE);
        data_ = static_cast<uint8_t*>(p);
        capacity_ = capacity;
        return true;
    }
    // The old block is untouched until this succeeds. Growing from 1 MiB to 6 MiB moves from
    // malloc to a mapping here.
    auto* fresh = static_cast<uint8_t*>(AllocateBig(capacity));
    if (!fresh)
        return false;
    if (data_) {
        std::memcpy(fresh, data_, keep);
        OPENSSL_cleanse(data_, keep);
        FreeBig(data_, capacity_);
    }
    data_ = fresh;
    capacity_ = capacity;
    return true;
}

} // namespace qv
