// The settings file and the view options it keeps: window placement, word wrap, status bar
// and font.
#include <cmath>
#include <system_error>
#include <unistd.h>

#include <QActionGroup>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QShowEvent>
#include <QStatusBar>

#include "app/ini_file.h"
#include "app/main_form.h"
#include "dialogs/font_dialog.h"
#include "dialogs/window_place.h"
#include "edit/find_dialogs.h"

namespace qv {

namespace {

std::string Local(const QString& s) {
    return QFile::encodeName(s).toStdString();
}

// The platform's colour number: 0x00BBGGRR.
int ColorNumber(const QColor& c) {
    return c.red() | c.green() << 8 | c.blue() << 16;
}
QColor FromColorNumber(int n) {
    return QColor(n & 0xFF, (n >> 8) & 0xFF, (n >> 16) & 0xFF);
}

} // namespace

QString TfrmMain::SettingsLocation(const QString& exeDir, const QString& exeBaseName, bool exeDirWritable,
                                   const QString& xdgConfigHome, const QString& home) {
    if (exeDirWritable)
        return exeDir + QLatin1Char('/') + exeBaseName + QStringLiteral(".ini");
    QString config = xdgConfigHome.isEmpty() ? home + QStringLiteral("/.config") : xdgConfigHome;
    return config + QStringLiteral("/quillvane/") + exeBaseName + QStringLiteral(".ini");
}

void TfrmMain::WireViewCommands() {
    for (QAction* a : {WordWrap1, Font1, StatusBar1, DarkPage1})
        a->setEnabled(true);
    connect(DarkPage1, &QAction::triggered, this, &TfrmMain::DarkPage1Click);
    connect(Spelling1, &QAction::triggered, this, &TfrmMain::Spelling1Click);
    Spelling1->setEnabled(false); // until a dictionary opens
    SpellingLanguage1->setEnabled(false);
    connect(WordWrap1, &QAction::triggered, this, &TfrmMain::WordWrap1Click);
    connect(Font1, &QAction::triggered, this, &TfrmMain::Font1Click);
    connect(StatusBar1, &QAction::triggered, this, &TfrmMain::StatusBar1Click);
    RunFontDialog = [this](QFont& font, QColor& color) {
        FontColorDialog dialog(this);
        dialog.SetChoice(font, color);
        CentreOn(&dialog, this);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        font = dialog.ChosenFont();
        color = dialog.ChosenColor();
        return true;
    };
}

void TfrmMain::ReadSettings() {
    if (settingsPath_.isEmpty()) {
        QFileInfo exe(QCoreApplication::applicationFilePath());
        QString dir = exe.absolutePath();
        // An installed copy never writes beside itself: run by root, it would leave a file in
        // a system folder that no package owns.
        const bool portable = QV_PORTABLE_SETTINGS && ::access(Local(dir).c_str(), W_OK) == 0;
        settingsPath_ = SettingsLocation(dir, exe.completeBaseName(), portable,
                                         qEnvironmentVariable("XDG_CONFIG_HOME"), QDir::homePath());
    }
    IniFile ini;
    ini.Load(Local(settingsPath_));
    int top = ini.ReadInteger("Form", "Top", 100);
    int left = ini.ReadInteger("Form", "Left", 100);
    int width = ini.ReadInteger("Form", "Width", 600);
    int height = ini.ReadInteger("Form", "Height", 500);
    QRect outer(left, top, width, height);
    const QScreen* screen = QGuiApplication::screenAt(outer.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen)
        outer = FitToScreen(outer, screen->availableGeometry());
    move(outer.topLeft()); // the frame's corner, as stored
    // The stored size is the outer one; the client size follows once the frame is known.
    resize(outer.size());
    storedOuterSize_ = outer.size();
    outerSizePending_ = true;
    if (ini.ReadBool("Form", "InitMax", false))
        setWindowState(Qt::WindowMaximized);
    else
        setWindowState(Qt::WindowNoState);

    bool statusBarOn = ini.ReadBool("Menu", "StatusBar", true);
    StatusBar1->setChecked(statusBarOn);
    statusBar()->setVisible(statusBarOn);
    bool wrap = ini.ReadBool("Menu", "WordWrap", true);
    WordWrap1->setChecked(wrap);
    Editor->SetWordWrap(wrap); // the control sets its scroll bars to match
    // Find and Replace's Wrap around, one setting for both; off by default.
    if (FindDialog && ReplaceDialog)
        FindDialog->WrapAround = ReplaceDialog->WrapAround = ini.ReadBool("Menu", "WrapAround", false);

    // Minutes without input before a sealed document locks itself: 0 for never; a fraction of a
    // minute is taken too. Set by hand only: the file keeps the twelve keys it always had.
    bool number = false;
    const QString minutes = QString::fromStdString(ini.ReadString("Menu", "LockMinutes", "10")).trimmed();
    const double m = minutes.toDouble(&number);
    if (number && std::isfinite(m) && m >= 0) {
        lockMinutesMs_ = static_cast<int>(std::min(m, 35000.0) * 60000);
    }
    ArmIdleLock();

    QFont font(QString::fromStdString(ini.ReadString("Menu", "Font-Name", "Courier New")));
    QColor color = FromColorNumber(ini.ReadInteger("Menu", "Font-Color", 0));
    font.setPointSize(ini.ReadInteger("Menu", "Font-Size", 10));
    FontCharset = ini.ReadInteger("Menu", "Font-CSet", 0) & 0xFF;
    font.setBold(ini.ReadBool("Menu", "Font-Bold", false));
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    UserFont = font;
    ApplyZoom();
    TextColor = color;
    DarkPage1->setChecked(ini.ReadBool("Menu", "DarkPage", false));
    DarkPage1Click();
    const std::string spelling = ini.ReadString("Menu", "Spelling", "-");
    spellingSetting_ = spelling == "-" ? -1 : ini.ReadBool("Menu", "Spelling", false) ? 1 : 0;
}

// What the thread that opens the dictionaries hands the window.
struct TfrmMain::OpenedSpeller {
    std::unique_ptr<Speller> speller = std::make_unique<Speller>();
    std::vector<std::string> languages;
    std::string language, chosen;
    bool ready = false;
};

void TfrmMain::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    ApplyStoredOuterSize();
    // Not every desktop activates a new window (no window manager, focus-stealing prevention,
    // another window keeping the focus): the command-line file opens once the window is shown
    // and the event loop runs, activated or not. It may prompt, so not from inside this event.
    if (firstActivation_)
        QMetaObject::invokeMethod(this, &TfrmMain::FormActivate, Qt::QueuedConnection);
    if (!speller_ && !spellerOpening_.joinable()) {
        try {
            spellerOpening_ = std::jthread([this] {
                auto opened = std::make_shared<OpenedSpeller>();
                Speller& speller = *opened->speller;
                opened->languages = speller.Languages();
                opened->language = speller.LanguageForLocale();
                opened->chosen = !opened->language.empty() ? opened->language
                                 : opened->languages.empty() ? std::string()
                                                             : opened->languages.front();
                opened->ready = !opened->chosen.empty() && speller.Open(opened->chosen);
                QMetaObject::invokeMethod(this, [this, opened] { StartSpelling(*opened); }, Qt::QueuedConnection);
            });
        } catch (const std::system_error&) {
            // no thread to be had: no spelling, as without a dictionary
        }
    }
}

