#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "textfile/text_stream.h"

namespace qv {

// Line-break kind of the current document.
enum LineFormatValue : int { kLineLF = 0, kLineCR = 1, kLineCRLF = 2, kLineCrypted = 3, kLineBinary = 4 };
// Encoding of the current document.
enum EncodingValue : int { kEncAscii = 0, kEncUtf8 = 1, kEncUtf16BE = 2, kEncUtf16LE = 3, kEncEtxt = 4, kEncUtf8N = 5 };
// The line break a plain save writes in place of the editor's CR LF.
enum LineBreakValue : int { kBreakCRLF = 0, kBreakLF = 1, kBreakCR = 2 };

// A passphrase as documents keep it: at most 1023 bytes, up to the first NUL. Stored files
// depend on that limit. Wiped when replaced and when it goes.
class PassphraseBuffer {
public:
    static constexpr size_t kMax = 1023;
    PassphraseBuffer() = default;
    ~PassphraseBuffer() { Wipe(); }
    PassphraseBuffer(const PassphraseBuffer&) = delete;
    PassphraseBuffer& operator=(const PassphraseBuffer&) = delete;

    void Set(std::string_view value);
    void Clear() { Set({}); }
    std::string_view view() const { return {buf_, len_}; }
    bool empty() const { return len_ == 0; }

private:
    void Wipe();
    char buf_[kMax + 1] = {};
    size_t len_ = 0;
};

// The file layer's state that lives for the whole run, owned by the main window and passed
// to the file functions, so every test can start from a fresh one.
struct FileState {
    ::qv::TextStream TextStream;
    int LineFormat = kLineCRLF;
    int EncodingFormat = kEncAscii;
    const char* LastError = ""; // one of the fixed texts in messages.h, never a formatted one
    PassphraseBuffer CurrentPassphrase;
    // A path: never cut short, unlike the passphrase.
    std::string CurrentKeyFile;
    // The path LoadTextFile or SaveTextFile last worked on.
    std::string Path;
    // How a plain save breaks lines: as the file was loaded (LF or lone CR), else CR LF.
    int LineBreak = kBreakCRLF;
    // Characters the code page could not hold when the document was loaded from LossyPath: the
    // first save back over that file asks before it writes '?' in their place.
    size_t LossyChars = 0;
    std::string LossyPath;

    ~FileState();
};

const char* LineFormatName(int lineFormat);
const char* EncodingFormatName(int encodingFormat);

} // namespace qv
