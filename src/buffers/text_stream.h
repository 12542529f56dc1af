#pragma once

#include <cstddef>
#include <cstdint>

#include "buffers/big_buffer.h"

namespace qv {

// The one byte stream between the file layer and the editor. A write of k bytes at position p
// leaves both the length and the position at p + k: whatever stood after p is dropped.
// The bytes are document text, so they are wiped before the memory goes back to the allocator.
class TextStream {
public:
    TextStream() = default;
    ~TextStream();
    TextStream(const TextStream&) = delete;
    TextStream& operator=(const TextStream&) = delete;

    const uint8_t* Data() const { return block_.data(); }
    size_t Size() const { return size_; }
    size_t Position() const { return pos_; }
    bool Empty() const { return size_ == 0; }

    // Positions past the end are clamped to the end.
    void SetPosition(size_t pos) { pos_ = pos < size_ ? pos : size_; }

    // Length and position 0; the old bytes are wiped. Capacity is kept for the next fill.
    void Clear();

    // Writes at the position by the rule above; false (and nothing changed) when memory runs out.
    bool Write(const void* bytes, size_t count);

    // For producers that fill the stream in place: Prepare returns room for count bytes at the
    // position (nullptr when memory runs out) without changing length or position; Commit(k)
    // then makes the first k of them part of the stream as a Write of them would.
    uint8_t* Prepare(size_t count);
    void Commit(size_t count);

    // Hints the final size so that a large fill allocates once.
    bool Reserve(size_t capacity);

    // Takes over size bytes in block as the whole stream, without a copy; the position goes to
    // the end, as after writing them.
    void Adopt(ByteBlock block, size_t size);

    // Hands the bytes over without a copy; the stream is left empty with no memory. size gets
    // the number of bytes in use; the receiver wipes them.
    ByteBlock TakeBlock(size_t& size);

private:
    bool Grow(size_t needed);

    ByteBlock block_;
    size_t size_ = 0;
    size_t pos_ = 0;
};

} // namespace qv
