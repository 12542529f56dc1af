/*
 * Keeps text in a growable block and wipes it before the memory is freed. Prepare makes room at
 * the position, the caller fills it, and Commit ends the text there; Write does all three. Growing
 * moves the block, so earlier pointers into it go stale.
 */
#include "textfile/text_stream.h"

#include "textfile/big_buffer.h"

#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>

namespace qv {

TextStream::~TextStream() {
    if (data_) {
        OPENSSL_cleanse(data_, size_);
        FreeBig(data_, capacity_);
    }
}

void TextStream::Clear() {
    if (data_)
        OPENSSL_cleanse(data_, size_);
    size_ = 0;
    pos_ = 0;
}

bool TextStream::Reserve(size_t capacity) { return capacity <= capacity_ || Grow(capacity); }

bool TextStream::Grow(size_t needed) {
    size_t cap = capacity_ < 4096 ? 4096 : capacity_;
    while (cap < needed) {
        size_t next = cap + cap / 2;
        // If the sum wraps, needed itself ends the loop. For 10000 bytes: 4096, 6144, 9216, 13824.
        cap = next > cap ? next : needed;
    }
    // Not realloc: the old block holds text and must be wiped before it is freed.
    auto* fresh = static_cast<uint8_t*>(AllocateBig(cap));
    if (!fresh)
        return false;
    if (data_) {
        std::memcpy(fresh, data_, size_);
        OPENSSL_cleanse(data_, size_);
        FreeBig(data_, capacity_);
    }
    data_ = fresh;
    capacity_ = cap;
    return true;
}

uint8_t* TextStream::Prepare(size_t count) {
    if (count > SIZE_MAX - pos_)
        return nullptr;
    // Without a block even a count of 0 allocates, so null only means failure.
    if ((!data_ || pos_ + count > capacity_) && !Grow(pos_ + count))
        return nullptr;
    return data_ + pos_;
}

void TextStream::Commit(size_t count) {
    size_t end = pos_ + count;
    // Committing 30 bytes at position 20 of 100 leaves 50 and wipes the rest.
    if (end < size_)
        OPENSSL_cleanse(data_ + end, size_ - end);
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
