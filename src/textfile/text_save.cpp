#include <algorithm>
#include <cstring>
#include <memory>

#include "crypto/etxt.h"
#include "textfile/charset.h"
#include "textfile/messages.h"
#include "textfile/safe_file.h"
#include "textfile/textfile.h"

namespace qv {

namespace {

// The text as UTF-8 behind its byte-order mark, converted a slice at a time rather than into
// one buffer of three times its size.
bool WriteUtf8(SafeFileWriter& file, const uint8_t* text, size_t size, const char*& error) {
    static const uint8_t kMark[3] = {0xEF, 0xBB, 0xBF};
    if (!file.Write(kMark, sizeof kMark)) {
        error = msg::kCannotWrite;
        return false;
    }
    // The conversion goes through units, and a zero unit ends them: nothing after a NUL is kept.
    if (const void* nul = size ? std::memchr(text, 0, size) : nullptr)
        size = static_cast<size_t>(static_cast<const uint8_t*>(nul) - text);
    constexpr size_t kSlice = 1u << 20;
    std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[3 * std::min(size, kSlice) + 1]);
    if (!out) {
        error = msg::kNoMemory;
        return false;
    }
    for (size_t done = 0; done < size; done += kSlice) {
        size_t m = CodePageToUtf8(text + done, std::min(kSlice, size - done), out.get());
        if (!file.Write(out.get(), m)) {
            error = msg::kCannotWrite;
            return false;
        }
    }
    return true;
}

} // namespace

bool SaveTextFile(FileState& state, Prompts& prompts, const std::string& path, bool encrypt,
                  std::optional<std::string_view> passphrase, std::optional<std::string_view> keyFile) {
    state.Path = path;
    if (passphrase)
        state.CurrentPassphrase.Set(*passphrase);
    if (keyFile)
        state.CurrentKeyFile = std::string(*keyFile);

    if (state.LineFormat == kLineBinary) {
        state.LastError = msg::kBinaryNoSave;
        prompts.Ask(QuestionKind::Error, Buttons::Ok, msg::kBinaryNoSave);
        return false;
    }
    if (encrypt) {
        if (state.TextStream.Empty() &&
            prompts.Ask(QuestionKind::Warning, Buttons::YesNo, msg::kAskEmptyEtxt) == Answer::No) {
            state.LastError = msg::kNoDataToEncrypt;
            return false;
        }
        if (!WriteEtxtFile(path, state.CurrentPassphrase.view(), state.CurrentKeyFile, state.TextStream)) {
            state.LastError = msg::kCannotWrite;
            return false;
        }
        return true;
    }
    if (state.EncodingFormat == kEncUtf16BE || state.EncodingFormat == kEncUtf16LE) {
        state.LastError = msg::kNoUnicodeSave;
        Answer a = prompts.Ask(QuestionKind::Confirmation, Buttons::YesNo, msg::kAskSaveAscii);
        prompts.ProcessPendingEvents();
        if (a == Answer::No)
            return false;
    }
    SafeFileWriter file;
    if (!file.Open(path)) {
        state.LastError = msg::kCannotWrite;
        return false;
    }
    state.TextStream.SetPosition(0);
    const uint8_t* text = state.TextStream.Data();
    const size_t size = state.TextStream.Size();
    if (state.EncodingFormat == kEncUtf8) {
        const char* error = nullptr;
        if (!WriteUtf8(file, text, size, error)) {
            state.LastError = error;
            return false;
        }
    } else if (!file.Write(text, size)) {
        state.LastError = msg::kCannotWrite;
        return false;
    }
    if (!file.Commit()) {
        state.LastError = msg::kCannotWrite;
        return false;
    }
    return true;
}

} // namespace qv
