#pragma once

#include <cstddef>
#include <cstdint>

namespace qv {

// Memory for buffers that may hold a whole large file. Large blocks come straight from the
// kernel and are asked for in huge pages: first touching fresh memory in small pages costs
// about 3 ms per MiB, which for a 100 MiB file outweighs the work done on it.
void* AllocateBig(size_t size);
// Frees what AllocateBig gave, of the same size.
void FreeBig(void* block, size_t size);

// An owned block from AllocateBig that can grow without a copy (large blocks are remapped).
// It frees its memory but does not wipe it: the owner knows how much it used.
class ByteBlock {
public:
    ByteBlock() = default;
    ~ByteBlock() { Free(); }
    ByteBlock(const ByteBlock&) = delete;
    ByteBlock& operator=(const ByteBlock&) = delete;
    ByteBlock(ByteBlock&& other) noexcept;
    ByteBlock& operator=(ByteBlock&& other) noexcept;

    // Grows to at least capacity, keeping the first keep bytes; a copy left behind is wiped.
    // False (and nothing changed) when memory runs out.
    bool Grow(size_t capacity, size_t keep);
    void Free();

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t capacity() const { return capacity_; }

private:
    uint8_t* data_ = nullptr;
    size_t capacity_ = 0;
};

} // namespace qv
