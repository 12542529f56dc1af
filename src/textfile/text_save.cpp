#include <algorithm>
#include <cstring>
#include <memory>

#include "crypto/etxt.h"
#include "textfile/charset.h"
#include "textfile/codepage.h"
#include "textfile/messages.h"
#include "textfile/safe_file.h"
#include "textfile/textfile.h"

namespace qv {

namespace {

// The editor's text as the file holds it, a slice at a time rather than in one more copy of
// the whole text: each CR LF as the file's line break, and the code page as UTF-8 for UTF-8
// files (with the mark for a file that had one).
bool WritePlain(SafeFileWriter& file, const uint8_t* text, size_t size, int encoding, int lineBreak,
                const char*& error) {
    auto put = [&](const uint8_t* bytes, size_t n) {
        if (n == 0 || file.Write(bytes, n))
            return true;
        error = msg::kCannotWrite;
        return false;
    };
    const bool utf8 = encoding == kEncUtf8 || encoding == kEncUtf8N;
    if (encoding == kEncUtf8) {
        static const uint8_t kMark[3] = {0xEF, 0xBB, 0xBF};
        if (!put(kMark, sizeof kMark))
            return false;
    }
    if (utf8) {
        // The conversion goes through units, and a zero unit ends them: nothing after a NUL
        // is kept.
        if (const void* nul = size ? std::memchr(text, 0, size) : nullptr)
            size = static_cast<size_t>(static_cast<const uint8_t*>(nul) - text);
    } else if (lineBreak == kBreakCRLF) {
        return put(text, size); // the bytes as they are
    }
    constexpr size_t kSlice = 1u << 20;
    std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[3 * std::min(size, kSlice + 1) + 1]);
    if (!out) {
        error = msg::kNoMemory;
        return false;
    }
    const uint8_t brk = lineBreak == kBreakLF ? '\n' : '\r';
    for (size_t done = 0; done < size;) {
        size_t end = std::min(size, done + kSlice);
        if (end < size && text[end - 1] == '\r')
            ++end; // a CR LF pair stays in one slice
        uint8_t* w = out.get();
        for (size_t p = done; p < end; ++p) {
            const uint8_t c = text[p];
            if (c == '\r' && lineBreak != kBreakCRLF && p + 1 < end && text[p + 1] == '\n') {
                *w++ = brk;
                ++p;
            } else if (utf8 && c >= 0x80) {
                w = PutUtf8(CodePageToUnit(c), w);
            } else {
                *w++ = c;
            }
        }
        if (!put(out.get(), static_cast<size_t>(w - out.get())))
            return false;
        done = end;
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
    // Writing '?' over the characters the file held is asked about once, before the first save
    // back over that file.
    const bool lossy = state.LossyChars > 0 && path == state.LossyPath;
    if (lossy && prompts.Ask(QuestionKind::Warning, Buttons::YesNo, msg::AskSaveLossy(state.LossyChars)) == Answer::No) {
        state.LastError = msg::kCanceled;
        return false;
    }
    bool ok = false;
    if (encrypt) {
        if (state.TextStream.Empty() &&
            prompts.Ask(QuestionKind::Warning, Buttons::YesNo, msg::kAskEmptyEtxt) == Answer::No) {
            state.LastError = msg::kNoDataToEncrypt;
            return false;
        }
        ok = WriteEtxtFile(path, state.CurrentPassphrase.view(), state.CurrentKeyFile, state.TextStream);
        if (!ok)
            state.LastError = msg::kCannotWrite;
    } else {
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
        const char* error = msg::kCannotWrite;
        ok = WritePlain(file, state.TextStream.Data(), state.TextStream.Size(), state.EncodingFormat,
                        state.LineBreak, error) &&
             file.Commit();
        if (!ok)
            state.LastError = error;
    }
    if (ok && lossy)
        state.LossyChars = 0;
    return ok;
}

} // namespace qv
