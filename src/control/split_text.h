#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace qv {

// A text read in place as two stretches: in the editor, the one before its gap and the one
// after it. Searches and views read the text through it without copying it.
struct SplitText {
    const uint8_t* first = nullptr;
    size_t firstLength = 0;
    const uint8_t* second = nullptr;
    size_t secondLength = 0;

    static SplitText Of(std::string_view text) {
        return Of(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }
    static SplitText Of(const uint8_t* bytes, size_t length) { return {bytes, length, nullptr, 0}; }
    size_t Length() const { return firstLength + secondLength; }
    uint8_t At(size_t pos) const { return pos < firstLength ? first[pos] : second[pos - firstLength]; }
    // Where byte first occurs, or Length() when it does not.
    size_t Find(uint8_t byte) const {
        if (const void* hit = firstLength ? std::memchr(first, byte, firstLength) : nullptr)
            return static_cast<size_t>(static_cast<const uint8_t*>(hit) - first);
        if (const void* hit = secondLength ? std::memchr(second, byte, secondLength) : nullptr)
            return firstLength + static_cast<size_t>(static_cast<const uint8_t*>(hit) - second);
        return Length();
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

} // namespace qv
