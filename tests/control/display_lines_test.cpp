/*
 * Checks how DisplayLines cuts a TextBuffer's text into rows, using made-up glyph widths so that
 * expected rows and x positions can be worked out by hand. Fixed cases cover wrapping and the
 * mapping between positions, rows and x; a seeded random run then feeds edits to one index through
 * the buffer's listener and compares it with an index built from the final text after each step.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "control/display_lines.h"

namespace qv {
namespace {

GlyphMetrics Unit() {
    GlyphMetrics m;
    m.advance.fill(1.0f);
    m.advance['W'] = 2.0f;
    m.tabWidth = 4.0f;
    return m;
}

// Row ends leave out the CR LF, so the pieces compare without line breaks, while blanks hanging
// past the width stay in their row.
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
        {"tab to the next stop, hanging like a blank", "a\tbc\tde", 6, {"a\tbc\t", "de"}},
        {"logical lines start fresh", "abcdef\r\ngh\r\n", 4, {"abcd", "ef", "gh", ""}},
        {"empty", "", 4, {""}},
    };
    for (const auto& c : cases) {
        TextBuffer b;
        b.SetText(c.text);
        DisplayLines d(b);
        d.SetMetrics(Unit());
        // Width 0 turns wrapping off. At width 6, "a\tbc\tde" reaches 1, 4, 6, then the second tab
        // runs to 8 and hangs, so "de" starts the next row.
        d.SetWrapWidth(c.width);
        EXPECT_EQ(Pieces(d, b), c.lines) << c.name;
    }
}

TEST(DisplayLines, PositionsAndX) {
    TextBuffer b;
    b.SetText("ab\tc\r\nxyz");
    DisplayLines d(b);
    d.SetMetrics(Unit());
    // Position 5 lies between CR and LF and still belongs to row 0; row 1 starts at 6.
    EXPECT_EQ(d.FromPosition(5), 0u);
    EXPECT_EQ(d.FromPosition(6), 1u);
    EXPECT_FLOAT_EQ(d.XOf(3), 4.0f); // after the tab: the stop at 4
    EXPECT_EQ(d.PositionAtX(0, 3.9f), 3u);
    EXPECT_EQ(d.PositionAtX(0, 2.9f), 2u); // nearer the tab's start than its end
    EXPECT_EQ(d.PositionAtX(1, 100.0f), 9u);
    EXPECT_EQ(d.LongestLineBytes(), 4u);
}

// After any edit the kept index equals one built afresh.
TEST(DisplayLines, IncrementalWrapMatchesAFullRebuild) {
    // The fixed seed repeats the same edits on each run, so a reported step number can be
    // reproduced.
    std::mt19937 rng(11);
    const std::string pieces[] = {"a", "bb ", "ccc", " ", "\t", "\r\n", "WW", "word word word "};
    TextBuffer b;
    DisplayLines kept(b);
    b.SetListener([&kept](const TextBuffer::Change& c) { kept.OnChange(c); });
    kept.SetMetrics(Unit());
    kept.SetWrapWidth(9);
    b.SetText("");
    for (int step = 0; step < 4000; ++step) {
        size_t len = b.Length();
        // Two draws in three give a bare caret, the rest a selection whose ends may come in either
        // order.
        size_t x = b.Snap(rng() % (len + 1)), y = rng() % 3 ? x : b.Snap(rng() % (len + 1));
        b.SetSelection(x, y);
        std::string ins;
        for (int i = rng() % 3; i > 0; --i)
            ins += pieces[rng() % 8];
        if (rng() % 5 == 0)
            b.DeleteBackward();
        else
            b.ReplaceSelection(ins, true);
        if (step % 500 == 0)
            kept.SetWrapWidth(static_cast<float>(5 + rng() % 10));
        DisplayLines fresh(b);
        fresh.SetMetrics(Unit());
        fresh.SetWrapWidth(kept.WrapWidth());
        // Equal counts must hold first, since the loop below indexes both by the fresh count.
        ASSERT_EQ(kept.Count(), fresh.Count()) << "step " << step;
        for (size_t i = 0; i < fresh.Count(); ++i)
            ASSERT_EQ(kept.Start(i), fresh.Start(i)) << "step " << step << " line " << i;
    }
}

} // namespace
} // namespace qv
