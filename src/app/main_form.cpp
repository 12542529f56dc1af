#include "app/main_form.h"

#include "app/background_load.h"
#include "app/background_snapshot.h"
#include "buffers/regular_file.h"

#include <cstring>

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPrinter>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QStatusBar>

#include "app/splash_form.h"
#include "buffers/regular_file.h"
#include "textfile/messages.h"

namespace qv {

const QString TfrmMain::ProductName = QStringLiteral("Quillvane");

TfrmMain::TfrmMain(const QString& settingsPath, QWidget* parent)
    : QMainWindow(parent), settingsPath_(settingsPath) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(ProductName);
    Editor = new EditControl(this);
    Editor->setObjectName(QStringLiteral("Editor"));
    // Copies out of a sealed document, or of a file that lives in memory, are secrets too.
    Editor->SetSecretTest([this] {
        return State.Sealed() ||
               (HasFileName && InMemoryFileSystem(QFile::encodeName(CurrentFileName).toStdString()));
    });
    // The editor, or in its place the page of a locked document.
    pages_ = new QStackedWidget(this);
    pages_->addWidget(Editor);
    setCentralWidget(pages_);
    setAcceptDrops(true); // a file dropped anywhere on the window opens
    CreateMenus();
    CreateStatusBar();
    // A new document is written with the line breaks of Linux.
    State.LineFormat = kLineLF;
    State.LineBreak = kBreakLF;

    SecureTimer.setInterval(3000);
    Fader.setInterval(100);
    Minimizer.setInterval(5000);
    connect(&SecureTimer, &QTimer::timeout, this, &TfrmMain::SecureTimerTimer);
    connect(&Fader, &QTimer::timeout, this, &TfrmMain::FaderTimer);
    connect(&Minimizer, &QTimer::timeout, this, &TfrmMain::MinimizerTimer);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &TfrmMain::OnApplicationStateChanged);

    connect(Editor, &EditControl::modificationChanged, this, [this](bool modified) {
        if (!firstActivation_) // until then the title is the program's name alone
            UpdateCaption();
        if (!modified && !locked_) // saved, or back at the saved text: nothing to recover
            RemoveRecoverySnapshot();
    });
    snapshotTimer_.setSingleShot(true);
    connect(&snapshotTimer_, &QTimer::timeout, this, &TfrmMain::WriteRecoverySnapshot);
    connect(Editor, &EditControl::textChanged, this, &TfrmMain::ScheduleRecoverySnapshot);
    // Panel 1 follows the caret: whenever it or the lines under it move.
    connect(Editor, &EditControl::selectionMoved, this, &TfrmMain::UpdateCaretPosition);
    connect(Editor, &EditControl::busy, this, [this](bool on) {
        if (on)
            ShowBusy(QStringLiteral("Wrapping... Please wait..."));
        else
            HideBusy();
    });
    connect(Editor, &EditControl::moving, this, [this](bool on) {
        if (on)
            ShowBusy(QStringLiteral("Please wait..."));
        else
            HideBusy();
    });

    commandLine_ = QCoreApplication::arguments().mid(1);
    qApp->installEventFilter(this);
    WireFileCommands();
    WireViewCommands();
    WireEditCommands();
    WireToolCommands();
    WirePrintCommands();
    WireFormatCommands();
    WireLockCommands();
    WireDiskWatch();
    ReadSettings();
}

void TfrmMain::AttachForms(const Forms& forms) {
    forms_ = forms;
    prompts_ = std::make_unique<QtPrompts>(this, forms.password, forms.encrypt);
}

void TfrmMain::Route(QAction* action, std::function<void()> menuRule) {
    routes_.push_back({action, std::move(menuRule)});
}

