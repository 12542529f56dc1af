#include "edit/find_in_text.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include <openssl/crypto.h>

namespace qv {

namespace {

constexpr std::array<uint8_t, 256> MakeSame() {
    std::array<uint8_t, 256> t{};
    for (int b = 0; b < 256; ++b)
        t[b] = static_cast<uint8_t>(b);
    return t;
}

constexpr std::array<uint8_t, 256> kSame = MakeSame();
constexpr size_t kNone = static_cast<size_t>(-1);

// Horspool's search over case-folded bytes. The standard library's searchers fall back to a
// hash map per step once the comparison folds case, which is several times slower here.
class Pattern {
public:
    Pattern(std::string_view find, bool matchCase, bool reverse)
        : fold_(matchCase ? kSame.data() : CurrentCodePage().upper), m_(find.size()) {
        pattern_.resize(m_);
        for (size_t i = 0; i < m_; ++i)
            pattern_[i] = fold_[static_cast<uint8_t>(find[reverse ? m_ - 1 - i : i])];
        std::array<size_t, 256> folded;
        folded.fill(m_);
        for (size_t i = 0; i + 1 < m_; ++i)
            folded[pattern_[i]] = m_ - 1 - i;
        for (int b = 0; b < 256; ++b)
            skip_[b] = folded[fold_[b]];
    }

    size_t Length() const { return m_; }

    // Forward: the first offset where the pattern lies wholly in t[0, n); reverse (the pattern
    // was reversed): the last one. kNone when there is none.
    template <bool Reverse>
    size_t Search(const uint8_t* t, size_t n) const {
        if (n < m_)
            return kNone;
        auto at = [&](size_t k) { return Reverse ? t[n - 1 - k] : t[k]; };
        const uint8_t* p = pattern_.data();
        const uint8_t last = p[m_ - 1];
        for (size_t k = 0; k + m_ <= n;) {
            uint8_t c = at(k + m_ - 1);
            if (fold_[c] == last) {
                size_t i = m_ - 1;
                while (i > 0 && fold_[at(k + i - 1)] == p[i - 1])
                    --i;
                if (i == 0)
                    return Reverse ? n - m_ - k : k;
            }
            k += skip_[c];
        }
        return kNone;
    }

private:
    const uint8_t* fold_; // the code page's upper case, or the bytes themselves
    size_t m_;
    std::vector<uint8_t> pattern_;
    std::array<size_t, 256> skip_;
};

// The text cut where the search can run over plain memory: the two stretches, and between
// them a small copy of the bytes around the gap for hits that straddle it.
class Pieces {
public:
    struct Piece {
        size_t start;
        const uint8_t* data;
        size_t length;
        size_t End() const { return start + length; }
    };

    Pieces(const SplitText& text, size_t m) {
        const size_t f = text.firstLength, length = text.Length();
        if (f > 0)
            list_[count_++] = {0, text.first, f};
        if (f > 0 && f < length && m >= 2) {
            size_t from = f >= m - 1 ? f - (m - 1) : 0;
            size_t to = std::min(length, f + (m - 1));
            window_.resize(to - from);
            text.Copy(from, to, window_.data());
            list_[count_++] = {from, window_.data(), window_.size()};
        }
        if (text.secondLength > 0)
            list_[count_++] = {f, text.second, text.secondLength};
    }
    ~Pieces() { OPENSSL_cleanse(window_.data(), window_.size()); }
    Pieces(const Pieces&) = delete;
    Pieces& operator=(const Pieces&) = delete;

    // The first hit at or after from.
    size_t Down(const Pattern& pattern, size_t from) const {
        for (size_t i = 0; i < count_; ++i) {
            const Piece& piece = list_[i];
            size_t lo = std::max(piece.start, from);
            if (lo >= piece.End())
                continue;
            size_t h = pattern.Search<false>(piece.data + (lo - piece.start), piece.End() - lo);
            if (h != kNone)
                return lo + h;
        }
        return kNone;
    }

    // The last hit that ends at or before limit.
    size_t Up(const Pattern& pattern, size_t limit) const {
        for (size_t i = count_; i-- > 0;) {
            const Piece& piece = list_[i];
            size_t hi = std::min(piece.End(), limit);
            if (hi <= piece.start)
                continue;
            size_t h = pattern.Search<true>(piece.data, hi - piece.start);
            if (h != kNone)
                return piece.start + h;
        }
        return kNone;
    }

private:
    Piece list_[3] = {};
    size_t count_ = 0;
    std::vector<uint8_t> window_;
};

// Whole word: the hit starts with a word byte that follows a delimiter (or the start), and
// the byte behind it is a delimiter (the end of the text counts as one). before is the byte
// in front of the hit, or -1 at the start of the text.
bool CountsAsWord(const SplitText& text, size_t p, size_t m, int before) {
    if (!IsWordByte(text.At(p)) || (before >= 0 && IsWordByte(static_cast<uint8_t>(before))))
        return false;
    return p + m >= text.Length() || !IsWordByte(text.At(p + m));
}

} // namespace

long long FindInText(const SplitText& text, size_t start, std::string_view find, const SearchOptions& options) {
    const size_t m = find.size(), length = text.Length();
    if (m == 0 || m > length)
        return -1;
    Pattern pattern(find, options.matchCase, !options.down);
    Pieces pieces(text, m);
    if (options.down) {
        for (size_t from = start; from + m <= length;) {
            size_t p = pieces.Down(pattern, from);
            if (p == kNone)
                return -1;
            if (!options.wholeWord || CountsAsWord(text, p, m, p ? text.At(p - 1) : -1))
                return static_cast<long long>(p);
            from = p + 1;
        }
        return -1;
    }
    for (size_t limit = std::min(start, length); limit >= m;) {
        size_t p = pieces.Up(pattern, limit);
        if (p == kNone)
            return -1;
        if (!options.wholeWord || CountsAsWord(text, p, m, p ? text.At(p - 1) : -1))
            return static_cast<long long>(p);
        limit = p + m - 1;
    }
    return -1;
}

std::vector<size_t> FindReplaceAllHits(const SplitText& text, size_t start, std::string_view find, bool matchCase,
                                       bool wholeWord, const std::function<bool()>& stop) {
    std::vector<size_t> hits;
    const size_t m = find.size(), length = text.Length();
    constexpr size_t kStopCheckBytes = size_t{4} << 20;
    if (m == 0 || m > length || start > length || (stop && stop()))
        return hits;
    Pattern pattern(find, matchCase, false);
    Pieces pieces(text, m);
    size_t lastCheck = start;
    for (size_t from = start; from + m <= length;) {
        size_t p = pieces.Down(pattern, from);
        if (p == kNone)
            break;
        if (wholeWord && !CountsAsWord(text, p, m, p ? text.At(p - 1) : -1)) {
            from = p + 1;
            continue;
        }
        if (p - lastCheck >= kStopCheckBytes) {
            lastCheck = p;
            if (stop && stop())
                break;
        }
        hits.push_back(p);
        from = p + m;
    }
    return hits;
}

} // namespace qv
