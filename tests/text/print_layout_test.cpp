/*
 * Runs PrintText against a surface that records instead of printing, then checks the recorded
 * pages: positions, colours, page breaks, wrapping, copies and failure. Job supplies numbered
 * lines and a counting date, so text that is lost, repeated or out of order can be told from its
 * content. The Recorder measures with plain arithmetic, 7 units a byte and a fixed line height,
 * which lets the expected coordinates be worked out by hand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "text/print_layout.h"

namespace qv {
namespace {

// Keeps what was drawn, page by page.
class Recorder : public PrintSurface {
public:
    struct Text {
        int x, y;
        std::string text;
        Color color;
    };
    struct Rule {
        int x1, y1, x2, y2;
        Color color;
    };
    struct Page {
        std::vector<Text> texts;
        std::vector<Rule> rules;
    };

    Recorder(int w, int h, int lineHeight) : w_(w), h_(h), lineHeight_(lineHeight) {}

    bool BeginJob(const std::string& name) override {
        job = name;
        // The job opens with its first page, so NewPage is for the pages after it. Drawing goes to
        // pages.back(), which needs this call to have come first.
        pages.emplace_back();
        return true;
    }
    bool NewPage() override {
        // size() + 1 is the number of the page about to start. With failAtPage = 2 the first
        // NewPage call fails, and so does a repeated one; 0 turns failing off.
        if (failAtPage > 0 && static_cast<int>(pages.size()) + 1 >= failAtPage)
            return false;
        pages.emplace_back();
        return true;
    }
    bool EndJob() override {
        ended = true;
        return true;
    }
    int Width() const override { return w_; }
    int Height() const override { return h_; }
    void SetFont() override { ++fontSets; }
    void SetTextColor(Color c) override { text_ = c; }
    void SetPenColor(Color c) override { pen_ = c; }
    int TextWidth(const std::string& t) override { return 7 * static_cast<int>(t.size()); }
    int TextHeight(const std::string&) override { return lineHeight_; }
    // The colour is state set beforehand, so each text is stored with the one in force when it is
    // drawn.
    void DrawText(int x, int y, const std::string& t) override { pages.back().texts.push_back({x, y, t, text_}); }
    void Line(int x1, int y1, int x2, int y2) override { pages.back().rules.push_back({x1, y1, x2, y2, pen_}); }
    // Seven units a byte, broken after the last space that fits, or anywhere.
    std::vector<std::string> WrapRows(const std::string& t, int width) override {
        // At least one byte per row, however narrow the width; otherwise the loop below would not
        // advance.
        const size_t fit = static_cast<size_t>(std::max(1, width / 7));
        std::vector<std::string> rows;
        size_t from = 0;
        // The body runs once even for an empty string, which therefore takes up one empty row.
        do {
            size_t to = std::min(t.size(), from + fit);
            if (to < t.size()) {
                const size_t space = t.rfind(' ', to - 1);
                // A space before from belongs to an earlier row and would stop the advance. The
                // space that is used stays at the end of its row, so the rows joined give back the
                // text: at 5 bytes a row "ab cdefgh" becomes "ab ", "cdefg", "h".
                if (space != std::string::npos && space >= from)
                    to = space + 1;
            }
            rows.push_back(t.substr(from, to - from));
            from = to;
        } while (from < t.size());
        return rows;
    }

    // The body lines of a page: black texts.
    std::vector<std::string> Body(size_t page) const {
        std::vector<std::string> out;
        for (const Text& t : pages[page].texts)
            if (t.color == Color::Black)
                out.push_back(t.text);
        return out;
    }

    std::string job;
    std::vector<Page> pages;
    bool ended = false;
    int fontSets = 0;
    int failAtPage = 0;

private:
    int w_, h_, lineHeight_;
    Color text_ = Color::Black, pen_ = Color::Black;
};

PrintJob Job(size_t lines, int copies = 1) {
    PrintJob job;
    job.name = "notes.txt - Quillvane";
    job.product = "Quillvane";
    job.fileName = "notes.txt";
    job.copies = copies;
    job.lineCount = lines;
    job.line = [](size_t i) { return "line " + std::to_string(i); };
    // Held by shared_ptr so that copies of the job, and of the function in it, advance the same
    // counter. The first call gives "date 0".
    auto stamp = std::make_shared<int>(0); // a clock that ticks with every page
    job.dateLabel = [stamp] { return "date " + std::to_string((*stamp)++); };
    return job;
}

TEST(PrintText, OnePageLaidOut) {
    Recorder r(600, 300, 10); // rows 3..12 fit: 12 * 20 <= 300 - 40 - 10
    ASSERT_TRUE(PrintText(r, Job(4)));
    EXPECT_EQ(r.job, "notes.txt - Quillvane");
    ASSERT_EQ(r.pages.size(), 1u);
    const auto& t = r.pages[0].texts;
    // Drawing order is part of what is checked: two header texts, the body, two footer texts. The
    // indexes below depend on it.
    ASSERT_EQ(t.size(), 2u + 4u + 2u);
    using C = PrintSurface::Color;
    EXPECT_EQ(t[0].text, "Quillvane");
    // Set from the right: 9 bytes are 63 units wide, which with 40 units kept free gives x = 497.
    // The date in the footer follows the same sum with 42 units.
    EXPECT_EQ(t[0].x, 600 - 63 - 40);
    EXPECT_EQ(t[0].y, 10);
    EXPECT_EQ(t[0].color, C::Grey);
    EXPECT_EQ(t[1].text, "notes.txt - page 1");
    EXPECT_EQ(t[1].x, 20);
    EXPECT_EQ(t[1].color, C::Grey);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(t[2 + i].text, "line " + std::to_string(i));
        EXPECT_EQ(t[2 + i].x, 20);
        // The first body line is on row 3, so the four lines stand at y = 60, 80, 100 and 120.
        EXPECT_EQ(t[2 + i].y, (3 + i) * 20);
        EXPECT_EQ(t[2 + i].color, C::Black);
    }
    EXPECT_EQ(t[6].text, "date 0");
    EXPECT_EQ(t[6].x, 600 - 42 - 40);
    EXPECT_EQ(t[6].y, 300 - 10 - 10);
    EXPECT_EQ(t[7].text, "notes.txt - page 1");
    EXPECT_EQ(t[7].y, 300 - 10 - 10);
    ASSERT_EQ(r.pages[0].rules.size(), 2u);
    const auto& head = r.pages[0].rules[0];
    const auto& foot = r.pages[0].rules[1];
    // The rules run from 10 to 590 and lie between body and margin texts: 25 is below the header,
    // which covers 10 to 20, and 275 is above the footer at 280.
    EXPECT_EQ(std::vector<int>({head.x1, head.y1, head.x2, head.y2}), std::vector<int>({10, 25, 590, 25}));
    EXPECT_EQ(std::vector<int>({foot.x1, foot.y1, foot.x2, foot.y2}), std::vector<int>({10, 275, 590, 275}));
    EXPECT_EQ(head.color, C::Grey);
    EXPECT_EQ(foot.color, C::Grey);
    EXPECT_TRUE(r.ended);
}

TEST(PrintText, RowsPerPageAndALastLineThatFillsAPage) {
    // Body rows start at 3, so a page whose last row is R holds R - 2 lines: 10 for R = 12, 19 for
    // R = 21. The row step is the line height plus 10, hence 20 in most cases and 40 for height
    // 30.
    struct {
        int H, h;
        size_t lines;
        std::vector<size_t> perPage;
    } cases[] = {
        {300, 10, 25, {10, 10, 5}},
        {300, 10, 20, {10, 10}},  // the last line fills page 2: no empty page after it
        {300, 10, 21, {10, 10, 1}},
        {50, 10, 3, {1, 1, 1}},    // no room at all: still one line per page
        {1000, 30, 30, {19, 11}}, // R = 21: 21 * 40 <= 1000 - 120 - 10 < 22 * 40
        {300, 10, 0, {0}},         // an empty text: header and footer only
    };
    for (const auto& c : cases) {
        Recorder r(600, c.H, c.h);
        ASSERT_TRUE(PrintText(r, Job(c.lines)));
        // Fatal, because perPage is indexed by page below.
        ASSERT_EQ(r.pages.size(), c.perPage.size()) << c.H << " " << c.h << " " << c.lines;
        // Counts on across pages, so a line dropped or printed twice at a page break puts all
        // later ones out of step.
        size_t next = 0;
        for (size_t p = 0; p < r.pages.size(); ++p) {
            std::vector<std::string> body = r.Body(p);
            EXPECT_EQ(body.size(), c.perPage[p]);
            for (const std::string& line : body)
                EXPECT_EQ(line, "line " + std::to_string(next++));
            EXPECT_EQ(r.pages[p].texts.size(), body.size() + 4) << "header and footer on every page";
        }
    }
}

// A line wider than the page goes on in the rows below it, across a page break too: every
// character is printed, in order, and no row is wider than the page.
TEST(PrintText, LongLinesWrapAtThePagesWidth) {
    Recorder r(600, 300, 10); // rows of 80 bytes, ten rows a page
    PrintJob job = Job(3);
    std::string words;
    // Stops at 1002 bytes, with word138. At 80 bytes a row that takes at least 13 rows, more than
    // one page holds.
    for (int i = 0; words.size() < 1000; ++i)
        words += "word" + std::to_string(i) + " ";
    // Refers to words rather than copying it, so words has to outlive the PrintText call.
    job.line = [&words](size_t i) { return i == 1 ? words : "line " + std::to_string(i); };
    ASSERT_TRUE(PrintText(r, job));
    std::string printed;
    std::vector<std::string> rows;
    for (size_t p = 0; p < r.pages.size(); ++p)
        for (const std::string& row : r.Body(p))
            rows.push_back(row);
    ASSERT_GE(rows.size(), 14u);
    EXPECT_EQ(rows.front(), "line 0");
    EXPECT_EQ(rows.back(), "line 2");
    // The first and last rows are the short neighbours; all between them belong to the long line.
    // They are joined without a separator because each row keeps the space it was broken at.
    for (size_t i = 1; i + 1 < rows.size(); ++i) {
        printed += rows[i];
        EXPECT_LE(rows[i].size() * 7, 560u) << "row " << i;
    }
    EXPECT_EQ(printed, words);
    EXPECT_EQ(r.pages.size(), 2u) << "the long line runs on over the page break";
}

TEST(PrintText, CopiesEachStartOnANewPageAndTheDateIsReadPerPage) {
    Recorder r(600, 300, 10);
    ASSERT_TRUE(PrintText(r, Job(25, 2)));
    ASSERT_EQ(r.pages.size(), 6u);
    const char* labels[] = {"notes.txt - page 1", "notes.txt - page 2", "notes.txt - page 3",
                            "notes.txt - page 1", "notes.txt - page 2", "notes.txt - page 3"};
    for (size_t p = 0; p < 6; ++p) {
        EXPECT_EQ(r.pages[p].texts[1].text, labels[p]);
        EXPECT_EQ(r.Body(p).front(), p % 3 == 0 ? "line 0" : p % 3 == 1 ? "line 10" : "line 20");
        EXPECT_EQ(r.pages[p].texts[r.pages[p].texts.size() - 2].text, "date " + std::to_string(p));
    }
    EXPECT_EQ(r.fontSets, 7) << "once to measure, then on every page";
}

TEST(PrintText, APrinterFailureEndsTheJob) {
    Recorder r(600, 300, 10);
    // 25 lines need three pages, so the refusal comes while text is still left to print.
    r.failAtPage = 2;
    EXPECT_FALSE(PrintText(r, Job(25)));
    // The page opened by BeginJob is the sole one: no page is added after the refusal.
    EXPECT_EQ(r.pages.size(), 1u);
}

} // namespace
} // namespace qv
