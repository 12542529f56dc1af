// Printing: the set-up dialog and the print command, drawing the page layout on the printer.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>

#include "app/main_form.h"
#include "edit/print_layout.h"
#include "edit/printer_surface.h"

namespace qv {

namespace {
// The editor hands out at most this much of one line.
constexpr size_t kMaxLineRead = 4096;
} // namespace

void TfrmMain::WirePrintCommands() {
    PrintSetup1->setEnabled(true);
    connect(PrintSetup1, &QAction::triggered, this, &TfrmMain::PrintSetup1Click);
    connect(Print1, &QAction::triggered, this, &TfrmMain::Print1Click);
    RunPrintDialog = [this](QPrinter& printer) {
        QPrintDialog dialog(&printer, this);
        // Copies and printing to a PDF file: no page range, no selection.
        dialog.setOption(QAbstractPrintDialog::PrintToFile, true);
        dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
        dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
        dialog.setOption(QAbstractPrintDialog::PrintCurrentPage, false);
        return dialog.exec() == QDialog::Accepted;
    };
}

QPrinter& TfrmMain::Printer() {
    if (!printer_) {
        printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
        // With no printer set up, printing makes a PDF file.
        if (QPrinterInfo::availablePrinters().isEmpty())
            printer_->setOutputFormat(QPrinter::PdfFormat);
    }
    return *printer_;
}

void TfrmMain::PrintSetup1Click() {
    QPageSetupDialog dialog(&Printer(), this);
    dialog.exec();
}

void TfrmMain::Print1Click() {
    QPrinter& printer = Printer();
    if (printer.outputFormat() == QPrinter::PdfFormat && printer.outputFileName().isEmpty()) {
        // The document's own name with .pdf, beside it, or in the home folder for a new one.
        const QFileInfo document(CurrentFileName);
        const QString folder = HasFileName ? document.absolutePath() : QDir::homePath();
        printer.setOutputFileName(QDir(folder).filePath(document.completeBaseName() + QStringLiteral(".pdf")));
    }
    if (!RunPrintDialog(printer))
        return;
    ShowStatus(QStringLiteral("Printing"));
    Editor->setEnabled(false);
    QCoreApplication::processEvents();

    // The copies are printed here, each as its own run of pages, so the printer makes one.
    const int copies = std::max(1, printer.copyCount());
    printer.setCopyCount(1);
    PrintJob job;
    job.name = (FileNamePart(CurrentFileName) + QStringLiteral(" - ") + ProductName).toStdString();
    job.product = ProductName.toStdString();
    job.fileName = EditControl::ToText(FileNamePart(CurrentFileName));
    job.copies = copies;
    // The editor's lines as it shows them; an empty last line is not one.
    job.lineCount = Editor->LineCount();
    if (job.lineCount > 0 && Editor->LineText(job.lineCount - 1).empty())
        --job.lineCount;
    job.line = [this](size_t i) {
        std::string text = Editor->LineText(i);
        if (text.size() > kMaxLineRead)
            text.resize(kMaxLineRead);
        return text;
    };
    job.dateLabel = [this] { return EditControl::ToText(DateTimeText(Now())); };
    PrinterSurface surface(printer, Editor->EditorFont());
    const bool ok = PrintText(surface, job);
    printer.setCopyCount(copies);

    Editor->setEnabled(true);
    if (!ok) {
        ShowStatus(QStringLiteral("Ready"));
        QMessageBox::critical(this, ProductName, QStringLiteral("Printing failed. ") + surface.Error());
        return;
    }
    ShowStatus(QStringLiteral("Finished"));
}

} // namespace qv
