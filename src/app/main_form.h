#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QDateTime>
#include <QFileSystemWatcher>
#include <QLabel>
#include <QLocale>
#include <QMainWindow>
#include <QTimer>

#include "app/lazy_window.h"
#include "app/window_prompts.h"
#include "control/edit_control.h"
#include "textfile/file_state.h"
#include "textfile/textfile.h"

class QAction;
class QDBusConnection;
class QMenu;
class QStackedWidget;
class QWheelEvent;
class QPrinter;

namespace qv {

struct Snapshot;
class BackgroundLoad;
class BackgroundSnapshot;
class TfrmSplash;
class TfrmAbout;
class TfrmEncrypt;
class TfrmPassword;
class TfrmEmbed;
class TFindDialog;
class TReplaceDialog;

// The program's windows: the main window, made at start, and the others, each made the first
// time it is needed and then kept until the end.
struct Forms {
    class TfrmMain* main = nullptr;
    LazyWindow<TfrmAbout> about;
    LazyWindow<TfrmEncrypt> encrypt;
    LazyWindow<TfrmPassword> password;
    LazyWindow<TfrmSplash> splash;
    LazyWindow<TfrmEmbed> embed;
};

// The main window: the editor under the menu bar, the three-panel status bar, the document's
// name and state, and the privacy guard's timers.
class TfrmMain : public QMainWindow {
    Q_OBJECT

public:
    // settingsPath: the settings file; empty for the usual place (SettingsLocation).
    explicit TfrmMain(const QString& settingsPath = QString(), QWidget* parent = nullptr);
    ~TfrmMain() override;

