#include <gtest/gtest.h>

#include <random>
#include <string>

#include "edit/find_in_text.h"

namespace qv {
namespace {

// The search exactly as written out: every candidate in order, one byte at a time, over a
// copy of the text with its closing zero.
long long PlainFind(const std::string& text, long long start, const std::string& find, SearchOptions o) {
    const long long m = static_cast<long long>(find.size()), L = static_cast<long long>(text.size());
    if (m == 0)
        return -1;
    std::string copy = text + '\0';
    auto fold = [&](char c) { return o.matchCase ? static_cast<uint8_t>(c) : CodePageUpper(static_cast<uint8_t>(c)); };
    auto matches = [&](long long p) {
        for (long long i = 0; i < m; ++i)
            if (fold(copy[p + i]) != fold(find[i]))
                return false;
        if (!o.wholeWord)
            return true;
        auto word = [](char c) { return IsWordByte(static_cast<uint8_t>(c)); };
        return word(copy[p]) && (p == 0 || !word(copy[p - 1])) && !word(copy[p + m]);
    };
    if (o.down) {
        for (long long p = start; p <= L - m; ++p)
            if (matches(p))
                return p;
    } else {
        for (long long p = start - m; p >= 0; --p)
            if (matches(p))
                return p;
    }
    return -1;
}

// The text split at a gap, as the editor holds it.
SearchText Split(const std::string& text, size_t gap) {
    return {reinterpret_cast<const uint8_t*>(text.data()), gap, reinterpret_cast<const uint8_t*>(text.data()) + gap,
            text.size() - gap};
}

TEST(FindInText, Examples) {
    struct Case {
        const char* text;
        size_t start;
        const char* find;
        bool down, matchCase, wholeWord;
        long long hit;
    } cases[] = {
        {"cat cat", 0, "cat", true, false, true, 0},
        {"cat cat", 3, "cat", true, false, true, 4},
        {"cat cat", 7, "cat", true, false, true, -1},
        {"bobcat cat", 3, "cat", true, false, true, 7},
        {"bobcat cat", 3, "cat", true, false, false, 3},
        {"caf\xE9", 0, "caf", true, false, true, 0},       // accented letters are delimiters
        {"\xE9t\xE9", 0, "t", true, false, true, 1},
        {"aaaa", 0, "aa", true, false, false, 0},
        {"aaaa", 2, "aa", true, false, false, 2},
        {"aaaa", 3, "aa", true, false, false, -1},
        {"abcabc", 6, "abc", false, false, false, 3},
        {"abcabc", 3, "abc", false, false, false, 0},
        {"abcabc", 2, "abc", false, false, false, -1},
        {"abc", 0, "ABC", true, false, false, 0},
        {"abc", 0, "ABC", true, true, false, -1},
        {"\xE9t\xC9", 0, "\xC9T\xE9", true, false, false, 0}, // accented capitals fold too
        {"\xFF\x9A", 0, "\x9F\x8A", true, false, false, 0},
        {"\xB5\xDF", 0, "\xB5\xDF", true, false, false, 0},
        {"\xF7", 0, "\xD7", true, false, false, -1}, // the division sign is no letter
        {"x.cat", 0, ".cat", true, false, true, -1},  // a hit must start with a word byte
        {"cat. x", 0, "cat.", true, false, true, 0},
        {"cats cat", 8, "cat", false, false, true, 5},
        {"ab", 0, "abc", true, false, false, -1},
        {"abc", 0, "", true, false, false, -1},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        for (size_t gap = 0; gap <= text.size(); ++gap) {
            long long got = FindInText(Split(text, gap), c.start, c.find, {c.down, c.matchCase, c.wholeWord});
            EXPECT_EQ(got, c.hit) << "'" << c.text << "' from " << c.start << " for '" << c.find << "' gap " << gap;
        }
    }
}

TEST(FindInText, UpperCaseMapping) {
    for (int b = 0; b < 256; ++b) {
        int want = b;
        if ((b >= 'a' && b <= 'z') || (b >= 0xE0 && b <= 0xFE && b != 0xF7))
            want = b - 32;
        if (b == 0x9A || b == 0x9C || b == 0x9E)
            want = b - 0x10;
        if (b == 0xFF)
            want = 0x9F;
        EXPECT_EQ(CodePageUpper(static_cast<uint8_t>(b)), want) << b;
    }
}

TEST(FindInText, AgreesWithThePlainSearchOnRandomTexts) {
    std::mt19937 rng(7);
    const std::string alphabet = "aAbB \xE9\xC9.\r\n1";
    auto random = [&](size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i)
            s += alphabet[rng() % alphabet.size()];
        return s;
    };
    for (int round = 0; round < 20000; ++round) {
        std::string text = random(rng() % 40);
        std::string find = random(1 + rng() % 4);
        SearchOptions o{rng() % 2 == 0, rng() % 2 == 0, rng() % 2 == 0};
        size_t start = rng() % (text.size() + 1);
        size_t gap = rng() % (text.size() + 1);
        ASSERT_EQ(FindInText(Split(text, gap), start, find, o), PlainFind(text, static_cast<long long>(start), find, o))
            << "'" << text << "' from " << start << " for '" << find << "' gap " << gap << " down " << o.down
            << " case " << o.matchCase << " word " << o.wholeWord;
    }
}

// Replace All as written out: search down from the selection's end, replace the hit, search on
// behind what was inserted, until nothing is found.
struct PlainReplaceAll {
    std::string text;
    size_t count = 0;
    size_t caret = 0;
};
PlainReplaceAll PlainReplace(std::string text, size_t start, const std::string& find, const std::string& replacement,
                             bool matchCase, bool wholeWord) {
    PlainReplaceAll r;
    size_t caret = start;
    for (;;) {
        long long p = PlainFind(text, static_cast<long long>(caret), find, {true, matchCase, wholeWord});
        if (p < 0)
            break;
        text.replace(static_cast<size_t>(p), find.size(), replacement);
        caret = static_cast<size_t>(p) + replacement.size();
        r.caret = caret;
        ++r.count;
    }
    r.text = text;
    return r;
}

TEST(ReplaceAllInText, AgreesWithTheSearchAndReplaceLoop) {
    std::mt19937 rng(11);
    const std::string alphabet = "aAb \xE9.";
    auto random = [&](size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i)
            s += alphabet[rng() % alphabet.size()];
        return s;
    };
    for (int round = 0; round < 20000; ++round) {
        std::string text = random(rng() % 30);
        std::string find = random(1 + rng() % 3);
        // Replacements that contain the find text, are empty, or end in a word byte matter most.
        std::string replacement = rng() % 3 == 0 ? find + random(rng() % 2) : random(rng() % 4);
        bool matchCase = rng() % 2, wholeWord = rng() % 2;
        size_t start = rng() % (text.size() + 1);
        size_t gap = rng() % (text.size() + 1);
        PlainReplaceAll want = PlainReplace(text, start, find, replacement, matchCase, wholeWord);
        ReplaceAllResult got = ReplaceAllInText(Split(text, gap), start, find, replacement, matchCase, wholeWord);
        std::string gotText = got.count ? std::string(reinterpret_cast<const char*>(got.text.data()), got.length) : text;
        ASSERT_EQ(got.count, want.count) << "'" << text << "' '" << find << "' -> '" << replacement << "' from " << start;
        ASSERT_EQ(gotText, want.text) << "'" << text << "' '" << find << "' -> '" << replacement << "' from " << start;
        if (got.count) {
            ASSERT_EQ(got.caret, want.caret);
        }
    }
}

