// age documents: opening one with the passphrase prompt or an identity file, and sealing the
// editor's text as one again.
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include "crypto/age.h"
#include "textfile/big_buffer.h"
#include "textfile/messages.h"
#include "textfile/safe_file.h"
#include "textfile/textfile.h"

namespace qv {

namespace {

// A small file whole (an identity file), wiped when it goes.
struct SecretFile {
    std::string bytes;
    ~SecretFile() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
    bool Read(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0 && bytes.size() < (1u << 20))
            bytes.append(buf, static_cast<size_t>(n));
        OPENSSL_cleanse(buf, sizeof buf);
        ::close(fd);
        return n == 0;
    }
};

// The editor's text as sealing reads it, in the file's line breaks: each CR LF as LF where
// the file had LF. Read in place, a run at a time: no copy of the text is made.
class EditorTextSource final : public age::Source {
public:
    EditorTextSource(const SplitText& text, bool lf) : text_(text), lf_(lf) {}
    long Read(uint8_t* into, size_t n) override {
        size_t w = 0;
        const size_t length = text_.Length();
        while (w < n && pos_ < length) {
            const bool inFirst = pos_ < text_.firstLength;
            const uint8_t* run = inFirst ? text_.first + pos_ : text_.second + (pos_ - text_.firstLength);
            size_t left = std::min(n - w, (inFirst ? text_.firstLength : length) - pos_);
            if (lf_) {
                if (*run == '\r' && pos_ + 1 < length && text_.At(pos_ + 1) == '\n') {
                    ++pos_; // the LF that follows is written alone
                    continue;
                }
                if (const void* cr = std::memchr(run + 1, '\r', left - 1))
                    left = static_cast<size_t>(static_cast<const uint8_t*>(cr) - run);
            }
            std::memcpy(into + w, run, left);
            w += left;
            pos_ += left;
        }
        return static_cast<long>(w);
    }

private:
    const SplitText& text_;
    bool lf_;
    size_t pos_ = 0;
};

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
        std::string identityPath;
        if (byPassphrase) {
            entered = prompts.AskPassphrase(name);
            prompts.ProcessPendingEvents();
            if (entered.empty()) {
                state.LastError = msg::kCanceled;
                return false;
            }
            keys.hasPassphrase = true;
            keys.passphrase = entered;
        } else {
            if (!prompts.ChooseKeyFile(name, identityPath)) {
                state.LastError = msg::kCanceled;
                return false;
            }
            prompts.ProcessPendingEvents();
            SecretFile lines;
            if (!lines.Read(identityPath) || !age::ParseIdentities(lines.bytes, identities) || identities.empty()) {
                state.LastError = msg::kBadIdentity;
                return false;
            }
            keys.identities = &identities;
        }
        // Opened where it was read, and that block becomes the stream's: the text is held once.
        size_t plainSize = 0;
        const age::Status status = age::OpenInPlace(file.data(), file.size(), keys, plainSize);
        if (status == age::Status::Ok) {
            // The text as it came; the editor makes its line breaks its own, and a save gives
            // them back as the file had them.
            const std::string_view t(reinterpret_cast<const char*>(file.data()), plainSize);
            state.LineBreak = t.find("\r\n") != std::string_view::npos ? kBreakCRLF : kBreakLF;
            state.TextStream.Clear();
            state.TextStream.Adopt(file.TakeBlock(), plainSize);
            state.LineFormat = kLineCrypted;
            state.EncodingFormat = kEncAge;
            state.CodePage = nullptr;
            state.AgeByPassphrase = byPassphrase;
            state.AgeRecipients.clear();
            if (byPassphrase) {
                state.CurrentPassphrase.Set(entered);
                state.CurrentKeyFile.clear();
            } else {
                // Sealed again for the identities that can open it: the other recipients of a
                // file cannot be known from it.
                for (const age::SecretKey& id : identities) {
                    age::PublicKey pub;
                    if (age::PublicOf(id, pub))
                        state.AgeRecipients.push_back(pub);
                }
                state.CurrentPassphrase.Clear();
                state.CurrentKeyFile = identityPath;
            }
            OPENSSL_cleanse(entered.data(), entered.size());
            return true;
        }
        OPENSSL_cleanse(entered.data(), entered.size());
        if (status == age::Status::Damaged || status == age::Status::TooCostly || status == age::Status::NoMemory) {
            state.LastError = status == age::Status::Damaged     ? msg::kBadAge
                              : status == age::Status::TooCostly ? msg::kAgeTooCostly
                                                                 : msg::kNoMemory;
            return false;
        }
        Answer again = prompts.Ask(QuestionKind::Error, Buttons::YesNo, msg::kAskRetryEtxt);
        prompts.ProcessPendingEvents();
        if (again != Answer::Yes) {
            state.LastError = msg::kWrongKey;
            return false;
        }
    }
}

bool SaveAgeFile(FileState& state, Prompts& prompts, const std::string& path, const std::function<SplitText()>& text,
                 const AgeMaterial* given) {
    state.LastErrorDetail.clear();
    if (!ConfirmUnchangedOnDisk(state, prompts, path))
        return false;
    age::Recipients to;
    to.usePassphrase = given ? given->byPassphrase : state.AgeByPassphrase;
    if (to.usePassphrase)
        to.passphrase.assign(given ? given->passphrase : state.CurrentPassphrase.view());
    else
        to.keys = given ? given->recipients : state.AgeRecipients;
    WipeOnExit wipe(to.passphrase);
    if ((to.usePassphrase && to.passphrase.empty()) || (!to.usePassphrase && to.keys.empty())) {
        state.LastError = msg::kWrongKey;
        return false;
    }
    // The text as the file had it, UTF-8 with its line breaks, sealed as it is read.
    const SplitText t = text();
    EditorTextSource source(t, state.LineBreak == kBreakLF);
    SafeFileWriter file;
    if (!file.Open(path, kPrivateFileMode)) {
        state.LastError = msg::kCannotWrite;
        state.LastErrorDetail = file.Reason();
        return false;
    }
    const age::Status status = age::Seal(source, to, file);
    if (status != age::Status::Ok || !file.Commit()) {
        file.Abort();
        state.LastError = status == age::Status::Ok || status == age::Status::WriteFailed ? msg::kCannotWrite
                                                                                          : msg::kNoMemory;
        state.LastErrorDetail = file.Reason();
        return false;
    }
    state.Path = path;
    state.EncodingFormat = kEncAge;
    state.LineFormat = kLineCrypted;
    state.CodePage = nullptr;
    if (given) {
        state.AgeByPassphrase = given->byPassphrase;
        state.AgeRecipients = given->recipients;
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
