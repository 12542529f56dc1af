/*
 * Holds the one code page in force for the whole process, with a reverse table built when the page
 * is switched, so both directions are plain array lookups. The state sits in a function-local
 * static and falls back to 1252 on first use. ChooseCodePage only works out a number; SetCodePage
 * has to be called with it to take effect. Switching takes no lock, so it belongs before other
 * threads look characters up.
 */
#include "textfile/codepage.h"

#include <array>
#include <cstring>
#include <string_view>

namespace qv {

namespace {

constexpr CodePage kCodePages[] = {
#include "textfile/codepage_tables.inc"
};

struct InForce {
    const CodePage* page = nullptr;
    std::array<uint8_t, 65536> reverse{}; // every unit to its byte: one lookup per character
};

InForce& State() {
    static InForce state;
    return state;
}

void Use(const CodePage& page) {
    InForce& s = State();
    s.page = &page;
    s.reverse.fill(kDefaultChar);
    // Downward, so that if two bytes share a character the lower byte is written last and wins.
    for (int b = 255; b >= 0; --b)
        s.reverse[page.unit[b]] = static_cast<uint8_t>(b);
}

const CodePage* Find(int number) {
    for (const CodePage& p : kCodePages)
        if (p.number == number)
            return &p;
    return nullptr;
}

// The language part of a locale name: before '_', '.' or '@'.
std::string_view Language(std::string_view locale) {
    // With no separator find_first_of gives npos and the whole name stays: "pl_PL.UTF-8" gives
    // "pl", "C" stays "C".
    return locale.substr(0, locale.find_first_of("_.@"));
}

} // namespace

std::span<const CodePage> CodePages() { return kCodePages; }

const CodePage& CurrentCodePage() {
    InForce& s = State();
    // The table must contain 1252, since the result is dereferenced unchecked.
    if (!s.page)
        Use(*Find(1252));
    return *s.page;
}

bool SetCodePage(int number) {
    const CodePage* p = Find(number);
    if (!p)
        return false;
    if (State().page != p)
        Use(*p);
    return true;
}

uint8_t UnitToCodePage(char16_t unit) {
    // Called for its effect: until a page is in force the reverse table is all zeros.
    CurrentCodePage();
    return State().reverse[unit];
}

int ChooseCodePage(const char* quillvaneCodePage, const char* lcAll, const char* lcCtype, const char* lang) {
    if (quillvaneCodePage && *quillvaneCodePage) {
        std::string_view v(quillvaneCodePage);
        int n = 0;
        bool digits = v.size() <= 5;
        for (char c : v) {
            digits = digits && c >= '0' && c <= '9';
            n = n * 10 + (c - '0');
        }
        if (digits && Find(n))
            return n;
    }
    const char* locale = "";
    for (const char* v : {lcAll, lcCtype, lang})
        if (v && *v) {
            locale = v;
            break;
        }
    // Rows shorter than 11 are padded with empty views, which the loop below skips.
    static constexpr struct {
        int page;
        std::string_view languages[11];
    } kByLanguage[] = {
        {1250, {"cs", "hu", "pl", "ro", "sk", "sl", "hr", "bs", "sq"}},
        {1251, {"ru", "uk", "be", "bg", "mk", "sr", "kk", "ky", "mn", "tg", "tt"}},
        {1253, {"el"}},
        {1254, {"tr", "az"}},
        {1257, {"et", "lv", "lt"}},
    };
    const std::string_view language = Language(locale);
    if (!language.empty())
        for (const auto& entry : kByLanguage)
            for (std::string_view l : entry.languages)
                if (!l.empty() && l == language)
                    return entry.page;
    return 1252;
}

} // namespace qv
