#include "text/find_in_text.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <openssl/crypto.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "buffers/wide_steps.h"
#include "textfile/charset.h"
#include "textfile/unicode_case.h"

namespace qv {

namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

// The search runs in time linear in the text whatever the pattern: glibc's memmem (the two-way
// algorithm, worst-case linear) finds candidates at the speed of memory, and where Whole word
// turns candidates down one after another, Knuth-Morris-Pratt goes on through the rest of the
// block, so that no position is looked at more than a bounded number of times. With Match case
// off, text and pattern are compared in a canonical form, a block at a time: each character
// becomes its full case fold (so "ß" finds "SS"), and each character of the fold the smallest
// of its case variants of the same UTF-8 length. Most characters keep their length, and a block
// of only such characters maps byte for byte, each hit as long as the pattern. A block holding
// others (ß, the Kelvin sign, ligatures) maps into a buffer that remembers where each character
// came from, and its hits may be shorter or longer than the pattern, by a factor of 3 at most.

constexpr size_t kMaxRatio = 3;

// A copy of document text: wiped when it goes or grows.
class WipedBytes {
public:
    WipedBytes() = default;
    WipedBytes(const WipedBytes&) = delete;
    WipedBytes& operator=(const WipedBytes&) = delete;
    ~WipedBytes() { OPENSSL_cleanse(bytes_.data(), bytes_.capacity()); }
    void Resize(size_t n) {
        Reserve(n);
        bytes_.resize(n);
    }
    void Reserve(size_t n) {
        if (n <= bytes_.capacity())
            return;
        std::vector<uint8_t> bigger;
        bigger.reserve(n);
        bigger = bytes_;
        OPENSSL_cleanse(bytes_.data(), bytes_.capacity());
        bytes_.swap(bigger);
    }
    std::vector<uint8_t>& Bytes() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// The canonical form of each character, per code point below U+10000; others are looked up as
// they come (they are rare in text).
class CaseCanon {
public:
    static const CaseCanon& Get() {
        static const CaseCanon canon;
        return canon;
    }
    // The canonical bytes of in[0, n) into out[0, n), a byte that starts no valid character as
    // itself, while every character keeps its length; false at the first that does not (out is
    // then partly written).
    bool Map(const uint8_t* in, size_t n, uint8_t* out) const {
        const int width = !asciiIsUpper_ ? 0 : HasWideSteps() ? 64 : HasAvx2Steps() ? 32 : 0;
        for (size_t i = 0; i < n;) {
            if (width && n - i > static_cast<size_t>(width)) {
                const size_t taken = width == 64 ? MapWide(in + i, out + i) : MapAvx2(in + i, out + i);
                i += taken;
                if (taken)
                    continue;
            }
            const uint8_t b = in[i];
            if (b < 0x80) {
                // Eight ASCII bytes at a time, the ASCII letters' form being their capitals.
                uint64_t w;
                if (asciiIsUpper_ && i + 8 <= n && (std::memcpy(&w, in + i, 8), (w & kHigh) == 0)) {
                    const uint64_t lower = ((w + kOnes * (0x80 - 'a')) ^ (w + kOnes * (0x80 - 'z' - 1))) & kHigh;
                    w -= lower >> 2;
                    std::memcpy(out + i, &w, 8);
                    i += 8;
                    continue;
                }
                out[i++] = ascii_[b];
                continue;
            }
            // Two- and three-byte letters (Cyrillic, Greek, CJK) checked and decoded here, without
            // a call for each: most of a text in those scripts.
            if (b >= 0xC2 && b < 0xE0 && i + 1 < n && (in[i + 1] & 0xC0) == 0x80) {
                const char32_t k = bmp_[(b & 0x1Fu) << 6 | (in[i + 1] & 0x3Fu)];
                if (k & kResizes)
                    return false;
                PutCodePoint(k, out + i);
                i += 2;
                continue;
            }
            if (b >= 0xE1 && b < 0xF0 && b != 0xED && i + 2 < n && (in[i + 1] & 0xC0) == 0x80 &&
                (in[i + 2] & 0xC0) == 0x80) {
                const char32_t k = bmp_[(b & 0x0Fu) << 12 | (in[i + 1] & 0x3Fu) << 6 | (in[i + 2] & 0x3Fu)];
                if (k & kResizes)
                    return false;
                PutCodePoint(k, out + i);
                i += 3;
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
            const char32_t k = c < 0x10000 ? bmp_[c] : Canonical(c) | (Resizes(c) ? kResizes : 0);
            if (k & kResizes)
                return false;
            PutCodePoint(k, out + i);
            i += len;
        }
        return true;
    }
    // The canonical form of c, its fold's characters one after another, into out (at most 12
    // bytes); its length.
    size_t Fold(char32_t c, uint8_t* out) const {
        char32_t f[3];
        const size_t n = FullFold(c, f);
        uint8_t* end = out;
        for (size_t i = 0; i < n; ++i)
            end = PutCodePoint(f[i] < 0x10000 ? bmp_[f[i]] & ~kResizes : Canonical(f[i]), end);
        return static_cast<size_t>(end - out);
    }

private:
    static constexpr char32_t kResizes = char32_t{1} << 31; // in bmp_: the form is not the simple one
    static constexpr uint64_t kOnes = 0x0101010101010101u, kHigh = kOnes * 0x80;

#if defined(__x86_64__)
    // 64 bytes at a time where the processor can (a Cyrillic or mixed text costs one character
    // at a time 2.4 ns a byte, mostly in guessing which kind of character comes next): from
    // in[0], the longest stretch of up to 64 bytes (in[64] is read too) of whole characters that
    // Map takes as they are or through bmp_ without a change of length (ASCII, two-byte ones,
    // three-byte ones of leads whose characters are all their own form), mapped into out; its
    // length, 0 where it begins with any other.
    QV_WIDE_STEPS size_t MapWide(const uint8_t* in, uint8_t* out) const {
        const __m512i b = _mm512_loadu_si512(in);
        const uint64_t high = _mm512_movepi8_mask(b);
        const uint64_t lower = ~high & _mm512_cmpge_epu8_mask(b, _mm512_set1_epi8('a')) &
                               _mm512_cmple_epu8_mask(b, _mm512_set1_epi8('z'));
        __m512i mapped = _mm512_mask_sub_epi8(b, lower, b, _mm512_set1_epi8(0x20));
        if (high == 0) {
            _mm512_storeu_si512(out, mapped);
            return 64;
        }
        const __m512i next = _mm512_loadu_si512(in + 1);
        const uint64_t second = _mm512_movepi8_mask(_mm512_slli_epi16(b, 1)) & high;
        const uint64_t third = _mm512_movepi8_mask(_mm512_slli_epi16(b, 2)) & second;
        const uint64_t fourth = _mm512_movepi8_mask(_mm512_slli_epi16(b, 3)) & third;
        const uint64_t cont = high & ~second, lead2 = second & ~third, lead3 = third & ~fourth;
        // The first byte out of place: a lead this does not take (by the lead's low six bits),
        // or a continuation where none belongs or none where one does.
        const uint64_t otherLead = second & _mm512_movepi8_mask(_mm512_maskz_permutexvar_epi8(
                                                second, b, _mm512_loadu_si512(wideLeads_.data())));
        const uint64_t bad = fourth | otherLead | (cont ^ (lead2 << 1 | lead3 << 1 | lead3 << 2));
        size_t n = static_cast<size_t>(_tzcnt_u64(bad)); // 64 where none is
        const uint64_t res = ~cont & _bzhi_u64(~uint64_t{0}, static_cast<unsigned>(n));
        if (res) { // the last character must end inside the stretch
            const size_t last = 63 - static_cast<size_t>(__builtin_clzll(res));
            if (last + 1 + (lead2 >> last & 1) + 2 * (lead3 >> last & 1) > n)
                n = last;
        }
        if (n == 0)
            return 0;
        // Each two-byte character's lead and continuation from its row, by the continuation.
        const __m512i toNext = _mm512_set_epi8(62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47,
                                               46, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31,
                                               30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15,
                                               14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0);
        uint64_t leads = lead2 & _bzhi_u64(~uint64_t{0}, static_cast<unsigned>(n)), resizes = 0;
        while (leads) {
            const uint8_t l = in[_tzcnt_u64(leads)];
            const uint64_t these = _mm512_cmpeq_epi8_mask(b, _mm512_set1_epi8(static_cast<char>(l))) & leads;
            const size_t row = (l & 0x1Fu) << 6;
            mapped =
                _mm512_mask_permutexvar_epi8(mapped, these, next, _mm512_loadu_si512(twoLead_.data() + row));
            const __m512i conts =
                _mm512_maskz_permutexvar_epi8(these, next, _mm512_loadu_si512(twoCont_.data() + row));
            mapped = _mm512_mask_permutexvar_epi8(mapped, these << 1, toNext, conts);
            resizes |= these & _mm512_movepi8_mask(_mm512_maskz_permutexvar_epi8(
                                   these, next, _mm512_loadu_si512(twoResizes_.data() + row)));
            leads &= ~these;
        }
        if (resizes) // Map takes that character, and gives up
            n = std::min<size_t>(n, _tzcnt_u64(resizes));
        _mm512_mask_storeu_epi8(out, _bzhi_u64(~uint64_t{0}, static_cast<unsigned>(n)), mapped);
        return n;
    }

    // The same 32 bytes at a time with AVX2 (in[32] is read too), its rows looked up a quarter
    // at a time.
    QV_AVX2_STEPS size_t MapAvx2(const uint8_t* in, uint8_t* out) const {
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        const uint32_t high = static_cast<uint32_t>(_mm256_movemask_epi8(b));
        const __m256i fromA = _mm256_sub_epi8(b, _mm256_set1_epi8('a'));
        const __m256i lower = _mm256_cmpeq_epi8(_mm256_min_epu8(fromA, _mm256_set1_epi8(25)), fromA);
        __m256i mapped = _mm256_sub_epi8(b, _mm256_and_si256(lower, _mm256_set1_epi8(0x20)));
        if (high == 0) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), mapped);
            return 32;
        }
        const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 1));
        const __m256i b2 = _mm256_add_epi8(b, b), b4 = _mm256_add_epi8(b2, b2), b8 = _mm256_add_epi8(b4, b4);
        const uint32_t second = static_cast<uint32_t>(_mm256_movemask_epi8(b2)) & high;
        const uint32_t third = static_cast<uint32_t>(_mm256_movemask_epi8(b4)) & second;
        const uint32_t fourth = static_cast<uint32_t>(_mm256_movemask_epi8(b8)) & third;
        const uint32_t cont = high & ~second, lead2 = second & ~third, lead3 = third & ~fourth;
        const __m256i sixBits = _mm256_set1_epi8(0x3F);
        const uint32_t otherLead = second & static_cast<uint32_t>(_mm256_movemask_epi8(
                                                LookUp64(wideLeads_.data(), _mm256_and_si256(b, sixBits))));
        const uint32_t bad = fourth | otherLead | (cont ^ (lead2 << 1 | lead3 << 1 | lead3 << 2));
        size_t n = bad ? static_cast<size_t>(_tzcnt_u32(bad)) : 32;
        const uint32_t starts =
            ~cont & static_cast<uint32_t>(_bzhi_u64(~uint64_t{0}, static_cast<unsigned>(n)));
        if (starts) { // the last character must end inside the stretch
            const size_t last = 31 - static_cast<size_t>(__builtin_clz(starts));
            if (last + 1 + (lead2 >> last & 1) + 2 * (lead3 >> last & 1) > n)
                n = last;
        }
        if (n == 0)
            return 0;
        const __m256i index = _mm256_and_si256(next, sixBits);
        uint32_t leads = lead2 & static_cast<uint32_t>(_bzhi_u64(~uint64_t{0}, static_cast<unsigned>(n)));
        uint32_t resizes = 0;
        while (leads) {
            const uint8_t l = in[_tzcnt_u32(leads)];
            const __m256i these = _mm256_cmpeq_epi8(b, _mm256_set1_epi8(static_cast<char>(l)));
            const size_t row = (l & 0x1Fu) << 6;
            mapped = _mm256_blendv_epi8(mapped, LookUp64(twoLead_.data() + row, index), these);
            // Each continuation's new byte, looked up at its lead, goes one byte on.
            const __m256i conts = LookUp64(twoCont_.data() + row, index);
            const __m256i theseOn =
                _mm256_alignr_epi8(these, _mm256_permute2x128_si256(these, these, 0x08), 15);
            const __m256i contsOn =
                _mm256_alignr_epi8(conts, _mm256_permute2x128_si256(conts, conts, 0x08), 15);
            mapped = _mm256_blendv_epi8(mapped, contsOn, theseOn);
            const uint32_t theseMask = static_cast<uint32_t>(_mm256_movemask_epi8(these)) & leads;
            resizes |= theseMask &
                       static_cast<uint32_t>(_mm256_movemask_epi8(LookUp64(twoResizes_.data() + row, index)));
            leads &= ~theseMask;
        }
        if (resizes) // Map takes that character, and gives up
            n = std::min<size_t>(n, _tzcnt_u32(resizes));
        // Whole: the bytes past the stretch are written again after it.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), mapped);
        return n;
    }
