// The Edit menu: its enabling rule, the clipboard commands, Delete, Time/Date, find and
// replace, and go to line.
#include <QCoreApplication>
#include <QEventLoop>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QRegularExpression>

#include "app/main_form.h"
#include "app/stoppable_work.h"
#include "edit/find_dialogs.h"
#include "text/find_in_text.h"
#include "textfile/int_text.h"

namespace qv {

namespace {

// Above this a Replace All shows the busy window.

} // namespace

void TfrmMain::WireEditCommands() {
    for (QAction* a :
         {Undo1, Redo1, Cut1, Copy1, Paste1, Delete1, Find1, FindNext1, Replace1, GoTo1, SelectAll1, TimeDate1})
        a->setEnabled(true);
    Print1->setEnabled(true); // until the Edit menu's rule first runs
    connect(Edit2, &QMenu::aboutToShow, this, &TfrmMain::Edit2Click);
    connect(Undo1, &QAction::triggered, this, [this] { Editor->Undo(); });
    connect(Redo1, &QAction::triggered, this, [this] { Editor->Redo(); });
    connect(Cut1, &QAction::triggered, this, [this] { Editor->Cut(); });
    connect(Copy1, &QAction::triggered, this, [this] { Editor->Copy(); });
    connect(Paste1, &QAction::triggered, this, [this] { Editor->Paste(); });
    connect(SelectAll1, &QAction::triggered, this, [this] { Editor->SelectAll(); });
    connect(Delete1, &QAction::triggered, this, &TfrmMain::Delete1Click);
    connect(TimeDate1, &QAction::triggered, this, &TfrmMain::TimeDate1Click);
    connect(Find1, &QAction::triggered, this, &TfrmMain::Find1Click);
    connect(FindNext1, &QAction::triggered, this, &TfrmMain::FindNext1Click);
    connect(Replace1, &QAction::triggered, this, &TfrmMain::Replace1Click);
    connect(GoTo1, &QAction::triggered, this, &TfrmMain::GoTo1Click);
    for (QAction* a :
         {Undo1, Redo1, Cut1, Copy1, Paste1, Delete1, Find1, FindNext1, Replace1, GoTo1, SelectAll1, TimeDate1})
        Route(a, [this] { Edit2Click(); });
    // The File menu's rule leaves Print alone: its shortcut acts on what the Edit rule last set.
    Route(Print1, [this] { File2Click(); });

    FindDialog = new TFindDialog(this);
    ReplaceDialog = new TReplaceDialog(this);
    // A search or a replacement waits for the whole text of a file still coming in.
    connect(FindDialog, &TFindDialog::Find, this, &TfrmMain::SettleLoad);
    connect(ReplaceDialog, &TReplaceDialog::Find, this, &TfrmMain::SettleLoad);
    connect(ReplaceDialog, &TReplaceDialog::Replace, this, &TfrmMain::SettleLoad);
    connect(FindDialog, &TFindDialog::Find, this, [this] {
        ReplaceDialog->WrapAround = FindDialog->WrapAround; // one setting for both
        FindDialogFind(FindDialog);
    });
    connect(ReplaceDialog, &TReplaceDialog::Find, this, &TfrmMain::ReplaceDialogFind);
    connect(ReplaceDialog, &TReplaceDialog::Replace, this, &TfrmMain::ReplaceDialogReplace);
    connect(ReplaceDialog, &TReplaceDialog::Close, this, &TfrmMain::ReplaceDialogClose);

    Now = [] { return QDateTime::currentDateTime(); };
    RunGoToInput = [this](QString& value) {
        return InputQuery(this, QStringLiteral("Goto line"), QStringLiteral("&Line Number:"), value);
    };
}

void TfrmMain::Edit2Click() {
    const bool empty = Editor->TextLength() == 0;
    Undo1->setEnabled(Editor->CanUndo());
    Redo1->setEnabled(Editor->CanRedo());
    Paste1->setEnabled(EditControl::ClipboardHasText());
    for (QAction* a : {Copy1, Cut1, Find1, Delete1, FindNext1, GoTo1, Replace1, SelectAll1, Print1})
        a->setEnabled(!empty);
}

void TfrmMain::Delete1Click() {
    if (Editor->SelLength() > 0)
        Editor->ClearSelection();
    else
        Editor->SendDeleteKey();
}

QString TfrmMain::LongTimeFormat(const QLocale& locale) {
    // Qt's long time format names the time zone, which the regional long time format does not.
    QString format = locale.timeFormat(QLocale::LongFormat);
    format.remove(QRegularExpression(QStringLiteral("\\s*\\bt+\\b")));
    return format.trimmed();
}

QString TfrmMain::DateTimeText(const QDateTime& now) {
    const QLocale locale;
    QString text = locale.toString(now.date(), QLocale::ShortFormat);
    const QTime t = now.time();
    if (t.hour() != 0 || t.minute() != 0 || t.second() != 0)
        text += QLatin1Char(' ') + locale.toString(t, LongTimeFormat(locale));
    // Newer locale data puts a narrow no-break space before AM/PM, which 8-bit code pages lack.
    text.replace(QChar(0x202F), QLatin1Char(' '));
    return text;
}

void TfrmMain::TimeDate1Click() {
    Editor->ReplaceSelection(EditControl::ToText(DateTimeText(Now())), true);
}

// ---------------------------------------------------------------------------------------------
// Find and replace

void TfrmMain::Find1Click() {
    FindDialog->Execute();
    ShowStatus(QStringLiteral("Ready"));
}

void TfrmMain::Replace1Click() {
    ReplaceDialog->Execute();
    ShowStatus(QStringLiteral("Ready"));
}

void TfrmMain::FindNext1Click() {
    if (FindDialog->FindText.isEmpty())
        Find1Click();
    else
        FindDialogFind(FindNext1);
}

void TfrmMain::FindDialogFind(QObject* sender) {
    const bool reported = sender != nullptr;
    const std::string find = EditControl::ToText(FindDialog->FindText);
    const SearchOptions options{FindDialog->Down, FindDialog->MatchCase, FindDialog->WholeWord};
    const size_t start = options.down ? Editor->SelStart() + Editor->SelLength() : Editor->SelStart();
    BusyStop busy(this, QStringLiteral("Searching... Please wait..."));
    size_t hitLength = 0;
    long long p = FindInText(Editor->Buffer().View(), start, find, options, std::ref(busy), &hitLength);
    // With Wrap around, the search goes on from the other end of the text.
    const bool wrapped = p < 0 && !busy.Stopped() && FindDialog->WrapAround;
    if (wrapped)
        p = FindInText(Editor->Buffer().View(), options.down ? 0 : Editor->TextLength(), find, options,
                       std::ref(busy), &hitLength);
    if (busy.Stopped()) {
        ShowStatus(QStringLiteral("Canceled"));
        return;
    }
    if (p >= 0) {
        Editor->SetSelStart(p);
        Editor->SetSelLength(hitLength);
        if (wrapped)
            ShowStatus(options.down ? QStringLiteral("Passed the end of the text: found from the start")
                                    : QStringLiteral("Passed the start of the text: found from the end"));
        // The editor becomes its window's focus widget without taking the activation from the
        // dialog, so Enter there finds the next hit instead of typing over this one.
        if (Editor->isEnabled())
            Editor->setFocus();
        return;
    }
    if (!reported) {
        ReplaceAllStop = 1;
        return;
    }
    // The keyboard goes back to the dialog that searched: in the main window the old hit is
    // still selected, and the next key would type over it.
    auto* dialog = qobject_cast<QWidget*>(sender);
    if (!dialog || !dialog->isVisible())
        dialog = nullptr;
    QMessageBox box(QMessageBox::Information, QStringLiteral("Information"),
                    QStringLiteral("Cannot find \"") + FindDialog->FindText + QStringLiteral("\""), QMessageBox::Ok,
                    dialog ? dialog : this);
    box.exec();
    if (dialog && dialog->isVisible()) {
        dialog->raise();
        dialog->activateWindow();
    }
}

void TfrmMain::ReplaceDialogFind() {
    FindDialog->FindText = ReplaceDialog->FindText;
    FindDialog->WrapAround = ReplaceDialog->WrapAround; // as the dialog the user sees says
    FindDialogFind(ReplaceDialog);
}

void TfrmMain::ReplaceDialogReplace(bool all) {
    FindDialog->FindText = ReplaceDialog->FindText;
    FindDialog->Down = true;
    FindDialog->MatchCase = ReplaceDialog->MatchCase;
    FindDialog->WholeWord = ReplaceDialog->WholeWord;
    FindDialog->WrapAround = ReplaceDialog->WrapAround;
    const std::string find = EditControl::ToText(ReplaceDialog->FindText);
    const std::string replacement = EditControl::ToText(ReplaceDialog->ReplaceText);
    if (!all) {
        if (Editor->SelectedText() == find) // exact bytes, whatever Match case says
            Editor->ReplaceSelection(replacement, true);
        FindDialogFind(ReplaceDialog);
        return;
    }

    // The hits are found in one pass and replaced as one edit, which gives what searching and
    // replacing hit by hit would. While the pass runs, the window keeps painting and the replace
    // dialog's closing stops it, but the user's input waits: nothing may change the text the
    // pass reads in place (typing, the menus, the Embed tool).
    Editor->setEnabled(false);
    replaceAllRunning_ = true;
    ReplaceAllStop = 0;
    TextHits hits;
    {
        BusyStop busy(this, QStringLiteral("Replacing... Please wait..."));
        // With Wrap around, the whole text; else from the caret down.
        const size_t from = ReplaceDialog->WrapAround ? 0 : Editor->SelStart() + Editor->SelLength();
        hits = FindReplaceAllHits(Editor->Buffer().View(), from, find,
                                  FindDialog->MatchCase, FindDialog->WholeWord,
                                  [this, &busy] { return busy() || ReplaceAllStop > 0; });
    }
    const bool applied = Editor->ReplaceAll(hits.positions, hits.lengths, replacement);
    replaceAllRunning_ = false;
    ReplaceAllStop = 0;
    Editor->setEnabled(true);
    if (!applied) { // the hits stand, so only memory can be short
        QMessageBox::critical(this, ProductName,
                              QStringLiteral("Not enough memory to replace in this text. Nothing was replaced."));
        ShowStatus(QStringLiteral("Replaced 0 times."));
        return;
    }
    ShowStatus(QStringLiteral("Replaced ") + QString::number(hits.positions.size()) + QStringLiteral(" times."));
}

void TfrmMain::ReplaceDialogClose() { ReplaceAllStop = 1; }

// ---------------------------------------------------------------------------------------------
// Go to line

void TfrmMain::GoTo1Click() {
    QString value = QStringLiteral("1");
    for (;;) {
        if (!RunGoToInput(value)) {
            ShowStatus(QStringLiteral("Ready"));
            return;
        }
        int32_t n = 0;
        if (!TextToInt32(value.toStdString(), n)) {
            ShowStatus(QStringLiteral("'") + value + QStringLiteral("' is not a valid integer value"));
            continue;
        }
        Editor->SetSelStart(Editor->Buffer().LineIndex(static_cast<long long>(n) - 1)); // a line, not a row
        Editor->ScrollCaretIntoView();
        ShowStatus(QStringLiteral("Ready"));
        return;
    }
}

} // namespace qv
