#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace qv {

// What the page layout draws on, in the printer's device units on the printable area: the
// printer for real, a recorder in tests.
class PrintSurface {
public:
    enum class Color { Black, Grey };
    virtual ~PrintSurface() = default;

    virtual bool BeginJob(const std::string& name) = 0; // the first page is open
    virtual bool NewPage() = 0;
    virtual bool EndJob() = 0;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual void SetFont() = 0; // the editor's font
    virtual void SetTextColor(Color color) = 0;
    virtual void SetPenColor(Color color) = 0;
    virtual int TextWidth(const std::string& text) = 0;
    virtual int TextHeight(const std::string& text) = 0;
    // Text in the code page, its top-left corner at x, y.
    virtual void DrawText(int x, int y, const std::string& text) = 0;
    // A line of text broken into rows no wider than width, each after the last blank that fits,
    // or inside a word too long for a row; at least one row, and every character in one.
    virtual std::vector<std::string> WrapRows(const std::string& text, int width) = 0;
    virtual void Line(int x1, int y1, int x2, int y2) = 0;
};

struct PrintJob {
    std::string name;        // the job's name: the main window's caption
    std::string product;     // drawn at the top right of every page
    std::string fileName;    // the page label is fileName + " - page " + number
    int copies = 1;
    size_t lineCount = 0;
    std::function<std::string(size_t)> line; // the text of line i, whole
    std::function<std::string()> dateLabel;  // read afresh for every page
};

// Prints every copy, page by page: a grey header with the product name, the page label and a
// rule; the lines in black from row 3, each wrapped at the page's width, as many rows as fit
// above the footer (always at least one); a grey footer with a rule, the date and the page
// label. False when the printer fails; the job ends there.
bool PrintText(PrintSurface& surface, const PrintJob& job);

} // namespace qv
