#include "edit/find_in_text.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <openssl/crypto.h>

#include "textfile/charset.h"
#include "textfile/unicode_case.h"

namespace qv {

namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

// The search runs in time linear in the text whatever the pattern: glibc's memmem (the two-way
// algorithm, worst-case linear) finds candidates at the speed of memory, and where Whole word
// turns candidates down one after another, Knuth-Morris-Pratt goes on through the rest of the
// block, so that no position is looked at more than a bounded number of times. With Match case
// off, text and pattern are compared in a canonical form: each character becomes the smallest
// of its case variants of the same UTF-8 length (so a hit is as long as the text searched for),
// a block at a time.

// The canonical form of each character, per code point below U+10000; others are looked up as
// they come (they are rare in text).
class CaseCanon {
public:
    static const CaseCanon& Get() {
        static const CaseCanon canon;
        return canon;
    }
    // The canonical bytes of in[0, n) into out[0, n): a character at a time, a byte that starts
    // no valid character as itself.
    void Map(const uint8_t* in, size_t n, uint8_t* out) const {
        for (size_t i = 0; i < n;) {
            const uint8_t b = in[i];
            if (b < 0x80) {
                out[i++] = ascii_[b];
                continue;
            }
            const size_t len = ValidSequenceAt(in + i, n - i);
            if (len == 0) {
                out[i] = b;
                ++i;
                continue;
            }
            size_t got = 0;
            const char32_t c = CodePointAt(in + i, len, got);
            const char32_t k = c < 0x10000 ? bmp_[c] : Canonical(c);
            PutCodePoint(k, out + i);
            i += len;
        }
    }
    static char32_t Canonical(char32_t c) {
        uint8_t buf[4];
        const size_t len = static_cast<size_t>(PutCodePoint(c, buf) - buf);
        char32_t best = c;
        for (char32_t v : CaseVariants(c))
            if (v < best && static_cast<size_t>(PutCodePoint(v, buf) - buf) == len)
                best = v;
        return best;
    }

private:
    CaseCanon() : bmp_(0x10000) {
        for (int b = 0; b < 128; ++b)
            ascii_[b] = static_cast<uint8_t>(Canonical(static_cast<char32_t>(b)));
        for (char32_t c = 0; c < 0x10000; ++c)
            bmp_[c] = c >= 0xD800 && c < 0xE000 ? c : Canonical(c);
    }
    std::array<uint8_t, 128> ascii_;
    std::vector<char32_t> bmp_;
};

// What is searched for, in the form and order the blocks are searched in.
class Needle {
public:
    Needle(std::string_view find, bool matchCase, bool reverse)
        : bytes_(find), matchCase_(matchCase), reverse_(reverse) {
        if (!matchCase)
            CaseCanon::Get().Map(reinterpret_cast<const uint8_t*>(find.data()), find.size(),
                                 reinterpret_cast<uint8_t*>(bytes_.data()));
        if (reverse)
            std::reverse(bytes_.begin(), bytes_.end());
    }
    size_t Length() const { return bytes_.size(); }
    bool MatchCase() const { return matchCase_; }
    bool Reverse() const { return reverse_; }
    const uint8_t* Data() const { return reinterpret_cast<const uint8_t*>(bytes_.data()); }
    // The Knuth-Morris-Pratt table, made when first needed.
    const std::vector<uint32_t>& Failure() const {
        if (failure_.empty()) {
            const size_t m = bytes_.size();
            failure_.assign(m + 1, 0);
            for (size_t i = 1, k = 0; i < m; ++i) {
                while (k > 0 && bytes_[i] != bytes_[k])
                    k = failure_[k];
                if (bytes_[i] == bytes_[k])
                    ++k;
                failure_[i + 1] = static_cast<uint32_t>(k);
            }
        }
        return failure_;
    }

private:
    std::string bytes_;
    bool matchCase_, reverse_;
    mutable std::vector<uint32_t> failure_;
};

// The hits in one stretch of contiguous text, t[0, n), one after another: down, by ascending
// start; up (a reversed needle), by descending start. Each hit lies wholly in the stretch.
class Scanner {
public:
    static constexpr size_t kBlock = size_t{1} << 20;

    Scanner(const Needle& needle, const uint8_t* t, size_t n, const std::function<bool()>* stop)
        : needle_(needle), t_(t), n_(n), stop_(stop) {}
    bool Stopped() const { return stopped_; }

