// Format > Encoding and Line Breaks, File > Reopen with Encoding, and zoom.
#include <algorithm>
#include <cstdio>

#include <QActionGroup>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QWheelEvent>

#include <iconv.h>

#include "app/main_form.h"
#include "dialogs/window_place.h"
#include "textfile/textfile.h"

namespace qv {

namespace {

// Lets the user change a document's encoding and line breaks as undoable steps, read its file
// again in another encoding, and zoom the view. The menu actions wired at startup end in
// SetEncoding, SetLineBreaks, ReopenWithEncoding or SetZoom. The first two take the format as a
// string before and after the choice, put State back, and hand both strings to the editor, whose
// format listener sends the one to apply to ApplyFormat. Reopening goes through OpenDocument
// instead, so it is a load and not a step. Zoom changes only ZoomPercent and the font shown.
constexpr int kZoomMin = 10, kZoomMax = 500, kZoomStep = 10;

// The code pages Other... offers, where iconv has them.
QStringList OtherCodePages() {
    // The lambda runs on the first call only, so iconv is asked about the names once and the list
    // then stays for the whole run.
    static const QStringList pages = [] {
        QStringList out;
        for (const char* name :
             {"CP1250", "CP1251", "CP1252", "CP1253", "CP1254", "CP1255", "CP1256", "CP1257", "CP1258", "CP874",
              "CP437", "CP850", "CP852", "CP866", "ISO-8859-1", "ISO-8859-2", "ISO-8859-3", "ISO-8859-4",
              "ISO-8859-5", "ISO-8859-6", "ISO-8859-7", "ISO-8859-8", "ISO-8859-9", "ISO-8859-10", "ISO-8859-13",
              "ISO-8859-14", "ISO-8859-15", "ISO-8859-16", "KOI8-R", "KOI8-U", "MACINTOSH", "SHIFT_JIS", "CP932",
              "EUC-JP", "GB18030", "GBK", "GB2312", "BIG5", "BIG5-HKSCS", "CP950", "EUC-KR", "CP949", "EUC-TW",
              "TIS-620", "VISCII"}) {
            // The probe asks for the reading direction only, from the code page to UTF-8. A name
            // iconv does not know is left out of the list.
            const iconv_t cd = iconv_open("UTF-8", name);
            if (cd == reinterpret_cast<iconv_t>(-1))
                continue;
            // The descriptor served only as a test; unclosed, one would leak for each name found.
            iconv_close(cd);
            out << QString::fromLatin1(name);
        }
        return out;
    }();
    return pages;
}

} // namespace

// The document's format as an undo step keeps it: encoding, code page, break kind and
// LineFormat. The code page goes by name: every page found once stays for the whole run.
std::string TfrmMain::FormatNow() const {
    const bool sealed = State.Sealed();
    // In a sealed document EncodingFormat names the container, so the encoding of the text inside
    // is the one a step records.
    const int encoding = sealed ? State.PayloadEncoding : State.EncodingFormat;
    return std::to_string(encoding) + ' ' + std::to_string(State.LineBreak) + ' ' + std::to_string(State.LineFormat) +
           ' ' + (State.CodePage ? State.CodePage->Name() : std::string());
}

// The reverse of FormatNow, for the editor's listener and for SetEncoding. It writes to the
// payload's encoding or the file's own according to whether the document is sealed now, as the
// string does not say which it came from.
void TfrmMain::ApplyFormat(const std::string& format) {
    int encoding = 0, lineBreak = 0, lineFormat = 0;
    char name[64] = {};
    // Three fields are enough: without a code page the string ends in a space, sscanf returns 3
    // and name stays empty. Fewer than three leaves State untouched. The width 63 keeps room for
    // the closing zero in name.
    if (std::sscanf(format.c_str(), "%d %d %d %63s", &encoding, &lineBreak, &lineFormat, name) < 3)
        return;
    const bool sealed = State.Sealed();
    (sealed ? State.PayloadEncoding : State.EncodingFormat) = encoding;
    State.LineBreak = lineBreak;
    State.LineFormat = lineFormat;
    // A page is kept for the legacy encoding only, so going back to UTF-8 clears the pointer.
    State.CodePage = encoding == kEncLegacy && name[0] ? LegacyCodePage::Find(name) : nullptr;
    ShowStatus(StatusPanel[0]->text());
}

void TfrmMain::WireFormatCommands() {
    Editor->SetFormatListener([this](const std::string& format) { ApplyFormat(format); });
    // Each encoding the menus offer: what it is, and a code page for the legacy ones.
    struct Choice {
        const char* name;
        QString caption;
        int encoding;
        bool inForce = false; // the locale's code page
    };
    // The locale's code page by its name, with a mnemonic on its first letter that no other item
    // of the menu has.
    QString inForce = QString::fromStdString(LegacyCodePage::InForce().Name());
    // The letters in the string are the mnemonics of the captions below and must change with them.
    // CP1252 becomes &CP1252, while EUC-JP, its E and U taken, becomes EU&C-JP. The loop must stop
    // after inserting: the same letter moves one place on and would be found again without end.
    for (qsizetype i = 0; i < inForce.size(); ++i)
        if (inForce[i].isLetter() && !QStringLiteral("UBLEO").contains(inForce[i].toUpper())) {
            inForce.insert(i, QLatin1Char('&'));
            break;
        }
    const std::vector<Choice> choices = {
        {"Utf8", tr("&UTF-8"), kEncUtf8N},       {"Utf8Bom", tr("UTF-8 with &BOM"), kEncUtf8},
        {"Utf16Le", tr("UTF-16 &LE"), kEncUtf16LE}, {"Utf16Be", tr("UTF-16 B&E"), kEncUtf16BE},
        {"Legacy", inForce, kEncLegacy, true},    {"Other", tr("&Other..."), kEncLegacy},
    };
    // Fills both menus from the same choices. Only the Encoding menu shows which one is in force,
    // so only its actions are checkable and exclusive.
    auto fill = [&](QMenu* menu, bool reopen) {
        auto* group = new QActionGroup(menu);
        for (const Choice& c : choices) {
            QAction* a = menu->addAction(c.caption);
            // UpdateFormatMenus recognises the actions by these names, such as EncodingUtf8; one
            // renamed here alone would lose its tick.
            a->setObjectName(QString::fromLatin1(reopen ? "Reopen" : "Encoding") + QString::fromLatin1(c.name));
            a->setCheckable(!reopen);
            group->addAction(a);
            // Copied for the lambda, since choices is gone by the time an action is triggered.
            const int encoding = c.encoding;
            const bool other = QLatin1String(c.name) == QLatin1String("Other"), locale = c.inForce;
            connect(a, &QAction::triggered, this, [this, encoding, other, locale, reopen] {
                const LegacyCodePage* page = nullptr;
                if (locale)
                    page = &LegacyCodePage::InForce();
                if (other) {
                    const QString chosen = RunCodePageDialog(OtherCodePages());
                    page = chosen.isEmpty() ? nullptr : LegacyCodePage::Find(chosen.toStdString());
                    if (!page) {
                        ShowStatus(QStringLiteral("Canceled"));
                        // The click has already moved the tick to Other..., so it is set again
                        // from State.
                        UpdateFormatMenus();
                        return;
                    }
                }
                if (reopen)
                    ReopenWithEncoding(encoding, page);
                else
                    SetEncoding(encoding, page);
            });
        }
        group->setExclusive(!reopen);
    };
    fill(Encoding1, false);
    fill(ReopenWithEncoding1, true);

    auto* breaks = new QActionGroup(LineBreaks1);
    const struct {
        const char* name;
        QString caption;
        int kind;
    } kinds[] = {{"BreaksWindows", tr("&Windows (CR/LF)"), kBreakCRLF},
                 {"BreaksUnix", tr("&Unix (LF)"), kBreakLF},
                 {"BreaksMac", tr("Classic &Mac (CR)"), kBreakCR}};
    for (const auto& k : kinds) {
        QAction* a = LineBreaks1->addAction(k.caption);
        a->setObjectName(QString::fromLatin1(k.name));
        a->setCheckable(true);
        breaks->addAction(a);
        // The kind is captured by value, because the array ends with this method.
        connect(a, &QAction::triggered, this, [this, kind = k.kind] { SetLineBreaks(kind); });
    }
    connect(Format1, &QMenu::aboutToShow, this, &TfrmMain::UpdateFormatMenus);
    connect(File2, &QMenu::aboutToShow, this, &TfrmMain::UpdateFormatMenus);
    // An empty string means canceled, and the caller treats it so. The dialog is on the stack and
    // owns its widgets, which go with it.
    RunCodePageDialog = [this](const QStringList& pages) {
        QDialog dialog(this);
        dialog.setWindowTitle(tr("Other encoding"));
        auto* label = new QLabel(tr("&Code page:"), &dialog);
        auto* list = new QComboBox(&dialog);
        list->addItems(pages);
        label->setBuddy(list);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
        connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        auto* layout = new QVBoxLayout(&dialog);
        layout->addWidget(label);
        layout->addWidget(list);
        layout->addWidget(buttons);
        dialog.setMinimumWidth(WidthForTitle(&dialog, dialog.windowTitle())); // the whole title shows
        CentreOn(&dialog, this);
        return dialog.exec() == QDialog::Accepted ? list->currentText() : QString();
    };

    for (QAction* a : {ZoomIn1, ZoomOut1, ZoomReset1}) {
        a->setEnabled(true);
        Route(a, nullptr);
    }
    connect(ZoomIn1, &QAction::triggered, this, [this] { SetZoom(ZoomPercent + kZoomStep); });
    connect(ZoomOut1, &QAction::triggered, this, [this] { SetZoom(ZoomPercent - kZoomStep); });
    connect(ZoomReset1, &QAction::triggered, this, [this] { SetZoom(100); });
    Editor->viewport()->installEventFilter(this);
}

void TfrmMain::UpdateFormatMenus() {
    const bool sealed = State.Sealed();
    const bool binary = State.LineFormat == kLineBinary;
    const int encoding = sealed ? State.PayloadEncoding : State.EncodingFormat;
    for (QAction* a : Encoding1->actions()) {
        const QString n = a->objectName();
        bool on = false;
        // Plain ASCII bytes are also valid UTF-8, so such a document ticks UTF-8.
        if (n == QLatin1String("EncodingUtf8"))
            on = encoding == kEncUtf8N || encoding == kEncAscii;
        else if (n == QLatin1String("EncodingUtf8Bom"))
            on = encoding == kEncUtf8;
        else if (n == QLatin1String("EncodingUtf16Le"))
            on = encoding == kEncUtf16LE;
        else if (n == QLatin1String("EncodingUtf16Be"))
            on = encoding == kEncUtf16BE;
        else if (n == QLatin1String("EncodingLegacy"))
            on = encoding == kEncLegacy && State.CodePage == &LegacyCodePage::InForce();
        else if (n == QLatin1String("EncodingOther"))
            on = encoding == kEncLegacy && State.CodePage != &LegacyCodePage::InForce();
        a->setChecked(on);
    }
    Encoding1->setEnabled(!binary);
    LineBreaks1->setEnabled(!binary);
    const int kind = State.LineBreak;
    // While some breaks have a kind of their own no item is ticked, not even the one matching
    // State.LineBreak.
    const bool mixed = Editor->Buffer().OwnKinds() > 0;
    for (QAction* a : LineBreaks1->actions()) {
        const QString n = a->objectName();
        const int k = n == QLatin1String("BreaksWindows") ? kBreakCRLF
                      : n == QLatin1String("BreaksUnix")  ? kBreakLF
                                                          : kBreakCR;
        a->setChecked(!mixed && k == kind);
    }
    // A file read again in another encoding: a plain file with a name.
    ReopenWithEncoding1->setEnabled(HasFileName && !sealed);
}

// Sets the new encoding just long enough to have FormatNow describe it. Choosing what is already
// in force gives equal strings and makes no step.
void TfrmMain::SetEncoding(int encoding, const LegacyCodePage* page) {
    if (locked_)
        return;
    const std::string before = FormatNow();
    const bool sealed = State.Sealed();
    (sealed ? State.PayloadEncoding : State.EncodingFormat) = encoding;
    State.CodePage = encoding == kEncLegacy ? page : nullptr;
    const std::string after = FormatNow();
    ApplyFormat(before); // the step applies it, and Undo takes it back
    if (after != before)
        Editor->ChangeFormat(before, after, false);
    UpdateFormatMenus();
}

// Works as SetEncoding does, but puts the two fields back by hand. From LF to Windows, the break
// goes from kBreakLF to kBreakCRLF and LineFormat from kLineLF to kLineCRLF.
void TfrmMain::SetLineBreaks(int kind) {
    if (locked_)
        return;
    const std::string before = FormatNow();
    const int keepBreak = State.LineBreak, keepFormat = State.LineFormat;
    State.LineBreak = kind;
    // An encrypted document keeps kLineCrypted, and only LineBreak records the choice.
    if (State.LineFormat != kLineCrypted)
        State.LineFormat = kind == kBreakCRLF ? kLineCRLF : kind == kBreakLF ? kLineLF : kLineCR;
    const std::string after = FormatNow();
    State.LineBreak = keepBreak;
    State.LineFormat = keepFormat;
    // With mixed breaks a step is needed even when the strings are equal: choosing LF in a mostly
    // LF document still has the other breaks to convert.
    if (after != before || Editor->Buffer().OwnKinds() > 0)
        Editor->ChangeFormat(before, after, true);
    UpdateFormatMenus();
}

void TfrmMain::ReopenWithEncoding(int encoding, const LegacyCodePage* page) {
    Working working(this);
    // The question comes last, so that nobody is asked about changes when the reopening could not
    // go ahead. After a No, the edits are lost once the file has loaded.
    if (locked_ || !HasFileName || !ConfirmSaveChanges())
        return;
    ForcedEncoding forced{encoding, page};
    OpenDocument(CurrentFileName, &forced);
}

void TfrmMain::SetZoom(int percent) {
    // At 500 a further step in gives 510 and is held at 500.
    ZoomPercent = std::clamp(percent, kZoomMin, kZoomMax);
    ApplyZoom();
    ShowStatus(QStringLiteral("Zoom %1%").arg(ZoomPercent));
}

// Always starts from UserFont, not from the font on screen, so repeated steps do not multiply or
// gather rounding.
void TfrmMain::ApplyZoom() {
    // A view of the user's font: the settings keep the size chosen.
    QFont shown = UserFont;
    // Qt reports -1 for the size a font was not set in, which tells points from pixels. 11 points
    // at 150 percent give 16.5.
    if (UserFont.pointSizeF() > 0)
        shown.setPointSizeF(UserFont.pointSizeF() * ZoomPercent / 100.0);
    else if (UserFont.pixelSize() > 0)
        shown.setPixelSize(std::max(1, UserFont.pixelSize() * ZoomPercent / 100));
    Editor->SetEditorFont(shown);
}

// Returns true whenever Ctrl is held, even if the turn was too small to zoom, and false when the
// event is not for zooming.
bool TfrmMain::ZoomByWheel(QWheelEvent* e) {
    if (!(e->modifiers() & Qt::ControlModifier))
        return false;
    // A usual wheel notch is 120, but touchpads and fine wheels send less. Three turns of 50 make
    // 150: one step in, with 30 kept for the next event. A single -250 gives two steps out and
    // leaves -10.
    wheelSteps_ += e->angleDelta().y();
    while (wheelSteps_ >= 120) {
        wheelSteps_ -= 120;
        SetZoom(ZoomPercent + kZoomStep);
    }
    while (wheelSteps_ <= -120) {
        wheelSteps_ += 120;
        SetZoom(ZoomPercent - kZoomStep);
    }
    return true;
}

} // namespace qv
