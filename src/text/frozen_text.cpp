/*
 * Joins bytes still in the owner's storage with copies set aside before they were overwritten, so
 * the reader sees the text as it was frozen. The owner has to call Keep before it overwrites
 * anything; the reader calls Fetch, then Release for what it will not ask for again, and one mutex
 * keeps the two threads apart. Giving up is final: the copies go and later fetches fail.
 */
#include "text/frozen_text.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace qv {

// Uses next_ as a cursor, so ascending questions walk the list once in all. With own breaks 3 and
// 8, asking for 5 moves next_ to the entry of 8 and returns -1, no kind of its own; asking for 8
// then finds it at once. The cursor has no lock, hence the single reader.
int FrozenKinds::KindOf(size_t n) const {
    if (next_ > 0 && own_[next_ - 1].first >= n) // asked out of order: looked up afresh
        next_ = static_cast<size_t>(std::lower_bound(own_.begin(), own_.end(), n,
                                                     [](const auto& e, size_t k) { return e.first < k; }) -
                                    own_.begin());
    while (next_ < own_.size() && own_[next_].first < n)
        ++next_;
    return next_ < own_.size() && own_[next_].first == n ? own_[next_].second : -1;
}

FrozenText::FrozenText(const uint8_t* storage, size_t gapStart, size_t gapEnd, size_t length,
                       std::unique_ptr<FrozenKinds> kinds)
    : kinds_(std::move(kinds)), storage_(storage), gapStart_(gapStart), gapLength_(gapEnd - gapStart),
      length_(length) {}

FrozenText::~FrozenText() = default;

bool FrozenText::Fetch(size_t from, size_t to, uint8_t* out) {
    // Held through the copying: a Keep on the owner's thread waits here, so its overwriting cannot
    // start under a running read.
    std::lock_guard<std::mutex> lock(mutex_);
    if (GivenUp() || to > length_ || from > to)
        return false;
    auto piece = pieces_.upper_bound(from);
    // upper_bound skips a piece that begins at or before from; it is taken back only if it reaches
    // past from.
    if (piece != pieces_.begin() && std::prev(piece)->first + std::prev(piece)->second.size() > from)
        --piece;
    for (size_t at = from; at < to;) {
        if (piece != pieces_.end() && piece->first <= at) {
            const size_t end = std::min(to, piece->first + piece->second.size());
            std::memcpy(out + (at - from), piece->second.data() + (at - piece->first), end - at);
            at = end;
            ++piece;
            continue;
        }
        // The owner's storage, up to the next kept piece: on one side of the gap at a time.
        size_t end = piece != pieces_.end() ? std::min(to, piece->first) : to;
        // Text is contiguous in storage only up to gapStart_, so one memcpy must not cross it.
        if (at < gapStart_)
            end = std::min(end, gapStart_);
        std::memcpy(out + (at - from), Stored(at), end - at);
        at = end;
    }
    return true;
}

void FrozenText::Release(size_t upTo) {
    std::lock_guard<std::mutex> lock(mutex_);
    upTo = std::min(upTo, length_);
    if (upTo <= released_.load(std::memory_order_relaxed))
        return;
    released_.store(upTo, std::memory_order_release);
    // Pieces wholly behind the reader are wiped now, not when the snapshot ends.
    auto it = pieces_.begin();
    // A piece reaching past upTo stays whole. kept_ does not fall, as the budget counts everything
    // one freeze ever kept.
    while (it != pieces_.end() && it->first + it->second.size() <= upTo)
        it = pieces_.erase(it);
}

void FrozenText::GiveUp() {
    // Waits for a running Fetch, which still reads the storage the owner is about to let go.
    std::lock_guard<std::mutex> lock(mutex_);
    givenUp_.store(true, std::memory_order_release);
    pieces_.clear();
}

void FrozenText::Keep(size_t from, size_t to) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (GivenUp() || from >= to)
        return;
    // The storage range as stretches of the text: before the gap, and after it.
    const size_t released = released_.load(std::memory_order_relaxed);
    auto keep = [&](size_t a, size_t b) {
        a = std::max(a, released);
        if (a < b && !GivenUp() && !KeepText(a, b)) {
            givenUp_.store(true, std::memory_order_release);
            pieces_.clear();
        }
    };
    keep(from, std::min(to, gapStart_));
    const size_t behind = gapStart_ + gapLength_;
    // With the frozen gap at [10, 30), storage [5, 35) is text [5, 10) and [10, 15); bytes inside
    // the gap are no text and are skipped.
    if (to > behind && length_ > gapStart_)
        keep(std::max(from, behind) - gapLength_, std::min(to - gapLength_, length_));
}

bool FrozenText::KeepText(size_t from, size_t to) {
    // What is not kept yet, between the pieces that are.
    struct Hole {
        size_t from, to;
    };
    // Only holes are copied: where a piece exists, the storage may already hold newer bytes. With
    // pieces [10, 20) and [30, 40), keeping [15, 35) adds just [20, 30).
    Hole holes[64];
    size_t count = 0, adding = 0;
    auto piece = pieces_.upper_bound(from);
    if (piece != pieces_.begin())
        --piece;
    for (size_t at = from; at < to;) {
        if (piece != pieces_.end() && piece->first + piece->second.size() <= at) {
            ++piece;
            continue;
        }
        if (piece != pieces_.end() && piece->first <= at) {
            at = piece->first + piece->second.size();
            ++piece;
            continue;
        }
        const size_t end = piece != pieces_.end() ? std::min(to, piece->first) : to;
        if (count == std::size(holes))
            return false; // so scattered an edit is no typing
        holes[count++] = {at, end};
        adding += end - at;
        at = end;
    }
    // Checked before any byte is copied, so an edit that is too large costs the owner's thread no
    // copying.
    if (adding > kKeepAtOnce || kept_ + adding > kKeepBudget)
        return false;
    for (size_t i = 0; i < count; ++i) {
        SecureBuffer bytes;
        if (!bytes.Allocate(holes[i].to - holes[i].from))
            return false;
        for (size_t at = holes[i].from; at < holes[i].to;) {
            const size_t end = at < gapStart_ ? std::min(holes[i].to, gapStart_) : holes[i].to;
            std::memcpy(bytes.data() + (at - holes[i].from), Stored(at), end - at);
            at = end;
        }
        pieces_.emplace(holes[i].from, std::move(bytes));
    }
    kept_ += adding;
    return true;
}

} // namespace qv
