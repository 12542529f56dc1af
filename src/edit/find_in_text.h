#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "control/split_text.h"
#include "textfile/codepage.h"

namespace qv {

struct SearchOptions {
    bool down = true;
    bool matchCase = false;
    bool wholeWord = false;
};

// Match case off compares the code page's upper cases (CodePageUpper); Whole word takes the
// code page's letters and digits as word bytes (IsWordByte), every other byte as a delimiter.

// The first hit in the search's order: down, the first at or after start that lies wholly in
// the text; up, the last that ends at or before start. Never wraps. -1 when there is none.
long long FindInText(const SplitText& text, size_t start, std::string_view find, const SearchOptions& options);

// The hits Replace All replaces, in order: searching down from start, each search going on
// behind the hit before (a replacement never holds a whole-word hit's start: the byte behind a
// counted hit is a delimiter, so what stands in front of the next one is unchanged). stop is
// asked now and then, and before the first search; when it says so, the list ends there.
std::vector<size_t> FindReplaceAllHits(const SplitText& text, size_t start, std::string_view find, bool matchCase,
                                       bool wholeWord, const std::function<bool()>& stop = {});

} // namespace qv
