// age documents: opening one with the passphrase prompt or an identity file, and sealing the
// editor's text as one again.
#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>

#include <openssl/crypto.h>

#include "buffers/big_buffer.h"
#include "buffers/file_names.h"
#include "buffers/regular_file.h"
#include "buffers/safe_file.h"
#include "crypto/age.h"
#include "crypto/openpgp.h"
#include "crypto/ssh_keys.h"
#include "textfile/messages.h"
#include "textfile/textfile.h"

namespace qv {

namespace {

// An OpenSSH private key as an identity: a protected one asks for its passphrase by the key
// file's name, again after a wrong one. False, with the message in state, when it gives none.
bool ReadSshIdentity(const std::string& path, std::string_view text, Prompts& prompts,
                     std::vector<ssh::PrivateKey>& keys, FileState& state) {
    const std::string name = LastComponent(path);
    for (;;) {
        std::string pass;
        if (ssh::IsEncrypted(text)) {
            pass = prompts.AskPassphrase(name, SIZE_MAX);
            prompts.ProcessPendingEvents();
            if (pass.empty()) {
                state.LastError = msg::kCanceled;
                return false;
            }
        }
        ssh::PrivateKey key;
        const ssh::Status status = ssh::ParsePrivateKey(text, pass, key);
        OPENSSL_cleanse(pass.data(), pass.size());
        if (status == ssh::Status::Ok) {
            keys.push_back(std::move(key));
            return true;
        }
        if (status != ssh::Status::WrongPassphrase) {
            state.LastError = msg::kBadIdentity;
            return false;
        }
        if (prompts.Ask(QuestionKind::Error, Buttons::YesNo, msg::AskRetrySshKey(name)) != Answer::Yes) {
            state.LastError = msg::kWrongAgeKey;
            return false;
        }
        prompts.ProcessPendingEvents();
    }
}

// The identities of an identity file (or an OpenSSH private key); kinds this program does not
// use are skipped with a note on standard error. False, with the message in state, when none is
// usable.
bool ReadIdentities(const std::string& path, std::vector<age::SecretKey>& identities,
                    std::vector<ssh::PrivateKey>& sshKeys, Prompts& prompts, FileState& state) {
    SecretFile file;
    const SecretFile::Result read = file.Read(path);
    if (read != SecretFile::Result::Ok) {
        state.LastError = read == SecretFile::Result::NotRegular ? msg::kNotRegularFile
                          : read == SecretFile::Result::NoMemory ? msg::kNoMemory
                                                                 : msg::kCannotOpen;
        return false;
    }
    if (ssh::IsPrivateKeyFile(file.View()))
        return ReadSshIdentity(path, file.View(), prompts, sshKeys, state);
    std::vector<size_t> skipped;
    if (!age::ParseIdentities(file.View(), identities, nullptr, &skipped) || identities.empty()) {
        state.LastError = msg::kBadIdentity;
        return false;
    }
    for (size_t line : skipped)
        std::fprintf(stderr,
                     "quillvane: %s line %zu: an identity of a kind this program does not use, skipped\n",
                     path.c_str(), line);
    return true;
}

// Where the identity dialog opens: the SSH keys' folder for a file sealed for SSH keys, else the
// file's own.
std::string IdentityFolder(const age::Header& header, const std::string& path) {
    bool ssh = false;
    for (const age::Stanza& st : header.stanzas)
        ssh |= st.args[0].starts_with("ssh-");
    const char* home = std::getenv("HOME");
    struct stat st {};
    if (ssh && home && home[0] == '/' && ::stat((std::string(home) + "/.ssh").c_str(), &st) == 0 &&
        S_ISDIR(st.st_mode))
        return std::string(home) + "/.ssh";
    return FolderOf(path);
}

} // namespace

bool OpenAgeFile(FileState& state, Prompts& prompts, const std::string& path, FileBuffer& file, bool* text) {
    const std::string name = LastComponent(path);
    std::vector<uint8_t> binary;
    const uint8_t* bytes = file.data();
    size_t size = file.size();
    age::Header header;
    if (age::ReadHeader(bytes, size, binary, header) != age::Status::Ok) {
        if (text)
            *text = true;
        state.LastError = msg::kBadAge;
        return false;
    }
    const bool byPassphrase = header.stanzas.size() == 1 && header.stanzas[0].args[0] == "scrypt";
    for (;;) {
        age::Keys keys;
        std::string entered;
        std::vector<age::SecretKey> identities;
        std::vector<ssh::PrivateKey> sshKeys;
        std::string identityPath;
        if (byPassphrase) {
            entered = prompts.AskPassphrase(name, SIZE_MAX);
            prompts.ProcessPendingEvents();
            if (entered.empty()) {
                state.LastError = msg::kCanceled;
                return false;
            }
            keys.hasPassphrase = true;
            keys.passphrase = entered;
            keys.derive = prompts.PassphraseWork();
        } else {
            if (!prompts.ChooseIdentityFile(name, IdentityFolder(header, path), identityPath)) {
                state.LastError = msg::kCanceled;
                return false;
            }
            prompts.ProcessPendingEvents();
            if (!ReadIdentities(identityPath, identities, sshKeys, prompts, state))
                return false;
            keys.identities = &identities;
            keys.sshIdentities = &sshKeys;
        }
        // Opened where it was read, and that block becomes the text: it is held once. The
        // header and file key are kept, for Save to seal the text again for everyone the file
        // was sealed for.
        size_t plainSize = 0;
        auto sealed = std::make_unique<age::SealedFor>();
        const age::Status status = age::OpenInPlace(file.data(), file.size(), keys, plainSize, sealed.get());
        if (status == age::Status::Ok) {
            // Through the same door as a file's bytes: encoding, kept bytes, each break.
            if (!TakePayload(state, file.TakeBlock(), plainSize)) {
                OPENSSL_cleanse(entered.data(), entered.size());
                return false;
            }
            state.LineFormat = kLineCrypted;
            state.EncodingFormat = kEncAge;
            state.AgeSealed = std::move(sealed);
            if (byPassphrase) {
                state.CurrentPassphrase.Set(keys.passphrase);
                state.CurrentKeyFile.clear();
            } else {
                state.CurrentPassphrase.Clear();
                state.CurrentKeyFile = identityPath;
            }
            OPENSSL_cleanse(entered.data(), entered.size());
            return true;
        }
        OPENSSL_cleanse(entered.data(), entered.size());
        if (status != age::Status::NoMatch) {
            state.LastError = status == age::Status::Damaged           ? msg::kBadAge
                              : status == age::Status::TooCostly       ? msg::kAgeTooCostly
                              : status == age::Status::WorkNeedsMemory ? msg::kAgeNeedsMemory
                              : status == age::Status::Canceled        ? msg::kCanceled
                                                                       : msg::kNoMemory;
            return false;
        }
        Answer again = prompts.Ask(QuestionKind::Error, Buttons::YesNo, msg::kAskRetryAge);
        prompts.ProcessPendingEvents();
        if (again != Answer::Yes) {
            state.LastError = msg::kWrongAgeKey;
            return false;
        }
    }
}

bool SealAgeTo(const std::string& path, const TextInput& text, int encoding, const LegacyCodePage* page,
               int lineBreak, const age::Recipients* to, age::SealedFor* sealed, const char*& error,
               std::string* reason) {
    const Sealer seal = [to, sealed](ByteSource& source, ByteSink& file, std::string&) -> const char* {
        const age::Status status =
            to ? age::Seal(source, *to, file, sealed) : age::SealAgain(source, *sealed, file);
        return status == age::Status::Ok            ? nullptr
               : status == age::Status::WriteFailed ? msg::kCannotWrite
                                                    : msg::kNoMemory;
    };
    return WriteSealedFile(path, text, encoding, page, lineBreak, seal, error, reason);
}

bool SaveAgeFile(FileState& state, Prompts& prompts, const std::string& path,
                 const std::function<SplitText()>& text, const AgeMaterial* given) {
    state.LastErrorDetail.clear();
    if (!ConfirmUnchangedOnDisk(state, prompts, path))
        return false;
    // Save seals the text again under the file's own header and file key, so everyone it was
    // sealed for keeps access; only Save As makes a new header for the material given.
    age::Recipients to;
    if (given) {
        to.usePassphrase = given->byPassphrase;
        to.passphrase.assign(given->passphrase);
        to.keys = given->recipients;
        to.hybridKeys = given->hybridRecipients;
        to.sshKeys = given->sshRecipients;
    }
    WipeOnExit wipe(to.passphrase);
    if (given ? (to.usePassphrase ? to.passphrase.empty() : to.NoKeys())
              : !state.AgeSealed || state.AgeSealed->Empty()) {
        state.LastError = msg::kWrongKey;
        return false;
    }
    // The text in its own encoding and breaks; a new age file from a document that was none
    // holds it in UTF-8.
    const bool again = state.EncodingFormat == kEncAge;
    int encoding = again ? state.PayloadEncoding : kEncAscii;
    const LegacyCodePage* page = again && encoding == kEncLegacy ? state.CodePage : nullptr;
    if (!AgreeOnCodePage(state, prompts, text(), encoding, page))
        return false;
    auto made = std::make_unique<age::SealedFor>();
    if (!SealAgeTo(path, text(), encoding, page, state.LineBreak, given ? &to : nullptr,
                   given ? made.get() : state.AgeSealed.get(), state.LastError, &state.LastErrorDetail))
        return false;
    state.Path = path;
    state.EncodingFormat = kEncAge;
    state.LineFormat = kLineCrypted;
    state.PayloadEncoding = EncodingAsWritten(encoding, text());
    state.CodePage = page;
    if (given) {
        state.AgeSealed = std::move(made);
        state.OpenPgpSealed.reset();
        if (given->byPassphrase)
            state.CurrentPassphrase.Set(given->passphrase);
        else
            state.CurrentPassphrase.Clear();
        state.CurrentKeyFile.clear();
    }
    if (!StampOf(path, state.Stamp))
        state.Stamp = {};
    return true;
}

} // namespace qv