#else
    size_t MapWide(const uint8_t*, uint8_t*) const {
        return 0;
    }
    size_t MapAvx2(const uint8_t*, uint8_t*) const {
        return 0;
    }
#endif

    CaseCanon() : bmp_(0x10000) {
        for (char32_t c = 0; c < 0x10000; ++c)
            bmp_[c] = c >= 0xD800 && c < 0xE000 ? c : Canonical(c);
        asciiIsUpper_ = true;
        for (int b = 0; b < 128; ++b) {
            ascii_[b] = static_cast<uint8_t>(bmp_[b]);
            asciiIsUpper_ = asciiIsUpper_ && ascii_[b] == (b >= 'a' && b <= 'z' ? b - 0x20 : b);
        }
        for (char32_t c = 0x80; c < 0x10000; ++c) {
            if (c >= 0xD800 && c < 0xE000)
                continue;
            char32_t f[3];
            const bool resizes = FullFold(c, f) != 1 || Utf8Length(f[0]) != Utf8Length(c) ||
                                 (f[0] < 0x10000 ? bmp_[f[0]] & ~kResizes : Canonical(f[0])) != (bmp_[c] & ~kResizes);
            if (resizes)
                bmp_[c] |= kResizes;
        }
        // The leads Map takes one character at a time: C0 and C1 (no character begins so), E0
        // and ED (those it checks whole), three-byte leads with a character whose form differs,
        // and the four-byte ones.
        for (unsigned lead = 0xC0; lead <= 0xFF; ++lead) {
            bool own = lead >= 0xC2 && lead < 0xE0;
            if (lead >= 0xE1 && lead < 0xF0 && lead != 0xED) {
                own = true;
                for (char32_t c = (lead & 0x0Fu) << 12, end = c + 0x1000; c < end && own; ++c)
                    own = bmp_[c] == c;
            }
            wideLeads_[lead & 0x3F] = own ? 0 : 0x80;
        }
        for (char32_t c = 0x80; c < 0x800; ++c) {
            const char32_t k = bmp_[c] & ~kResizes;
            twoLead_[c] = static_cast<uint8_t>(0xC0 | k >> 6);
            twoCont_[c] = static_cast<uint8_t>(0x80 | (k & 0x3F));
            twoResizes_[c] = (bmp_[c] & kResizes) || k < 0x80 || k >= 0x800 ? 0x80 : 0;
        }
    }
    static size_t Utf8Length(char32_t c) {
        uint8_t buf[4];
        return static_cast<size_t>(PutCodePoint(c, buf) - buf);
    }
    static char32_t Canonical(char32_t c) {
        const size_t len = Utf8Length(c);
        char32_t best = c;
        for (char32_t v : CaseVariants(c))
            if (v < best && Utf8Length(v) == len)
                best = v;
        return best;
    }
    // Whether c's canonical form differs from its own in length, or from the simple one (the
    // table has it for c below U+10000).
    static bool Resizes(char32_t c) {
        char32_t f[3];
        return FullFold(c, f) != 1 || Utf8Length(f[0]) != Utf8Length(c) || Canonical(f[0]) != Canonical(c);
    }
    std::array<uint8_t, 128> ascii_;
    bool asciiIsUpper_ = false;
    std::vector<char32_t> bmp_;
    // For MapWide, by a lead's low six bits: 0x80 for the leads it leaves to Map.
    alignas(64) std::array<uint8_t, 64> wideLeads_{};
    // For MapWide, by the lead's five bits and the continuation's six: the form's two bytes,
    // and 0x80 where it is not the simple one.
    alignas(64) std::array<uint8_t, 0x800> twoLead_{}, twoCont_{}, twoResizes_{};
};

