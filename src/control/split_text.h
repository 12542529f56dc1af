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
        return {reinterpret_cast<const uint8_t*>(text.data()), text.size(), nullptr, 0};
    }
    size_t Length() const { return firstLength + secondLength; }
    uint8_t At(size_t pos) const { return pos < firstLength ? first[pos] : second[pos - firstLength]; }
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
