#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "buffers/split_text.h"

namespace qv {

struct SearchOptions {
    bool down = true;
    bool matchCase = false;
    bool wholeWord = false;
};

// The text and find are UTF-8. Match case on compares bytes; off, Unicode full case folds ("ß"
// finds "SS" and "ẞ", so a hit may be shorter or longer than find, by a factor of 3 at most). Whole word takes Unicode letters, digits and marks as word
// characters, every other character as a delimiter. A hit never splits a character.

// The first hit in the search's order: down, the first at or after start that lies wholly in
// the text; up, the last that ends at or before start. Never wraps. -1 when there is none, or
// when stop, asked once every megabyte searched, says so; hitLength gets the hit's length.
// Linear in the text whatever find is.
long long FindInText(const SplitText& text, size_t start, std::string_view find, const SearchOptions& options,
                     const std::function<bool()>& stop = {}, size_t* hitLength = nullptr);

// Hits in order, where each starts and how long it is.
struct TextHits {
    std::vector<size_t> positions;
    std::vector<size_t> lengths;
};

// The hits Replace All replaces, in order: searching down from start, each search going on
// behind the hit before (a replacement never holds a whole-word hit's start: the character behind
// a counted hit is a delimiter, so what stands in front of the next one is unchanged). stop is
// asked before the first search and once every megabyte searched; when it says so, the list
// ends there.
TextHits FindReplaceAllHits(const SplitText& text, size_t start, std::string_view find, bool matchCase,
                            bool wholeWord, const std::function<bool()>& stop = {});

} // namespace qv
