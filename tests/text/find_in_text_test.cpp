#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "buffers/wide_steps.h"
#include "text/find_in_text.h"
#include "text/text_buffer.h"
#include "textfile/charset.h"
#include "textfile/unicode_case.h"

namespace qv {
namespace {

// A stretch of text as the search compares it without Match case: each character's full fold,
// each of its code points then simply folded.
std::u32string Folded(const uint8_t* p, size_t n) {
    std::u32string out;
    for (size_t i = 0; i < n;) {
        size_t len = 0;
        const char32_t c = CodePointAt(p + i, n - i, len);
        char32_t f[3];
        const size_t k = FullFold(c, f);
        for (size_t j = 0; j < k; ++j)
            out += FoldCase(f[j]);
        i += len;
    }
    return out;
}

// The search exactly as written out, one place at a time: a hit starts and ends on characters,
// and holds the same bytes as find or, without Match case, folds as find does. Gives the hit's
// length in *hitLength.
long long PlainFind(const std::string& text, long long start, const std::string& find, SearchOptions o,
                    size_t* hitLength = nullptr) {
    const long long m = static_cast<long long>(find.size()), L = static_cast<long long>(text.size());
    if (m == 0)
        return -1;
    const auto* t = reinterpret_cast<const uint8_t*>(text.data());
    const auto* f = reinterpret_cast<const uint8_t*>(find.data());
    const std::u32string want = Folded(f, find.size());
    auto charAt = [](const uint8_t* p, size_t avail, size_t& n) { return CodePointAt(p, avail, n); };
    // The length of the hit at p, or 0.
    auto hitAt = [&](long long p) -> long long {
        if (!IsLeadByte(t[p]))
            return 0;
        long long e = -1;
        if (o.matchCase) {
            if (text.compare(static_cast<size_t>(p), find.size(), find) == 0)
                e = p + m;
        } else {
            std::u32string got;
            for (long long q = p; q < L && got.size() < want.size();) {
                size_t len = 0;
                charAt(t + q, static_cast<size_t>(L - q), len);
                got += Folded(t + q, len);
                q += static_cast<long long>(len);
                if (got == want)
                    e = q;
            }
        }
        if (e < 0)
            return 0;
        if (!o.wholeWord)
            return e - p;
        size_t n = 0;
        if (!IsWordChar(charAt(t + p, static_cast<size_t>(L - p), n)))
            return 0;
        if (p > 0) {
            long long q = p - 1;
            while (!IsLeadByte(t[q]))
                --q;
            if (IsWordChar(charAt(t + q, static_cast<size_t>(L - q), n)))
                return 0;
        }
        return e >= L || !IsWordChar(charAt(t + e, static_cast<size_t>(L - e), n)) ? e - p : 0;
    };
    auto found = [hitLength](long long p, long long n) {
        if (hitLength)
            *hitLength = static_cast<size_t>(n);
        return p;
    };
    if (o.down) {
        for (long long p = start; p < L; ++p)
            if (const long long n = hitAt(p))
                return found(p, n);
    } else {
        for (long long p = std::min(start, L) - 1; p >= 0; --p)
            if (const long long n = hitAt(p); n && p + n <= start)
                return found(p, n);
    }
    return -1;
}

// A caret's place: back off the middle of a character.
size_t OnCharacter(const std::string& text, size_t p) {
    while (p > 0 && p < text.size() && !IsLeadByte(static_cast<uint8_t>(text[p])))
        --p;
    return p;
}

// Texts made of whole characters, some of them cased beyond ASCII.
std::string RandomText(std::mt19937& rng, const std::vector<std::string>& pieces, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += pieces[rng() % pieces.size()];
    return s;
}

// The text split at a gap, as the editor holds it.
SplitText Split(const std::string& text, size_t gap) {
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
        {"caf\xC3\xA9", 0, "caf", true, false, true, -1},      // accented letters make words too
        {"\xC3\xA9t\xC3\xA9 t", 0, "t", true, false, true, 6},
        {"caf\xC3\xA9\xC2\xB7" "caf", 0, "caf", true, false, true, 7}, // a middle dot is no letter
        {"cafe\xCC\x81 cafe", 0, "cafe", true, false, true, 7},        // nor a combining accent a break
        {"aaaa", 0, "aa", true, false, false, 0},
        {"aaaa", 2, "aa", true, false, false, 2},
        {"aaaa", 3, "aa", true, false, false, -1},
        {"abcabc", 6, "abc", false, false, false, 3},
        {"abcabc", 3, "abc", false, false, false, 0},
        {"abcabc", 2, "abc", false, false, false, -1},
        {"abc", 0, "ABC", true, false, false, 0},
        {"abc", 0, "ABC", true, true, false, -1},
        {"\xC3\xA9t\xC3\x89", 0, "\xC3\x89T\xC3\xA9", true, false, false, 0}, // accented capitals fold too
        {"\xC3\xBF\xC5\xA1", 0, "\xC5\xB8\xC5\xA0", true, false, false, 0},
        {"\xC2\xB5\xC3\x9F", 0, "\xC2\xB5\xC3\x9F", true, false, false, 0},
        {"\xC3\xB7", 0, "\xC3\x97", true, false, false, -1}, // the division sign is no letter
        // Unicode simple case folding: Cyrillic, the three sigmas, the title-case digraph.
        {"\xD0\x9C\xD0\x98\xD0\xA0", 0, "\xD0\xBC\xD0\xB8\xD1\x80", true, false, false, 0},
        {"\xD0\x9C\xD0\x98\xD0\xA0", 0, "\xD0\xBC\xD0\xB8\xD1\x80", true, true, false, -1},
        {"x\xCE\xA3\xCF\x82", 0, "\xCF\x83\xCF\x83", true, false, false, 1},
        {"\xC7\x84\xC7\x85", 0, "\xC7\x86\xC7\x86", true, false, false, 0},
        {"\xD0\xBC\xD0\xB8\xD1\x80\xD1\x83 \xD0\x9C\xD0\xB8\xD1\x80", 0, "\xD0\xBC\xD0\xB8\xD1\x80", true,
         false, true, 9},
        {"\xE4\xB8\x96\xE7\x95\x8C", 0, "\xE7\x95\x8C", true, false, false, 3},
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

// A unit of bytes that did not decode is no character a search can type: U+FFFD does not find
// it, nothing matches inside it, and whole words end at it.
TEST(FindInText, NeverMatchesInsideAUnit) {
    const std::string byteUnit = "\xF4\x90\x83\xBF", surrogate = "\xED\xA0\xBD";
    const std::string text = "a" + byteUnit + "word" + surrogate + "\xED\x9F\xBF";
    const SplitText t = SplitText::Of(text);
    for (bool matchCase : {true, false}) {
        SearchOptions o;
        o.matchCase = matchCase;
        EXPECT_EQ(FindInText(t, 0, "\xEF\xBF\xBD", o), -1) << "U+FFFD";
        EXPECT_EQ(FindInText(t, 0, "\xED\x9F\xBF", o), static_cast<long long>(text.size() - 3))
            << "U+D7FF is itself";
        EXPECT_EQ(FindInText(t, 0, "\xF4\x8F\xBF\xBF", o), -1) << "U+10FFFF";
        o.wholeWord = true;
        EXPECT_EQ(FindInText(t, 0, "word", o), 5) << "between two units";
    }
}

TEST(FindInText, AgreesWithThePlainSearchOnRandomTexts) {
    std::mt19937 rng(7);
    const std::vector<std::string> pieces = {"a", "A", "b", "B", " ", "\xC3\xA9", "\xC3\x89", ".", "\r\n", "1",
                                             "\xCF\x83", "\xCE\xA3", "\xCF\x82", "\xD0\xBC", "\xD0\x9C", "\xCC\x81"};
    auto random = [&](size_t n) { return RandomText(rng, pieces, n); };
    for (int round = 0; round < 20000; ++round) {
        std::string text = random(rng() % 40);
        std::string find = random(1 + rng() % 4);
        SearchOptions o{rng() % 2 == 0, rng() % 2 == 0, rng() % 2 == 0};
        size_t start = OnCharacter(text, rng() % (text.size() + 1));
        size_t gap = OnCharacter(text, rng() % (text.size() + 1));
        ASSERT_EQ(FindInText(Split(text, gap), start, find, o), PlainFind(text, static_cast<long long>(start), find, o))
            << "'" << text << "' from " << start << " for '" << find << "' gap " << gap << " down " << o.down
            << " case " << o.matchCase << " word " << o.wholeWord;
    }
}

// Texts long enough for 64 bytes at a time (where the processor can), of every kind of
// character the case mapping takes wide or leaves to one at a time: Cyrillic, Greek and
// Armenian in both cases, Chinese and kana, fullwidth letters, an emoji, a unit, and now and
// then the Kelvin sign and sharp s; each searched for pieces of itself, and found as one
// character at a time finds.
TEST(FindInText, LongMixedTextsAgreeWithThePlainSearchWithMatchCaseOff) {
    std::mt19937 rng(29);
    const std::vector<std::string> pieces = {"a",
                                             "Z",
                                             " ",
                                             "\r\n",
                                             "\xD0\xB0",
                                             "\xD0\x90",
                                             "\xD1\x8F",
                                             "\xD0\xAF",
                                             "\xD1\x91",
                                             "\xD0\x81",
                                             "\xCF\x83",
                                             "\xCF\x82",
                                             "\xCE\xA3",
                                             "\xD5\xA1",
                                             "\xD4\xB1",
                                             "\xE4\xB8\x96",
                                             "\xE7\x95\x8C",
                                             "\xE3\x81\x82",
                                             "\xEF\xBC\xA1",
                                             "\xEF\xBD\x81",
                                             "k",
                                             "ss",
                                             "\xF0\x9F\x98\x80",
                                             "\xF4\x90\x82\x98",
                                             "\xC3\xA9",
                                             "\xC3\x89"};
    // Those whose form changes length send a whole block another way: in one text of four.
    std::vector<std::string> withResizing = pieces;
    withResizing.insert(withResizing.end(), {"\xE2\x84\xAA", "\xC3\x9F"});
    for (int round = 0; round < 300; ++round) {
        const std::string text = RandomText(rng, round % 4 ? pieces : withResizing, 40 + rng() % 200);
        // A stretch of the text from each of its characters, so that every place in it is in
        // some hit; and now and then pieces that may not be there at all.
        auto ahead = [&text](size_t p) { // the first character's start at or after p
            while (p < text.size() && !IsLeadByte(static_cast<uint8_t>(text[p])))
                ++p;
            return std::min(p, text.size());
        };
        for (size_t from = 0; from < text.size(); from = ahead(from + 1)) {
            std::string find = text.substr(from, ahead(std::min(text.size(), from + 1 + rng() % 16)) - from);
            if (rng() % 8 == 0)
                find = RandomText(rng, pieces, 1 + rng() % 3);
            const SearchOptions o{rng() % 4 != 0, false, rng() % 4 == 0};
            const size_t start = rng() % 2 ? 0 : OnCharacter(text, rng() % (text.size() + 1));
            size_t wantLength = 0;
            const long long want = PlainFind(text, static_cast<long long>(start), find, o, &wantLength);
            for (int width : {64, 32, 0}) {
                LimitWideStepsForTest(width);
                size_t gotLength = 0;
                const long long got = FindInText(SplitText::Of(text), start, find, o, {}, &gotLength);
                LimitWideStepsForTest(64);
                ASSERT_EQ(got, want) << "'" << text << "' from " << start << " for '" << find << "' down "
                                     << o.down << " word " << o.wholeWord << " steps of " << width;
                if (want >= 0) {
                    ASSERT_EQ(gotLength, wantLength)
                        << "'" << text << "' for '" << find << "' steps of " << width;
                }
            }
        }
    }
}

// Runs of one ASCII byte, long enough to be compared a word at a time: with Match case off a
// byte finds only itself and, for a letter, its other case, the bytes beside the letters too.
TEST(FindInText, EachAsciiByteFindsOnlyItsOwnLetterWithMatchCaseOff) {
    auto fold = [](int c) { return c >= 'A' && c <= 'Z' ? c + 0x20 : c; };
    for (int b = 1; b < 128; ++b) {
        const std::string text = std::string(17, static_cast<char>(b));
        for (int q = 1; q < 128; ++q) {
            const long long want = fold(b) == fold(q) ? 0 : -1;
            ASSERT_EQ(FindInText(SplitText::Of(text), 0, std::string(1, static_cast<char>(q)), {true, false, false}),
                      want)
                << "byte " << b << " looked for as " << q;
        }
    }
}

// Characters whose fold is longer or shorter than they are: sharp s, the capital sharp s, the
// Kelvin and Angstrom signs, ligatures, a Greek letter that folds to three.
const std::vector<std::string> kResizingPieces = {
    "s", "S", "ss", "\xC3\x9F", "\xE1\xBA\x9E", "k", "K", "\xE2\x84\xAA", "\xC3\xA5", "\xE2\x84\xAB", "f", "i",
    "\xEF\xAC\x81", "\xEF\xAC\x83", "\xCE\x90", "\xCE\xB9", "\xCC\x88", "\xCC\x81", " ", "a", "\r\n"};

TEST(FindInText, FullCaseFoldingAgreesWithThePlainSearch) {
    std::mt19937 rng(13);
    auto random = [&](size_t n) { return RandomText(rng, kResizingPieces, n); };
    for (int round = 0; round < 20000; ++round) {
        std::string text = random(rng() % 30);
        std::string find = random(1 + rng() % 3);
        SearchOptions o{rng() % 2 == 0, false, rng() % 4 == 0};
        size_t start = OnCharacter(text, rng() % (text.size() + 1));
        size_t gap = OnCharacter(text, rng() % (text.size() + 1));
        size_t gotLength = 0, wantLength = 0;
        const long long want = PlainFind(text, static_cast<long long>(start), find, o, &wantLength);
        ASSERT_EQ(FindInText(Split(text, gap), start, find, o, {}, &gotLength), want)
            << "'" << text << "' from " << start << " for '" << find << "' gap " << gap << " down " << o.down
            << " word " << o.wholeWord;
        if (want >= 0) {
            ASSERT_EQ(gotLength, wantLength) << "'" << text << "' for '" << find << "'";
        }
    }
}

TEST(FindInText, FullCaseFoldingExamples) {
    struct Case {
        const char* text;
        const char* find;
        bool down;
        long long hit;
        size_t length;
    } cases[] = {
        {"STRASSE", "stra\xC3\x9F" "e", true, 0, 7},
        {"x stra\xC3\x9F" "e", "STRASSE", true, 2, 7},
        {"\xE1\xBA\x9E", "\xC3\x9F", true, 0, 3},                 // the capital sharp s
        {"\xC3\x9F", "ss", false, 0, 2},
        {"\xC3\x9F", "s", true, -1, 0},                           // never half a character's fold
        {"a\xEF\xAC\x81x", "FI", true, 1, 3},                     // a ligature
        {"\xE2\x84\xAA" "elvin", "kelvin", true, 0, 8},           // the Kelvin sign
        {"\xCE\x90", "\xCE\xB9\xCC\x88\xCC\x81", true, 0, 2},     // one letter for three
        {"\xCE\xB9\xCC\x88\xCC\x81", "\xCE\x90", false, 0, 6},
    };
    for (const Case& c : cases) {
        const std::string text = c.text;
        for (size_t gap = 0; gap <= text.size(); ++gap) {
            if (!IsLeadByte(static_cast<uint8_t>(gap < text.size() ? text[gap] : 0)))
                continue;
            size_t length = 0;
            SearchOptions o{c.down, false, false};
            EXPECT_EQ(FindInText(Split(text, gap), c.down ? 0 : text.size(), c.find, o, {}, &length), c.hit)
                << c.text << " for " << c.find << " gap " << gap;
            if (c.hit >= 0) {
                EXPECT_EQ(length, c.length) << c.text << " for " << c.find;
            }
            o.matchCase = true;
            EXPECT_EQ(FindInText(Split(text, gap), 0, c.find, o), text == c.find ? 0 : -1) << "Match case on";
        }
    }
}

// A block holding a character whose fold changes length, far from the start and across the
// blocks' edges and the gap: the hit's place and length are right.
TEST(FindInText, FullCaseFoldingOverManyBlocks) {
    const size_t big = (size_t{3} << 20) + 7;
    std::string text(big, 'x');
    const size_t edge = (size_t{2} << 20) - 3;
    text.replace(edge, 6, "gro\xC3\x9F" "e");
    text += " \xE2\x84\xAA";
    for (size_t gap : {size_t{0}, edge + 2, size_t{1} << 20, text.size()}) {
        gap = OnCharacter(text, gap);
        size_t length = 0;
        EXPECT_EQ(FindInText(Split(text, gap), 0, "GROSSE", {true, false, false}, {}, &length),
                  static_cast<long long>(edge))
            << "gap " << gap;
        EXPECT_EQ(length, 6u);
        EXPECT_EQ(FindInText(Split(text, gap), text.size(), "grosse", {false, false, false}, {}, &length),
                  static_cast<long long>(edge))
            << "gap " << gap;
        EXPECT_EQ(FindInText(Split(text, gap), text.size(), "k", {false, false, true}, {}, &length),
                  static_cast<long long>(text.size() - 3))
            << "gap " << gap;
        EXPECT_EQ(length, 3u);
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
        size_t length = 0;
        long long p = PlainFind(text, static_cast<long long>(caret), find, {true, matchCase, wholeWord}, &length);
        if (p < 0)
            break;
        text.replace(static_cast<size_t>(p), length, replacement);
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
    buffer.SetText(text, kBreakCRLF);
    buffer.SetSelection(gap, gap);
    buffer.ReplaceSelection("", true); // moves the gap there
    buffer.SetModified(false);
    buffer.SetSelection(start, start);
    const std::string before = buffer.Text();
    const TextHits hits = FindReplaceAllHits(buffer.View(), start, find, matchCase, wholeWord, stop);
    EXPECT_TRUE(buffer.ReplaceAll(hits.positions, hits.lengths, replacement));
    const std::string after = buffer.Text();
    const size_t caret = buffer.Caret();
    if (!hits.positions.empty()) {
        // One step: undone, the text is as it was; redone, as the Replace All left it.
        buffer.Undo();
        EXPECT_EQ(buffer.Text(), before);
        EXPECT_FALSE(buffer.CanUndo());
        buffer.Redo();
        EXPECT_EQ(buffer.Text(), after);
        EXPECT_EQ(buffer.Caret(), caret);
    }
    return {after, hits.positions.size(), caret, buffer.Modified()};
}

// Texts of several megabytes, where the search goes block by block: the worst patterns for a
// naive search (a near miss at every place, a hit turned down by Whole word at every place),
// hits across the blocks' edges and the gap, in both directions and both case modes.
TEST(FindInText, WorstCasePatternsOverManyBlocks) {
    const size_t big = (size_t{3} << 20) + 12345;
    const std::string nearMiss = std::string(big, 'a') + "b tail";
    const std::string wordless = std::string(big, 'a') + " " + std::string(1000, 'a');
    std::string cyrillic;
    for (size_t i = 0; i < big / 2; ++i)
        cyrillic += "ж";
    const size_t edge = (size_t{1} << 20) - 2; // a hit across the first block's edge
    cyrillic.replace(edge, 4, "ЖЁ");
    struct Case {
        const std::string* text;
        std::string find;
        bool matchCase, wholeWord;
        long long expected;
    } cases[] = {
        {&nearMiss, std::string(999, 'a') + "b", true, false, static_cast<long long>(big - 999)},
        {&nearMiss, std::string(999, 'A') + "B", false, false, static_cast<long long>(big - 999)},
        {&nearMiss, std::string(32767, 'a') + "b", true, false, static_cast<long long>(big + 1 - 32768)},
        {&wordless, std::string(1000, 'a'), true, true, static_cast<long long>(big + 1)},
        {&wordless, "AA", false, true, -1},
        {&cyrillic, "жё", false, false, static_cast<long long>(edge)},
        {&cyrillic, "ЖЁ", true, false, static_cast<long long>(edge)},
        {&cyrillic, "жё", true, false, -1},
    };
    for (const Case& c : cases) {
        const std::string& text = *c.text;
        for (size_t gap : {size_t{0}, text.size() / 2, static_cast<size_t>(std::max(0LL, c.expected + 1)), text.size()}) {
            gap = OnCharacter(text, std::min(gap, text.size()));
            const SplitText split = Split(text, gap);
            const std::string what = c.find.substr(0, 8) + "... gap " + std::to_string(gap);
            EXPECT_EQ(FindInText(split, 0, c.find, {true, c.matchCase, c.wholeWord}), c.expected) << what;
            EXPECT_EQ(FindInText(split, text.size(), c.find, {false, c.matchCase, c.wholeWord}), c.expected) << what;
        }
    }
    // Up from just short of the hit's end finds nothing before it.
    EXPECT_EQ(FindInText(Split(wordless, 7), wordless.size() - 1, std::string(1000, 'a'), {false, true, true}), -1);
}

// A stop asked while a long search runs ends it with no hit.
TEST(FindInText, AStopEndsALongSearch) {
    const std::string text(size_t{8} << 20, 'a');
    int asked = 0;
    EXPECT_EQ(FindInText(Split(text, 0), 0, "b", {true, true, false}, [&] { return ++asked >= 3; }), -1);
    EXPECT_EQ(asked, 3);
}

TEST(ReplaceAll, AgreesWithTheSearchAndReplaceLoop) {
    std::mt19937 rng(11);
    const std::vector<std::string> plain = {"a", "A", "b", " ", "\xC3\xA9", "\xC3\x89", ".", "\xD0\xBC"};
    const std::vector<std::string>* pieces = &plain;
    auto random = [&](size_t n) { return RandomText(rng, *pieces, n); };
    for (int round = 0; round < 20000; ++round) {
        pieces = round % 2 ? &plain : &kResizingPieces;
        std::string text = random(rng() % 30);
        std::string find = random(1 + rng() % 3);
        // Replacements that contain the find text, are empty, or end in a word byte matter most.
        std::string replacement = rng() % 3 == 0 ? find + random(rng() % 2) : random(rng() % 4);
        // Replace All leaves hits over a line break and replacements with one to the editor.
        for (std::string* s : {&find, &replacement})
            std::erase_if(*s, [](char c) { return c == '\r' || c == '\n'; });
        if (find.empty())
            find = "s";
        bool matchCase = rng() % 2, wholeWord = rng() % 2;
        size_t start = OnCharacter(text, rng() % (text.size() + 1));
        if (start > 0 && start < text.size() && text[start - 1] == '\r' && text[start] == '\n')
            --start; // the caret never stands inside a CR LF
        size_t gap = OnCharacter(text, rng() % (text.size() + 1));
        PlainReplaceAll want = PlainReplace(text, start, find, replacement, matchCase, wholeWord);
        Replaced got = ReplaceAll(text, gap, start, find, replacement, matchCase, wholeWord);
        ASSERT_EQ(got.count, want.count) << "'" << text << "' '" << find << "' -> '" << replacement << "' from " << start;
        ASSERT_EQ(got.text, want.text) << "'" << text << "' '" << find << "' -> '" << replacement << "' from " << start;
        ASSERT_EQ(got.caret, want.count ? want.caret : start) << "'" << text << "' '" << find << "' -> '" << replacement << "' from " << start;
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
    r = ReplaceAll("Stra\xC3\x9F" "e, STRASSE, stra\xE1\xBA\x9E" "e", 0, 0, "strasse", "road", false, false);
    EXPECT_EQ(r.text, "road, road, road") << "each hit replaced whole, whatever its length";
    EXPECT_EQ(r.caret, 16u);
}

TEST(ReplaceAll, LineStartsFollowTheReplacements) {
    TextBuffer buffer;
    buffer.SetText("aa\r\nb aa\r\n\r\naa", kBreakCRLF);
    const TextHits hits = FindReplaceAllHits(buffer.View(), 0, "aa", false, false);
    ASSERT_TRUE(buffer.ReplaceAll(hits.positions, hits.lengths, "ccc"));
    ASSERT_EQ(buffer.Text(), "ccc\r\nb ccc\r\n\r\nccc");
    ASSERT_EQ(buffer.LineCount(), 4u);
    EXPECT_EQ(buffer.LineText(0), "ccc");
    EXPECT_EQ(buffer.LineText(1), "b ccc");
    EXPECT_EQ(buffer.LineText(2), "");
    EXPECT_EQ(buffer.LineText(3), "ccc");
    EXPECT_EQ(buffer.LineFromPosition(buffer.Length()), 3u);
    EXPECT_FALSE(buffer.ReplaceAll({0}, {4}, "x")) << "a hit over a line break is refused";
    EXPECT_FALSE(buffer.ReplaceAll({0}, {1}, "x\r\n")) << "so is a replacement with one";
    EXPECT_FALSE(buffer.ReplaceAll({0, 1}, {2, 1}, "x")) << "so are hits that overlap";
    EXPECT_EQ(buffer.Text(), "ccc\r\nb ccc\r\n\r\nccc");
}

TEST(ReplaceAll, StoppingKeepsTheRestAsItWas) {
    std::string text;
    for (int i = 0; i < (3 << 20); ++i)
        text += "x ";
    int asked = 0;
    Replaced r = ReplaceAll(text, 0, 0, "x", "yy", true, false, [&] { return ++asked == 2; });
    ASSERT_GT(r.count, 0u);
    ASSERT_LT(r.count, size_t{3} << 20);
    std::string want;
    for (size_t i = 0; i < r.count; ++i)
        want += "yy ";
    want += text.substr(r.count * 2);
    EXPECT_EQ(r.text, want);
    EXPECT_EQ(r.caret, r.count * 3 - 1);

    r = ReplaceAll(text, 0, 0, "x", "yy", true, false, [&] { return true; });
    EXPECT_EQ(r.count, 0u) << "stopped before the first search";
}

} // namespace
} // namespace qv
