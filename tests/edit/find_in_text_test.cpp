/*
 * Checks the text search and Replace All against tables of worked cases and against slow, plain
 * versions of the same rules. PlainFind and PlainReplace walk an ordinary string step by step; the
 * random tests feed them and the real code the same input and demand the same result. The real
 * search reads the text as two pieces around a gap, so the gap is moved about to show that it
 * makes no difference. Replace All works in two steps: FindReplaceAllHits collects the positions
 * in the unchanged text, then TextBuffer::ReplaceAll applies them together.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "control/text_buffer.h"
#include "edit/find_in_text.h"

namespace qv {
namespace {

// The search exactly as written out: every candidate in order, one byte at a time, over a
// copy of the text with its closing zero.
long long PlainFind(const std::string& text, long long start, const std::string& find, SearchOptions o) {
    // Signed on purpose: L - m is negative when the find text is longer than the text, and the
    // upward loop ends by reaching -1. Unsigned values would wrap round in both places.
    const long long m = static_cast<long long>(find.size()), L = static_cast<long long>(text.size());
    if (m == 0)
        return -1;
    // The closing zero lets the whole-word test read the byte behind a hit that ends the text. It
    // is no word byte, so the end of the text counts as a word's end.
    std::string copy = text + '\0';
    auto fold = [&](char c) { return o.matchCase ? static_cast<uint8_t>(c) : CodePageUpper(static_cast<uint8_t>(c)); };
    auto matches = [&](long long p) {
        for (long long i = 0; i < m; ++i)
            if (fold(copy[p + i]) != fold(find[i]))
                return false;
        if (!o.wholeWord)
            return true;
        auto word = [](char c) { return IsWordByte(static_cast<uint8_t>(c)); };
        // A whole word must start with a word byte and have none directly before or behind it. The
        // hit's own last byte is not tested, so 'cat.' is found in 'cat. x' while '.cat' is not
        // found in 'x.cat'.
        return word(copy[p]) && (p == 0 || !word(copy[p - 1])) && !word(copy[p + m]);
    };
    if (o.down) {
        for (long long p = start; p <= L - m; ++p)
            if (matches(p))
                return p;
    } else {
        // Searching up, a hit has to end at or before start: from 6 in 'abcabc' the first
        // candidate for 'abc' is 6 - 3 = 3, and from 2 there is none.
        for (long long p = start - m; p >= 0; --p)
            if (matches(p))
                return p;
    }
    return -1;
}

// The text split at a gap, as the editor holds it.
SplitText Split(const std::string& text, size_t gap) {
    // Holds pointers into text, which must outlive the result. With the gap at 3, 'cat cat'
    // becomes 'cat' and ' cat'; a gap at either end leaves one piece empty.
    return {reinterpret_cast<const uint8_t*>(text.data()), gap, reinterpret_cast<const uint8_t*>(text.data()) + gap,
            text.size() - gap};
}

TEST(FindInText, Examples) {
    // One literal below is written in two parts because c, a and f are hex digits: joined on, they
    // would become part of the \xB7 escape.
    struct Case {
        const char* text;
        // The whole-word test looks back past the start: from 3 in 'bobcat cat', the cat at 3 has
        // a b before it, so the hit is at 7.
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
        {"caf\xE9", 0, "caf", true, false, true, -1},      // accented letters make words too
        {"\xE9t\xE9 t", 0, "t", true, false, true, 4},
        {"caf\xE9\xB7" "caf", 0, "caf", true, false, true, 5}, // a middle dot is no letter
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
        // With the gap at each possible place, hits that lie across it are tried as well.
        for (size_t gap = 0; gap <= text.size(); ++gap) {
            long long got = FindInText(Split(text, gap), c.start, c.find, {c.down, c.matchCase, c.wholeWord});
            EXPECT_EQ(got, c.hit) << "'" << c.text << "' from " << c.start << " for '" << c.find << "' gap " << gap;
        }
    }
}

TEST(FindInText, UpperCaseMapping) {
    for (int b = 0; b < 256; ++b) {
        int want = b;
        // Plain and accented small letters lie 32 above their capitals, as 0xE9 does above 0xC9.
        // 0xFF is left out of that range because its capital is 0x9F, not 0xDF. Bytes that no rule
        // here names must map to themselves.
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
    // The fixed seed gives the same texts in each run, so a failure can be repeated.
    std::mt19937 rng(7);
    // So few characters, some of them pairs of one letter's two cases, make short find texts hit
    // often.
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
        // Braces evaluate their items from left to right, so the three random flags come out the
        // same with any compiler.
        SearchOptions o{rng() % 2 == 0, rng() % 2 == 0, rng() % 2 == 0};
        // The added 1 lets start reach the end of the text and keeps the divisor from being zero
        // when the text is empty.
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
        // Going on behind the inserted text is what ends the loop when the replacement contains
        // the find text. 'aaa' with a to aa is hit at 0, 2 and 4 and gives six letters, with the
        // caret at 6.
        caret = static_cast<size_t>(p) + replacement.size();
        r.caret = caret;
        ++r.count;
    }
    r.text = text;
    return r;
}

// Replace All through the editor's buffer, with the buffer's gap at gap.
struct Replaced {
    std::string text;
    size_t count;
    size_t caret;
    bool modified;
};
Replaced ReplaceAll(const std::string& text, size_t gap, size_t start, const std::string& find,
                    const std::string& replacement, bool matchCase, bool wholeWord,
                    const std::function<bool()>& stop = {}) {
    TextBuffer buffer;
    buffer.SetText(text);
    buffer.SetSelection(gap, gap);
    buffer.ReplaceSelection("", true); // moves the gap there
    // Cleared after the gap has been placed, so that the flag returned at the end tells about
    // Replace All alone.
    buffer.SetModified(false);
    buffer.SetSelection(start, start);
    std::vector<size_t> hits = FindReplaceAllHits(buffer.View(), start, find, matchCase, wholeWord, stop);
    // The hits are positions in the text as it was before the first replacement. An empty list is
    // accepted too and must also return true.
    EXPECT_TRUE(buffer.ReplaceAll(hits, find.size(), replacement));
    if (!hits.empty()) {
        // A Replace All that changed something leaves nothing to undo.
        EXPECT_FALSE(buffer.CanUndo());
    }
    return {buffer.Text(), hits.size(), buffer.Caret(), buffer.Modified()};
}

TEST(ReplaceAll, AgreesWithTheSearchAndReplaceLoop) {
    std::mt19937 rng(11);
    const std::string alphabet = "aAb \xE9.";
    auto random = [&](size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i)
            s += alphabet[rng() % alphabet.size()];
        return s;
    };
    for (int round = 0; round < 10000; ++round) {
        std::string text = random(rng() % 30);
        std::string find = random(1 + rng() % 3);
        // Replacements that contain the find text, are empty, or end in a word byte matter most.
        std::string replacement = rng() % 3 == 0 ? find + random(rng() % 2) : random(rng() % 4);
        bool matchCase = rng() % 2, wholeWord = rng() % 2;
        size_t start = rng() % (text.size() + 1);
        size_t gap = rng() % (text.size() + 1);
        PlainReplaceAll want = PlainReplace(text, start, find, replacement, matchCase, wholeWord);
        Replaced got = ReplaceAll(text, gap, start, find, replacement, matchCase, wholeWord);
        ASSERT_EQ(got.count, want.count) << "'" << text << "' '" << find << "' -> '" << replacement << "' from " << start;
        ASSERT_EQ(got.text, want.text) << "'" << text << "' '" << find << "' -> '" << replacement << "' from " << start;
        // Without a hit the caret has to stay at start; the plain version's caret is still 0 in
        // that case.
        ASSERT_EQ(got.caret, want.count ? want.caret : start);
        ASSERT_EQ(got.modified, want.count > 0);
    }
}

TEST(ReplaceAll, Examples) {
    Replaced r = ReplaceAll("aaa", 0, 0, "a", "aa", false, false);
    EXPECT_EQ(r.text, "aaaaaa");
    EXPECT_EQ(r.count, 3u);
    EXPECT_EQ(r.caret, 6u);
    r = ReplaceAll("a a", 1, 0, "a", "", false, true);
    EXPECT_EQ(r.text, " ");
    r = ReplaceAll("Abc abc", 3, 0, "abc", "X", false, false);
    EXPECT_EQ(r.text, "X X") << "Replace All folds case unless told otherwise";
    r = ReplaceAll("abc", 0, 1, "abc", "X", false, false);
    EXPECT_EQ(r.count, 0u) << "nothing before the start is touched";
    r = ReplaceAll("ab\r\nab\r\nab", 0, 0, "b", "xyz", false, false);
    EXPECT_EQ(r.text, "axyz\r\naxyz\r\naxyz");
}

TEST(ReplaceAll, LineStartsFollowTheReplacements) {
    TextBuffer buffer;
    // Each replacement adds one byte, so the later lines move by the number of hits before them:
    // their starts go from 0, 4, 10 and 12 to 0, 5, 12 and 14.
    buffer.SetText("aa\r\nb aa\r\n\r\naa");
    std::vector<size_t> hits = FindReplaceAllHits(buffer.View(), 0, "aa", false, false);
    ASSERT_TRUE(buffer.ReplaceAll(hits, 2, "ccc"));
    ASSERT_EQ(buffer.Text(), "ccc\r\nb ccc\r\n\r\nccc");
    ASSERT_EQ(buffer.LineCount(), 4u);
    EXPECT_EQ(buffer.LineText(0), "ccc");
    EXPECT_EQ(buffer.LineText(1), "b ccc");
    EXPECT_EQ(buffer.LineText(2), "");
    EXPECT_EQ(buffer.LineText(3), "ccc");
    EXPECT_EQ(buffer.LineFromPosition(buffer.Length()), 3u);
    // Four bytes from 0 cover 'ccc' and the carriage return at 3.
    EXPECT_FALSE(buffer.ReplaceAll({0}, 4, "x")) << "a hit over a line break is refused";
    EXPECT_FALSE(buffer.ReplaceAll({0}, 1, "x\r\n")) << "so is a replacement with one";
    EXPECT_EQ(buffer.Text(), "ccc\r\nb ccc\r\n\r\nccc");
}

TEST(ReplaceAll, StoppingKeepsTheRestAsItWas) {
    std::string text;
    // About three million hits in six million bytes, enough work for stop to be asked a second
    // time before the end.
    for (int i = 0; i < (3 << 20); ++i)
        text += "x ";
    int asked = 0;
    // The first question lets the search go on, the second stops it, so some hits are replaced and
    // some are not.
    Replaced r = ReplaceAll(text, 0, 0, "x", "yy", true, false, [&] { return ++asked == 2; });
    ASSERT_GT(r.count, 0u);
    ASSERT_LT(r.count, size_t{3} << 20);
    std::string want;
    for (size_t i = 0; i < r.count; ++i)
        want += "yy ";
    // Each finished pair took two bytes in the old text, so the untouched rest begins at r.count *
    // 2.
    want += text.substr(r.count * 2);
    EXPECT_EQ(r.text, want);
    // Each replaced pair takes three bytes and the caret stands before the last one's space: one
    // hit gives 3 - 1 = 2, right behind 'yy'.
    EXPECT_EQ(r.caret, r.count * 3 - 1);

    r = ReplaceAll(text, 0, 0, "x", "yy", true, false, [&] { return true; });
    EXPECT_EQ(r.count, 0u) << "stopped before the first search";
}

} // namespace
} // namespace qv
