/*
 * Keeps document bytes in one growable block, with pos_ never beyond size_. Write goes through
 * Prepare, which makes room at pos_ without moving anything, and Commit, which puts the end there
 * and wipes what stood after it. Handing the block out zeroes both counts with it.
 */
#include "buffers/text_stream.h"

#include <cstdint>
#include <cstring>
#include <utility>

namespace qv {

TextStream::~TextStream() { Clear(); }

void TextStream::Clear() {
    block_.Wipe(0, size_);
    // A block of a plain file's text is not kept for what comes next, which may be a secret.
    if (block_.MayGoOnDisk())
        block_.Free();
    size_ = 0;
    pos_ = 0;
}

ByteBlock TextStream::TakeBlock(size_t& size) {
    size = size_;
    size_ = 0;
    pos_ = 0;
    return std::move(block_);
}

void TextStream::Adopt(ByteBlock block, size_t size) {
    Clear();
    block_ = std::move(block);
    size_ = pos_ = size;
}

// The final size: exactly that much.
bool TextStream::Reserve(size_t capacity) { return capacity <= block_.capacity() || block_.Grow(capacity, size_); }

bool TextStream::Grow(size_t needed) {
    size_t cap = block_.capacity() < 4096 ? 4096 : block_.capacity();
    // Grows by half until the request fits: for 10000 bytes an empty stream goes 4096, 6144, 9216,
    // 13824. Should cap + cap / 2 wrap round, cap becomes needed and the loop ends.
    while (cap < needed) {
        size_t next = cap + cap / 2;
        cap = next > cap ? next : needed;
    }
    return block_.Grow(cap, size_);
}

uint8_t* TextStream::Prepare(size_t count) {
    if (count > SIZE_MAX - pos_)
        return nullptr;
    if ((!block_.data() || pos_ + count > block_.capacity()) && !Grow(pos_ + count))
        return nullptr;
    return block_.data() + pos_;
}

void TextStream::Commit(size_t count) {
    size_t end = pos_ + count;
    if (end < size_)
        block_.Wipe(end, size_ - end);
    size_ = end;
    pos_ = end;
}

bool TextStream::Write(const void* bytes, size_t count) {
    uint8_t* room = Prepare(count);
    if (!room)
        return false;
    if (count)
        std::memcpy(room, bytes, count);
    Commit(count);
    return true;
}

} // namespace qv
