/*
 * Converts between byte positions and UTF-16 offsets by adding up units at lead bytes. ToUtf16 and
 * ToByte extend the running totals in before_ through Reach, then count within one block; Step
 * walks characters and needs no totals. After an edit, Invalidate must run before the next
 * conversion.
 */
#include "text/utf16_offsets.h"

#include <algorithm>

namespace qv {

size_t Utf16Offsets::UnitsAt(size_t p) const {
    // Four bytes are two units, except a unit of a byte (F4 90 and above), which is one.
    const uint8_t b = buffer_.At(p);
    return b < 0xF0 || (b == 0xF4 && p + 1 < buffer_.Length() && buffer_.At(p + 1) >= 0x90) ? 1 : 2;
}

size_t Utf16Offsets::Count(size_t from, size_t to) const {
    const SplitText v = buffer_.View();
    size_t n = 0;
    for (size_t p = from; p < to; ++p) {
        const uint8_t b = v.At(p);
        // Continuation bytes add nothing, so a character split by a block boundary counts once,
        // where it begins.
        n += b < 0x80 ? 1 : b >= 0xC0 ? UnitsAt(p) : 0;
    }
    return n;
}

size_t Utf16Offsets::Step(size_t pos, long long units) const {
    const SplitText v = buffer_.View();
    while (units > 0 && pos < buffer_.Length()) {
        size_t len = 1;
        v.CharAt(pos, len);
        units -= static_cast<long long>(UnitsAt(pos));
        pos += len;
    }
    // This also undoes a forward overshoot: one unit asked at a four-byte character leaves -1, and
    // this steps back to its start.
    while (units < 0 && pos > 0) {
        size_t p = pos - 1;
        while (p > 0 && (v.At(p) & 0xC0) == 0x80)
            --p;
        units += static_cast<long long>(UnitsAt(p));
        pos = p;
    }
    return buffer_.Snap(pos);
}

void Utf16Offsets::Invalidate(size_t from) {
    // An edit at byte 140000 keeps entries 0 to 2, the last starting at 131072. Entry 0 stays
    // because Reach builds on the last one.
    before_.resize(std::max<size_t>(1, std::min(before_.size(), from / kBlock + 1)));
}

void Utf16Offsets::Reach(size_t k) {
    const size_t length = buffer_.Length();
    while (before_.size() <= k) {
        const size_t from = (before_.size() - 1) * kBlock;
        before_.push_back(before_.back() + Count(from, std::min(length, from + kBlock)));
    }
}

size_t Utf16Offsets::ToUtf16(size_t pos) {
    pos = std::min(buffer_.Snap(pos), buffer_.Length());
    const size_t k = pos / kBlock;
    Reach(k);
    return before_[k] + Count(k * kBlock, pos);
}

size_t Utf16Offsets::ToByte(size_t units) {
    const size_t length = buffer_.Length();
    const size_t blocks = length / kBlock + 1;
    // The last block whose start lies at or before the offset.
    size_t k = 0;
    while (k + 1 < blocks) {
        Reach(k + 1);
        if (before_[k + 1] > units)
            break;
        ++k;
    }
    const SplitText v = buffer_.View();
    size_t p = k * kBlock, at = before_[k];
    while (p < length && (v.At(p) & 0xC0) == 0x80)
        ++p; // the rest of a character counted in the block before
    while (p < length) {
        size_t len = 1;
        v.CharAt(p, len);
        const size_t next = at + Count(p, p + len);
        // Offset 1 in a leading four-byte character makes next 2, so p stays at its first byte.
        if (next > units)
            break;
        at = next;
        p += len;
    }
    return buffer_.Snap(p);
}

} // namespace qv