bool TfrmMain::RouteShortcut(QKeyEvent* e) {
    QKeySequence pressed(e->keyCombination());
    for (const RoutedShortcut& r : routes_) {
        if (!r.action->shortcuts().contains(pressed))
            continue;
        SettleLoad();
        if (r.menuRule)
            r.menuRule();
        if (r.action->isEnabled())
            r.action->trigger();
        return true;
    }
    return false;
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::Wheel && watched == Editor->viewport() &&
        ZoomByWheel(static_cast<QWheelEvent*>(e)))
        return true;
    if (e->type() == QEvent::Paint && load_ && watched == Editor->viewport()) // once it is drawn
        QTimer::singleShot(0, this, [this] {
            if (load_)
                load_->Go();
        });
    switch (e->type()) { // input: the idle time before a lock starts again
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
        if (idleLock_.isActive())
            idleLock_.start();
        break;
    default:
        break;
    }
    if (e->type() == QEvent::KeyPress && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == this && RouteShortcut(static_cast<QKeyEvent*>(e)))
        return true;
    return QMainWindow::eventFilter(watched, e);
}

TfrmMain::~TfrmMain() = default;

void TfrmMain::CreateMenus() {
    QMenuBar* bar = menuBar();
    auto item = [this](QMenu* menu, const char* name, const QString& caption, const QKeySequence& key = {}) {
        QAction* a = menu->addAction(caption);
        // Connected before the command itself: a command works on the whole text.
        connect(a, &QAction::triggered, this, &TfrmMain::SettleLoad);
        a->setObjectName(QString::fromLatin1(name));
        if (!key.isEmpty()) {
            a->setShortcut(key);
            // Shown in the menu, but carried out by RouteShortcut, which runs the rule first.
            a->setShortcutContext(Qt::WidgetShortcut);
        }
        // Each command is wired by the part of the program that carries it out; until then the
        // item is there but does nothing.
        a->setEnabled(false);
        return a;
    };
    File2 = bar->addMenu(tr("&File"));
    File2->setObjectName(QStringLiteral("File2"));
    New1 = item(File2, "New1", tr("&New"), QKeySequence(Qt::CTRL | Qt::Key_N));
    Open2 = item(File2, "Open2", tr("&Open..."), QKeySequence(Qt::CTRL | Qt::Key_O));
    Save2 = item(File2, "Save2", tr("&Save"), QKeySequence(Qt::CTRL | Qt::Key_S));
    SaveAs1 = item(File2, "SaveAs1", tr("Save &As..."));
    File2->addSeparator();
    Lock1 = item(File2, "Lock1", tr("&Lock"), QKeySequence(Qt::CTRL | Qt::Key_L));
    File2->addSeparator();
    PrintSetup1 = item(File2, "PrintSetup1", tr("Prin&t Setup..."));
    Print1 = item(File2, "Print1", tr("&Print..."), QKeySequence(Qt::CTRL | Qt::Key_P));
    File2->addSeparator();
    Exit2 = item(File2, "Exit2", tr("E&xit"));
    ReopenWithEncoding1 = new QMenu(tr("Reopen with &Encoding"), File2);
    ReopenWithEncoding1->setObjectName(QStringLiteral("ReopenWithEncoding1"));
    File2->insertMenu(Save2, ReopenWithEncoding1);

    Edit2 = bar->addMenu(tr("&Edit"));
    Edit2->setObjectName(QStringLiteral("Edit2"));
    Undo1 = item(Edit2, "Undo1", tr("&Undo"), QKeySequence(Qt::CTRL | Qt::Key_Z));
    Redo1 = item(Edit2, "Redo1", tr("&Redo"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    Redo1->setShortcuts({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)});
    Edit2->addSeparator();
    Cut1 = item(Edit2, "Cut1", tr("Cu&t"), QKeySequence(Qt::CTRL | Qt::Key_X));
    Copy1 = item(Edit2, "Copy1", tr("&Copy"), QKeySequence(Qt::CTRL | Qt::Key_C));
    Paste1 = item(Edit2, "Paste1", tr("&Paste"), QKeySequence(Qt::CTRL | Qt::Key_V));
    Delete1 = item(Edit2, "Delete1", tr("Delete"), QKeySequence(Qt::Key_Delete));
    Edit2->addSeparator();
    Find1 = item(Edit2, "Find1", tr("&Find..."), QKeySequence(Qt::CTRL | Qt::Key_F));
    FindNext1 = item(Edit2, "FindNext1", tr("Find &Next"), QKeySequence(Qt::Key_F3));
    Replace1 = item(Edit2, "Replace1", tr("R&eplace..."), QKeySequence(Qt::CTRL | Qt::Key_H));
    GoTo1 = item(Edit2, "GoTo1", tr("&Go To..."), QKeySequence(Qt::CTRL | Qt::Key_G));
    Edit2->addSeparator();
    SelectAll1 = item(Edit2, "SelectAll1", tr("Select &All"), QKeySequence(Qt::CTRL | Qt::Key_A));
    TimeDate1 = item(Edit2, "TimeDate1", tr("Time/&Date"), QKeySequence(Qt::Key_F5));

    Format1 = bar->addMenu(tr("F&ormat"));
    Format1->setObjectName(QStringLiteral("Format1"));
    WordWrap1 = item(Format1, "WordWrap1", tr("&Word Wrap"));
    WordWrap1->setCheckable(true);
    Font1 = item(Format1, "Font1", tr("&Font..."));
    Format1->addSeparator();
    Encoding1 = Format1->addMenu(tr("&Encoding"));
    Encoding1->setObjectName(QStringLiteral("Encoding1"));
    LineBreaks1 = Format1->addMenu(tr("&Line Breaks"));
    LineBreaks1->setObjectName(QStringLiteral("LineBreaks1"));

    View1 = bar->addMenu(tr("&View"));
    View1->setObjectName(QStringLiteral("View1"));
    StatusBar1 = item(View1, "StatusBar1", tr("&Status Bar"));
    StatusBar1->setCheckable(true);
    StatusBar1->setChecked(true);
    DarkPage1 = item(View1, "DarkPage1", tr("&Dark Page"));
    DarkPage1->setCheckable(true);
    Spelling1 = item(View1, "Spelling1", tr("&Spelling"));
    Spelling1->setCheckable(true);
    SpellingLanguage1 = View1->addMenu(tr("Spelling &Language"));
    SpellingLanguage1->setObjectName(QStringLiteral("SpellingLanguage1"));
    Zoom1 = View1->addMenu(tr("&Zoom"));
    Zoom1->setObjectName(QStringLiteral("Zoom1"));
    ZoomIn1 = item(Zoom1, "ZoomIn1", tr("Zoom &In"), QKeySequence(Qt::CTRL | Qt::Key_Plus));
    // However the keyboard types the plus: shifted, unshifted "=", or on the keypad.
    ZoomIn1->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Plus),
         QKeySequence(Qt::CTRL | Qt::Key_Equal),
         QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::KeypadModifier, Qt::Key_Plus))});
    ZoomOut1 = item(Zoom1, "ZoomOut1", tr("Zoom &Out"), QKeySequence(Qt::CTRL | Qt::Key_Minus));
    ZoomOut1->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::Key_Minus),
         QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::KeypadModifier, Qt::Key_Minus))});
    ZoomReset1 = item(Zoom1, "ZoomReset1", tr("&Restore Default Zoom"), QKeySequence(Qt::CTRL | Qt::Key_0));
    ZoomReset1->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::Key_0),
         QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::KeypadModifier, Qt::Key_0))});

    Extra1 = bar->addMenu(tr("&Tools"));
    Extra1->setObjectName(QStringLiteral("Extra1"));
    Embedbinaryfile1 = item(Extra1, "Embedbinaryfile1", tr("Embed &binary file..."));

    Help1 = bar->addMenu(tr("&Help"));
    Help1->setObjectName(QStringLiteral("Help1"));
    Helptopics1 = item(Help1, "Helptopics1", tr("&Online Help"));
    Help1->addSeparator();
    AboutQuillvane1 = item(Help1, "AboutQuillvane1", tr("&About Quillvane"));
    // A menu's enabling rules, connected after this, look at the whole text too.
    for (QAction* m : bar->actions())
        if (QMenu* menu = m->menu())
            connect(menu, &QMenu::aboutToShow, this, &TfrmMain::SettleLoad);
}

