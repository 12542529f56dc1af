#pragma once

#include <string>
#include <vector>

#include <QString>

#include "crypto/openpgp.h"

#include "app/lazy_window.h"
#include "textfile/prompts.h"

class QFileDialog;
class QWidget;

namespace qv {

class TfrmPassword;
class TfrmEncrypt;
class TfrmAgeSeal;
class TfrmOpenPgpSeal;

// Everything the main window asks the user: the file layer's questions and prompts, and the
// file dialogs and the Encrypt dialog of the File commands. Tests answer them from scripts.
class WindowPrompts : public Prompts {
public:
    // The open dialog; an empty path when cancelled.
    virtual QString OpenFileName() = 0;
    // The save dialog, its name field set to proposed; the chosen path (empty when cancelled)
    // and the chosen filter, 1 to 5.
    virtual QString SaveFileName(const QString& proposed, int& filter) = 0;
    // The Encrypt dialog; its outcome (1 confirmed, 0 not) and, on 1, the chosen material.
    virtual int RunEncrypt(std::string& passphrase, std::string& keyFile) = 0;
    // The age dialog: false when cancelled; else a passphrase (byPassphrase) or the lines of
    // public keys.
    virtual bool RunAgeSeal(bool& byPassphrase, std::string& passphrase, std::string& recipients) = 0;
    // The OpenPGP dialog over the keyring's keys: false when cancelled; else a passphrase
    // (byPassphrase) or the chosen keys' fingerprints, and whether to armor the file.
    virtual bool RunOpenPgpSeal(const std::vector<openpgp::PublicKey>& keys, bool& byPassphrase,
                                std::string& passphrase, std::vector<std::string>& recipients, bool& armored) = 0;
};

// The real thing: message boxes, file dialogs and the application's own dialogs.
class QtPrompts : public WindowPrompts {
public:
    QtPrompts(QWidget* parent, LazyWindow<TfrmPassword> password, LazyWindow<TfrmEncrypt> encrypt);
    ~QtPrompts() override;

    Answer Ask(QuestionKind kind, Buttons buttons, const std::string& text) override;
    bool ChooseKeyFile(const std::string& documentName, std::string& path) override;
    bool ChooseIdentityFile(const std::string& documentName, const std::string& folder, std::string& path) override;
    std::function<bool(std::string_view, const uint8_t*, int, uint8_t*)> PassphraseWork() override;
    std::string AskPassphrase(const std::string& documentName, size_t maxBytes) override;
    void ProcessPendingEvents() override;
    QString OpenFileName() override;
    QString SaveFileName(const QString& proposed, int& filter) override;
    int RunEncrypt(std::string& passphrase, std::string& keyFile) override;
    bool RunAgeSeal(bool& byPassphrase, std::string& passphrase, std::string& recipients) override;
    bool RunOpenPgpSeal(const std::vector<openpgp::PublicKey>& keys, bool& byPassphrase, std::string& passphrase,
                        std::vector<std::string>& recipients, bool& armored) override;

    // The filters of the two dialogs, in their order.
    static const QStringList kOpenFilters;
    static const QStringList kSaveFilters;

private:
    QWidget* parent_;
    LazyWindow<TfrmPassword> password_;
    LazyWindow<TfrmEncrypt> encrypt_;
    LazyWindow<QFileDialog> openDialog_;
    LazyWindow<QFileDialog> saveDialog_;
    TfrmAgeSeal* ageSeal_ = nullptr;
    TfrmOpenPgpSeal* openPgpSeal_ = nullptr;
};

} // namespace qv
