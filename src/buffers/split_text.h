#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace qv {

// The kinds of line break a file can hold.
enum LineBreakValue : int { kBreakCRLF = 0, kBreakLF = 1, kBreakCR = 2 };

// The editor's text holds every line break as CR LF and keeps beside it the kind each was read
// with; a file gets each back so. Breaks without a kind of their own take the document's.
class BreakKinds {
public:
    virtual ~BreakKinds() = default;
    // How many breaks have a kind of their own.
    virtual size_t OwnKinds() const = 0;
    // The kind of the n-th CR LF of the text (counted from 0), or -1 for the document's kind.
    virtual int KindOf(size_t n) const = 0;
};

// A text read in place as two stretches: in the editor, the one before its gap and the one
// after it. Searches and views read the text through it without copying it.
struct SplitText {
    const uint8_t* first = nullptr;
    size_t firstLength = 0;
    const uint8_t* second = nullptr;
    size_t secondLength = 0;
    // Where some breaks have kinds of their own; null when every CR LF is of the document's kind.
    const BreakKinds* kinds = nullptr;

    static SplitText Of(std::string_view text) {
        return Of(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }
    static SplitText Of(const uint8_t* bytes, size_t length) { return {bytes, length, nullptr, 0}; }
    size_t Length() const { return firstLength + secondLength; }
    uint8_t At(size_t pos) const { return pos < firstLength ? first[pos] : second[pos - firstLength]; }
    // The character or unit at pos, which must start one; len gets its length in bytes. Reads no
    // further than the text whatever its bytes.
    char32_t CharAt(size_t pos, size_t& len) const {
        const uint8_t b = At(pos);
        if (b < 0x80) {
            len = 1;
            return b;
        }
        const size_t n = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        const size_t end = pos + n <= Length() ? pos + n : Length();
        char32_t c = b & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
        for (size_t k = pos + 1; k < end; ++k)
            c = c << 6 | (At(k) & 0x3F);
        len = end - pos;
        return c;
    }
    // Where byte first occurs, or Length() when it does not.
    size_t Find(uint8_t byte) const {
        if (const void* hit = firstLength ? std::memchr(first, byte, firstLength) : nullptr)
            return static_cast<size_t>(static_cast<const uint8_t*>(hit) - first);
        if (const void* hit = secondLength ? std::memchr(second, byte, secondLength) : nullptr)
            return firstLength + static_cast<size_t>(static_cast<const uint8_t*>(hit) - second);
        return Length();
    }
    // Whether any byte is 80 or above: the text is no longer ASCII.
    bool HasHighBytes() const {
        // 64 bytes at a time, stopping at the first block with one: a gigabyte of ASCII goes by
        // at the speed of memory, not a byte a cycle.
        auto any = [](const uint8_t* p, size_t n) {
            size_t i = 0;
            for (; i + 64 <= n; i += 64) {
                uint64_t acc = 0;
                for (int k = 0; k < 8; ++k) {
                    uint64_t w;
                    std::memcpy(&w, p + i + 8 * k, sizeof w);
                    acc |= w;
                }
                if (acc & 0x8080808080808080ull)
                    return true;
            }
            uint8_t tail = 0;
            for (; i < n; ++i)
                tail |= p[i];
            return (tail & 0x80) != 0;
        };
        return any(first, firstLength) || any(second, secondLength);
    }
    // Where a slice from from of about n bytes ends: on a character's first byte, at most three
    // bytes further whatever the bytes, and not between a CR and its LF (one more).
    size_t SliceEnd(size_t from, size_t n) const {
        size_t end = n < Length() - from ? from + n : Length();
        for (int k = 0; k < 3 && end < Length() && (At(end) & 0xC0) == 0x80; ++k)
            ++end;
        if (end > from && end < Length() && At(end - 1) == '\r' && At(end) == '\n')
            ++end;
        return end;
    }
    // The bytes [from, to) where they lie, or gathered into scratch (room for to - from) when
    // they span both stretches.
    const uint8_t* Slice(size_t from, size_t to, uint8_t* scratch) const {
        if (to <= firstLength)
            return first + from;
        if (from >= firstLength)
            return second + (from - firstLength);
        Copy(from, to, scratch);
        return scratch;
    }
    // Whether the text begins with bytes.
    bool StartsWith(std::string_view bytes) const {
        if (bytes.size() > Length())
            return false;
        const size_t inFirst = bytes.size() < firstLength ? bytes.size() : firstLength;
        return (inFirst == 0 || std::memcmp(first, bytes.data(), inFirst) == 0) &&
               (inFirst == bytes.size() || std::memcmp(second, bytes.data() + inFirst, bytes.size() - inFirst) == 0);
    }
    // Bytes from to to (to <= Length()) into out.
    void Copy(size_t from, size_t to, uint8_t* out) const {
        if (from < firstLength) {
            size_t n = (to < firstLength ? to : firstLength) - from;
            std::memcpy(out, first + from, n);
            out += n;
            from += n;
        }
        if (from < to)
            std::memcpy(out, second + (from - firstLength), to - from);
    }
};

// A text another thread reads a slice at a time while its owner edits on (FrozenText).
class TextSlices {
public:
    virtual ~TextSlices() = default;
    virtual size_t Length() const = 0;
    // Copies [from, to) into out; false once the text is no longer to be had.
    virtual bool Fetch(size_t from, size_t to, uint8_t* out) = 0;
    // Nothing before upTo is fetched again.
    virtual void Release(size_t upTo) = 0;
    // Where some breaks have kinds of their own, those kinds; else null.
    virtual const BreakKinds* Kinds() const { return nullptr; }
};

// What a writer reads: a text in place, or one fetched a slice at a time.
struct TextInput {
    TextInput(const SplitText& text) : inPlace(text) {} // NOLINT: every text in place is one
    TextInput(TextSlices& text) : slices(&text) {}      // NOLINT
    SplitText inPlace;
    TextSlices* slices = nullptr;
    size_t Length() const { return slices ? slices->Length() : inPlace.Length(); }
};

} // namespace qv
