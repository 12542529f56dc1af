#include "text/line_index.h"

#include <algorithm>

namespace qv {

namespace {

// A position as a distance from the end, or back, keeping its tag.
inline uint64_t Flip(uint64_t entry, uint64_t textLength) {
    return (textLength - (entry & PositionIndex::kPositionBits)) | (entry & ~PositionIndex::kPositionBits);
}

} // namespace

size_t PositionIndex::CountTagged(size_t from, size_t to) const {
    size_t n = 0;
    for (size_t i = from; i < to; ++i)
        n += TagAt(i) != 0;
    return n;
}

void PositionIndex::ClearTags() {
    for (uint64_t& e : v_)
        e &= kPositionBits;
}

size_t PositionIndex::CountUpTo(uint64_t pos, uint64_t textLength) const {
    size_t lo = 0, hi = Count();
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (At(mid, textLength) <= pos)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

void PositionIndex::MoveGap(size_t index, uint64_t textLength) {
    // Entries cross the gap in blocks no longer than the gap, so source and target never
    // overlap and each block is one simple loop the compiler can vectorise.
    const size_t gap = gapEnd_ - gapStart_;
    while (gapStart_ > index) { // entries cross to behind the gap
        size_t n = std::min(gap ? gap : gapStart_ - index, gapStart_ - index);
        uint64_t* from = v_.data() + gapStart_ - n;
        uint64_t* to = v_.data() + gapEnd_ - n;
        if (gap == 0) {
            for (size_t i = 0; i < n; ++i)
                from[i] = Flip(from[i], textLength);
        } else {
            for (size_t i = 0; i < n; ++i)
                to[i] = Flip(from[i], textLength);
        }
        gapStart_ -= n;
        gapEnd_ -= n;
    }
    while (gapStart_ < index) { // entries cross to before the gap
        size_t n = std::min(gap ? gap : index - gapStart_, index - gapStart_);
        uint64_t* from = v_.data() + gapEnd_;
        uint64_t* to = v_.data() + gapStart_;
        if (gap == 0) {
            for (size_t i = 0; i < n; ++i)
                from[i] = Flip(from[i], textLength);
        } else {
            for (size_t i = 0; i < n; ++i)
                to[i] = Flip(from[i], textLength);
        }
        gapStart_ += n;
        gapEnd_ += n;
    }
}

void PositionIndex::BeginEdit(uint64_t from, uint64_t to, uint64_t textLength) {
    size_t first = CountUpTo(from, textLength);
    size_t last = CountUpTo(to, textLength);
    MoveGap(first, textLength);
    gapEnd_ += last - first; // the removed entries join the gap
}

void PositionIndex::Insert(uint64_t pos, unsigned tag) {
    if (gapStart_ == gapEnd_) {
        size_t behind = v_.size() - gapEnd_;
        size_t grow = std::max<size_t>(64, v_.size() / 8);
        v_.resize(v_.size() + grow);
        std::move_backward(v_.begin() + static_cast<std::ptrdiff_t>(gapEnd_),
                           v_.begin() + static_cast<std::ptrdiff_t>(gapEnd_ + behind), v_.end());
        gapEnd_ += grow;
    }
    v_[gapStart_++] = Tagged(pos, tag);
}

bool PositionIndex::MoveGapToward(size_t index, size_t maxEntries, uint64_t textLength) {
    index = std::min(index, Count());
    if (index == gapStart_)
        return false;
    const size_t to = StepToward(gapStart_, index, maxEntries);
    MoveGap(to, textLength);
    return to != index;
}

void PositionIndex::Clear() {
    v_.clear();
    v_.shrink_to_fit();
    gapStart_ = gapEnd_ = 0;
}

void PositionIndex::Assign(BigPositions&& positions, uint64_t textLength) {
    v_ = std::move(positions);
    // The room the list has beyond its entries becomes the gap, at the front where a new
    // text's first edits come: the first line break typed into a large text then needs no
    // larger copy of the list beside it.
    const size_t n = v_.size();
    const size_t spare = v_.capacity() - n;
    v_.resize(n + spare);
    for (size_t i = n; i-- > 0;)
        v_[i + spare] = Flip(v_[i], textLength);
    gapStart_ = 0;
    gapEnd_ = spare;
}

} // namespace qv