void TfrmMain::changeEvent(QEvent* e) {
    QMainWindow::changeEvent(e);
    // A window that started maximised gets the stored outer size once it is restored.
    if (e->type() == QEvent::WindowStateChange)
        ApplyStoredOuterSize();
}

QRect TfrmMain::FitToScreen(const QRect& outer, const QRect& available) {
    if (available.isEmpty())
        return outer;
    const QSize size = outer.size().boundedTo(available.size());
    const int x = std::clamp(outer.x(), available.x(), available.x() + available.width() - size.width());
    const int y = std::clamp(outer.y(), available.y(), available.y() + available.height() - size.height());
    return QRect(QPoint(x, y), size);
}

// The settings hold the outer size, frame included, and so must the window. The frame is known
// only once the window manager has framed the window, which may be after it is shown (or never,
// without one): the client size follows the frame until someone else sizes the window.
void TfrmMain::ApplyStoredOuterSize() {
    if (!outerSizePending_ || !isVisible() || isMaximized() || isMinimized() || isFullScreen())
        return;
    if (appliedClient_.isValid() && size() != appliedClient_) {
        outerSizePending_ = false; // sized since by the user or the window manager: theirs now
        return;
    }
    const QSize frame = frameGeometry().size() - size();
    if (appliedClient_.isValid() && frame == appliedFrame_)
        return;
    appliedFrame_ = frame;
    appliedClient_ = storedOuterSize_ - frame;
    resize(appliedClient_);
}