// What is searched for, in the form and order the blocks are searched in.
class Needle {
public:
    Needle(std::string_view find, bool matchCase, bool reverse) : matchCase_(matchCase), reverse_(reverse) {
        if (matchCase) {
            bytes_ = find;
        } else {
            const auto* in = reinterpret_cast<const uint8_t*>(find.data());
            for (size_t i = 0; i < find.size();) {
                const size_t len = ValidSequenceAt(in + i, find.size() - i);
                if (len == 0) {
                    bytes_ += find[i++];
                    continue;
                }
                size_t got = 0;
                uint8_t buf[12];
                const size_t n = CaseCanon::Get().Fold(CodePointAt(in + i, len, got), buf);
                bytes_.append(reinterpret_cast<const char*>(buf), n);
                i += len;
            }
        }
        if (reverse)
            std::reverse(bytes_.begin(), bytes_.end());
    }
    size_t Length() const { return bytes_.size(); }
    // The shortest and longest stretch of text a hit can cover.
    size_t MinSpan() const { return matchCase_ ? bytes_.size() : (bytes_.size() + kMaxRatio - 1) / kMaxRatio; }
    size_t MaxSpan() const { return matchCase_ ? bytes_.size() : bytes_.size() * kMaxRatio; }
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

// The hits that start before limit in one stretch of contiguous text, t[0, n), one after
// another: down, by ascending start; up (a reversed needle), by descending start. Each hit lies
// wholly in the stretch; LastLength is the length of the one given last.
class Scanner {
public:
    static constexpr size_t kBlock = size_t{1} << 20;

