/*
 * Drives the editor's Print command with the print dialog replaced by a callback, then judges the
 * result from outside the program. A test sets RunPrintDialog, which receives the QPrinter, can
 * point it at a PDF in a scratch folder and returns whether the dialog was accepted; Print1Click
 * then prints. The PDF is read back with Poppler's command-line tools, as text for wording and
 * order, or as a rendered image for colour and glyph placement. The status panel, the editor's
 * state and the caught message boxes show how the window itself came out of printing. The callback
 * has to be in place before Print1Click is called.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include <QImage>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTest>

#include "app/application.h"
#include "support/app_helpers.h"
#include "support/qt_helpers.h"
#include "support/scripted_window_prompts.h"
#include "test_util.h"

namespace qv {
namespace {

// Runs the command through the shell and returns what it wrote to standard output. The exit status
// is dropped and a pipe that can't be opened gives an empty string, so a caller notices failure
// only by checking the text.
std::string Output(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// A fresh window for each test, with clock and locale fixed so that the printed date is the same
// on every machine and run.
class Printing : public ::testing::Test {
protected:
    void SetUp() override {
        main.reset(test::MakeEditor(dir / "q.ini").main);
        ASSERT_TRUE(test::ShowActive(main.get()));
        main->Now = [] { return QDateTime(QDate(2026, 12, 17), QTime(9, 30, 0)); };
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    // The modified mark is cleared before close(), so that text set by a test doesn't count as
    // unsaved when the window closes. The locale is global to the process and would otherwise
    // carry over into later tests.
    void TearDown() override {
        QLocale::setDefault(QLocale::system());
        main->Editor->SetModified(false);
        main->close();
    }
    // Prints the document to a PDF file at pdf, as if chosen in the print dialog.
    void PrintToPdf(const std::string& pdf) {
        // The path is captured by value because the callback stays stored in the window after this
        // function returns.
        main->RunPrintDialog = [pdf](QPrinter& printer) {
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(QString::fromStdString(pdf));
            return true;
        };
        main->Print1Click();
    }
    // Members are destroyed in reverse order, so the folder holding the window's settings file
    // outlives the window.
    test::TempDir dir;
    std::unique_ptr<TfrmMain> main;
    test::MessageCatcher boxes;
};

// After printing the text has the keyboard again: the next key types into it.
TEST_F(Printing, TheTextTakesKeysAgainAfterPrinting) {
    main->Editor->SetText("printed", kBreakLF);
    // Puts the caret behind the seven letters of "printed", so the key typed later gives
    // "printed!".
    main->Editor->SetSelection(7, 7);
    main->Editor->setFocus();
    ASSERT_TRUE(main->Editor->hasFocus());
    PrintToPdf(dir / "out.pdf");
    EXPECT_TRUE(main->Editor->hasFocus());
    // Sends the key to whichever widget has the focus, not to the editor by name, as a user's key
    // press would go.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("!"));
    EXPECT_EQ(main->Editor->Text(), "printed!");
}

TEST_F(Printing, ToAPdfWithCopiesHeadersAndFooters) {
    ASSERT_FALSE(Output("command -v pdftotext pdfinfo").empty()) << "the tests need poppler-utils";
    std::string text;
    for (int i = 1; i <= 150; ++i)
        text += "Line number " + std::to_string(i) + "\r\n";
    main->Editor->SetText(text, kBreakCRLF);
    const std::string pdf = dir / "out.pdf";
    main->RunPrintDialog = [&](QPrinter& printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(pdf));
        printer.setCopyCount(2);
        return true;
    };
    main->Print1Click();
    EXPECT_TRUE(main->Editor->isEnabled()) << "enabled again afterwards";
    EXPECT_EQ(main->StatusPanel[0]->text(), QStringLiteral("Finished"));
    EXPECT_TRUE(boxes.texts.empty());

    const std::string info = Output("pdfinfo '" + pdf + "'");
    // Cuts the pdfinfo output at its page count; substr(6) then skips "Pages:" and stoi skips the
    // blanks before the number.
    const std::string pagesLine = info.substr(info.find("Pages:"));
    const int pages = std::stoi(pagesLine.substr(6));
    ASSERT_GE(pages, 4);
    EXPECT_EQ(pages % 2, 0) << "two copies of the same pages";
    const int perCopy = pages / 2;
    for (int p = 1; p <= pages; ++p) {
        std::string page = Output("pdftotext -layout -f " + std::to_string(p) + " -l " + std::to_string(p) +
                                  " '" + pdf + "' -");
        // Page numbers start again with each copy: with 6 pages in all and 3 per copy, page 4
        // gives (4 - 1) % 3 + 1 = 1.
        const int number = (p - 1) % perCopy + 1;
        EXPECT_NE(page.find("Quillvane"), std::string::npos) << p;
        EXPECT_NE(page.find("Untitled - page " + std::to_string(number)), std::string::npos) << p;
        EXPECT_NE(page.find("12/17/26 9:30:00 AM"), std::string::npos) << "the date label on page " << p;
        if (number == 1) {
            EXPECT_NE(page.find("Line number 1\n"), std::string::npos) << p;
        }
    }
    std::string last = Output("pdftotext -f " + std::to_string(perCopy) + " -l " + std::to_string(perCopy) +
                              " '" + pdf + "' -");
    EXPECT_NE(last.find("Line number 150"), std::string::npos);
}

// A line far wider than the page is wrapped at the page's width, with word wrap on or off:
// every word of it comes back from the PDF, in order.
TEST_F(Printing, ALongLineWrapsAtThePagesWidthAndLosesNoWord) {
    // Each word is a "w", four digits and a blank, so the words can be cut out of the PDF's text
    // by length.
    std::string line;
    char word[16];
    for (int i = 1; i <= 600; ++i) {
        std::snprintf(word, sizeof word, "w%04d ", i);
        line += word;
    }
    for (const bool wrap : {false, true}) {
        main->Editor->SetWordWrap(wrap);
        main->Editor->SetText("before\r\n" + line + "\r\nafter", kBreakCRLF);
        const std::string pdf = dir / (wrap ? "wrapped.pdf" : "unwrapped.pdf");
        PrintToPdf(pdf);
        ASSERT_EQ(main->StatusPanel[0]->text(), QStringLiteral("Finished"));
        const std::string text = Output("pdftotext '" + pdf + "' -");
        std::string words;
        // Collects each "w" followed by a digit, with the four characters after it, and joins them
        // by single blanks. Where the page broke the line no longer matters, but a word lost,
        // repeated, out of order or split in the middle makes the result differ from the line.
        for (size_t at = text.find('w'); at != std::string::npos; at = text.find('w', at + 1))
            if (at + 5 <= text.size() && std::isdigit(static_cast<unsigned char>(text[at + 1])))
                words += text.substr(at, 5) + " ";
        EXPECT_EQ(words, line) << (wrap ? "word wrap on" : "word wrap off");
        EXPECT_LT(text.find("before"), text.find("w0001"));
        EXPECT_GT(text.find("after"), text.find("w0600"));
    }
}

// Every script and colour emoji reach the PDF: the text as text, each emoji as a picture in
// colour, since a PDF holds no glyph of a colour emoji font.
TEST_F(Printing, EmojiArePrintedInColour) {
    main->Editor->SetText(
        "Emoji: \xF0\x9F\x98\x80 \xF0\x9F\x87\xAB\xF0\x9F\x87\xB7 and text \xD0\xBC\xD0\xB8\xD1\x80 after",
        kBreakCRLF);
    const std::string pdf = dir / "emoji.pdf";
    PrintToPdf(pdf);
    ASSERT_EQ(main->StatusPanel[0]->text(), QStringLiteral("Finished"));
    const std::string text = Output("pdftotext '" + pdf + "' -");
    EXPECT_NE(text.find("Emoji:"), std::string::npos) << text;
    EXPECT_NE(text.find("and text \xD0\xBC\xD0\xB8\xD1\x80 after"), std::string::npos) << text;
    // The first page as a picture: coloured pixels are the emoji.
    ASSERT_EQ(std::system(("pdftoppm -r 50 -f 1 -l 1 -png '" + pdf + "' '" + (dir / "page") + "'").c_str()),
              0);
    // pdftoppm adds the page number to the given prefix, hence "page-1.png".
    QImage page(QString::fromStdString(dir / "page-1.png"));
    ASSERT_FALSE(page.isNull());
    int coloured = 0;
    for (int y = 0; y < page.height() / 4; ++y)
        for (int x = 0; x < page.width(); ++x) {
            const QColor c = page.pixelColor(x, y);
            // Counts a pixel when its strongest and weakest channels differ by more than 80. Grey
            // (120, 120, 120) gives 0 and is left out; a yellow of (250, 200, 50) gives 200 and
            // counts.
            coloured +=
                std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) > 80;
        }
    EXPECT_GT(coloured, 20) << "the emoji in colour";
}

// A letter with its marks goes on paper as on screen: decomposed "café naïve" prints as the
// precomposed line below it does, each accent on its letter, and reads back as the same text.
TEST_F(Printing, MarksStayOnTheirLettersOnPaper) {
    const std::string decomposed = "cafe\xCC\x81 nai\xCC\x88ve", precomposed = "caf\xC3\xA9 na\xC3\xAFve";
    // The empty line between the two keeps their ink far enough apart to be told as separate bands
    // below.
    main->Editor->SetText(decomposed + "\r\n\r\n" + precomposed, kBreakCRLF);
    const std::string pdf = dir / "marks.pdf";
    PrintToPdf(pdf);
    ASSERT_EQ(main->StatusPanel[0]->text(), QStringLiteral("Finished"));
    const std::string text = Output("pdftotext -layout '" + pdf + "' -");
    // Both lines must read back in the precomposed form, so the same string is searched for twice,
    // the second time from just past the first match.
    const size_t first = text.find(precomposed);
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_NE(text.find(precomposed, first + 1), std::string::npos) << "the decomposed line too: " << text;
    EXPECT_EQ(text.find("\xC2\xB4"), std::string::npos) << "no accent beside its letter: " << text;

    ASSERT_EQ(
        std::system(("pdftoppm -r 150 -f 1 -l 1 -gray '" + pdf + "' '" + (dir / "marks") + "'").c_str()), 0);
    QImage page(QString::fromStdString(dir / "marks-1.pgm"));
    ASSERT_FALSE(page.isNull());
    // The black ink, band of rows by band (the header is grey): the decomposed line, then the
    // precomposed one.
    std::vector<std::pair<int, int>> bands; // [top, bottom) of each band of rows with ink
    std::vector<std::vector<int>> columns;  // the inked columns of each band
    for (int y = 0; y < page.height(); ++y) {
        std::vector<int> inked;
        for (int x = 0; x < page.width(); ++x)
            if (qGray(page.pixel(x, y)) < 100)
                inked.push_back(x);
        if (inked.empty())
            continue;
        // A new band needs more than four empty rows. With a band ending at 40 (last ink in row
        // 39), ink in row 44 still joins it and ink in row 45 starts another; this keeps an accent
        // in one band with the letter under it.
        if (bands.empty() || y > bands.back().second + 4) {
            bands.emplace_back(y, y + 1);
            columns.emplace_back();
        }
        bands.back().second = y + 1;
        columns.back().insert(columns.back().end(), inked.begin(), inked.end());
    }
    // Exactly two bands means nothing but the two text lines was counted, and makes the indexes 0
    // and 1 below valid.
    ASSERT_EQ(bands.size(), 2u);
    // Gives the leftmost and rightmost inked column of a band. The columns are gathered row by
    // row, unsorted and with repeats, and are never empty because a band starts only at a row with
    // ink.
    auto extent = [&](size_t band) {
        const auto [lo, hi] = std::minmax_element(columns[band].begin(), columns[band].end());
        return std::make_pair(*lo, *hi);
    };
    const auto a = extent(0), b = extent(1);
    EXPECT_NEAR(a.first, b.first, 2);
    EXPECT_NEAR(a.second, b.second, 2) << "the decomposed line as wide as the precomposed one";
    // An accent set too high or too low would change the height of its band; two pixels are
    // allowed for rendering.
    EXPECT_NEAR(bands[0].second - bands[0].first, bands[1].second - bands[1].first, 2);
}

// Where no printer is set up, Print makes a PDF file named after the document, beside it.
TEST_F(Printing, WithoutAPrinterPrintMakesAPdfBesideTheDocument) {
    if (!QPrinterInfo::availablePrinters().isEmpty())
        GTEST_SKIP() << "this machine has a printer";
    main->Editor->SetText("A page of notes\r\nand a second line", kBreakCRLF);
    main->CurrentFileName = QString::fromStdString(dir / "notes.txt");
    // Name and flag are set directly, so the document counts as named without notes.txt being
    // written.
    main->HasFileName = true;
    // Starts as a value other than the expected one, so the check below fails if the callback
    // never runs.
    QPrinter::OutputFormat format = QPrinter::NativeFormat;
    QString proposed;
    main->RunPrintDialog = [&](QPrinter& printer) {
        format = printer.outputFormat();
        proposed = printer.outputFileName();
        return true; // the dialog's own choice, as proposed
    };
    main->Print1Click();
    EXPECT_EQ(format, QPrinter::PdfFormat);
    EXPECT_EQ(proposed, QString::fromStdString(dir / "notes.pdf"));
    const std::string text = Output("pdftotext '" + (dir / "notes.pdf") + "' -");
    EXPECT_NE(text.find("A page of notes"), std::string::npos) << text;
    EXPECT_NE(text.find("and a second line"), std::string::npos) << text;
    EXPECT_TRUE(boxes.texts.empty());
}

// The cancelled run must leave the status text set beforehand. The second run is accepted but
// writes to a folder that doesn't exist, which must give one message, an enabled editor and
// "Ready" instead of "Finished".
TEST_F(Printing, ACancelledDialogChangesNothingAndAFailureIsReported) {
    main->Editor->SetText("text", kBreakCRLF);
    main->ShowStatus(QStringLiteral("before"));
    main->RunPrintDialog = [](QPrinter&) { return false; };
    main->Print1Click();
    EXPECT_EQ(main->StatusPanel[0]->text(), QStringLiteral("before"));

    main->RunPrintDialog = [&](QPrinter& printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(dir / "no-such-folder/out.pdf"));
        return true;
    };
    main->Print1Click();
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_TRUE(boxes.texts[0].startsWith(QStringLiteral("Printing failed.")));
    EXPECT_TRUE(main->Editor->isEnabled());
    EXPECT_EQ(main->StatusPanel[0]->text(), QStringLiteral("Ready"));
}

} // namespace
} // namespace qv
