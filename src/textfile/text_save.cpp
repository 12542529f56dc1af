#include <algorithm>
#include <cstring>
#include <memory>

#include "crypto/etxt.h"
#include "textfile/byte_scan.h"
#include "textfile/charset.h"
#include "textfile/codepage.h"
#include "textfile/messages.h"
#include "textfile/safe_file.h"
#include "textfile/textfile.h"

namespace qv {

namespace {

// The editor's text as the file holds it, a slice at a time rather than in one more copy of
// the whole text: each CR LF as the file's line break, and the code page as UTF-8 for UTF-8
// files (with the mark for a file that had one). The text may lie in two stretches.
bool WritePlain(SafeFileWriter& file, const SplitText& text, int encoding, int lineBreak, const char*& error) {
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
    // For UTF-8 the conversion goes through units, and a zero unit ends them: nothing after a
    // NUL is kept.
    const size_t size = utf8 ? text.Find(0) : text.Length();
    if (!utf8 && lineBreak == kBreakCRLF) {
        file.Expect(text.Length());
        return put(text.first, text.firstLength) && put(text.second, text.secondLength); // as they are
    }
    constexpr size_t kSlice = 1u << 20;
    const size_t slice = std::min(size, kSlice + 1);
    std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[3 * slice + 1]);
    // A slice that spans both stretches is gathered here first.
    std::unique_ptr<uint8_t[]> joined(new (std::nothrow) uint8_t[slice + 1]);
    if (!out || !joined) {
        error = msg::kNoMemory;
        return false;
    }
    // Each CR LF becomes one byte: the file's size is known ahead (a pair split by the gap
    // counts twice, and the file is a byte longer than told).
    if (!utf8)
        file.Expect(size - CountBreaks(text.first, text.firstLength) - CountBreaks(text.second, text.secondLength));
    const uint8_t brk = lineBreak == kBreakLF ? '\n' : '\r';
    for (size_t done = 0; done < size;) {
        size_t end = std::min(size, done + kSlice);
        if (end < size && text.At(end - 1) == '\r')
            ++end; // a CR LF pair stays in one slice
        const uint8_t* in;
        if (end <= text.firstLength) {
            in = text.first + done;
        } else if (done >= text.firstLength) {
            in = text.second + (done - text.firstLength);
        } else {
            text.Copy(done, end, joined.get());
            in = joined.get();
        }
        const size_t n = end - done;
        uint8_t* w = out.get();
        if (!utf8) {
            // Only a CR LF changes: the runs between CRs are copied whole.
            size_t from = 0;
            ForEachOf(in, n, '\r', '\r', [&](size_t cr) {
                std::memcpy(w, in + from, cr - from);
                w += cr - from;
                const bool pair = cr + 1 < n && in[cr + 1] == '\n';
                *w++ = pair ? brk : '\r';
                from = cr + (pair ? 2 : 1);
            });
            std::memcpy(w, in + from, n - from);
            w += n - from;
        } else {
            for (size_t p = 0; p < n; ++p) {
                const uint8_t c = in[p];
                if (c == '\r' && lineBreak != kBreakCRLF && p + 1 < n && in[p + 1] == '\n') {
                    *w++ = brk;
                    ++p;
                } else if (c >= 0x80) {
                    w = PutUtf8(CodePageToUnit(c), w);
                } else {
                    *w++ = c;
                }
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
    const TextStream& stream = state.TextStream;
    auto text = [&stream] { return SplitText::Of(stream.Data(), stream.Size()); };
    return SaveTextFile(state, prompts, path, encrypt, text, passphrase, keyFile);
}

bool SaveTextFile(FileState& state, Prompts& prompts, const std::string& path, bool encrypt,
                  const std::function<SplitText()>& text, std::optional<std::string_view> passphrase,
                  std::optional<std::string_view> keyFile) {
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
        if (text().Length() == 0 &&
            prompts.Ask(QuestionKind::Warning, Buttons::YesNo, msg::kAskEmptyEtxt) == Answer::No) {
            state.LastError = msg::kNoDataToEncrypt;
            return false;
        }
        ok = WriteEtxtFile(path, state.CurrentPassphrase.view(), state.CurrentKeyFile, text());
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
        ok = WritePlain(file, text(), state.EncodingFormat, state.LineBreak, error) && file.Commit();
        if (!ok)
            state.LastError = error;
    }
    if (ok && lossy)
        state.LossyChars = 0;
    return ok;
}

} // namespace qv
