#include "textfile/unicode_case.h"

#include <algorithm>
#include <iterator>
#include <locale.h>
#include <mutex>
#include <unordered_map>
#include <wctype.h>

namespace qv {

namespace {

locale_t Utf8Locale() {
    static locale_t l = [] {
        locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        return loc ? loc : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
    }();
    return l;
}

// The folds that differ from the code point itself, grouped by fold; built once, the first time
// a search folds a character beyond ASCII.
const std::unordered_map<char32_t, std::vector<char32_t>>& Groups() {
    static std::unordered_map<char32_t, std::vector<char32_t>> groups;
    static std::once_flag built;
    std::call_once(built, [] {
        constexpr char32_t kLast = 0x1FFFF; // no cased letter lies beyond
        for (char32_t c = 0x80; c <= kLast; ++c) {
            const char32_t f = FoldCase(c);
            if (f != c)
                groups[f].push_back(c);
        }
    });
    return groups;
}

} // namespace

char32_t FoldCase(char32_t c) {
    if (c < 0x80)
        return c >= 'A' && c <= 'Z' ? c + 32 : c;
    const locale_t l = Utf8Locale();
    // Lower case of the upper case folds the final sigma with the others; the dotless i is left
    // alone, as simple case folding leaves it.
    if (c == 0x131)
        return c;
    return static_cast<char32_t>(towlower_l(towupper_l(static_cast<wint_t>(c), l), l));
}

std::vector<char32_t> CaseVariants(char32_t c) {
    const char32_t f = FoldCase(c);
    std::vector<char32_t> out{f};
    if (f < 0x80) {
        if (f >= 'a' && f <= 'z')
            out.push_back(f - 32);
    }
    const auto& groups = Groups();
    if (auto it = groups.find(f); it != groups.end())
        out.insert(out.end(), it->second.begin(), it->second.end());
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

size_t FullFold(char32_t c, char32_t out[3]) {
    struct Row {
        char32_t from;
        char32_t to[3];
    };
    // Glibc has simple folds only; the full ones come from Unicode's own table.
    static constexpr Row kRows[] = {
#include "textfile/case_folding.inc"
    };
    const Row* row = std::lower_bound(std::begin(kRows), std::end(kRows), c,
                                      [](const Row& r, char32_t v) { return r.from < v; });
    if (row == std::end(kRows) || row->from != c) {
        out[0] = c;
        return 1;
    }
    size_t n = 0;
    while (n < 3 && row->to[n] != 0) {
        out[n] = row->to[n];
        ++n;
    }
    return n;
}

bool IsWordChar(char32_t c) {
    if (c < 0x80)
        return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
    if (c > 0x10FFFF || (c >= 0xD800 && c < 0xE000))
        return false; // a unit of bytes that did not decode
    // The combining blocks that glibc leaves out of its letters.
    if ((c >= 0x300 && c <= 0x36F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
        (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F) || c == 0x3099 || c == 0x309A)
        return true;
    return iswalnum_l(static_cast<wint_t>(c), Utf8Locale()) != 0;
}

bool ExtendsCluster(char32_t c) {
    if (c < 0x300)
        return false;
    if (c == 0x200D || (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0020 && c <= 0xE007F))
        return true;
    static const wctype_t combining = wctype_l("combining", Utf8Locale());
    return c <= 0x10FFFF && !(c >= 0xD800 && c < 0xE000) && iswctype_l(static_cast<wint_t>(c), combining, Utf8Locale());
}

} // namespace qv