    // The next hit: down, the first starting at or after from; up, the last starting at or
    // before from. kNone when there is none. Calls go on in one direction.
    size_t Next(size_t from) {
        const size_t m = needle_.Length();
        if (n_ < m)
            return kNone;
        const size_t lastStart = n_ - m;
        if (!needle_.Reverse()) {
            for (size_t at = from; at <= lastStart;) {
                if (!(blockValid_ && at >= blockFirst_ && at <= blockLast_) && !Load(at))
                    return kNone;
                const size_t hit = InBlock(at);
                if (hit != kNone)
                    return hit;
                if (blockLast_ == lastStart)
                    return kNone;
                at = blockLast_ + 1;
            }
            return kNone;
        }
        for (size_t at = std::min(from, lastStart);;) {
            if (!(blockValid_ && at >= blockFirst_ && at <= blockLast_) && !Load(at))
                return kNone;
            const size_t hit = InBlock(at);
            if (hit != kNone)
                return hit;
            if (blockFirst_ == 0)
                return kNone;
            at = blockFirst_ - 1;
        }
    }
    // A hit Next gave was turned down: what follows in this block is searched in a way that
    // stays linear however many more are.
    void TurnedDown() { kmp_ = true; }

private:
    // The block of starts that holds at: its text, in canonical form and in the needle's order,
    // in buf_ (or, down with Match case on, where it lies).
    // False when the caller's stop says so, asked before each block after the first.
    bool Load(size_t at) {
        if (blockValid_ && stop_ && *stop_ && (*stop_)()) {
            stopped_ = true;
            return false;
        }
        const size_t m = needle_.Length(), lastStart = n_ - m;
        if (!needle_.Reverse()) {
            blockFirst_ = at;
            blockLast_ = std::min(lastStart, at + kBlock - 1);
        } else {
            blockLast_ = at;
            blockFirst_ = at >= kBlock - 1 ? at - (kBlock - 1) : 0;
        }
        // The text from the start of the first start's character to the end of the last hit's.
        from_ = blockFirst_;
        while (from_ > 0 && blockFirst_ - from_ < 3 && !IsLeadByte(t_[from_]))
            --from_;
        size_t to = blockLast_ + m;
        while (to < n_ && to - (blockLast_ + m) < 3 && !IsLeadByte(t_[to]))
            ++to;
        length_ = to - from_;
        kmp_ = false;
        kmpState_ = 0;
        kmpAt_ = kNone;
        blockValid_ = true;
        if (needle_.MatchCase() && !needle_.Reverse()) {
            data_ = t_ + from_;
            return true;
        }
        buf_.resize(length_);
        if (needle_.MatchCase())
            std::memcpy(buf_.data(), t_ + from_, length_);
        else
            CaseCanon::Get().Map(t_ + from_, length_, buf_.data());
        if (needle_.Reverse())
            std::reverse(buf_.begin(), buf_.end());
        data_ = buf_.data();
        return true;
    }
    // Buffer offsets and text starts, for a hit of the needle's length.
    size_t ToBuffer(size_t start) const {
        return needle_.Reverse() ? from_ + length_ - needle_.Length() - start : start - from_;
    }
    size_t ToText(size_t offset) const {
        return needle_.Reverse() ? from_ + length_ - needle_.Length() - offset : from_ + offset;
    }
    // The first hit in the block at or past at, in the needle's order; kNone when none is.
    size_t InBlock(size_t at) {
        const size_t m = needle_.Length();
        const size_t begin = ToBuffer(at);
        const size_t end = ToBuffer(needle_.Reverse() ? blockFirst_ : blockLast_) + m; // the last hit's end
        if (begin + m > end)
            return kNone;
        if (!kmp_) {
            const void* p = ::memmem(data_ + begin, end - begin, needle_.Data(), m);
            return p ? ToText(static_cast<size_t>(static_cast<const uint8_t*>(p) - data_)) : kNone;
        }
        // From where the automaton stands, or afresh from begin.
        const std::vector<uint32_t>& fail = needle_.Failure();
        const uint8_t* want = needle_.Data();
        size_t i = begin, k = 0;
        // Resumed where it stopped: no hit that ends before that starts past the last one given.
        if (kmpAt_ != kNone && begin <= kmpAt_) {
            i = kmpAt_;
            k = kmpState_;
        }
        for (; i < end; ++i) {
            while (k > 0 && (k == m || data_[i] != want[k]))
                k = fail[k];
            if (data_[i] == want[k])
                ++k;
            if (k == m && i + 1 - m >= begin) {
                kmpAt_ = i + 1;
                kmpState_ = k;
                return ToText(i + 1 - m);
            }
        }
        kmpAt_ = end;
        kmpState_ = k;
        return kNone;
    }

