#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "text/display_lines.h"

namespace qv {
namespace {

GlyphMetrics Unit() {
    GlyphMetrics m;
    m.advance.fill(1.0f);
    m.advance['W'] = 2.0f;
    m.tabWidth = 4.0f;
    return m;
}

std::vector<std::string> Pieces(const DisplayLines& d, const TextBuffer& b) {
    std::vector<std::string> out;
    for (size_t i = 0; i < d.Count(); ++i)
        out.push_back(b.Range(d.Start(i), d.End(i)));
    return out;
}

struct WrapCase {
    const char* name;
    std::string text;
    float width;
    std::vector<std::string> lines;
};

TEST(DisplayLines, WrapsAfterBlanksAndInsideLongWords) {
    const WrapCase cases[] = {
        {"no wrap", "one two\r\nthree", 0, {"one two", "three"}},
        {"fits exactly", "abcde", 5, {"abcde"}},
        {"after the blank", "one two three", 8, {"one two ", "three"}},
        {"blanks hang at the end", "ab     cd", 4, {"ab     ", "cd"}},
        {"a long word breaks inside", "abcdefghij", 4, {"abcd", "efgh", "ij"}},
        {"wide glyphs", "WWWa", 4, {"WW", "Wa"}},
        {"the word carried behind a blank still too wide", " woWWr", 5, {" ", "woW", "Wr"}},
        {"tab to the next stop, hanging like a blank", "a\tbc\tde", 6, {"a\tbc\t", "de"}},
        {"logical lines start fresh", "abcdef\r\ngh\r\n", 4, {"abcd", "ef", "gh", ""}},
        // Never between a letter and its marks, nor inside an emoji sequence: the cluster moves
        // to the next row whole (each of these counts as one unit wide here).
        {"a mark stays on its letter", "abce\xCC\x81" "f", 4, {"abc", "e\xCC\x81" "f"}},
        {"two marks", "abe\xCC\x81\xCC\xA3", 3, {"ab", "e\xCC\x81\xCC\xA3"}},
        {"a joined family", "ab\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 3,
         {"ab", "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"}},
        {"a flag and the next", "a\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 4,
         {"a\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"}},
        {"a cluster wider than the row stays whole", "e\xCC\x81\xCC\x81\xCC\x81", 2, {"e\xCC\x81\xCC\x81\xCC\x81"}},
        {"empty", "", 4, {""}},
    };
    for (const auto& c : cases) {
        TextBuffer b;
        b.SetText(c.text, kBreakCRLF);
        DisplayLines d(b);
        d.SetMetrics(Unit());
        d.SetWrapWidth(c.width);
        EXPECT_EQ(Pieces(d, b), c.lines) << c.name;
    }
}

// Where the font shapes a cluster into one glyph (a letter with its marks, a flag, a family), the
// row holds as many as fit by that glyph's width, not by the sum of the code points'.
TEST(DisplayLines, WrappingMeasuresClustersAsShaped) {
    GlyphMetrics shaped = Unit();
    int measured = 0;
    shaped.measureCluster = [&measured](std::u32string_view) { return ++measured, 1.0f; };
    const WrapCase cases[] = {
        {"marks add nothing", "abce\xCC\x81" "f", 5, {"abce\xCC\x81" "f"}},
        {"flags are one wide", "a\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 3,
         {"a\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"}},
        {"a word of clusters breaks between them", "e\xCC\x81" "e\xCC\x81" "e\xCC\x81" "e\xCC\x81" "e\xCC\x81", 2,
         {"e\xCC\x81" "e\xCC\x81", "e\xCC\x81" "e\xCC\x81", "e\xCC\x81"}},
        {"carried behind a blank", "ab e\xCC\x81\xCC\x81" "e\xCC\x81" "e\xCC\x81", 4,
         {"ab ", "e\xCC\x81\xCC\x81" "e\xCC\x81" "e\xCC\x81"}},
    };
    for (const auto& c : cases) {
        TextBuffer b;
        b.SetText(c.text, kBreakCRLF);
        DisplayLines d(b);
        d.SetMetrics(shaped);
        d.SetWrapWidth(c.width);
        EXPECT_EQ(Pieces(d, b), c.lines) << c.name;
    }
    const int first = measured;
    TextBuffer b;
    b.SetText("e\xCC\x81 e\xCC\x81 e\xCC\x81", kBreakCRLF);
    DisplayLines d(b);
    d.SetMetrics(shaped);
    d.SetWrapWidth(3);
    EXPECT_EQ(measured, first) << "each cluster is shaped once, then its width is kept";
}

TEST(DisplayLines, PositionsAndX) {
    TextBuffer b;
    b.SetText("ab\tc\r\nxyz", kBreakCRLF);
    DisplayLines d(b);
    d.SetMetrics(Unit());
    EXPECT_EQ(d.FromPosition(5), 0u);
    EXPECT_EQ(d.FromPosition(6), 1u);
    EXPECT_FLOAT_EQ(d.XOf(3), 4.0f); // after the tab: the stop at 4
    EXPECT_EQ(d.PositionAtX(0, 3.9f), 3u);
    EXPECT_EQ(d.PositionAtX(0, 2.9f), 2u); // nearer the tab's start than its end
    EXPECT_EQ(d.PositionAtX(1, 100.0f), 9u);
    EXPECT_EQ(d.LongestLineBytes(), 4u);
}

// On a row of hundreds of kilobytes (measured from marks laid as it is first measured), every
// position's x and the position at every x are those a walk from the row's start gives, before
// and after edits anywhere in the row and before it.
TEST(DisplayLines, LongRowsMeasureAsFromTheirStart) {
    TextBuffer b;
    std::mt19937 rng(11);
    // No tabs in the row: a tab would bring a wrong x back to its stop and hide the fault.
    const std::string pieces[] = {"a", "W", "\xD0\x96", " "};
    std::string row;
    while (row.size() < 300000)
        row += pieces[rng() % 4];
    b.SetText("first\r\n" + row + "\r\nlast", kBreakCRLF);
    DisplayLines d(b);
    d.SetMetrics(Unit());
    for (int round = 0; round < 5; ++round) {
        const size_t start = b.LineStart(1), end = b.LineEnd(1);
        std::vector<std::pair<size_t, float>> walk;
        float x = 0;
        const SplitText v = b.View();
        for (size_t p = start, len = 1; p <= end; p += len) {
            walk.push_back({p, x});
            if (p < end)
                x += d.Metrics().Width(v.CharAt(p, len), x);
        }
        for (size_t i = walk.size(); i-- > 0;) { // from the end first, then back
            if (i % 1013 != 0 && i + 1 != walk.size())
                continue;
            ASSERT_FLOAT_EQ(d.XOf(walk[i].first), walk[i].second) << "round " << round << " at " << walk[i].first;
            ASSERT_EQ(d.PositionAtX(1, walk[i].second + 0.01f), walk[i].first) << "round " << round;
        }
        // An edit in the row, or before it.
        const size_t at = round % 2 ? b.Snap(start + rng() % (end - start)) : 2;
        b.SetSelection(at, at);
        b.ReplaceSelection(round % 3 ? "\tW" : "\xE4\xB8\xAD", true);
        d.OnChange({at, 0, round % 3 ? 2u : 3u, false});
    }
}

// After any edit the kept index equals one built afresh.
const std::string kPieces[] = {"a", "bb ", "ccc", " ", "\t", "\r\n", "WW", "word word word "};

// Typing, pasting over a selection, or Backspace, somewhere.
void RandomEdit(TextBuffer& b, std::mt19937& rng) {
    size_t len = b.Length();
    size_t x = b.Snap(rng() % (len + 1)), y = rng() % 3 ? x : b.Snap(rng() % (len + 1));
    b.SetSelection(x, y);
    std::string ins;
    for (int i = rng() % 3; i > 0; --i)
        ins += kPieces[rng() % 8];
    if (rng() % 5 == 0)
        b.DeleteBackward();
    else
        b.ReplaceSelection(ins, true);
}

TEST(DisplayLines, IncrementalWrapMatchesAFullRebuild) {
    std::mt19937 rng(11);
    TextBuffer b;
    DisplayLines kept(b);
    b.SetListener([&kept](const TextBuffer::Change& c) { kept.OnChange(c); });
    kept.SetMetrics(Unit());
    kept.SetWrapWidth(9);
    b.SetText("", kBreakCRLF);
    for (int step = 0; step < 4000; ++step) {
        RandomEdit(b, rng);
        if (step % 500 == 0)
            kept.SetWrapWidth(static_cast<float>(5 + rng() % 10));
        if (rng() % 3 == 0) { // the gaps settle toward some place while the window is idle
            const size_t toward = rng() % (b.Length() + 1);
            b.SettleGapsToward(toward, 1 + rng() % 16, 1 + rng() % 4);
            kept.SettleTowards(toward, 1 + rng() % 4);
        }
        DisplayLines fresh(b);
        fresh.SetMetrics(Unit());
        fresh.SetWrapWidth(kept.WrapWidth());
        ASSERT_EQ(kept.Count(), fresh.Count()) << "step " << step;
        for (size_t i = 0; i < fresh.Count(); ++i)
            ASSERT_EQ(kept.Start(i), fresh.Start(i)) << "step " << step << " line " << i;
    }
}

// The rows a lazily wrapped text must have: a pending line is one row, any other is wrapped.
std::vector<size_t> ExpectedRows(const TextBuffer& b, const DisplayLines& lazy, const DisplayLines& full) {
    std::vector<size_t> rows;
    for (size_t line = 0, row = 0; line < b.LineCount(); ++line) {
        const size_t start = b.LineStart(line);
        while (row < full.Count() && full.Start(row) < start)
            ++row;
        if (lazy.PendingIn(start, start)) {
            rows.push_back(start);
            continue;
        }
        const size_t next = line + 1 < b.LineCount() ? b.LineStart(line + 1) : b.Length() + 1;
        for (size_t r = row; r < full.Count() && full.Start(r) < next; ++r)
            rows.push_back(full.Start(r));
    }
    return rows;
}

// A large text is wrapped a stretch at a time, and where the user jumps first. At every moment
// the rows are the final rows of the lines wrapped and one row per pending line, whatever edits
// happen in between, before, across or behind them; once the pass ends they are the full wrap.
TEST(DisplayLines, WrappingAStretchAtATimeKeepsRowsConsistent) {
    std::mt19937 rng(5);
    TextBuffer b;
    DisplayLines lazy(b);
    lazy.SetLazyThreshold(0);
    b.SetListener([&lazy](const TextBuffer::Change& c) { lazy.OnChange(c); });
    lazy.SetMetrics(Unit());
    lazy.SetWrapWidth(9);
    std::string start;
    for (int i = 0; i < 300; ++i)
        start += kPieces[rng() % 8];
    b.SetText(start, kBreakCRLF);
    ASSERT_TRUE(lazy.Pending());
    int finished = 0;
    for (int step = 0; step < 3000; ++step) {
        if (rng() % 4 == 0) {
            lazy.WrapMore(rng() % 40);
        } else if (rng() % 4 == 0) { // a jump: the lines there first, holes left before them
            const size_t at = rng() % (b.Length() + 1);
            lazy.WrapLines(at, at + rng() % 30);
            ASSERT_FALSE(lazy.PendingIn(at, at));
        } else {
            RandomEdit(b, rng);
        }
        if (step % 300 == 299) { // now and then the pass runs to its end, and starts over
            while (lazy.WrapMore(64)) {
            }
            ++finished;
        }
        DisplayLines full(b);
        full.SetMetrics(Unit());
        full.SetWrapWidth(lazy.WrapWidth());
        const std::vector<size_t> expected = ExpectedRows(b, lazy, full);
        ASSERT_EQ(lazy.Count(), expected.size()) << "step " << step;
        for (size_t i = 0; i < expected.size(); ++i) {
            ASSERT_EQ(lazy.Start(i), expected[i]) << "step " << step << " row " << i;
            ASSERT_EQ(lazy.FromPosition(expected[i]), i) << "step " << step << " row " << i;
        }
        if (step % 300 == 299)
            lazy.SetWrapWidth(static_cast<float>(5 + rng() % 10)); // the next pass
    }
    EXPECT_EQ(finished, 10);
}

// Wrapping the lines from the start to a position makes the rows up to it final and leaves the
// rest pending.
TEST(DisplayLines, WrappingTheLinesUpToAPosition) {
    TextBuffer b;
    std::string text;
    for (int i = 0; i < 200000; ++i) // beyond one stretch of the pass
        text += "one two three four five six\r\n";
    b.SetText(text, kBreakCRLF);
    DisplayLines lazy(b);
    lazy.SetLazyThreshold(1000);
    lazy.SetMetrics(Unit());
    lazy.SetWrapWidth(10);
    ASSERT_TRUE(lazy.Pending());
    EXPECT_EQ(lazy.Count(), b.LineCount()); // nothing wrapped yet: a row per line
    const size_t middle = b.LineStart(50000) + 12;
    lazy.WrapLines(0, middle);
    ASSERT_TRUE(lazy.Pending());
    EXPECT_GT(lazy.PendingFrom(), middle);
    DisplayLines full(b);
    full.SetMetrics(Unit());
    full.SetWrapWidth(10);
    EXPECT_EQ(lazy.FromPosition(middle), full.FromPosition(middle));
    lazy.WrapLines(0, b.Length());
    EXPECT_FALSE(lazy.Pending());
    EXPECT_EQ(lazy.Count(), full.Count());
}

} // namespace
} // namespace qv