    Scanner(const Needle& needle, const uint8_t* t, size_t n, size_t limit, const std::function<bool()>* stop)
        : needle_(needle), t_(t), n_(n), stop_(stop) {
        const size_t span = needle.MinSpan();
        empty_ = n < span || limit == 0;
        lastStart_ = empty_ ? 0 : std::min(n - span, limit - 1);
    }
    bool Stopped() const { return stopped_; }
    size_t LastLength() const { return lastLength_; }

    // The next hit: down, the first starting at or after from; up, the last starting at or
    // before from. kNone when there is none. Calls go on in one direction.
    size_t Next(size_t from) {
        if (empty_)
            return kNone;
        if (!needle_.Reverse()) {
            for (size_t at = from; at <= lastStart_;) {
                if (!(blockValid_ && at >= blockFirst_ && at <= blockLast_) && !Load(at))
                    return kNone;
                const size_t hit = InBlock(at);
                if (hit != kNone)
                    return hit;
                if (blockLast_ == lastStart_)
                    return kNone;
                at = blockLast_ + 1;
            }
            return kNone;
        }
        for (size_t at = std::min(from, lastStart_);;) {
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
    static constexpr uint32_t kCharStart = 1u << 31;

    // The block of starts that holds at: its text, in canonical form and in the needle's order,
    // in buf_ (or, down with Match case on, where it lies).
    // False when the caller's stop says so, asked before each block after the first.
    bool Load(size_t at) {
        if (blockValid_ && stop_ && *stop_ && (*stop_)()) {
            stopped_ = true;
            return false;
        }
        if (!needle_.Reverse()) {
            blockFirst_ = at;
            blockLast_ = std::min(lastStart_, at + kBlock - 1);
        } else {
            blockLast_ = at;
            blockFirst_ = at >= kBlock - 1 ? at - (kBlock - 1) : 0;
        }
        // The text from the start of the first start's character to the end of the longest hit
        // from the last start.
        from_ = blockFirst_;
        while (from_ > 0 && blockFirst_ - from_ < 3 && !IsLeadByte(t_[from_]))
            --from_;
        const size_t end = std::min(n_, blockLast_ + needle_.MaxSpan());
        size_t to = end;
        while (to < n_ && to - end < 3 && !IsLeadByte(t_[to]))
            ++to;
        length_ = to - from_;
        kmp_ = false;
        kmpState_ = 0;
        kmpAt_ = kNone;
        blockValid_ = true;
        folded_ = false;
        if (needle_.MatchCase() && !needle_.Reverse()) {
            data_ = t_ + from_;
            dataLength_ = length_;
            return true;
        }
        buf_.Resize(length_);
        std::vector<uint8_t>& buf = buf_.Bytes();
        if (needle_.MatchCase())
            std::memcpy(buf.data(), t_ + from_, length_);
        else if (!CaseCanon::Get().Map(t_ + from_, length_, buf.data()))
            Fold();
        if (needle_.Reverse())
            std::reverse(buf.begin(), buf.end());
        data_ = buf.data();
        dataLength_ = buf.size();
        return true;
    }
    // The block's canonical form where characters change length, with the offset each byte's
    // character has in the text.
    void Fold() {
        folded_ = true;
        buf_.Reserve(length_ * kMaxRatio);
        std::vector<uint8_t>& buf = buf_.Bytes();
        buf.clear();
        origin_.clear();
        origin_.reserve(length_ * kMaxRatio + 1);
        const uint8_t* in = t_ + from_;
        const CaseCanon& canon = CaseCanon::Get();
        for (size_t i = 0; i < length_;) {
            const size_t len = ValidSequenceAt(in + i, length_ - i);
            uint8_t out[12];
            size_t n = 1;
            out[0] = in[i];
            if (len > 0) {
                size_t got = 0;
                n = canon.Fold(CodePointAt(in + i, len, got), out);
            }
            buf.insert(buf.end(), out, out + n);
            origin_.push_back(static_cast<uint32_t>(i) | kCharStart);
            origin_.insert(origin_.end(), n - 1, static_cast<uint32_t>(i));
            i += len > 0 ? len : 1;
        }
        origin_.push_back(static_cast<uint32_t>(length_) | kCharStart);
    }
    size_t Origin(size_t p) const { return origin_[p] & ~kCharStart; }
    bool StartsChar(size_t p) const { return (origin_[p] & kCharStart) != 0; }

    // Buffer offsets and text starts, for a hit of the needle's length in a block that keeps
    // every character's length.
    size_t ToBuffer(size_t start) const {
        return needle_.Reverse() ? from_ + length_ - needle_.Length() - start : start - from_;
    }
    size_t ToText(size_t offset) const {
        return needle_.Reverse() ? from_ + length_ - needle_.Length() - offset : from_ + offset;
    }
    // The first hit in the block at or past at, in the needle's order; kNone when none is.
    size_t InBlock(size_t at) {
        const size_t m = needle_.Length();
        if (dataLength_ < m)
            return kNone;
        size_t begin = 0, end = dataLength_;
        if (!folded_) {
            const size_t lastFit = from_ + length_ - m; // the last start whose hit fits
            if (!needle_.Reverse()) {
                if (at > lastFit)
                    return kNone;
                begin = ToBuffer(at);
                end = ToBuffer(std::min(blockLast_, lastFit)) + m;
            } else {
                if (blockFirst_ > lastFit)
                    return kNone;
                begin = ToBuffer(std::min(at, lastFit));
                end = ToBuffer(blockFirst_) + m;
            }
        } else {
            const size_t want = at - from_;
            auto below = [](uint32_t o, size_t v) { return (o & ~kCharStart) < v; };
            auto above = [](size_t v, uint32_t o) { return v < (o & ~kCharStart); };
            const size_t last = dataLength_ - m; // the last hit's start in the fold
            if (!needle_.Reverse()) {
                begin = static_cast<size_t>(std::lower_bound(origin_.begin(), origin_.end(), want, below) -
                                            origin_.begin());
            } else {
                const size_t upTo = static_cast<size_t>(
                    std::upper_bound(origin_.begin(), origin_.end(), want, above) - origin_.begin());
                if (upTo == 0)
                    return kNone;
                begin = last - std::min(upTo - 1, last);
            }
        }
        for (;;) {
            const size_t q = Search(begin, end);
            if (q == kNone)
                return kNone;
            if (!folded_) {
                lastLength_ = m;
                return ToText(q);
            }
            const size_t p = needle_.Reverse() ? dataLength_ - m - q : q;
            if (StartsChar(p) && StartsChar(p + m)) {
                const size_t start = from_ + Origin(p);
                if (needle_.Reverse() ? start < blockFirst_ : start > blockLast_)
                    return kNone; // the next block's
                lastLength_ = Origin(p + m) - Origin(p);
                return start;
            }
            // Part of a character's fold: never a hit.
            kmp_ = true;
            begin = q + 1;
        }
    }
    // The first match of the needle's bytes in data_ starting in [begin, end - m].
    size_t Search(size_t begin, size_t end) {
        const size_t m = needle_.Length();
        if (begin + m > end)
            return kNone;
        if (!kmp_) {
            const void* p = ::memmem(data_ + begin, end - begin, needle_.Data(), m);
            return p ? static_cast<size_t>(static_cast<const uint8_t*>(p) - data_) : kNone;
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
                return i + 1 - m;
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
    bool empty_ = false;
    size_t lastStart_ = 0;
    bool stopped_ = false;
    bool blockValid_ = false, kmp_ = false, folded_ = false;
    size_t blockFirst_ = 0, blockLast_ = 0; // the starts the block holds
    size_t from_ = 0, length_ = 0;          // the text it holds
    size_t kmpAt_ = kNone, kmpState_ = 0;   // where the automaton stopped, and its state
    size_t lastLength_ = 0;
    const uint8_t* data_ = nullptr;
    size_t dataLength_ = 0;
    WipedBytes buf_;               // the text, mapped
    std::vector<uint32_t> origin_; // where each byte of a fold comes from; kCharStart where a character's fold begins
};

// The text cut where the search can run over plain memory: the two stretches, and between
// them a small copy of the bytes around the gap. The starts are shared out so that each hit is
// found in exactly one piece, and the pieces hold them in order: the copy takes the starts
// from the longest hit's length before the gap up to the gap.
class Pieces {
public:
    struct Piece {
        size_t start;
        const uint8_t* data;
        size_t length;
        size_t limit; // the starts it takes, from its own
    };

    Pieces(const SplitText& text, size_t span) {
        const size_t f = text.firstLength, length = text.Length();
        const bool window = f > 0 && f < length && span >= 2;
        const size_t from = window && f >= span ? f - span : 0;
        if (f > 0)
            list_[count_++] = {0, text.first, f, window ? from : f};
        if (window) {
            const size_t to = std::min(length, f + span);
            window_.Resize(to - from);
            text.Copy(from, to, window_.Bytes().data());
            list_[count_++] = {from, window_.Bytes().data(), to - from, f - from};
        }
        if (text.secondLength > 0)
            list_[count_++] = {f, text.second, text.secondLength, text.secondLength};
    }
    Pieces(const Pieces&) = delete;
    Pieces& operator=(const Pieces&) = delete;

    // Searches the pieces for needle, one scanner each.
    void Begin(const Needle& needle, const std::function<bool()>* stop) {
        for (size_t i = 0; i < count_; ++i)
            scanners_[i].emplace(needle, list_[i].data, list_[i].length, list_[i].limit, stop);
    }
    bool Stopped() const {
        for (size_t i = 0; i < count_; ++i)
            if (scanners_[i]->Stopped())
                return true;
        return false;
    }
    // The first hit starting at or after from.
    size_t Down(size_t from) {
        for (size_t i = 0; i < count_; ++i) {
            const Piece& piece = list_[i];
            const size_t lo = std::max(piece.start, from);
            if (lo >= piece.start + piece.limit)
                continue;
            const size_t h = scanners_[i]->Next(lo - piece.start);
            if (h != kNone)
                return (last_ = i, piece.start + h);
            if (scanners_[i]->Stopped())
                return kNone;
        }
        return kNone;
    }
    // The last hit starting at or before at.
    size_t Up(size_t at) {
        for (size_t i = count_; i-- > 0;) {
            const Piece& piece = list_[i];
            if (at < piece.start || piece.limit == 0)
                continue;
            const size_t h = scanners_[i]->Next(std::min(at - piece.start, piece.limit - 1));
            if (h != kNone)
                return (last_ = i, piece.start + h);
            if (scanners_[i]->Stopped())
                return kNone;
        }
        return kNone;
    }
    // The length of the hit given last.
    size_t LastLength() const { return scanners_[last_]->LastLength(); }
    // The last hit given was turned down.
    void TurnedDown() { scanners_[last_]->TurnedDown(); }

private:
    Piece list_[3] = {};
    size_t count_ = 0;
    std::optional<Scanner> scanners_[3];
    size_t last_ = 0;
    WipedBytes window_;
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
                     const std::function<bool()>& stop, size_t* hitLength) {
    const size_t length = text.Length();
    if (find.empty())
        return -1;
    const Needle needle(find, options.matchCase, !options.down);
    const size_t m = needle.MinSpan();
    if (m > length)
        return -1;
    Pieces pieces(text, needle.MaxSpan());
    pieces.Begin(needle, stop ? &stop : nullptr);
    auto found = [hitLength](size_t p, size_t n) {
        if (hitLength)
            *hitLength = n;
        return static_cast<long long>(p);
    };
    if (options.down) {
        for (size_t from = start; from + m <= length;) {
            const size_t p = pieces.Down(from);
            if (p == kNone)
                return -1;
            const size_t n = pieces.LastLength();
            if (!options.wholeWord || CountsAsWord(text, p, n))
                return found(p, n);
            pieces.TurnedDown();
            from = p + 1;
        }
        return -1;
    }
    const size_t end = std::min(start, length); // hits end at or before it
    if (end < m)
        return -1;
    for (size_t at = end - m;;) {
        const size_t p = pieces.Up(at);
        if (p == kNone)
            return -1;
        const size_t n = pieces.LastLength();
        if (p + n <= end && (!options.wholeWord || CountsAsWord(text, p, n)))
            return found(p, n);
        pieces.TurnedDown();
        if (p == 0)
            return -1;
        at = p - 1;
    }
}

TextHits FindReplaceAllHits(const SplitText& text, size_t start, std::string_view find, bool matchCase,
                            bool wholeWord, const std::function<bool()>& stop) {
    TextHits hits;
    const size_t length = text.Length();
    if (find.empty() || start > length || (stop && stop()))
        return hits;
    const Needle needle(find, matchCase, false);
    const size_t m = needle.MinSpan();
    Pieces pieces(text, needle.MaxSpan());
    pieces.Begin(needle, stop ? &stop : nullptr); // asked once a block, hit or no hit
    for (size_t from = start; from + m <= length;) {
        const size_t p = pieces.Down(from);
        if (p == kNone)
            break;
        const size_t n = pieces.LastLength();
        if (wholeWord && !CountsAsWord(text, p, n)) {
            pieces.TurnedDown();
            from = p + 1;
            continue;
        }
        hits.positions.push_back(p);
        hits.lengths.push_back(n);
        from = p + n;
    }
    return hits;
}

} // namespace qv