TEST(ReplaceAllInText, Examples) {
    ReplaceAllResult r = ReplaceAllInText(SearchText::Of("aaa"), 0, "a", "aa", false, false);
    EXPECT_EQ(r.count, 3u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.text.data()), r.length), "aaaaaa");
    EXPECT_EQ(r.caret, 6u);
    // Whole word: once "a" became "", the second "a" follows the blank and is a word of its own.
    r = ReplaceAllInText(SearchText::Of("a a"), 0, "a", "", false, true);
    EXPECT_EQ(r.count, 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.text.data()), r.length), " ");
    r = ReplaceAllInText(SearchText::Of("Abc abc"), 0, "abc", "X", false, false);
    EXPECT_EQ(r.count, 2u) << "Replace All folds case unless told otherwise";
    r = ReplaceAllInText(SearchText::Of("abc"), 1, "abc", "X", false, false);
    EXPECT_EQ(r.count, 0u) << "nothing before the start is touched";
    EXPECT_EQ(r.text.data(), nullptr);
}

TEST(ReplaceAllInText, StoppingKeepsTheRestAsItWas) {
    std::string text;
    for (int i = 0; i < (3 << 20); ++i)
        text += "x ";
    int asked = 0;
    ReplaceAllResult r = ReplaceAllInText(SearchText::Of(text), 0, "x", "yy", true, false, [&] { return ++asked == 2; });
    ASSERT_GT(r.count, 0u);
    ASSERT_LT(r.count, size_t{3} << 20);
    std::string want;
    for (size_t i = 0; i < r.count; ++i)
        want += "yy ";
    want += text.substr(r.count * 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.text.data()), r.length), want);
    EXPECT_EQ(r.caret, r.count * 3 - 1);

    asked = 0;
    r = ReplaceAllInText(SearchText::Of(text), 0, "x", "yy", true, false, [&] { return true; });
    EXPECT_EQ(r.count, 0u) << "stopped before the first search";
}

} // namespace
} // namespace qv
