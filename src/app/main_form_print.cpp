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
#include "text/print_layout.h"
#include "edit/printer_surface.h"

namespace qv {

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
    if (!locked_)
        Editor->setFocus();
}

void TfrmMain::Print1Click() {
    Working working(this);
    if (locked_)
        return;
    QPrinter& printer = Printer();
    if (printer.outputFormat() == QPrinter::PdfFormat && printer.outputFileName().isEmpty()) {
        // The document's own name with .pdf, beside it, or in the home folder for a new one.
        const QFileInfo document(CurrentFileName);
        const QString folder = HasFileName ? document.absolutePath() : QDir::homePath();
        printer.setOutputFileName(
            QDir(folder).filePath(document.completeBaseName() + QStringLiteral(".pdf")));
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
    // The document's lines, each whole: the page's width wraps them, not the window's. An empty
    // last line is not one.
    const TextBuffer& text = Editor->Buffer();
    job.lineCount = text.LineCount();
    if (job.lineCount > 0 && text.LineStart(job.lineCount - 1) == text.Length())
        --job.lineCount;
    job.line = [&text](size_t i) { return text.Range(text.LineStart(i), text.LineEnd(i)); };
    job.dateLabel = [this] { return EditControl::ToText(DateTimeText(Now())); };
    PrinterSurface surface(printer, Editor->EditorFont());
    const bool ok = PrintText(surface, job);
    printer.setCopyCount(copies);

    Editor->setEnabled(true);
    Editor->setFocus(); // disabled, it gave the keyboard away: the text takes keys again
    if (!ok) {
        ShowStatus(QStringLiteral("Ready"));
        QMessageBox::critical(this, ProductName, QStringLiteral("Printing failed. ") + surface.Error());
        return;
    }
    ShowStatus(QStringLiteral("Finished"));
}

} // namespace qv
