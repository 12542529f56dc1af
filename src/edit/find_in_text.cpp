#include "edit/find_in_text.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include <openssl/crypto.h>

#include "textfile/charset.h"
#include "textfile/unicode_case.h"

namespace qv {

namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

// Horspool's search over a pattern in which each byte may be one of a set: with Match case off
// each character of the text searched for stands for every character of the same case fold
// whose UTF-8 is as long (so a hit is always as long as the text searched for, and Replace All
// replaces runs of one length). The sets find candidates at the speed of bytes; each candidate
// is then checked character by character. The standard library's searchers fall back to a
// hash map per step once the comparison folds case, which is several times slower here.
class Pattern {
public:
    Pattern(std::string_view find, bool matchCase, bool reverse) : m_(find.size()) {
        sets_.assign(m_, {});
        const auto* f = reinterpret_cast<const uint8_t*>(find.data());
        for (size_t i = 0; i < m_;) {
            size_t len = 0;
            const char32_t c = CodePointAt(f + i, m_ - i, len);
            if (len == 0)
                len = m_ - i; // a cut-off character matches only itself
            Char ch{i, len, {std::string(find.substr(i, len))}};
            if (!matchCase && len == ValidSequenceAt(f + i, m_ - i)) {
                ch.alternatives.clear();
                for (char32_t v : CaseVariants(c)) {
                    uint8_t buf[4];
                    const size_t n = static_cast<size_t>(PutCodePoint(v, buf) - buf);
                    if (n == len)
                        ch.alternatives.emplace_back(reinterpret_cast<const char*>(buf), n);
                }
                exact_ = exact_ && ch.alternatives.size() == 1;
            }
            for (const std::string& a : ch.alternatives)
                for (size_t k = 0; k < len; ++k)
                    Add(reverse ? m_ - 1 - (i + k) : i + k, static_cast<uint8_t>(a[k]));
            chars_.push_back(std::move(ch));
            i += len;
        }
        skip_.fill(m_);
        for (size_t j = 0; j + 1 < m_; ++j)
            for (int b = 0; b < 256; ++b)
                if (In(j, static_cast<uint8_t>(b)))
                    skip_[b] = m_ - 1 - j;
    }

    size_t Length() const { return m_; }

    // Forward: the first offset where the pattern lies wholly in t[0, n); reverse (the pattern
    // was built reversed): the last one. kNone when there is none.
    template <bool Reverse>
    size_t Search(const uint8_t* t, size_t n) const {
        if (n < m_)
            return kNone;
        auto at = [&](size_t k) { return Reverse ? t[n - 1 - k] : t[k]; };
        for (size_t k = 0; k + m_ <= n;) {
            const uint8_t c = at(k + m_ - 1);
            if (In(m_ - 1, c)) {
                size_t i = m_ - 1;
                while (i > 0 && In(i - 1, at(k + i - 1)))
                    --i;
                const size_t start = Reverse ? n - m_ - k : k;
                if (i == 0 && (exact_ || Verify(t + start)))
                    return start;
            }
            k += skip_[c];
        }
        return kNone;
    }

private:
    struct Char {
        size_t offset, length;
        std::vector<std::string> alternatives;
    };

    void Add(size_t j, uint8_t b) { sets_[j][b >> 6] |= uint64_t{1} << (b & 63); }
    bool In(size_t j, uint8_t b) const { return sets_[j][b >> 6] >> (b & 63) & 1; }

    // The bytes at p, the pattern's length of them, are one alternative for each character.
    bool Verify(const uint8_t* p) const {
        for (const Char& ch : chars_) {
            bool any = false;
            for (const std::string& a : ch.alternatives)
                any = any || std::memcmp(p + ch.offset, a.data(), ch.length) == 0;
            if (!any)
                return false;
        }
        return true;
    }

    size_t m_;
    bool exact_ = true; // one alternative for every character: the sets alone decide
    std::vector<Char> chars_;
    std::vector<std::array<uint64_t, 4>> sets_; // the bytes each position of the pattern allows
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

// The character that ends before p, or -1 at the start of the text.
long long CharBefore(const SplitText& text, size_t p) {
    if (p == 0)
        return -1;
    size_t from = p - 1;
    while (from > 0 && p - from < 4 && !IsLeadByte(text.At(from)))
        --from;
    uint8_t buf[4] = {};
    text.Copy(from, p, buf);
    size_t n = 0;
    const char32_t c = CodePointAt(buf, p - from, n);
    return n ? static_cast<long long>(c) : -1;
}

char32_t CharAt(const SplitText& text, size_t p) {
    uint8_t buf[4] = {};
    const size_t end = std::min(text.Length(), p + 4);
    text.Copy(p, end, buf);
    size_t n = 0;
    const char32_t c = CodePointAt(buf, end - p, n);
    return n ? c : buf[0];
}

// Whole word: the hit starts with a word character (a letter, digit or mark) that follows a
// delimiter (or the start), and the character behind it is a delimiter (the end of the text
// counts as one).
bool CountsAsWord(const SplitText& text, size_t p, size_t m) {
    const long long before = CharBefore(text, p);
    if (!IsWordChar(CharAt(text, p)) || (before >= 0 && IsWordChar(static_cast<char32_t>(before))))
        return false;
    return p + m >= text.Length() || !IsWordChar(CharAt(text, p + m));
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
            if (!options.wholeWord || CountsAsWord(text, p, m))
                return static_cast<long long>(p);
            from = p + 1;
        }
        return -1;
    }
    for (size_t limit = std::min(start, length); limit >= m;) {
        size_t p = pieces.Up(pattern, limit);
        if (p == kNone)
            return -1;
        if (!options.wholeWord || CountsAsWord(text, p, m))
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
        if (wholeWord && !CountsAsWord(text, p, m)) {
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
