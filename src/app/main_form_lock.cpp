// File > Lock: a sealed document's text and key material wiped until its secret is given again,
// by command, after idle time, when the screen saver comes on and before sleep.
#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QStackedWidget>

#include "app/document_format.h"
#include "app/lock_signals.h"
#include "app/main_form.h"
#include "textfile/messages.h"
#include "textfile/recovery.h"
#include "textfile/textfile.h"

namespace qv {

namespace {

constexpr int kLockRetryMs = 500;
constexpr const char* kNotLocked = "The document cannot be locked: its unsaved edits cannot be kept sealed";

// What a locked document shows: only its name and how to unlock it. Enter, the space bar or a
// click unlocks it.
class LockedPageWidget : public QLabel {
public:
    explicit LockedPageWidget(QWidget* parent, std::function<void()> unlock)
        : QLabel(parent), unlock_(std::move(unlock)) {
        setObjectName(QStringLiteral("LockedPage"));
        setAlignment(Qt::AlignCenter);
        setWordWrap(true);
        setFocusPolicy(Qt::StrongFocus);
        setMargin(24);
    }

protected:
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) {
            unlock_();
            return;
        }
        QLabel::keyPressEvent(e);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton)
            unlock_();
    }

private:
    std::function<void()> unlock_;
};

} // namespace

void TfrmMain::WireLockCommands() {
    Lock1->setEnabled(true);
    connect(Lock1, &QAction::triggered, this, &TfrmMain::Lock1Click);
    Route(Lock1, [this] { File2Click(); });
    connect(Extra1, &QMenu::aboutToShow, this, &TfrmMain::ApplyLockToCommands);
    idleLock_.setSingleShot(true);
    connect(&idleLock_, &QTimer::timeout, this, [this] { LockDocument(); });
}

void TfrmMain::WatchLockSignals(const QDBusConnection& session, const QDBusConnection& system) {
    auto* watcher = new LockSignals(session, system, this);
    connect(watcher, &LockSignals::lockRequested, this, [this] { LockDocument(); });
}

void TfrmMain::ApplyLockToCommands() {
    Lock1->setEnabled(State.Sealed() && HasFileName && !locked_);
    Embedbinaryfile1->setEnabled(!locked_);
    if (!locked_)
        return;
    for (QAction* a : {Save2, SaveAs1, Print1, Undo1, Redo1, Cut1, Copy1, Paste1, Delete1, Find1, FindNext1,
                       Replace1, GoTo1, SelectAll1, TimeDate1})
        a->setEnabled(false);
    for (QMenu* m : {Encoding1, LineBreaks1, ReopenWithEncoding1})
        m->setEnabled(false);
}

void TfrmMain::ArmIdleLock() {
    if (lockMinutesMs_ > 0 && State.Sealed() && HasFileName && !locked_)
        idleLock_.start(lockMinutesMs_);
    else
        idleLock_.stop();
}

void TfrmMain::Lock1Click() {
    LockDocument();
}

std::string TfrmMain::DocumentPath() const {
    return HasFileName ? QFile::encodeName(QFileInfo(CurrentFileName).absoluteFilePath()).toStdString()
                       : std::string();
}

