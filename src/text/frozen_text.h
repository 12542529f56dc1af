#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "buffers/secure_buffer.h"
#include "buffers/split_text.h"

namespace qv {

// The breaks of a text that had kinds of their own when it was frozen, by their number, for one
// reader that asks mostly in ascending order (as a writer does).
class FrozenKinds final : public BreakKinds {
public:
    // In ascending order of n.
    void Add(size_t n, int kind) { own_.emplace_back(n, kind); }
    void Reserve(size_t n) { own_.reserve(n); }
    size_t OwnKinds() const override { return own_.size(); }
    int KindOf(size_t n) const override;

private:
    std::vector<std::pair<size_t, int>> own_;
    mutable size_t next_ = 0; // the first not before the last break asked for
};

// A text as it stood when its owner froze it (TextBuffer::Freeze), for another thread to read
// while the owner edits on. No copy is made up front: the owner's storage is read in place,
// and before the owner overwrites bytes of it the reader has yet to read, it keeps their old
// contents here (Keep). A gap buffer edited where the caret is overwrites little or nothing.
class FrozenText final : public TextSlices {
public:
    // The text lies in storage as [0, gapStart) and [gapEnd, gapEnd + length - gapStart). What
    // is kept is kept as a secret would be: the text may be one.
    // kinds: those of its breaks, where some have their own.
    FrozenText(const uint8_t* storage, size_t gapStart, size_t gapEnd, size_t length,
               std::unique_ptr<FrozenKinds> kinds = nullptr);
    ~FrozenText() override;
    FrozenText(const FrozenText&) = delete;
    FrozenText& operator=(const FrozenText&) = delete;

    size_t Length() const override { return length_; }
    bool Fetch(size_t from, size_t to, uint8_t* out) override;
    void Release(size_t upTo) override;
    const BreakKinds* Kinds() const override {
        return kinds_ && kinds_->OwnKinds() > 0 ? kinds_.get() : nullptr;
    }

    // The owner is about to overwrite storage [from, to). Where that would cost its thread more
    // than a few milliseconds, or memory runs out, the text is given up instead.
    void Keep(size_t from, size_t to);
    // The owner lets its storage go: every fetch fails from now on.
    void GiveUp();
    bool GivenUp() const { return givenUp_.load(std::memory_order_acquire); }
    // The reader is done with every byte: the owner need keep nothing more.
    bool Finished() const { return released_.load(std::memory_order_acquire) >= length_; }

    // What one freeze may keep in all, and at once, before it is given up.
    static constexpr size_t kKeepBudget = 64u << 20, kKeepAtOnce = 16u << 20;

private:
    // The kept pieces, by where they begin in the text; they never overlap.
    using Pieces = std::map<size_t, SecureBuffer>;
    // Keeps [from, to) of the text where no piece holds it yet; false when the budget or
    // memory runs out.
    bool KeepText(size_t from, size_t to);
    const uint8_t* Stored(size_t pos) const { return storage_ + (pos < gapStart_ ? pos : pos + gapLength_); }

    const std::unique_ptr<FrozenKinds> kinds_;
    const uint8_t* const storage_;
    const size_t gapStart_, gapLength_, length_;
    mutable std::mutex mutex_;
    Pieces pieces_;
    size_t kept_ = 0;
    std::atomic<size_t> released_{0};
    std::atomic<bool> givenUp_{false};
};

} // namespace qv
