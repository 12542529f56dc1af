/*
 * Puts the program's questions to the user through Qt windows and carries the answers back as
 * return values or through reference arguments. The file dialogs and the seal dialogs are made on
 * first use and kept for later calls. Message boxes, the key and identity file choosers and the
 * passphrase prompt hide the busy window first and bring it back when they end. A cancelled file
 * or seal dialog leaves the caller's output arguments as they were. Key derivation goes through
 * RunStoppable, so the user can stop it.
 */
#include "app/window_prompts.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "app/splash_form.h"
#include "app/stoppable_work.h"
#include "buffers/secure_buffer.h"
#include "crypto/age.h"
#include "dialogs/age_form.h"
#include "dialogs/encrypt_form.h"
#include "dialogs/openpgp_form.h"
#include "dialogs/password_form.h"

namespace qv {

namespace {

// Puts the busy window aside while a prompt is up: behind the prompt it would show empty, as
// nothing paints it until the prompt is answered.
class BusyAside {
public:
    // With no owner there is nothing to search and nothing is hidden. Otherwise the search takes
    // in all descendants, not just direct children.
    explicit BusyAside(QWidget* owner) {
        if (owner)
            for (TfrmSplash* busy : owner->findChildren<TfrmSplash*>())
                if (busy->isVisible()) {
                    busy->hide();
                    // Only windows visible now are remembered, so one already hidden stays hidden
                    // afterwards. When prompts nest, the inner one finds nothing to hide and the
                    // busy window returns with the end of the outer one.
                    hidden_.push_back(busy);
                }
    }
    ~BusyAside() {
        for (TfrmSplash* busy : hidden_)
            busy->show();
    }
    // A copy would show the busy window as soon as it was destroyed, with the prompt still up.
    BusyAside(const BusyAside&) = delete;
    BusyAside& operator=(const BusyAside&) = delete;

private:
    // Plain pointers, not owned: the windows must outlive the prompt.
    std::vector<TfrmSplash*> hidden_;
};

} // namespace

// "*" where the classic filters say "*.*": here a file name need not have a dot.
const QStringList QtPrompts::kOpenFilters = {
    QStringLiteral("All supported files (*.txt *.etxt)"),
    QStringLiteral("Text files (*.txt)"),
    QStringLiteral("Encrypted text files (*.etxt)"),
    QStringLiteral("age encrypted files (*.age)"),
    QStringLiteral("OpenPGP files (*.gpg *.asc)"),
    QStringLiteral("All files (*)"),
};
// The order is part of the interface: SaveFileName returns the position counted from 1, and its
// fallback of 3 means "All files". Moving an entry changes what callers are told.
const QStringList QtPrompts::kSaveFilters = {
    QStringLiteral("Encrypted text files (*.etxt)"),
    QStringLiteral("Text files (*.txt)"),
    QStringLiteral("All files (*)"),
    QStringLiteral("age encrypted files (*.age)"),
    QStringLiteral("OpenPGP files (*.gpg)"),
};

QtPrompts::QtPrompts(QWidget* parent, LazyWindow<TfrmPassword> password, LazyWindow<TfrmEncrypt> encrypt)
    : parent_(parent), password_(std::move(password)), encrypt_(std::move(encrypt)) {
    // Made once, when first shown, so each keeps its folder and its filter from one showing to
    // the next.
    openDialog_ = LazyWindow<QFileDialog>([parent] {
        auto* d = new QFileDialog(parent, QString(), QString());
        // AnyFile also accepts a typed name that does not exist, so the caller has to deal with a
        // missing file.
        d->setFileMode(QFileDialog::AnyFile);
        d->setAcceptMode(QFileDialog::AcceptOpen);
        d->setNameFilters(kOpenFilters);
        return d;
    });
    saveDialog_ = LazyWindow<QFileDialog>([parent] {
        auto* d = new QFileDialog(parent, QString(), QString());
        d->setAcceptMode(QFileDialog::AcceptSave);
        d->setFileMode(QFileDialog::AnyFile);
        d->setOption(QFileDialog::DontConfirmOverwrite); // Save As asks its own question
        d->setNameFilters(kSaveFilters);
        return d;
    });
}

// Defined here because the header only forward-declares the dialog types, which are complete in
// this file.
QtPrompts::~QtPrompts() = default;

Answer QtPrompts::Ask(QuestionKind kind, Buttons buttons, const std::string& text) {
    BusyAside aside(parent_);
    QMessageBox::Icon icon = kind == QuestionKind::Warning        ? QMessageBox::Warning
                             : kind == QuestionKind::Error        ? QMessageBox::Critical
                             : kind == QuestionKind::Confirmation ? QMessageBox::Question
                                                                  : QMessageBox::Information;
    // YesNoDefaultNo takes the last branch too: it shows the same two buttons as a plain yes/no
    // question and differs only in the default set below.
    QMessageBox::StandardButtons set = buttons == Buttons::Ok ? QMessageBox::Ok
                                       : buttons == Buttons::YesNoCancel
                                           ? QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel
                                           : QMessageBox::Yes | QMessageBox::No;
    QMessageBox box(icon, QCoreApplication::applicationName(), QString::fromLocal8Bit(text), set, parent_);
    // Pressing Enter without reading then gives No, the answer that confirms nothing.
    if (buttons == Buttons::YesNoDefaultNo)
        box.setDefaultButton(QMessageBox::No);
    switch (box.exec()) {
    case QMessageBox::Yes:
        return Answer::Yes;
    case QMessageBox::No:
        return Answer::No;
    case QMessageBox::Ok:
        return Answer::Ok;
    default:
        return Answer::Cancel;
    }
}

bool QtPrompts::ChooseKeyFile(const std::string& documentName, std::string& path) {
    BusyAside aside(parent_);
    // A dialog of its own for this prompt, with no folder or name to start from.
    QString chosen = QFileDialog::getOpenFileName(
        parent_, QStringLiteral("Select the key file for ") + QString::fromLocal8Bit(documentName), QString(),
        QStringLiteral("Any file (*)"));
    if (chosen.isEmpty())
        return false;
    // The path goes back in the byte encoding used for file names, while documentName above is
    // read as local 8-bit text for display.
    path = QFile::encodeName(chosen).toStdString();
    return true;
}

// Works like ChooseKeyFile but starts in folder, which is decoded as a file name. path is written
// only when a file was chosen.
bool QtPrompts::ChooseIdentityFile(const std::string& documentName, const std::string& folder, std::string& path) {
    BusyAside aside(parent_);
    QString chosen = QFileDialog::getOpenFileName(
        parent_, QStringLiteral("Select the identity file for ") + QString::fromLocal8Bit(documentName),
        QFile::decodeName(folder.c_str()), QStringLiteral("Any file (*)"));
    if (chosen.isEmpty())
        return false;
    path = QFile::encodeName(chosen).toStdString();
    return true;
}

// A costly work factor (up to 2^22, seconds of work) runs behind the busy window, which can stop
// it. The work gets copies of its own, wiped when it ends, also after a stop.
std::function<bool(std::string_view, const uint8_t*, int, uint8_t*)> QtPrompts::PassphraseWork() {
    // The lambda captures this pointer rather than the QtPrompts object, so it does not depend on
    // that object's lifetime; the window itself must still exist when the lambda is called.
    QWidget* owner = parent_;
    return [owner](std::string_view passphrase, const uint8_t* salt, int workFactor, uint8_t* out) {
        struct Job {
            SecureBuffer passphrase, key;
            uint8_t salt[16];
            bool ok = false;
        };
        // Shared between this call and the worker: after a stop this call returns at once, and the
        // worker's reference keeps the buffers alive until it ends.
        auto job = std::make_shared<Job>();
        if (!job->passphrase.Allocate(passphrase.size()) || !job->key.Allocate(32))
            return false;
        std::memcpy(job->passphrase.data(), passphrase.data(), passphrase.size());
        std::memcpy(job->salt, salt, 16);
        const bool finished =
            RunStoppable(owner, QStringLiteral("Deriving the key from the passphrase..."), [job, workFactor] {
                const std::string_view pass(reinterpret_cast<const char*>(job->passphrase.data()),
                                            job->passphrase.size());
                job->ok = age::ScryptWrapKey(pass, job->salt, workFactor, job->key.data());
            });
        // The order matters: ok is read only once the work has finished, since after a stop the
        // worker may still be writing to the job.
        if (!finished || !job->ok)
            return false;
        // The caller's buffer must hold 32 bytes and is written only on success.
        std::memcpy(out, job->key.data(), 32);
        return true;
    };
}

std::string QtPrompts::AskPassphrase(const std::string& documentName, size_t maxBytes) {
    BusyAside aside(parent_);
    return password_->Ask(QString::fromLocal8Bit(documentName), maxBytes);
}

// Handlers, those for user input included, can run before this returns, so callers must be ready
// for state to change under them.
void QtPrompts::ProcessPendingEvents() {
    QCoreApplication::processEvents();
}

QString QtPrompts::OpenFileName() {
    if (openDialog_->exec() != QDialog::Accepted || openDialog_->selectedFiles().isEmpty())
        return {};
    return openDialog_->selectedFiles().first();
}

QString QtPrompts::SaveFileName(const QString& proposed, int& filter) {
    saveDialog_->selectFile(proposed);
    if (saveDialog_->exec() != QDialog::Accepted || saveDialog_->selectedFiles().isEmpty())
        return {};
    // Turns the position into a number from 1: "Text files" is at 1 and gives 2. A filter not in
    // the list gives -1 + 1 = 0, which becomes 3, "All files".
    filter = static_cast<int>(kSaveFilters.indexOf(saveDialog_->selectedNameFilter())) + 1;
    if (filter < 1)
        filter = 3;
    return saveDialog_->selectedFiles().first();
}

int QtPrompts::RunEncrypt(std::string& passphrase, std::string& keyFile) {
    int outcome = encrypt_->Run();
    // On any other outcome the caller's strings keep their old contents.
    if (outcome == 1) {
        passphrase = encrypt_->ChosenPassphrase;
        keyFile = encrypt_->ChosenKeyFile;
    }
    return outcome;
}

bool QtPrompts::RunOpenPgpSeal(const std::vector<openpgp::PublicKey>& keys, bool& byPassphrase,
                               std::string& passphrase, std::vector<std::string>& recipients, bool& armored) {
    // Made on first use with the main window as parent, then reused; Run gets the current keys
    // each time.
    if (!openPgpSeal_)
        openPgpSeal_ = new TfrmOpenPgpSeal(parent_);
    if (!openPgpSeal_->Run(keys))
        return false;
    byPassphrase = openPgpSeal_->ByPassphrase;
    armored = openPgpSeal_->Armored;
    // Swapping leaves the dialog with whatever the caller's string held, so that string should
    // come in empty. The recipients below are copied instead.
    passphrase.swap(openPgpSeal_->ChosenPassphrase);
    recipients = openPgpSeal_->ChosenRecipients;
    return true;
}

bool QtPrompts::RunAgeSeal(bool& byPassphrase, std::string& passphrase, std::string& recipients) {
    if (!ageSeal_)
        ageSeal_ = new TfrmAgeSeal(parent_);
    if (!ageSeal_->Run())
        return false;
    byPassphrase = ageSeal_->ByPassphrase;
    // Both strings are exchanged whichever way was chosen; byPassphrase tells the caller which one
    // to use.
    passphrase.swap(ageSeal_->ChosenPassphrase);
    recipients.swap(ageSeal_->ChosenRecipients);
    return true;
}

} // namespace qv