void TfrmMain::CreateStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("StatusBar"));
    for (int i = 0; i < 3; ++i) {
        StatusPanel[i] = new QLabel(bar);
        StatusPanel[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        StatusPanel[i]->setFrameShape(QFrame::Panel);
        StatusPanel[i]->setFrameShadow(QFrame::Sunken);
        bar->addWidget(StatusPanel[i]);
    }
    FormResize();
}

// ---------------------------------------------------------------------------------------------
// Display helpers

void TfrmMain::ShowStatus(const QString& message) {
    StatusPanel[0]->setText(message);
    StatusPanel[2]->setText(QString::fromLatin1(LineFormatName(State.LineFormat)) + QStringLiteral(", ") +
                            QString::fromStdString(EncodingName(State)));
}

QString TfrmMain::FileNamePart(const QString& path) {
    // From the second-to-last character back: the last one is never looked at, so a path
    // ending in a separator keeps it.
    for (qsizetype i = path.size() - 2; i >= 0; --i)
        if (path[i] == QLatin1Char('\\') || path[i] == QLatin1Char('/'))
            return path.mid(i + 1);
    return path;
}

void TfrmMain::UpdateCaption() {
    // Unsaved changes show as a star before the name, as desktop applications show them.
    const QString star = Editor->Modified() || (locked_ && lock_.modified) ? QStringLiteral("*") : QString();
    setWindowTitle(star + FileNamePart(CurrentFileName) + QStringLiteral(" - ") + ProductName);
    // The document may have become sealed, or no longer be.
    Editor->KeepTextSecret();
    ArmIdleLock();
    WatchFile(); // the name may be another
}