void TfrmMain::FormClose() {
    IniFile ini;
    ini.Load(Local(settingsPath_));
    QRect outer = frameGeometry(); // when maximised, the maximised bounds
    ini.WriteInteger("Form", "Top", outer.top());
    ini.WriteInteger("Form", "Left", outer.left());
    ini.WriteInteger("Form", "Width", outer.width());
    ini.WriteInteger("Form", "Height", outer.height());
    ini.WriteBool("Form", "InitMax", isMaximized());
    ini.WriteBool("Menu", "StatusBar", StatusBar1->isChecked());
    ini.WriteBool("Menu", "WordWrap", WordWrap1->isChecked());
    const QFont& font = UserFont; // never the zoomed one
    ini.WriteString("Menu", "Font-Name", font.family().toStdString());
    ini.WriteInteger("Menu", "Font-Color", ColorNumber(TextColor));
    ini.WriteInteger("Menu", "Font-Size", font.pointSize());
    ini.WriteInteger("Menu", "Font-CSet", FontCharset);
    ini.WriteBool("Menu", "Font-Bold", font.bold());
    // Written once it was turned on, so the file keeps its twelve keys until then.
    if (FindDialog && (FindDialog->WrapAround || ini.ReadString("Menu", "WrapAround", "-") != "-"))
        ini.WriteBool("Menu", "WrapAround", FindDialog->WrapAround);
    if (DarkPage1->isChecked() || ini.ReadString("Menu", "DarkPage", "-") != "-")
        ini.WriteBool("Menu", "DarkPage", DarkPage1->isChecked());
    // Spelling is kept once the user set it other than its default, or the file has it.
    if (speller_ && Spelling1->isEnabled()) {
        const bool byDefault = !speller_->LanguageForLocale().empty();
        if (Spelling1->isChecked() != byDefault || ini.ReadString("Menu", "Spelling", "-") != "-")
            ini.WriteBool("Menu", "Spelling", Spelling1->isChecked());
    } else if (spellingSetting_ >= 0) {
        ini.WriteBool("Menu", "Spelling", spellingSetting_ == 1);
    }
    QDir().mkpath(QFileInfo(settingsPath_).absolutePath());
    if (!ini.Save(Local(settingsPath_)))
        QMessageBox::critical(this, ProductName, QStringLiteral("Unable to write to ") + settingsPath_);
}

void TfrmMain::WordWrap1Click() {
    // The action has already flipped its check mark.
    Editor->SetWordWrap(WordWrap1->isChecked());
}

void TfrmMain::StatusBar1Click() {
    statusBar()->setVisible(StatusBar1->isChecked());
}

void TfrmMain::Font1Click() {
    QFont font = UserFont;
    QColor color = TextColor;
    if (!RunFontDialog(font, color))
        return;
    UserFont = font;
    ApplyZoom();
    TextColor = color;
    Editor->SetTextColor(ShownTextColor());
}

namespace {
// A dark page, and light text on it; the guard fades the text into the page as it fades black
// text towards 230 on the white one.
const QColor kDarkPage(30, 30, 30), kDarkPageText(220, 220, 220), kDarkPageFaded(55, 55, 55);
const QColor kLightPageFaded(230, 230, 230);
} // namespace

QColor TfrmMain::ShownTextColor() const {
    return DarkPage1->isChecked() ? kDarkPageText : TextColor;
}

QColor TfrmMain::FadedTextColor() const {
    return DarkPage1->isChecked() ? kDarkPageFaded : kLightPageFaded;
}

void TfrmMain::StartSpelling(OpenedSpeller& opened) {
    if (spellerOpening_.joinable())
        spellerOpening_.join(); // done but for its return
    if (speller_)
        return;
    speller_ = std::move(opened.speller);
    const std::vector<std::string>& languages = opened.languages;
    const std::string& language = opened.language;
    const std::string& chosen = opened.chosen;
    auto* group = new QActionGroup(SpellingLanguage1);
    for (const std::string& tag : languages) {
        QAction* a = SpellingLanguage1->addAction(QString::fromStdString(tag));
        a->setCheckable(true);
        a->setChecked(tag == chosen);
        group->addAction(a);
        connect(a, &QAction::triggered, this, [this, tag] {
            speller_->Open(tag);
            Editor->SetSpelling(Spelling1->isChecked());
        });
    }
    if (!opened.ready)
        return; // no dictionary: no underline, nothing to choose, no error
    Spelling1->setEnabled(true);
    SpellingLanguage1->setEnabled(true);
    Spelling1->setChecked(spellingSetting_ >= 0 ? spellingSetting_ == 1 : !language.empty());
    Editor->SetSpeller(speller_.get());
    Spelling1Click();
}

void TfrmMain::Spelling1Click() {
    // The action has already flipped its check mark.
    Editor->SetSpelling(Spelling1->isChecked());
}

void TfrmMain::DarkPage1Click() {
    // The action has already flipped its check mark.
    Editor->SetPageColor(DarkPage1->isChecked() ? kDarkPage : QColor(Qt::white));
    if (FadeLevel == 0)
        Editor->SetTextColor(ShownTextColor());
}

} // namespace qv