bool TfrmMain::LockDocument() {
    if (locked_)
        return false;
    // Mid-command the document may be half replaced: whether it is sealed is asked afterwards.
    if (working_ > 0 || replaceAllRunning_ || QApplication::activeModalWidget()) {
        if (!std::exchange(lockWaiting_, true)) // asked again once the command is done
            QTimer::singleShot(kLockRetryMs, this, [this] {
                lockWaiting_ = false;
                LockDocument();
            });
        return false;
    }
    if (!State.Sealed() || !HasFileName)
        return false;
    SettleLoad();
    snapshotTimer_.stop();
    AbandonRecoverySnapshot(); // the lock's own is written here, whole, from the text as it is now
    // The text waits sealed in the snapshot, as the document would be saved: also unedited, so
    // that unlocking brings back exactly this text whatever becomes of the file meanwhile.
    const std::string name = DocumentPath();
    const char* error = "";
    const bool kept =
        EnsureSnapshotStem() && WriteSnapshot(snapshotStem_, State, Editor->Buffer().View(), name, error);
    if (!kept && Editor->Modified()) {
        ShowStatus(QString::fromLatin1(kNotLocked));
        ScheduleRecoverySnapshot();
        return false;
    }
    lock_ = {};
    lock_.sealedText = kept ? SnapshotTextPath(snapshotStem_, name) : name;
    lock_.modified = Editor->Modified();
    lock_.caret = Editor->CaretPosition();
    lock_.anchor = Editor->SelStart() == lock_.caret ? lock_.caret + Editor->SelLength() : Editor->SelStart();
    lock_.payloadEncoding = State.PayloadEncoding;
    lock_.lineBreak = State.LineBreak;
    lock_.lineFormat = State.LineFormat;
    lock_.codePage = State.CodePage;
    lock_.stamp = State.Stamp;
    lock_.path = State.Path;
    locked_ = true; // from here on, an empty editor is no edit to snapshot
    idleLock_.stop();
    Editor->TakeSecretCopiesOff();
    Editor->SetText("", State.LineBreak);
    Editor->SetModified(false);
    State.TextStream.Clear();
    ForgetKeyMaterial();
    ShowLockedPage(true);
    UpdateCaption();
    ApplyLockToCommands();
    ShowStatus(QStringLiteral("Locked"));
    return true;
}

bool TfrmMain::UnlockDocument() {
    if (!locked_)
        return true;
    Working working(this);
    const int encodingFormat = State.EncodingFormat;
    ShowBusy(QStringLiteral("Opening... Please wait..."));
    // The document's own prompt, by its name: the snapshot's text goes by the document's name.
    bool loaded = LoadTextFile(State, *prompts_, lock_.sealedText, nullptr);
    if (loaded && State.EncodingFormat != encodingFormat) {
        loaded = false; // a file replaced by something else meanwhile is not this document
        State.LastError = msg::kCannotOpen;
    }
    if (loaded) {
        State.PayloadEncoding = lock_.payloadEncoding;
        State.CodePage = lock_.codePage;
        State.LineBreak = lock_.lineBreak;
        State.LineFormat = lock_.lineFormat;
        locked_ = false;
        loaded = StreamToEditor();
        locked_ = !loaded;
        if (!loaded)
            State.LastError = msg::kNoMemory;
    }
    HideBusy();
    if (!loaded) {
        State.TextStream.Clear();
        ForgetKeyMaterial();
        State.EncodingFormat = encodingFormat;
        ShowStatus(QString::fromLatin1(State.LastError));
        return false;
    }
    State.Path = lock_.path;
    State.Stamp = lock_.stamp;
    const size_t length = Editor->TextLength();
    Editor->SetSelection(std::min(lock_.anchor, length), std::min(lock_.caret, length));
    Editor->SetModified(lock_.modified);
    if (!lock_.modified)
        RemoveRecoverySnapshot(); // taken only for the lock
    lock_ = {};
    ShowLockedPage(false);
    UpdateCaption();
    ApplyLockToCommands();
    ArmIdleLock();
    ShowStatus(StatusWithSignature(QStringLiteral("Ready")));
    return true;
}

void TfrmMain::DropLock() {
    if (!locked_)
        return;
    locked_ = false;
    lock_ = {};
    RemoveRecoverySnapshot();
    ShowLockedPage(false);
}

void TfrmMain::ShowLockedPage(bool on) {
    if (on) {
        if (!lockedPage_) {
            lockedPage_ = new LockedPageWidget(pages_, [this] { UnlockDocument(); });
            pages_->addWidget(lockedPage_);
        }
        static_cast<QLabel*>(lockedPage_)
            ->setText(QStringLiteral("%1 is locked.\n\nPress Enter or click here to unlock it.")
                          .arg(FileNamePart(CurrentFileName)));
        pages_->setCurrentWidget(lockedPage_);
        lockedPage_->setFocus();
        return;
    }
    pages_->setCurrentWidget(Editor);
    if (isActiveWindow())
        Editor->setFocus();
}

} // namespace qv
