// Changes made to the open file by other programs (a sync client, git, another editor): the
// file and its folder are watched, and looked at again when the window is activated.
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScrollBar>

#include "app/held_secret_prompts.h"
#include "app/main_form.h"
#include "textfile/textfile.h"

namespace qv {

namespace {

constexpr const char* kAskReload =
    "The file has been changed by another program.\nReload it and lose your changes?";

} // namespace

void TfrmMain::WireDiskWatch() {
    diskCheck_.setSingleShot(true);
    diskCheck_.setInterval(300);
    connect(&diskCheck_, &QTimer::timeout, this, &TfrmMain::CheckDiskChange);
    connect(&diskWatch_, &QFileSystemWatcher::fileChanged, this, [this] { diskCheck_.start(); });
    connect(&diskWatch_, &QFileSystemWatcher::directoryChanged, this, [this] { diskCheck_.start(); });
}

void TfrmMain::WatchFile() {
    const QString path = HasFileName ? QFileInfo(CurrentFileName).absoluteFilePath() : QString();
    // The folder too: a save by rename replaces the file watched, and a new one is watched then.
    if (path == watched_ && (path.isEmpty() || diskWatch_.files().contains(path) || !QFileInfo::exists(path)))
        return;
    if (const QStringList all = diskWatch_.files() + diskWatch_.directories(); !all.isEmpty())
        diskWatch_.removePaths(all);
    watched_ = path;
    missingSaid_ = false;
    askedAbout_ = {};
    if (path.isEmpty())
        return;
    diskWatch_.addPath(QFileInfo(path).absolutePath());
    if (QFileInfo::exists(path))
        diskWatch_.addPath(path);
}

void TfrmMain::CheckDiskChange() {
    if (!HasFileName || locked_ || load_ || askingAboutDisk_ || !State.Stamp.known)
        return;
    if (working_ > 0) { // a command is under way (a dialog, a save): after it
        diskCheck_.start();
        return;
    }
    WatchFile(); // a file replaced by rename is a new file to watch
    // The file as it was read or last written, by the name it was given then.
    const std::string path = State.Stamp.path;
    if (QFileInfo(QFile::decodeName(path.c_str())).absoluteFilePath() !=
        QFileInfo(CurrentFileName).absoluteFilePath())
        return;
    FileState::DiskStamp now;
    if (!StampOf(path, now)) {
        if (!std::exchange(missingSaid_, true))
            ShowStatus(QStringLiteral("The file was deleted or moved away. Save writes it again."));
        return;
    }
    missingSaid_ = false;
    if (now.SameAs(State.Stamp) || (askedAbout_.known && now.SameAs(askedAbout_)))
        return; // as loaded or saved (the editor's own writes), or asked about already
    if (Editor->Modified()) {
        // Asked when the user is here to answer: away, at the window's next activation.
        if (QGuiApplication::applicationState() != Qt::ApplicationActive)
            return;
        askingAboutDisk_ = true;
        const Answer a = prompts_->Ask(QuestionKind::Confirmation, Buttons::YesNoDefaultNo, kAskReload);
        askingAboutDisk_ = false;
        if (a != Answer::Yes) {
            askedAbout_ = now; // Save still asks before it overwrites
            return;
        }
    }
    if (!ReloadFromDisk())
        askedAbout_ = now; // not read: said once, not tried again for the same change
}

bool TfrmMain::ReloadFromDisk() {
    const size_t line = Editor->CaretLine();
    const int top = Editor->verticalScrollBar()->value();
    // A sealed document opens again with the secret it holds, and asks only when that fails.
    const bool sealed = State.Sealed();
    HeldSecretPrompts held(*prompts_, sealed ? State.CurrentPassphrase.view() : std::string_view(),
                           sealed ? State.CurrentKeyFile : std::string());
    filePrompts_ = &held;
    const bool loaded = OpenDocument(CurrentFileName);
    filePrompts_ = nullptr;
    if (!loaded)
        return false; // the message says why; the text stays
    SettleLoad();
    const long long count = static_cast<long long>(Editor->LineCount());
    Editor->SetSelStart(Editor->LineIndex(std::min<long long>(static_cast<long long>(line), count - 1)));
    Editor->verticalScrollBar()->setValue(top);
    askedAbout_ = {};
    ShowStatus(QStringLiteral("Reloaded: the file was changed by another program"));
    return true;
}

} // namespace qv
