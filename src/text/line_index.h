#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "buffers/big_buffer.h"

namespace qv {

// Where a gap at from goes on its way to target when it may move at most maxStep.
inline size_t StepToward(size_t from, size_t target, size_t maxStep) {
    if (target < from)
        return from - target > maxStep ? from - maxStep : target;
    return target - from > maxStep ? from + maxStep : target;
}

// Ascending positions in a text (line starts, display-line starts) that stay right while the
// text is edited, without touching every later entry on each keystroke: the entries sit in a
// gap vector, those before the gap as positions and those after it as distances from the end
// of the text. An edit at the gap then moves nothing but the gap. Each entry may carry a tag of
// two bits beside its position (the kind of the line break before a line start).
class PositionIndex {
public:
    static constexpr unsigned kTagShift = 62;
    static constexpr uint64_t kPositionBits = (uint64_t{1} << kTagShift) - 1;
    // An entry as the list keeps it: a position and its tag.
    static uint64_t Tagged(uint64_t pos, unsigned tag) { return pos | uint64_t{tag} << kTagShift; }

    size_t Count() const { return v_.size() - (gapEnd_ - gapStart_); }

    // The i-th position, for a text of the given length.
    uint64_t At(size_t i, uint64_t textLength) const {
        return i < gapStart_ ? v_[i] & kPositionBits
                             : textLength - (v_[i + (gapEnd_ - gapStart_)] & kPositionBits);
    }
    unsigned TagAt(size_t i) const {
        return static_cast<unsigned>((i < gapStart_ ? v_[i] : v_[i + (gapEnd_ - gapStart_)]) >> kTagShift);
    }
    // Entries [from, to) with a tag other than 0.
    size_t CountTagged(size_t from, size_t to) const;
    // f(i, tag) for each entry with a tag other than 0, in order.
    template <class F> void ForEachTagged(F&& f) const {
        const size_t gap = gapEnd_ - gapStart_;
        for (size_t i = 0; i < gapStart_; ++i)
            if (v_[i] >> kTagShift)
                f(i, static_cast<unsigned>(v_[i] >> kTagShift));
        for (size_t i = gapEnd_; i < v_.size(); ++i)
            if (v_[i] >> kTagShift)
                f(i - gap, static_cast<unsigned>(v_[i] >> kTagShift));
    }
    // Every tag back to 0.
    void ClearTags();
    void SetTag(size_t i, unsigned tag) {
        uint64_t& e = i < gapStart_ ? v_[i] : v_[i + (gapEnd_ - gapStart_)];
        e = (e & kPositionBits) | uint64_t{tag} << kTagShift;
    }

    // How many positions are <= pos.
    size_t CountUpTo(uint64_t pos, uint64_t textLength) const;

    // Before an edit of the text between from and to (positions of the old text): drops the
    // positions in (from, to] and leaves the gap right after the positions <= from, so the ones
    // behind the edit follow the text's new length by themselves.
    void BeginEdit(uint64_t from, uint64_t to, uint64_t textLength);
    // Then the new positions inside the edited stretch, in ascending order, as positions of the
    // new text.
    void Insert(uint64_t pos, unsigned tag = 0);

    // Moves the gap at most maxEntries toward sitting behind the first index entries, so that a
    // later edit there moves little; false once it is there.
    bool MoveGapToward(size_t index, size_t maxEntries, uint64_t textLength);

    void Clear();
    // Replaces everything by ascending positions (Tagged ones where they carry a tag), with the
    // gap in front of them (as wide as the room the list has beyond them): ready for edits near
    // the start of the text, where the caret is after a text is set.
    void Assign(BigPositions&& positions, uint64_t textLength);
    void Reserve(size_t n) { v_.reserve(n); }

private:
    void MoveGap(size_t index, uint64_t textLength);

    BigPositions v_;
    size_t gapStart_ = 0;
    size_t gapEnd_ = 0;
};

} // namespace qv
