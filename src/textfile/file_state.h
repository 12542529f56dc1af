#pragma once

#include <cstddef>
#include <array>
#include <cstdint>
#include <vector>
#include <string>
#include <string_view>

#include "textfile/big_buffer.h"
#include "textfile/legacy_codepage.h"
#include "textfile/text_stream.h"

namespace qv {

// Line-break kind of the current document.
enum LineFormatValue : int { kLineLF = 0, kLineCR = 1, kLineCRLF = 2, kLineCrypted = 3, kLineBinary = 4 };
// Encoding of the current document.
enum EncodingValue : int {
    kEncAscii = 0,
    kEncUtf8 = 1,
    kEncUtf16BE = 2,
    kEncUtf16LE = 3,
    kEncEtxt = 4,
    kEncUtf8N = 5, // UTF-8 without a byte-order mark
    kEncLegacy = 6, // 8-bit text in CodePage, shown by its name
    kEncAge = 7     // an age file: UTF-8 text inside
};
// The line break a plain save writes in place of the editor's CR LF.
enum LineBreakValue : int { kBreakCRLF = 0, kBreakLF = 1, kBreakCR = 2 };

// A passphrase as documents keep it: at most 1023 bytes, up to the first NUL. Stored files
// depend on that limit. Wiped when replaced and when it goes.
class PassphraseBuffer {
public:
    static constexpr size_t kMax = 1023;
    PassphraseBuffer() { KeepSecret(buf_, sizeof buf_); }
    ~PassphraseBuffer() {
        Wipe();
        UnkeepSecret(buf_, sizeof buf_);
    }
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
    // Why a write failed, in words ("the folder is not writable"), beside LastError.
    std::string LastErrorDetail;
    // The file as it was loaded or last saved, to tell whether another program changed it.
    struct DiskStamp {
        bool known = false;
        std::string path;
        uint64_t device = 0, inode = 0, size = 0;
        int64_t seconds = 0, nanoseconds = 0;
        bool SameAs(const DiskStamp& o) const {
            return device == o.device && inode == o.inode && size == o.size && seconds == o.seconds &&
                   nanoseconds == o.nanoseconds;
        }
    } Stamp;
    PassphraseBuffer CurrentPassphrase;
    // A path: never cut short, unlike the passphrase. For an age document: its identity file.
    std::string CurrentKeyFile;
    // An age document is sealed again for a passphrase (CurrentPassphrase) or for these keys.
    bool AgeByPassphrase = false;
    std::vector<std::array<uint8_t, 32>> AgeRecipients;
    // The path LoadTextFile or SaveTextFile last worked on.
    std::string Path;
    // How a plain save breaks lines: as the file was loaded (LF, lone CR, CR LF). The editor
    // sets LF for a new document.
    int LineBreak = kBreakCRLF;
    // The legacy code page the text is kept in on disk: for EncodingFormat kEncLegacy, and for
    // an ETXT payload that was not UTF-8. Null when the text is UTF-8 (or ASCII).
    const LegacyCodePage* CodePage = nullptr;

    ~FileState();
};

const char* LineFormatName(int lineFormat);
const char* EncodingFormatName(int encodingFormat);
// The name panel 2 shows: a legacy document's code page by its name.
std::string EncodingName(const FileState& state);

} // namespace qv
