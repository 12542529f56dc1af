#include "text/print_layout.h"

#include <algorithm>

namespace qv {

bool PrintText(PrintSurface& surface, const PrintJob& job) {
    using Color = PrintSurface::Color;
    if (!surface.BeginJob(job.name))
        return false;
    surface.SetFont();
    const int h = surface.TextHeight("Hi there!");
    const int W = surface.Width(), H = surface.Height();
    bool firstPage = true;
    // The text runs from x = 20 to as far from the right edge; nothing of a line is lost past it.
    const int rowWidth = std::max(1, W - 40);
    for (int copy = 0; copy < job.copies; ++copy) {
        int page = 1;
        size_t next = 0;
        std::vector<std::string> rows; // what is left of line next - 1
        size_t row = 0;
        auto more = [&] { return row < rows.size() || next < job.lineCount; };
        for (;;) {
            // BeginJob has already opened the first page, so only later ones, including the first
            // of each further copy, are asked for.
            if (!firstPage && !surface.NewPage())
                return false;
            firstPage = false;
            surface.SetFont();
            const std::string label = job.fileName + " - page " + std::to_string(page);

            surface.SetTextColor(Color::Grey);
            surface.DrawText(W - surface.TextWidth(job.product) - 40, 10, job.product);
            surface.DrawText(20, 10, label);
            surface.SetPenColor(Color::Grey);
            surface.Line(10, h + 15, W - 10, h + 15);

            surface.SetTextColor(Color::Black);
            bool full = false;
            for (long long r = 3; more(); ++r) {
                if (row == rows.size()) {
                    rows = surface.WrapRows(job.line(next++), rowWidth);
                    // Keeps rows[row++] below within bounds, and gives the line a blank row.
                    if (rows.empty())
                        rows.emplace_back();
                    row = 0;
                }
                surface.DrawText(20, static_cast<int>(r * (h + 10)), rows[row++]);
                // Tested after drawing, so each page takes a row and the loop moves on. With h =
                // 20 and H = 400 the limit is 310, so rows 3 to 10 fit, the last at y = 300.
                if ((r + 1) * (h + 10) > static_cast<long long>(H) - 4LL * h - 10) {
                    full = true;
                    break;
                }
            }

            surface.SetPenColor(Color::Grey);
            surface.Line(10, H - h - 15, W - 10, H - h - 15);
            surface.SetTextColor(Color::Grey);
            const std::string date = job.dateLabel();
            surface.DrawText(W - surface.TextWidth(date) - 40, H - h - 10, date);
            surface.DrawText(20, H - h - 10, label);

            // Text ending exactly at the foot of a page adds no blank one; an empty text still
            // gets one page.
            if (!(full && more()))
                break;
            ++page;
        }
    }
    return surface.EndJob();
}

} // namespace qv