    const Needle& needle_;
    const uint8_t* t_;
    size_t n_;
    const std::function<bool()>* stop_;
    bool stopped_ = false;
    bool blockValid_ = false, kmp_ = false;
    size_t blockFirst_ = 0, blockLast_ = 0; // the starts the block holds
    size_t from_ = 0, length_ = 0;          // the text it holds
    size_t kmpAt_ = kNone, kmpState_ = 0;   // where the automaton stopped, and its state
    const uint8_t* data_ = nullptr;
    struct Wiped : std::vector<uint8_t> {
        ~Wiped() { OPENSSL_cleanse(data(), capacity()); }
    } buf_; // a copy of the text: wiped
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

    // Searches the pieces for needle, one scanner each.
    void Begin(const Needle& needle, const std::function<bool()>* stop) {
        for (size_t i = 0; i < count_; ++i)
            scanners_[i].emplace(needle, list_[i].data, list_[i].length, stop);
        m_ = needle.Length();
    }
    bool Stopped() const {
        for (size_t i = 0; i < count_; ++i)
            if (scanners_[i]->Stopped())
                return true;
        return false;
    }
    // The first hit at or after from.
    size_t Down(size_t from) {
        for (size_t i = 0; i < count_; ++i) {
            const Piece& piece = list_[i];
            const size_t lo = std::max(piece.start, from);
            if (lo >= piece.End())
                continue;
            const size_t h = scanners_[i]->Next(lo - piece.start);
            if (h != kNone)
                return (last_ = i, piece.start + h);
            if (scanners_[i]->Stopped())
                return kNone;
        }
        return kNone;
    }
    // The last hit that ends at or before limit.
    size_t Up(size_t limit) {
        for (size_t i = count_; i-- > 0;) {
            const Piece& piece = list_[i];
            const size_t hi = std::min(piece.End(), limit);
            if (hi < piece.start + m_)
                continue;
            const size_t h = scanners_[i]->Next(hi - m_ - piece.start);
            if (h != kNone)
                return (last_ = i, piece.start + h);
            if (scanners_[i]->Stopped())
                return kNone;
        }
        return kNone;
    }
    // The last hit given was turned down.
    void TurnedDown() { scanners_[last_]->TurnedDown(); }

private:
    Piece list_[3] = {};
    size_t count_ = 0;
    std::optional<Scanner> scanners_[3];
    size_t m_ = 0, last_ = 0;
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

long long FindInText(const SplitText& text, size_t start, std::string_view find, const SearchOptions& options,
                     const std::function<bool()>& stop) {
    const size_t m = find.size(), length = text.Length();
    if (m == 0 || m > length)
        return -1;
    const Needle needle(find, options.matchCase, !options.down);
    Pieces pieces(text, m);
    pieces.Begin(needle, stop ? &stop : nullptr);
    if (options.down) {
        for (size_t from = start; from + m <= length;) {
            const size_t p = pieces.Down(from);
            if (p == kNone)
                return -1;
            if (!options.wholeWord || CountsAsWord(text, p, m))
                return static_cast<long long>(p);
            pieces.TurnedDown();
            from = p + 1;
        }
        return -1;
    }
    for (size_t limit = std::min(start, length); limit >= m;) {
        const size_t p = pieces.Up(limit);
        if (p == kNone)
            return -1;
        if (!options.wholeWord || CountsAsWord(text, p, m))
            return static_cast<long long>(p);
        pieces.TurnedDown();
        limit = p + m - 1;
    }
    return -1;
}

std::vector<size_t> FindReplaceAllHits(const SplitText& text, size_t start, std::string_view find,
                                       bool matchCase, bool wholeWord, const std::function<bool()>& stop) {
    std::vector<size_t> hits;
    const size_t m = find.size(), length = text.Length();
    if (m == 0 || m > length || start > length || (stop && stop()))
        return hits;
    const Needle needle(find, matchCase, false);
    Pieces pieces(text, m);
    pieces.Begin(needle, stop ? &stop : nullptr); // asked once a block, hit or no hit
    for (size_t from = start; from + m <= length;) {
        const size_t p = pieces.Down(from);
        if (p == kNone)
            break;
        if (wholeWord && !CountsAsWord(text, p, m)) {
            pieces.TurnedDown();
            from = p + 1;
            continue;
        }
        hits.push_back(p);
        from = p + m;
    }
    return hits;
}

} // namespace qv
