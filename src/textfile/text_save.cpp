#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <sys/stat.h>

#include <openssl/crypto.h>

#include "buffers/byte_scan.h"
#include "buffers/safe_file.h"
#include "buffers/secure_buffer.h"
#include "crypto/etxt.h"
#include "textfile/charset.h"
#include "textfile/legacy_codepage.h"
#include "textfile/messages.h"
#include "textfile/text_encoder.h"
#include "textfile/textfile.h"

namespace qv {

bool WriteTextAs(ByteSink& file, const TextInput& text, int encoding, const LegacyCodePage* page,
                 int lineBreak, const char*& error, size_t* lost) {
    TextEncoder encoder(text, encoding, page, lineBreak);
    if (!encoder.Ready()) {
        error = msg::kNoMemory;
        return false;
    }
    if (!page && encoding != kEncUtf16BE && encoding != kEncUtf16LE)
        file.Expect(encoder.SizeBound()); // never less than UTF-8 comes to; the rest is cut off
    size_t n = 0;
    while (const uint8_t* piece = encoder.Next(n))
        if (n && !file.Write(piece, n)) {
            error = msg::kCannotWrite;
            return false;
        }
    if (encoder.Failed()) { // the text went away midway: what was written is not all of it
        error = msg::kCanceled;
        return false;
    }
    if (lost)
        *lost = encoder.Lost();
    return true;
}

namespace {

// A sink into memory kept secret, of a size fixed ahead.
class SecretSink final : public ByteSink {
public:
    explicit SecretSink(uint64_t bound)
        : ok_(bound < SIZE_MAX && buffer_.Allocate(static_cast<size_t>(bound))) {}
    bool Ok() const { return ok_; }
    bool Write(const void* bytes, size_t count) override {
        if (!ok_ || count > buffer_.size() - used_)
            return false;
        std::memcpy(buffer_.data() + used_, bytes, count);
        used_ += count;
        return true;
    }
    SplitText Text() const { return SplitText::Of(buffer_.data(), used_); }

private:
    SecureBuffer buffer_;
    size_t used_ = 0;
    bool ok_;
};

} // namespace

namespace {

// The question of AgreeOnCodePage for n characters page cannot store.
bool AgreeOnUtf8Instead(FileState& state, Prompts& prompts, size_t n, int& encoding,
                        const LegacyCodePage*& page) {
    Answer a =
        prompts.Ask(QuestionKind::Confirmation, Buttons::YesNo, msg::AskSaveUnstorable(n, page->Name()));
    prompts.ProcessPendingEvents();
    if (a != Answer::Yes) {
        state.LastError = msg::kCanceled;
        return false;
    }
    page = nullptr;
    encoding = kEncUtf8N;
    return true;
}

} // namespace

bool AgreeOnCodePage(FileState& state, Prompts& prompts, const SplitText& text, int& encoding,
                     const LegacyCodePage*& page) {
    if (!page)
        return true;
    const size_t n = page->CountUnstorable(text);
    return n == 0 || AgreeOnUtf8Instead(state, prompts, n, encoding, page);
}

int EncodingAsWritten(int encoding, const SplitText& text) {
    return encoding == kEncAscii && text.HasHighBytes() ? kEncUtf8N : encoding;
}

// Seals the text as an ETXT file in the form given: where that is not the text's own bytes, the
// payload is gathered first, in memory kept secret.
bool SealEtxt(const std::string& path, std::string_view passphrase, const std::string& keyFile,
              const TextInput& text, int encoding, const LegacyCodePage* page, int lineBreak,
              std::string* reason, const char*& error) {
    error = msg::kCannotWrite;
    TextEncoder encoder(text, encoding, page, lineBreak);
    if (encoder.AsIs() && encoding != kEncUtf8)
        return WriteEtxtFile(path, passphrase, keyFile, text.inPlace, reason);
    SecretSink payload(encoder.SizeBound());
    if (!encoder.Ready() || !payload.Ok()) {
        error = msg::kNoMemory;
        return false;
    }
    size_t n = 0;
    while (const uint8_t* piece = encoder.Next(n))
        if (!payload.Write(piece, n))
            return false;
    if (encoder.Failed()) {
        error = msg::kCanceled;
        return false;
    }
    return WriteEtxtFile(path, passphrase, keyFile, payload.Text(), reason);
}

bool WriteSealedFile(const std::string& path, const TextInput& text, int encoding, const LegacyCodePage* page,
                     int lineBreak, const Sealer& seal, const char*& error, std::string* reason) {
    TextEncoder encoder(text, encoding, page, lineBreak);
    if (!encoder.Ready()) {
        error = msg::kNoMemory;
        return false;
    }
    EncodedSource source(encoder);
    SafeFileWriter file;
    std::string why;
    const char* failed = file.Open(path, kPrivateFileMode) ? seal(source, file, why) : msg::kCannotWrite;
    if (!failed && encoder.Failed())
        failed = msg::kCanceled; // sealed whole, but only the text up to where it went away
    if (!failed && file.Commit())
        return true;
    file.Abort();
    error = failed ? failed : msg::kCannotWrite;
    if (reason)
        *reason = why.empty() ? file.Reason() : why;
    return false;
}

bool ConfirmUnchangedOnDisk(FileState& state, Prompts& prompts, const std::string& path) {
    // The file on disk is still the one loaded or last saved, or the user agrees to replace
    // what another program made of it.
    if (state.Stamp.known && state.Stamp.path == path) {
        FileState::DiskStamp now;
        struct stat st;
        if (::stat(path.c_str(), &st) != 0 && errno == ENOENT)
            return true; // deleted or moved away meanwhile: nothing to overwrite, written again
        if (!StampOf(path, now) || !now.SameAs(state.Stamp)) {
            Answer a = prompts.Ask(QuestionKind::Confirmation, Buttons::YesNoDefaultNo, msg::kAskChangedOnDisk);
            prompts.ProcessPendingEvents();
            if (a != Answer::Yes) {
                state.LastError = msg::kCanceled;
                return false;
            }
        }
    }
    return true;
}

bool SaveTextFile(FileState& state, Prompts& prompts, const std::string& path, bool encrypt,
                  std::optional<std::string_view> passphrase, std::optional<std::string_view> keyFile) {
    const TextStream& stream = state.TextStream;
    auto text = [&stream] { return SplitText::Of(stream.Data(), stream.Size()); };
    return SaveTextFile(state, prompts, path, encrypt, text, passphrase, keyFile);
}

bool SaveTextFile(FileState& state, Prompts& prompts, const std::string& path, bool encrypt,
                  const std::function<SplitText()>& text, std::optional<std::string_view> passphrase,
                  std::optional<std::string_view> keyFile) {
    // New key material becomes the document's only once the file is written: after a failed
    // Save As, the next Save still seals the old file as it was.
    PassphraseBuffer given;
    if (passphrase)
        given.Set(*passphrase);
    const std::string_view pass = passphrase ? given.view() : state.CurrentPassphrase.view();
    std::string key = keyFile ? std::string(*keyFile) : state.CurrentKeyFile;
    WipeOnExit wipeKey(key);
    state.LastErrorDetail.clear();

    if (state.LineFormat == kLineBinary) {
        state.LastError = msg::kBinaryNoSave;
        prompts.Ask(QuestionKind::Error, Buttons::Ok, msg::kBinaryNoSave);
        return false;
    }
    if (!ConfirmUnchangedOnDisk(state, prompts, path))
        return false;
    if (encrypt && pass.size() > msg::kEtxtMaxPassphrase) {
        state.LastError = msg::kPassphraseTooLong; // never cut: the whole one would not open it
        return false;
    }
    // The text goes back in its own encoding and breaks: a plain file's, or a container's
    // payload's. Only a new ETXT payload, from a document that was none, is UTF-8 with CR LF
    // breaks, as the peers that read ETXT expect.
    const bool container = state.Sealed();
    int encoding = container ? state.PayloadEncoding : state.EncodingFormat;
    const LegacyCodePage* page = encoding == kEncLegacy ? state.CodePage : nullptr;
    int lineBreak = state.LineBreak;
    const bool newPayload = encrypt && state.EncodingFormat != kEncEtxt;
    if (newPayload) {
        encoding = kEncAscii; // UTF-8 without a mark, as the next lines find
        page = nullptr;
        lineBreak = kBreakCRLF;
    }
    // A payload of nothing but an encoding's mark is no empty payload.
    const bool marked = encoding == kEncUtf8 || encoding == kEncUtf16BE || encoding == kEncUtf16LE;
    if (encrypt && text().Length() == 0 && !marked &&
        prompts.Ask(QuestionKind::Warning, Buttons::YesNo, msg::kAskEmptyEtxt) == Answer::No) {
        state.LastError = msg::kNoDataToEncrypt;
        return false;
    }
    auto form = [&text, newPayload] {
        SplitText t = text();
        if (newPayload)
            t.kinds = nullptr;
        return t;
    };
    // A character the code page cannot store is never dropped: the user may have UTF-8 instead.
    // A plain save into a new file counts them as it writes, rather than reading the whole text
    // once more first, and asks before the file takes the place of the old one; a file written
    // in place is asked about before it is touched.
    bool ok = false;
    if ((encrypt || SafeFileWriter::WouldWriteInPlace(path)) &&
        !AgreeOnCodePage(state, prompts, form(), encoding, page))
        return false;
    if (encrypt) {
        const char* error = msg::kCannotWrite;
        ok = SealEtxt(path, pass, key, form(), encoding, page, lineBreak, &state.LastErrorDetail, error);
        if (!ok)
            state.LastError = error;
    } else {
        for (;;) {
            SafeFileWriter file;
            if (!file.Open(path)) {
                state.LastError = msg::kCannotWrite;
                state.LastErrorDetail = file.Reason();
                return false;
            }
            state.TextStream.SetPosition(0);
            const char* error = "";
            size_t lost = 0;
            ok = WriteTextAs(file, form(), encoding, page, lineBreak, error, &lost);
            if (ok && lost > 0) {
                file.Abort();
                if (!AgreeOnUtf8Instead(state, prompts, lost, encoding, page))
                    return false;
                continue; // again, as UTF-8
            }
            ok = ok && file.Commit();
            if (!ok) {
                state.LastError = error[0] ? error : msg::kCannotWrite;
                file.Abort();
                state.LastErrorDetail = file.Reason();
            }
            break;
        }
    }
    if (!ok)
        return false;
    state.Path = path;
    if (passphrase)
        state.CurrentPassphrase.Set(given.view());
    if (keyFile)
        state.CurrentKeyFile = key;
    if (!StampOf(path, state.Stamp))
        state.Stamp = {};
    // The document is now what was written: UTF-8 where the user chose it.
    encoding = EncodingAsWritten(encoding, text());
    state.CodePage = page;
    if (newPayload)
        state.LineBreak = kBreakCRLF;
    if (encrypt || container)
        state.PayloadEncoding = encoding;
    else
        state.EncodingFormat = encoding;
    return true;
}

} // namespace qv