void TfrmMain::UpdateCaretPosition() {
    // Lines ended by line breaks, also under word wrap, and user-perceived characters from the
    // start of the line.
    const size_t start = Editor->SelStart();
    const int l = static_cast<int>(Editor->Buffer().LineFromPosition(start));
    const int column = static_cast<int>(Editor->ColumnOf(start));
    if (l == LastCaretLine && column == LastCaretColumn)
        return;
    LastCaretLine = l;
    LastCaretColumn = column;
    StatusPanel[1]->setText(QStringLiteral(" Ln %1, Col %2").arg(l + 1).arg(column + 1));
}

bool TfrmMain::StreamToEditor() {
    // The stream's bytes become the editor's text without a copy. When the editor cannot take
    // them (memory), its text stays as it was.
    size_t size = 0;
    ByteBlock block = State.TextStream.TakeBlock(size);
    return Editor->SetText(std::move(block), size, State.LineBreak);
}

bool TfrmMain::EditorToStream() {
    TextStream& stream = State.TextStream;
    stream.Clear();
    const size_t length = Editor->TextLength();
    uint8_t* room = stream.Prepare(length);
    if (!room)
        return false;
    Editor->Buffer().CopyRange(0, length, room);
    stream.Commit(length);
    return true;
}

std::function<SplitText()> TfrmMain::EditorText() const {
    return [editor = Editor] { return editor->Buffer().View(); };
}

void TfrmMain::ShowBusy(const QString& text) {
    if (forms_.splash)
        forms_.splash->ShowBusy(text, this);
}

void TfrmMain::HideBusy() {
    if (forms_.splash)
        forms_.splash->HideBusy();
}

// ---------------------------------------------------------------------------------------------
// Window events

void TfrmMain::FormResize() {
    StatusPanel[0]->setFixedWidth(std::max(0, frameGeometry().width() - 240));
    StatusPanel[1]->setFixedWidth(120);
    StatusPanel[2]->setFixedWidth(120);
}

void TfrmMain::resizeEvent(QResizeEvent* e) {
    QMainWindow::resizeEvent(e);
    FormResize();
    ApplyStoredOuterSize();
}

void TfrmMain::moveEvent(QMoveEvent* e) {
    QMainWindow::moveEvent(e);
    ApplyStoredOuterSize(); // the window manager's frame may have just become known
}

void TfrmMain::OnApplicationStateChanged(Qt::ApplicationState state) {
    // Moving between our own windows keeps the application active: only leaving it for another
    // program, and coming back, count.
    bool active = state == Qt::ApplicationActive;
    if (active == applicationActive_)
        return;
    applicationActive_ = active;
    if (active)
        ApplicationEvents1Activate();
    else
        ApplicationEvents1Deactivate();
}

} // namespace qv
