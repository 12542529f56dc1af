#include "edit/printer_surface.h"

#include <cmath>

#include <QImage>
#include <QPrinter>
#include <QTextLayout>

#include "control/edit_control.h"
#include "control/line_layout.h"

namespace qv {

namespace {
QColor ColorOf(PrintSurface::Color c) { return c == PrintSurface::Color::Grey ? QColor(128, 128, 128) : Qt::black; }
} // namespace

PrinterSurface::PrinterSurface(QPrinter& printer, const QFont& editorFont)
    // Bound to the printer, so the text prints at the point size it has on screen.
    : printer_(printer), font_(editorFont, &printer), metrics_(font_, &printer) {}

bool PrinterSurface::Failed(const QString& what) {
    error_ = what;
    if (painter_.isActive())
        painter_.end();
    return false;
}

bool PrinterSurface::BeginJob(const std::string& name) {
    printer_.setDocName(QString::fromStdString(name));
    if (!painter_.begin(&printer_))
        return Failed(QStringLiteral("The printer could not start the job."));
    return true;
}

bool PrinterSurface::NewPage() {
    if (!printer_.newPage())
        return Failed(QStringLiteral("The printer refused a new page."));
    return true;
}

bool PrinterSurface::EndJob() {
    if (!painter_.end() || printer_.printerState() == QPrinter::Error)
        return Failed(QStringLiteral("The printer could not finish the job."));
    return true;
}

int PrinterSurface::Width() const { return printer_.width(); }
int PrinterSurface::Height() const { return printer_.height(); }

void PrinterSurface::SetFont() { painter_.setFont(font_); }

void PrinterSurface::SetTextColor(Color color) { textColor_ = ColorOf(color); }

void PrinterSurface::SetPenColor(Color color) {
    QPen pen(ColorOf(color));
    pen.setWidth(1); // one dot: the painter on a printer works in its dots
    painter_.setPen(pen);
}

int PrinterSurface::TextWidth(const std::string& text) {
    return metrics_.horizontalAdvance(EditControl::FromText(text));
}

int PrinterSurface::TextHeight(const std::string&) {
    return metrics_.height(); // a line's cell, whatever its letters reach
}

void PrinterSurface::DrawText(int x, int y, const std::string& text) {
    const QString line = EditControl::FromText(text);
    QPen keep = painter_.pen();
    painter_.setPen(textColor_);
    // A PDF holds no glyph of a colour emoji font: each emoji goes on the page as a picture of
    // it, drawn at the printer's resolution, and the text around it as text.
    qsizetype at = 0;
    auto textUntil = [&](qsizetype end) {
        // A letter with marks goes on paper as the screen draws it: the font's precomposed
        // glyph, or whole from a font that has its mark.
        QString run = line.mid(at, end - at);
        ComposeForFont(run, font_);
        QTextLayout layout(run, font_, &printer_);
        layout.setFormats(MarkRanges(run, font_));
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine row = layout.createLine();
        if (row.isValid())
            row.setLeadingIncluded(false);
        layout.endLayout();
        if (row.isValid()) {
            layout.draw(&painter_, QPointF(x, y + metrics_.ascent() - row.ascent()));
            x += static_cast<int>(std::lround(row.horizontalAdvance()));
        }
        at = end;
    };
    for (const QTextLayout::FormatRange& emoji : EmojiRuns(line)) {
        textUntil(emoji.start);
        const QString run = line.mid(at, emoji.length);
        const QFont font = EmojiFont(font_, run);
        const QFontMetrics fm(font, &printer_);
        QImage picture(std::max(1, fm.horizontalAdvance(run)), std::max(1, fm.height()),
                       QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        {
            QPainter p(&picture);
            QFont scaled = font;
            scaled.setPixelSize(std::max(1, fm.height() * 3 / 4));
            p.setFont(scaled);
            p.drawText(QRect(0, 0, picture.width(), picture.height()), Qt::AlignCenter, run);
        }
        painter_.drawImage(QPoint(x, y), picture);
        x += picture.width();
        at += emoji.length;
    }
    textUntil(line.size());
    painter_.setPen(keep);
}

void PrinterSurface::Line(int x1, int y1, int x2, int y2) { painter_.drawLine(x1, y1, x2, y2); }

std::vector<std::string> PrinterSurface::WrapRows(const std::string& text, int width) {
    // Qt's layout finds where rows may break (after blanks, else between clusters) and measures
    // them shaped, at the printer's resolution. A line of megabytes goes a piece at a time.
    constexpr qsizetype kPiece = 64 * 1024;
    const QString line = EditControl::FromText(text);
    std::vector<std::string> rows;
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTabStopDistance(8 * metrics_.averageCharWidth());
    for (qsizetype from = 0; from < line.size() || rows.empty();) {
        qsizetype to = std::min(line.size(), from + kPiece);
        if (to < line.size() && line[to].isLowSurrogate())
            ++to;
        QTextLayout layout(line.mid(from, to - from), font_, &printer_);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine row = layout.createLine(); row.isValid(); row = layout.createLine()) {
            row.setLineWidth(width);
            rows.push_back(EditControl::ToText(layout.text().mid(row.textStart(), row.textLength())));
        }
        layout.endLayout();
        if (to == from)
            break;
        from = to;
    }
    return rows;
}

} // namespace qv
