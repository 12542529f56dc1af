/*
 * Keeps ascending text positions in a gap buffer. Entries before the gap hold the position itself,
 * those behind it the distance to the text's end, so a change of length shifts them unwritten.
 * BeginEdit takes the length before the edit; Insert then adds new positions in ascending order.
 */
#include "control/line_index.h"

#include <algorithm>

namespace qv {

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
    size_t gap = gapEnd_ - gapStart_;
    while (gapStart_ > index) { // an entry crosses to behind the gap
        --gapStart_;
        --gapEnd_;
        // At length 100, position 70 is kept as 30, which means 75 once the length is 105.
        v_[gapEnd_] = textLength - v_[gapStart_];
    }
    while (gapStart_ < index) { // an entry crosses to before the gap
        v_[gapStart_] = textLength - v_[gapStart_ + gap];
        ++gapStart_;
        ++gapEnd_;
    }
}

void PositionIndex::BeginEdit(uint64_t from, uint64_t to, uint64_t textLength) {
    size_t first = CountUpTo(from, textLength);
    // An entry equal to from stays, one equal to to goes: of 10, 20, 30, an edit from 10 to 20
    // drops only 20.
    size_t last = CountUpTo(to, textLength);
    MoveGap(first, textLength);
    gapEnd_ += last - first; // the removed entries join the gap
}

void PositionIndex::Insert(uint64_t pos) {
    if (gapStart_ == gapEnd_) {
        size_t behind = v_.size() - gapEnd_;
        size_t grow = std::max<size_t>(64, v_.size() / 8);
        v_.resize(v_.size() + grow);
        // Moved from the back, since the ranges overlap when more than grow entries lie behind the
        // gap.
        std::move_backward(v_.begin() + static_cast<std::ptrdiff_t>(gapEnd_),
                           v_.begin() + static_cast<std::ptrdiff_t>(gapEnd_ + behind), v_.end());
        gapEnd_ += grow;
    }
    v_[gapStart_++] = pos;
}

void PositionIndex::Clear() {
    v_.clear();
    v_.shrink_to_fit();
    gapStart_ = gapEnd_ = 0;
}

void PositionIndex::Assign(std::vector<uint64_t>&& positions) {
    v_ = std::move(positions);
    gapStart_ = gapEnd_ = v_.size();
}

} // namespace qv
