// The File menu: New, Open, Save, Save As, Exit, the save-changes question, and the file named
// on the command line.
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/background_load.h"
#include "app/background_snapshot.h"
#include "app/document_format.h"
#include "app/held_secret_prompts.h"
#include "app/main_form.h"
#include "buffers/regular_file.h"
#include "buffers/secure_buffer.h"
#include "crypto/age.h"
#include "crypto/openpgp.h"
#include "textfile/messages.h"
#include "textfile/recovery.h"
#include "textfile/textfile.h"

namespace qv {

namespace {

std::string Local(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// Why a file that failed to load cannot be read, as an errno value; 0 when it opens for reading.
int ReasonItCannotBeRead(const QString& path) {
    const int fd = OpenRegularFile(Local(path));
    if (fd < 0)
        return errno == EINVAL ? 0 : errno; // not a regular file: the message says so already
    ::close(fd);
    return 0;
}

// A file dropped from a file manager opens as File > Open would open it; of several, the first.
QString DroppedFile(const QMimeData* data) {
    if (!data || !data->hasUrls())
        return {};
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            return url.toLocalFile();
    return {};
}

} // namespace

void TfrmMain::WireFileCommands() {
    for (QAction* a : {New1, Open2, Save2, SaveAs1, Exit2})
        a->setEnabled(true);
    connect(New1, &QAction::triggered, this, &TfrmMain::New1Click);
    connect(Open2, &QAction::triggered, this, &TfrmMain::Open2Click);
    connect(Save2, &QAction::triggered, this, &TfrmMain::Save2Click);
    connect(SaveAs1, &QAction::triggered, this, &TfrmMain::SaveAs1Click);
    connect(Exit2, &QAction::triggered, this, &TfrmMain::Exit2Click);
    connect(File2, &QMenu::aboutToShow, this, &TfrmMain::File2Click);
    for (QAction* a : {New1, Open2, Save2})
        Route(a, [this] { File2Click(); });
}

void TfrmMain::File2Click() {
    bool canSave = State.LineFormat != kLineBinary;
    Save2->setEnabled(canSave);
    SaveAs1->setEnabled(canSave);
    ApplyLockToCommands();
}

void TfrmMain::New1Click() {
    // Unsaved changes are asked about first, as closing does.
    if (!ConfirmSaveChanges())
        return;
    DropLock();
    CurrentFileName = QStringLiteral("Untitled");
    HasFileName = false;
    UpdateCaption();
    Editor->SetModified(false);
    Editor->SetText("", kBreakCRLF);
    // A new document is UTF-8 with the line breaks of Linux, and uses no key material.
    State.LineBreak = kBreakLF;
    State.CodePage = nullptr;
    ForgetKeyMaterial();
}

void TfrmMain::ForgetKeyMaterial() {
    State.CurrentPassphrase.Clear();
    WipeString(State.CurrentKeyFile);
    State.AgeSealed.reset();
    State.OpenPgpSealed.reset();
    State.SignatureNote.clear();
}

void TfrmMain::Open2Click() {
    if (!ConfirmSaveChanges())
        return;
    QString path = prompts_->OpenFileName();
    if (path.isEmpty()) {
        ShowStatus(QStringLiteral("Canceled"));
        return;
    }
    OpenDocument(path);
}

bool TfrmMain::OpenDocument(const QString& path, const ForcedEncoding* forced) {
    Working working(this);
    // The document on screen stays until the new one has loaded: a failed or cancelled open
    // leaves its text, name and format as they were.
    DocumentFormat before(State);
    ShowBusy(QStringLiteral("Opening... Please wait..."));
    bool noMemory = false;
    const bool loaded = LoadDocument(path, forced, &noMemory);
    if (noMemory) {
        // Read, but the editor could not take it: the document before stays, whole.
        State.TextStream.Clear();
        before.Restore(State);
        HideBusy();
        prompts_->Ask(QuestionKind::Error, Buttons::Ok, msg::kNoMemory);
        ShowStatus(QString::fromLatin1(msg::kNoMemory));
        return false;
    }
    if (loaded) {
        DropLock(); // a locked document before it gives way
        if (!State.Sealed())
            ForgetKeyMaterial(); // the document before may have had some; this one has none
        CurrentFileName = path;
        HasFileName = true;
        UpdateCaption();
        ShowStatus(StatusWithSignature(QStringLiteral("Done")));
    } else {
        State.TextStream.Clear();
        before.Restore(State);
        ShowStatus(QString::fromLatin1(State.LastError));
    }
    HideBusy();
    return loaded;
}

QString TfrmMain::StatusWithSignature(const QString& otherwise) const {
    return State.EncodingFormat == kEncOpenPgp && !State.SignatureNote.empty()
               ? QString::fromUtf8(State.SignatureNote.c_str())
               : otherwise;
}

void TfrmMain::Save2Click() {
    Working working(this);
    if (locked_) // its text is not here: an empty one must never go over the file
        return;
    if (!HasFileName) {
        SaveAs1Click();
        return;
    }
    ShowBusy(QStringLiteral("Saving... Please wait..."));
    bool ok = State.EncodingFormat == kEncAge
                  ? SaveAgeFile(State, *prompts_, Local(CurrentFileName), EditorText())
              : State.EncodingFormat == kEncOpenPgp
                  ? SaveOpenPgpFile(State, *prompts_, Local(CurrentFileName), EditorText())
                  : SaveTextFile(State, *prompts_, Local(CurrentFileName), State.EncodingFormat == kEncEtxt,
                                 EditorText());
    HideBusy();
    if (ok) {
        Editor->SetModified(false);
        ShowStatus(QStringLiteral("Saved"));
    } else {
        ShowSaveError();
    }
}

void TfrmMain::ShowSaveError() {
    // Whose fault it is, after the fixed words: "Cannot write the file: the folder is not
    // writable".
    QString text = QString::fromLatin1(State.LastError);
    if (!State.LastErrorDetail.empty())
        text += QStringLiteral(": ") + QString::fromLocal8Bit(State.LastErrorDetail.c_str());
    ShowStatus(text);
}

void TfrmMain::SaveAs1Click() {
    Working working(this);
    if (locked_)
        return;
    int filter = 1;
    // The document's own folder and name, also when it was named by a relative path.
    const QString proposed = HasFileName ? QFileInfo(CurrentFileName).absoluteFilePath() : CurrentFileName;
    QString path = prompts_->SaveFileName(proposed, filter);
    if (path.isEmpty()) {
        ShowStatus(QStringLiteral("Canceled"));
        return;
    }
    // The extension is only ever added, never replaced, and compared with its case.
    if (filter == 1 && !path.endsWith(QStringLiteral(".etxt")))
        path += QStringLiteral(".etxt");
    else if (filter == 2 && !path.endsWith(QStringLiteral(".txt")))
        path += QStringLiteral(".txt");
    else if (filter == 4 && !path.endsWith(QStringLiteral(".age")))
        path += QStringLiteral(".age");
    else if (filter == 5 && !path.endsWith(QStringLiteral(".gpg")) && !path.endsWith(QStringLiteral(".asc")))
        path += QStringLiteral(".gpg");
    if (QFileInfo::exists(path) && prompts_->Ask(QuestionKind::Confirmation, Buttons::YesNo,
                                                 "Overwrite the existing file?") == Answer::No) {
        ShowStatus(QStringLiteral("Canceled"));
        return;
    }
    if (filter == 4) {
        SaveAsAge(path);
        return;
    }
    if (filter == 5) {
        SaveAsOpenPgp(path);
        return;
    }
    bool encrypt = false;
    std::string passphrase, keyFile;
    if (filter == 1) {
        QCoreApplication::processEvents(); // repaint where the file dialog was
        if (prompts_->RunEncrypt(passphrase, keyFile) != 1) {
            WipeString(passphrase);
            ShowStatus(QStringLiteral("Canceled"));
            return;
        }
        encrypt = true;
    }
    const bool container = State.Sealed();
    const bool newPayload = encrypt && State.EncodingFormat != kEncEtxt;
    ShowBusy(QStringLiteral("Saving... Please wait..."));
    bool ok = encrypt ? SaveTextFile(State, *prompts_, Local(path), true, EditorText(), passphrase, keyFile)
                      : SaveTextFile(State, *prompts_, Local(path), false, EditorText());
    WipeString(passphrase);
    HideBusy();
    if (!ok) {
        ShowSaveError();
        return;
    }
    if (encrypt) {
        if (newPayload)
            Editor->ForgetBreakKinds(); // the new payload holds CR LF breaks only
        State.LineFormat = kLineCrypted;
        State.EncodingFormat = kEncEtxt;
        State.AgeSealed.reset();
        State.OpenPgpSealed.reset();
    } else {
        if (container) {
            // A plain file of the text inside, in its own encoding and breaks.
            State.EncodingFormat = State.PayloadEncoding;
            State.LineFormat = LineFormatOfText();
        }
        ForgetKeyMaterial(); // a plain document uses none
    }
    CurrentFileName = path;
    HasFileName = true;
    UpdateCaption();
    ShowStatus(QStringLiteral("Saved"));
    Editor->SetModified(false);
}

int TfrmMain::LineFormatOfText() const {
    // LF when no break holds a CR, CR when none holds an LF; of mixed kinds, the document's own.
    const unsigned kinds = Editor->Buffer().BreakKindsPresent(State.LineBreak);
    const bool lf = kinds & (1u << kBreakLF | 1u << kBreakCRLF),
               cr = kinds & (1u << kBreakCR | 1u << kBreakCRLF);
    if (!lf)
        return kLineCR;
    if (!cr)
        return kLineLF;
    return kinds == (1u << kBreakCRLF) || State.LineBreak == kBreakCRLF ? kLineCRLF
           : State.LineBreak == kBreakLF                                 ? kLineLF
                                                                         : kLineCR;
}

void TfrmMain::SaveAsAge(const QString& path) {
    bool byPassphrase = true;
    std::string passphrase, lines;
    QCoreApplication::processEvents(); // repaint where the file dialog was
    if (!prompts_->RunAgeSeal(byPassphrase, passphrase, lines)) {
        ShowStatus(QStringLiteral("Canceled"));
        return;
    }
    AgeMaterial material;
    material.byPassphrase = byPassphrase;
    material.passphrase = passphrase;
    if (!byPassphrase) {
        age::Recipients to;
        const std::string problem = age::RecipientsProblem(lines, to);
        if (!problem.empty()) {
            prompts_->Ask(QuestionKind::Error, Buttons::Ok, problem);
            ShowStatus(QStringLiteral("Canceled"));
            return;
        }
        material.recipients = std::move(to.keys);
        material.hybridRecipients = std::move(to.hybridKeys);
        material.sshRecipients = std::move(to.sshKeys);
    }
    ShowBusy(QStringLiteral("Saving... Please wait..."));
    const bool ok = SaveAgeFile(State, *prompts_, Local(path), EditorText(), &material);
    WipeString(passphrase);
    HideBusy();
    if (!ok) {
        ShowSaveError();
        return;
    }
    State.CurrentKeyFile.clear();
    CurrentFileName = path;
    HasFileName = true;
    UpdateCaption();
    ShowStatus(QStringLiteral("Saved"));
    Editor->SetModified(false);
}

void TfrmMain::SaveAsOpenPgp(const QString& path) {
    std::vector<openpgp::PublicKey> keys;
    std::string detail;
    const openpgp::Status listed = openpgp::ListPublicKeys(keys, &detail);
    if (listed == openpgp::Status::NoEngine) {
        prompts_->Ask(QuestionKind::Error, Buttons::Ok, msg::kNoGnuPG);
        ShowStatus(QString::fromLatin1(msg::kNoGnuPG));
        return;
    }
    bool byPassphrase = true, armored = false;
    std::string passphrase;
    WipeOnExit wipe(passphrase);
    std::vector<std::string> recipients;
    QCoreApplication::processEvents(); // repaint where the file dialog was
    if (!prompts_->RunOpenPgpSeal(keys, byPassphrase, passphrase, recipients, armored)) {
        ShowStatus(QStringLiteral("Canceled"));
        return;
    }
    OpenPgpMaterial material;
    material.byPassphrase = byPassphrase;
    material.passphrase = passphrase;
    material.recipients = recipients;
    material.armored = armored;
    ShowBusy(QStringLiteral("Saving... Please wait..."));
    const bool ok = SaveOpenPgpFile(State, *prompts_, Local(path), EditorText(), &material);
    HideBusy();
    if (!ok) {
        ShowSaveError();
        return;
    }
    CurrentFileName = path;
    HasFileName = true;
    UpdateCaption();
    ShowStatus(QStringLiteral("Saved"));
    Editor->SetModified(false);
}

void TfrmMain::Exit2Click() {
    close();
}

void TfrmMain::dragEnterEvent(QDragEnterEvent* e) {
    if (!DroppedFile(e->mimeData()).isEmpty())
        e->acceptProposedAction();
}

void TfrmMain::dropEvent(QDropEvent* e) {
    const QString path = DroppedFile(e->mimeData());
    if (path.isEmpty())
        return;
    e->acceptProposedAction();
    // The drag's source waits for the drop to end: the questions and loading come after.
    QMetaObject::invokeMethod(
        this,
        [this, path] {
            if (ConfirmSaveChanges())
                OpenDocument(path);
        },
        Qt::QueuedConnection);
}

bool TfrmMain::ConfirmSaveChanges() {
    Working working(this);
    SettleLoad(); // the question is about the whole text, and so is a save
    if (!(locked_ ? lock_.modified : Editor->Modified()))
        return true;
    std::string question = "The text in the \"" + Local(FileNamePart(CurrentFileName)) +
                           "\" file has changed.\nDo you want to save the changes?";
    switch (prompts_->Ask(QuestionKind::Warning, Buttons::YesNoCancel, question)) {
    case Answer::No:
        return true;
    case Answer::Yes:
        if (!UnlockDocument()) // a locked document's edits are saved once its secret is given
            return false;
        Save2Click();
        return !Editor->Modified();
    default:
        return false;
    }
}

void TfrmMain::closeEvent(QCloseEvent* e) {
    if (replaceAllRunning_) { // stop it first; the window can close once it has
        ReplaceAllStop = 1;
        e->ignore();
        return;
    }
    if (quitRequested_) { // after a failed command-line load: no question, no settings
        e->accept();
        return;
    }
    if (load_ && !Editor->Modified()) {
        // Nothing to ask about or to save: the rest of the file need not come in first.
        load_.reset(); // stops its reading
        Editor->StopAwaitingRest();
    }
    if (!ConfirmSaveChanges()) {
        e->ignore();
        return;
    }
    FormClose();
    RemoveRecoverySnapshot(); // closed as the user wanted: nothing to recover
    e->accept();
}

void TfrmMain::FormActivate() {
    if (!firstActivation_)
        return;
    firstActivation_ = false;
    bool failed = false;
    if (!commandLine_.isEmpty()) {
        const QString name = commandLine_.first();
        if (!QFileInfo::exists(name)) {
            // A new document of that name, which its first Save creates.
            HasFileName = true;
            CurrentFileName = name;
        } else {
            ShowBusy(QStringLiteral("Opening... Please wait..."));
            DocumentFormat before(State);
            bool loaded = LoadDocument(name);
            if (loaded) {
                HasFileName = true;
                CurrentFileName = name;
            } else if (std::strcmp(State.LastError, msg::kCanceled) == 0) {
                // The user's own No: quit at the next turn of the loop, without the close
                // question or the settings.
                ShowStatus(QStringLiteral("Canceled"));
                quitRequested_ = true;
                Quit();
                failed = true;
            } else {
                // A file that cannot be read says why, and leaves an empty, unnamed document.
                const int error = ReasonItCannotBeRead(name);
                State.TextStream.Clear();
                before.Restore(State);
                HideBusy();
                std::string text =
                    std::string(State.LastError) + "\n\n" + QFile::encodeName(name).toStdString();
                if (error != 0)
                    text += std::string(": ") + std::strerror(error);
                prompts_->Ask(QuestionKind::Error, Buttons::Ok, text);
                ShowStatus(QString::fromLatin1(State.LastError));
                failed = true;
            }
        }
    }
    // What the application's first activation shows, shown now whether or not it comes; a
    // signed file's signature in its place.
    if (!failed)
        ShowStatus(StatusWithSignature(QStringLiteral("Ready")));
    HideBusy();
    UpdateCaption();
    if (!failed)
        OfferRecovery();
}

// ---------------------------------------------------------------------------------------------
// Recovering unsaved text

void TfrmMain::ScheduleRecoverySnapshot() {
    if (locked_ || !Editor->Modified() || snapshotTimer_.isActive())
        return;
    // A large text is written less often, so that typing in it does not wait on the disk.
    const int seconds = 2 + static_cast<int>(std::min<size_t>(Editor->TextLength() >> 25, 58));
    snapshotTimer_.start(seconds * 1000);
}

void TfrmMain::WriteRecoverySnapshot() {
    if (locked_) // the locked document's snapshot holds its edits
        return;
    if (Editor->RestPending() || snapshotWriter_) {
        snapshotTimer_.start(2000); // the text is not whole yet, or the last one is still going
        return;
    }
    if (!Editor->Modified()) {
        RemoveRecoverySnapshot();
        return;
    }
    if (!EnsureSnapshotStem()) {
        SnapshotWritten(false, false);
        return;
    }
    // Written on a thread from the text frozen as it is now, so that typing never waits on the
    // disk; where memory for the freeze or the key material's copy runs out, here.
    auto state = std::make_unique<FileState>();
    std::shared_ptr<FrozenText> frozen = Editor->FreezeText();
    if (frozen && CopySnapshotState(State, *state)) {
        snapshotWriter_ = std::make_unique<BackgroundSnapshot>(
            snapshotStem_, std::move(state), std::move(frozen), DocumentPath(),
            [this] {
                QMetaObject::invokeMethod(
                    this,
                    [this] {
                        // Taken here unless a newer writer has begun since this one ended.
                        if (snapshotWriter_ && snapshotWriter_->Finished())
                            FinishRecoverySnapshot();
                    },
                    Qt::QueuedConnection);
            });
        return;
    }
    Editor->ThawText();
    const char* error = "";
    SnapshotWritten(WriteSnapshot(snapshotStem_, State, Editor->Buffer().View(), DocumentPath(), error), false);
}

void TfrmMain::FinishRecoverySnapshot() {
    if (!snapshotWriter_)
        return; // abandoned meanwhile
    bool overtaken = false;
    const bool written = snapshotWriter_->Wait(overtaken);
    snapshotWriter_.reset();
    Editor->ThawText();
    SnapshotWritten(written, overtaken);
}

void TfrmMain::AbandonRecoverySnapshot() {
    if (!snapshotWriter_)
        return;
    snapshotWriter_->Abandon();
    snapshotWriter_.reset();
    Editor->ThawText();
}

void TfrmMain::SnapshotWritten(bool written, bool overtaken) {
    if (overtaken) {
        // The text changed too much under the writer: taken again from the new text, soon.
        ScheduleRecoverySnapshot();
        return;
    }
    if (written) {
        if (std::exchange(snapshotFailed_, false) && StatusPanel[0]->text() == QLatin1String(kNotProtected))
            ShowStatus(StatusWithSignature(QStringLiteral("Ready")));
        return;
    }
    // Said where the user looks, and tried again: the text typed since is not safe from a crash.
    snapshotFailed_ = true;
    ShowStatus(QLatin1String(kNotProtected));
    snapshotTimer_.start(kSnapshotRetryMs);
}

bool TfrmMain::EnsureSnapshotStem() {
    static int windows = 0;
    if (snapshotStem_.empty()) {
        const std::string folder = RecoveryFolder();
        if (!folder.empty())
            snapshotStem_ = SnapshotStem(folder, ++windows);
    }
    return !snapshotStem_.empty();
}

void TfrmMain::RemoveRecoverySnapshot() {
    snapshotTimer_.stop();
    AbandonRecoverySnapshot();
    if (!snapshotStem_.empty())
        RemoveSnapshot(snapshotStem_);
}

void TfrmMain::OfferRecovery() {
    const std::string folder = RecoveryFolder();
    if (folder.empty())
        return;
    const std::vector<Snapshot> left = OrphanedSnapshots(folder);
    // With a file named on the command line, only that file's own unsaved text is offered.
    const Snapshot* offer = nullptr;
    const std::string named =
        HasFileName ? Local(QFileInfo(CurrentFileName).absoluteFilePath()) : std::string();
    for (const Snapshot& s : left)
        if (!HasFileName || s.name == named) {
            offer = &s;
            break;
        }
    if (!offer)
        return;
    const QString name = offer->name.empty() ? QStringLiteral("Untitled")
                                             : FileNamePart(QFile::decodeName(offer->name.c_str()));
    const std::string question =
        "Quillvane was not closed properly.\nRecover the unsaved text of " + name.toStdString() + "?";
    if (prompts_->Ask(QuestionKind::Confirmation, Buttons::YesNo, question) != Answer::Yes) {
        RemoveSnapshot(offer->stem);
        return;
    }
    RecoverSnapshot(*offer);
}

void TfrmMain::RecoverSnapshot(const Snapshot& snapshot) {
    Working working(this);
    SettleLoad(); // the file named on the command line, whose snapshot this may be
    DocumentFormat before(State);
    ShowBusy(QStringLiteral("Opening... Please wait..."));
    // A plain document's snapshot is UTF-8 with its kept bytes as themselves; a sealed one opens
    // as the document would, asking for its secret.
    const ForcedEncoding utf8{kEncUtf8N, nullptr};
    // The snapshot of the sealed document open now (named on the command line) opens with the
    // secret given for it.
    const bool same = snapshot.Sealed() && HasFileName && State.Sealed() &&
                      snapshot.name == Local(QFileInfo(CurrentFileName).absoluteFilePath());
    HeldSecretPrompts held(*prompts_, same ? State.CurrentPassphrase.view() : std::string_view(),
                           same ? State.CurrentKeyFile : std::string());
    bool loaded = LoadTextFile(State, held, snapshot.TextPath(), snapshot.Sealed() ? nullptr : &utf8);
    if (loaded) {
        if (snapshot.Sealed())
            State.PayloadEncoding = snapshot.payloadEncoding;
        else
            State.EncodingFormat = snapshot.encodingFormat;
        State.CodePage = snapshot.codePage.empty() ? nullptr : LegacyCodePage::Find(snapshot.codePage);
        State.LineBreak = snapshot.lineBreak;
        State.LineFormat = snapshot.lineFormat;
        loaded = StreamToEditor();
        if (!loaded)
            State.LastError = msg::kNoMemory;
    }
    HideBusy();
    if (!loaded) { // kept for another time: the user may find the secret later
        State.TextStream.Clear();
        before.Restore(State);
        ShowStatus(QString::fromLatin1(State.LastError));
        return;
    }
    HasFileName = !snapshot.name.empty();
    CurrentFileName = HasFileName ? QFile::decodeName(snapshot.name.c_str()) : QStringLiteral("Untitled");
    State.Path = snapshot.name;
    if (!HasFileName || !StampOf(snapshot.name, State.Stamp))
        State.Stamp = {};
    Editor->SetModified(true);
    UpdateCaption();
    ShowStatus(QStringLiteral("Recovered"));
    // The snapshot becomes this window's own, and says so at once.
    const std::string folder = RecoveryFolder();
    static int recovered = 0;
    if (snapshotStem_.empty() && !folder.empty())
        snapshotStem_ = SnapshotStem(folder, 1000 + ++recovered);
    if (!snapshotStem_.empty() && AdoptSnapshot(snapshot, snapshotStem_))
        WriteRecoverySnapshot();
}

} // namespace qv
