#include <algorithm>
#include <cstring>
#include <memory>

#include <openssl/crypto.h>

#include "crypto/etxt.h"
#include "crypto/secure_buffer.h"
#include "textfile/byte_scan.h"
#include "textfile/charset.h"
#include "textfile/legacy_codepage.h"
#include "textfile/messages.h"
#include "textfile/safe_file.h"
#include "textfile/textfile.h"

namespace qv {

namespace {

bool IsUtf16(int encoding) { return encoding == kEncUtf16BE || encoding == kEncUtf16LE; }

} // namespace

// The editor's text as the file holds it, a slice at a time rather than in one more copy of
// the whole text: each CR LF as the file's line break, and the UTF-8 text as the file's
// encoding (its mark first, UTF-16 in its byte order, or the legacy code page). The text may lie
// in two stretches.
bool WriteTextAs(ByteSink& file, const SplitText& text, int encoding, const LegacyCodePage* page, int lineBreak,
                 const char*& error) {
    auto put = [&](const void* bytes, size_t n) {
        if (n == 0 || file.Write(static_cast<const uint8_t*>(bytes), n))
            return true;
        error = msg::kCannotWrite;
        return false;
    };
    static const uint8_t kUtf8Mark[3] = {0xEF, 0xBB, 0xBF}, kBE[2] = {0xFE, 0xFF}, kLE[2] = {0xFF, 0xFE};
    const uint8_t* markBytes = nullptr;
    size_t mark = 0;
    if (encoding == kEncUtf8 && !page)
        markBytes = kUtf8Mark, mark = 3;
    else if (encoding == kEncUtf16BE)
        markBytes = kBE, mark = 2;
    else if (encoding == kEncUtf16LE)
        markBytes = kLE, mark = 2;
    if (mark && !put(markBytes, mark))
        return false;
    const bool utf16 = IsUtf16(encoding);
    const bool asIs = !utf16 && !page; // UTF-8, the text's own bytes
    const size_t size = text.Length();
    if (asIs && lineBreak == kBreakCRLF) {
        file.Expect(mark + size);
        return put(text.first, text.firstLength) && put(text.second, text.secondLength);
    }
    constexpr size_t kSlice = 1u << 20;
    const size_t slice = std::min(size, kSlice + 4);
    std::unique_ptr<uint8_t[]> lines(new (std::nothrow) uint8_t[slice + 1]);
    // A slice that spans both stretches is gathered here first.
    std::unique_ptr<uint8_t[]> joined(new (std::nothrow) uint8_t[slice + 1]);
    std::unique_ptr<uint8_t[]> units(utf16 ? new (std::nothrow) uint8_t[2 * slice + 2] : nullptr);
    if (!lines || !joined || (utf16 && !units)) {
        error = msg::kNoMemory;
        return false;
    }
    // Each CR LF becomes one byte: the file's size is known ahead (a pair split by the gap
    // counts twice, and the file is a byte longer than told).
    if (asIs)
        file.Expect(mark + size - CountBreaks(text.first, text.firstLength) -
                    CountBreaks(text.second, text.secondLength));
    const uint8_t brk = lineBreak == kBreakLF ? '\n' : '\r';
    std::string encoded;
    for (size_t done = 0; done < size;) {
        size_t end = std::min(size, done + kSlice);
        while (end < size && !IsLeadByte(text.At(end)))
            ++end; // a character stays in one slice
        if (end < size && text.At(end - 1) == '\r')
            ++end; // and so does a CR LF pair
        const uint8_t* in;
        if (end <= text.firstLength) {
            in = text.first + done;
        } else if (done >= text.firstLength) {
            in = text.second + (done - text.firstLength);
        } else {
            text.Copy(done, end, joined.get());
            in = joined.get();
        }
        size_t n = end - done;
        if (lineBreak != kBreakCRLF) {
            // Only a CR LF changes: the runs between CRs are copied whole.
            uint8_t* w = lines.get();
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
            in = lines.get();
            n = static_cast<size_t>(w - lines.get());
        }
        bool ok;
        if (utf16) {
            ok = put(units.get(), Utf8ToUtf16(in, n, encoding == kEncUtf16BE, units.get()));
        } else if (page) {
            encoded.clear();
            page->Encode(in, n, encoded);
            ok = put(encoded.data(), encoded.size());
        } else {
            ok = put(in, n);
        }
        if (!ok)
            return false;
        done = end;
    }
    return true;
}

namespace {

bool HasHighBytes(const SplitText& text) {
    auto any = [](const uint8_t* p, size_t n) {
        uint8_t acc = 0;
        for (size_t i = 0; i < n; ++i)
            acc |= p[i];
        return (acc & 0x80) != 0;
    };
    return any(text.first, text.firstLength) || any(text.second, text.secondLength);
}

} // namespace

bool ConfirmUnchangedOnDisk(FileState& state, Prompts& prompts, const std::string& path) {
    // The file on disk is still the one loaded or last saved, or the user agrees to replace
    // what another program made of it.
    if (state.Stamp.known && state.Stamp.path == path) {
        FileState::DiskStamp now;
        if (!StampOf(path, now) || !now.SameAs(state.Stamp)) {
            Answer a = prompts.Ask(QuestionKind::Confirmation, Buttons::YesNo, msg::kAskChangedOnDisk);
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
    PassphraseBuffer given; // cut to the length the document keeps, as it will be kept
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
    if (encrypt && text().Length() == 0 &&
        prompts.Ask(QuestionKind::Warning, Buttons::YesNo, msg::kAskEmptyEtxt) == Answer::No) {
        state.LastError = msg::kNoDataToEncrypt;
        return false;
    }
    // A legacy 8-bit file, or an ETXT payload that was one, is written in its code page again;
    // a character that code page cannot store is never dropped: the user may have UTF-8 instead.
    const LegacyCodePage* page =
        (encrypt ? state.EncodingFormat == kEncEtxt : state.EncodingFormat == kEncLegacy) ? state.CodePage : nullptr;
    int encoding = state.EncodingFormat == kEncAge ? kEncUtf8N : state.EncodingFormat; // an age text is UTF-8
    if (page) {
        const size_t n = page->CountUnstorable(text());
        if (n > 0) {
            Answer a = prompts.Ask(QuestionKind::Confirmation, Buttons::YesNo, msg::AskSaveUnstorable(n, page->Name()));
            prompts.ProcessPendingEvents();
            if (a != Answer::Yes) {
                state.LastError = msg::kCanceled;
                return false;
            }
            page = nullptr;
            if (!encrypt)
                encoding = kEncUtf8N;
        }
    }
    bool ok = false;
    if (encrypt) {
        if (page) {
            std::string payload;
            const SplitText t = text();
            std::string joined(t.Length(), '\0');
            t.Copy(0, t.Length(), reinterpret_cast<uint8_t*>(joined.data()));
            page->Encode(reinterpret_cast<const uint8_t*>(joined.data()), joined.size(), payload);
            ok = WriteEtxtFile(path, pass, key, SplitText::Of(payload), &state.LastErrorDetail);
            OPENSSL_cleanse(joined.data(), joined.size());
            OPENSSL_cleanse(payload.data(), payload.size());
        } else {
            ok = WriteEtxtFile(path, pass, key, text(), &state.LastErrorDetail);
        }
        if (!ok)
            state.LastError = msg::kCannotWrite;
    } else {
        SafeFileWriter file;
        if (!file.Open(path)) {
            state.LastError = msg::kCannotWrite;
            state.LastErrorDetail = file.Reason();
            return false;
        }
        state.TextStream.SetPosition(0);
        const char* error = "";
        ok = WriteTextAs(file, text(), encoding, page, state.LineBreak, error) && file.Commit();
        if (!ok) {
            state.LastError = error[0] ? error : msg::kCannotWrite;
            file.Abort();
            state.LastErrorDetail = file.Reason();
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
    // The document is now what was written: UTF-8 where the user chose it, and an ASCII
    // document that gained characters beyond ASCII is UTF-8 without a mark.
    if (!page)
        state.CodePage = nullptr;
    if (!encrypt) {
        if (encoding == kEncAscii && HasHighBytes(text()))
            encoding = kEncUtf8N;
        if (state.EncodingFormat != kEncEtxt)
            state.EncodingFormat = encoding;
    }
    return true;
}

} // namespace qv