    void AttachForms(const Forms& forms);
    // Who answers the questions: real dialogs, or a script in tests.
    void SetPrompts(std::unique_ptr<WindowPrompts> prompts) { prompts_ = std::move(prompts); }
    WindowPrompts& Prompts() { return *prompts_; }
    // The arguments the first activation looks at (the program's own, unless a test sets them).
    void SetCommandLine(const QStringList& arguments) { commandLine_ = arguments; }
    // Set when a failed command-line load told the application to quit.
    bool QuitRequested() const { return quitRequested_; }
    // Ends the application after a failed command-line load; tests that go on replace it.
    std::function<void()> Quit = [] {
        QMetaObject::invokeMethod(
            qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    };

    // --- Display helpers used throughout
    void ShowStatus(const QString& message);
    static QString FileNamePart(const QString& path);
    void UpdateCaption();
    void UpdateCaretPosition();
    bool StreamToEditor(); // false when memory ran out, the editor's text unchanged
    // False, with the stream empty, when there is no memory for the copy: nothing may be saved.
    bool EditorToStream();
    // LineFormat by the kinds of break the editor's text holds.
    int LineFormatOfText() const;
    void ShowBusy(const QString& text);
    void HideBusy();

    // --- File commands
    void New1Click();
    void Open2Click();
    // Open's work once the file is chosen (and unsaved changes were asked about).
    bool OpenDocument(const QString& path, const ForcedEncoding* forced = nullptr);
    void Save2Click();
    void SaveAs1Click();
    void ShowSaveError();
    void SaveAsAge(const QString& path);     // Save As's fourth filter
    void SaveAsOpenPgp(const QString& path); // and its fifth
    // What panel 0 says (otherwise), or, while the document is a signed file as it was opened,
    // its signature.
    QString StatusWithSignature(const QString& otherwise) const;
    void Exit2Click();
    void File2Click();
    bool ConfirmSaveChanges();

    // --- Encoding, line breaks and zoom
    // Format > Encoding: how the next Save writes the text; Format > Line Breaks: every break
    // of that kind at the next Save. Both are undoable steps; panel 2 shows them at once.
    void SetEncoding(int encoding, const LegacyCodePage* page);
    void SetLineBreaks(int kind);
    // File > Reopen with Encoding: the file read again as encoding says (unsaved changes asked
    // about first).
    void ReopenWithEncoding(int encoding, const LegacyCodePage* page);
    void UpdateFormatMenus();
    // 10% to 500% of the user's font, which the settings keep.
    void SetZoom(int percent);
    int ZoomPercent = 100;
    QFont UserFont;
    // How Other... asks for a code page: the name chosen, or empty; replaced in tests.
    std::function<QString(const QStringList&)> RunCodePageDialog;

    // --- Recovering unsaved text: a snapshot of a modified document a few seconds after a change,
    // removed once it is saved, discarded or closed; offered at the next start.
    void ScheduleRecoverySnapshot();
    void WriteRecoverySnapshot();
    void RemoveRecoverySnapshot();
    // Waits for a snapshot being written on its thread and takes its outcome, as its end would.
    void FinishRecoverySnapshot();
    void OfferRecovery();
    void RecoverSnapshot(const Snapshot& snapshot);
    QTimer& SnapshotTimer() { return snapshotTimer_; }

    // --- Lock: a sealed document's text, edits and key material wiped until its secret is given
    // again; by File > Lock, idle time, the screen saver and sleep. The unsaved edits wait sealed
    // in the recovery snapshot.
    void Lock1Click();
    bool LockDocument();   // false when there is nothing to lock or the edits cannot be kept
    bool UnlockDocument(); // false when it stays locked (cancelled, wrong secret, unreadable)
    bool Locked() const { return locked_; }
    // Locks on the session's signals: the screen saver, logind's Lock and sleep.
    void WatchLockSignals(const QDBusConnection& session, const QDBusConnection& system);
    QTimer& IdleLockTimer() { return idleLock_; }
    QWidget* LockedPage() const { return lockedPage_; }

    // --- Settings and view options
    void WordWrap1Click();
    void Font1Click();
    void StatusBar1Click();
    void DarkPage1Click();
    void Spelling1Click();
    // Opens the dictionaries on a thread once the window shows (the broker takes a moment, and
    // the first screen must not wait for it), then turns spelling on as the settings say: by
    // default where a dictionary of the user's language is installed.
    struct OpenedSpeller;
    void StartSpelling(OpenedSpeller& opened);
    std::unique_ptr<Speller> speller_;
    std::jthread spellerOpening_;
    int spellingSetting_ = -1; // the settings file's "Spelling": -1 where it has none
    // The page and the text as they show: the classic white page in the user's colour, or the
    // dark page in a light grey; and the colour the privacy guard fades the text towards.
    QColor ShownTextColor() const;
    QColor FadedTextColor() const;
    void FormClose();
    const QString& SettingsPath() const { return settingsPath_; }
    // Beside the executable, named after it, when that folder is writable (a portable copy);
    // otherwise in the user's configuration folder.
    // The stored outer bounds moved and shrunk, where needed, to lie within the screen's area.
    static QRect FitToScreen(const QRect& outer, const QRect& available);
    static QString SettingsLocation(const QString& exeDir, const QString& exeBaseName, bool exeDirWritable,
                                    const QString& xdgConfigHome, const QString& home);
    // How the font dialog is shown: true when confirmed; replaced in tests.
    std::function<bool(QFont&, QColor&)> RunFontDialog;
    int FontCharset = 0; // kept for the settings file; only its low 8 bits count

    // --- Edit menu
    void Edit2Click();
    void Delete1Click();
    void TimeDate1Click();
    void Find1Click();
    void FindNext1Click();
    void Replace1Click();
    void GoTo1Click();
    // sender: what asked for the search; none for the silent searches of Replace All.
    void FindDialogFind(QObject* sender);
    void ReplaceDialogFind();
    void ReplaceDialogReplace(bool all);
    void ReplaceDialogClose();
    static QString LongTimeFormat(const QLocale& locale);
    // Short date, a blank and long time; the date alone at exactly midnight.
    static QString DateTimeText(const QDateTime& now);
    TFindDialog* FindDialog = nullptr;
    TReplaceDialog* ReplaceDialog = nullptr;
    int ReplaceAllStop = 0;
    // The clock Time/Date reads and how the line number is asked for; replaced in tests.
    std::function<QDateTime()> Now;
    std::function<bool(QString&)> RunGoToInput;

    // --- Printing
    void PrintSetup1Click();
    void Print1Click();
    QPrinter& Printer();
    // How the print dialog is shown: true when confirmed; replaced in tests.
    std::function<bool(QPrinter&)> RunPrintDialog;

    // --- Tools and help
    void Embedbinaryfile1Click();
    void Helptopics1Click();
    void AboutQuillvane1Click();

    // --- Privacy guard
    void ApplicationEvents1Activate();
    void ApplicationEvents1Deactivate();
    void SecureTimerTimer();
    void FaderTimer();
    void MinimizerTimer();

    // --- Document state
    QString CurrentFileName = QStringLiteral("Untitled");
    bool HasFileName = false;
    static const QString ProductName;
    int LastCaretLine = 0;
    int LastCaretColumn = 0;

    EditControl* Editor = nullptr;
    FileState State; // TextStream, LineFormat, EncodingFormat, LastError, key material

    QTimer SecureTimer;
    QTimer Fader;
    // The user's text colour: the guard fades a copy of it and puts it back exactly, and the
    // settings file keeps it, never a faded one.
    QColor TextColor = Qt::black;
    int FadeLevel = 0; // 0, then 8 to 230 as the text fades
    QTimer Minimizer;

    QLabel* StatusPanel[3] = {};

    // Menu items, named as their captions.
    QMenu* File2 = nullptr;
    QAction* New1 = nullptr;
    QAction* Open2 = nullptr;
    QAction* Save2 = nullptr;
    QAction* SaveAs1 = nullptr;
    QAction* Lock1 = nullptr;
    QAction* PrintSetup1 = nullptr;
    QAction* Print1 = nullptr;
    QAction* Exit2 = nullptr;
    QMenu* Edit2 = nullptr;
    QAction* Undo1 = nullptr;
    QAction* Redo1 = nullptr;
    QAction* Cut1 = nullptr;
    QAction* Copy1 = nullptr;
    QAction* Paste1 = nullptr;
    QAction* Delete1 = nullptr;
    QAction* Find1 = nullptr;
    QAction* FindNext1 = nullptr;
    QAction* Replace1 = nullptr;
    QAction* GoTo1 = nullptr;
    QAction* SelectAll1 = nullptr;
    QAction* TimeDate1 = nullptr;
    QMenu* Format1 = nullptr;
    QAction* WordWrap1 = nullptr;
    QAction* Font1 = nullptr;
    QMenu* Encoding1 = nullptr;
    QMenu* LineBreaks1 = nullptr;
    QMenu* ReopenWithEncoding1 = nullptr;
    QMenu* View1 = nullptr;
    QAction* StatusBar1 = nullptr;
    QAction* DarkPage1 = nullptr;
    QAction* Spelling1 = nullptr;
    QMenu* SpellingLanguage1 = nullptr;
    QMenu* Zoom1 = nullptr;
    QAction* ZoomIn1 = nullptr;
    QAction* ZoomOut1 = nullptr;
    QAction* ZoomReset1 = nullptr;
    QMenu* Extra1 = nullptr;
    QAction* Embedbinaryfile1 = nullptr;
    QMenu* Help1 = nullptr;
    QAction* Helptopics1 = nullptr;
    QAction* AboutQuillvane1 = nullptr;

protected:
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void changeEvent(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void CreateMenus();
    void WireFileCommands();
    void WireViewCommands();
    void WireEditCommands();
    void WireToolCommands();
    void WirePrintCommands();
    void WireFormatCommands();
    // The document's format as an undo step keeps it, and back.
    std::string FormatNow() const;
    void ApplyFormat(const std::string& format);
    void ApplyZoom();
    bool ZoomByWheel(QWheelEvent* e);
    void ReadSettings();
    void ApplyStoredOuterSize();
    void CreateStatusBar();
    void FormResize();
    void FormActivate();
    void OnApplicationStateChanged(Qt::ApplicationState state);
    // A menu item's shortcut runs its menu's enabling rule first and does nothing, not even
    // reaching the editor, while the item is disabled.
    void Route(QAction* action, std::function<void()> menuRule);
    bool RouteShortcut(QKeyEvent* e);
    // Reads path and gives its text to the editor: a large plain file's opening stretch at
    // once and the rest from a thread of its own (SettleLoad takes it), any other file whole.
    // False, the editor's text as it was, when it could not (LastError); *noMemory then tells a
    // file read whole that the editor had no room for.
    bool LoadDocument(const QString& path, const ForcedEncoding* forced = nullptr, bool* noMemory = nullptr);
    // Until the rest of a file that opened with its opening stretch is in: waits for it behind
    // the busy window, then takes it (asking the binary question where the file raises it).
    // Everything that needs the whole text calls this first.
    void SettleLoad();
    void TakeLoad(BackgroundLoad& load);
    void WaitForLoad(BackgroundLoad& load); // behind the busy window
    // What the opening stretch stood for could not come: the text on screen stays, as an
    // unnamed document when it was edited, else the window starts a new one.
    void AbandonLoad(const char* error, bool edited);
    // The editor's text in place, for a save that streams it to the file without a copy.
    std::function<SplitText()> EditorText() const;
    // Wipes the passphrase and key-file path once no document uses them.
    void ForgetKeyMaterial();
    // This window's snapshot, named the first time one is wanted; false without a recovery folder.
    bool EnsureSnapshotStem();
    std::string DocumentPath() const; // the document's file, or empty while untitled
    void WireLockCommands();
    // While locked, every command that needs the text is unavailable.
    void ApplyLockToCommands();
    void ArmIdleLock(); // the idle time counts only while a sealed document is open, unlocked
    // The locked document gives way to another (New, Open, close): its snapshot goes with it.
    void DropLock();
    void ShowLockedPage(bool on);
    // While a command works on the document (its dialogs, its prompts, the events they let
    // through), a lock waits for it to end: wiping the text under it would lose what it writes.
    int working_ = 0;
    bool lockWaiting_ = false;
    struct Working {
        explicit Working(TfrmMain* f) : form(f) { ++form->working_; }
        ~Working() { --form->working_; }
        TfrmMain* form;
    };

    Forms forms_;
    std::unique_ptr<WindowPrompts> prompts_;
    // What the file layer asks through while a document loads: the window's prompts, or for a
    // reload, prompts that first answer with the secret the document holds.
    ::qv::Prompts* filePrompts_ = nullptr;
    ::qv::Prompts& FilePrompts() { return filePrompts_ ? *filePrompts_ : *prompts_; }

    // Changes made on disk by other programs, while the document is open.
    QFileSystemWatcher diskWatch_;
    QTimer diskCheck_;        // a burst of changes is looked at once
    QString watched_;         // the file watched, as an absolute path
    bool askingAboutDisk_ = false;
    bool missingSaid_ = false;
    FileState::DiskStamp askedAbout_; // a change the user chose to keep their text over
    void WireDiskWatch();
    void WatchFile();
    bool ReloadFromDisk();

public:
    // Looks whether the file changed on disk since it was loaded or saved, and reloads it, asks,
    // or says it is gone.
    void CheckDiskChange();

private:
    QStringList commandLine_;
    struct RoutedShortcut {
        QAction* action;
        std::function<void()> menuRule;
    };
    std::vector<RoutedShortcut> routes_;
    bool firstActivation_ = true;
    bool applicationActive_ = false;
    bool quitRequested_ = false;
    QString settingsPath_;
    QSize storedOuterSize_; // the outer size read from the settings
    QSize appliedClient_;   // the client size last set to give it, and the frame that was known then
    QSize appliedFrame_;
    bool outerSizePending_ = false; // until the window is sized by someone else
    bool replaceAllRunning_ = false;
    int wheelSteps_ = 0; // Ctrl+wheel turns not yet a zoom step
    QTimer snapshotTimer_;
    bool snapshotFailed_ = false; // the last snapshot could not be written: panel 0 says so
    static constexpr const char* kNotProtected =
        "The unsaved text is not protected against a crash: its recovery snapshot cannot be written";
    static constexpr int kSnapshotRetryMs = 30000;
    std::string snapshotStem_;        // this window's snapshot, once it has one
    // The snapshot being written on a thread, one at a time.
    std::unique_ptr<BackgroundSnapshot> snapshotWriter_;
    void SnapshotWritten(bool written, bool overtaken);
    void AbandonRecoverySnapshot();
    QStackedWidget* pages_ = nullptr; // the editor, or the page of a locked document
    QWidget* lockedPage_ = nullptr;
    QTimer idleLock_;
    int lockMinutesMs_ = 10 * 60000; // 0: never
    bool locked_ = false;
    // What unlocking brings back: where the sealed text waits, the caret and what the file was.
    struct LockedDocument {
        std::string sealedText;
        bool modified = false;
        size_t anchor = 0, caret = 0;
        int payloadEncoding = 0, lineBreak = 0, lineFormat = 0;
        const LegacyCodePage* codePage = nullptr;
        FileState::DiskStamp stamp;
        std::string path;
    } lock_;
    std::unique_ptr<QPrinter> printer_;    // keeps the set-up choice for later jobs
    std::unique_ptr<BackgroundLoad> load_; // the rest of the file on screen, while it comes
    size_t openingLength_ = 0;             // the opening stretch's length in the editor
    bool settling_ = false;

public:
    // Files from minSize bytes on open with their first maxBytes at once; for tests.
    static void SetOpeningSizes(uint64_t minSize, size_t maxBytes);
};

} // namespace qv
