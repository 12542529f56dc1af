#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QString>

#include "text/print_layout.h"

class QPrinter;

namespace qv {

// The page layout's surface on a real printer (or a PDF file), through QPainter.
class PrinterSurface : public PrintSurface {
public:
    PrinterSurface(QPrinter& printer, const QFont& editorFont);

    bool BeginJob(const std::string& name) override;
    bool NewPage() override;
    bool EndJob() override;
    int Width() const override;
    int Height() const override;
    void SetFont() override;
    void SetTextColor(Color color) override;
    void SetPenColor(Color color) override;
    int TextWidth(const std::string& text) override;
    int TextHeight(const std::string& text) override;
    void DrawText(int x, int y, const std::string& text) override;
    void Line(int x1, int y1, int x2, int y2) override;
    std::vector<std::string> WrapRows(const std::string& text, int width) override;

    // Why the printer failed, for the message.
    QString Error() const { return error_; }

private:
    bool Failed(const QString& what);

    QPrinter& printer_;
    QFont font_; // the editor's font at the printer's resolution
    QFontMetrics metrics_;
    QPainter painter_;
    QColor textColor_;
    QString error_;
};

} // namespace qv
