#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "buffers/big_buffer.h"
#include "buffers/secure_buffer.h"
#include "buffers/split_text.h"
#include "buffers/text_stream.h"
#include "textfile/legacy_codepage.h"

namespace qv {

namespace age {
struct SealedFor;
struct Recipients;
}
namespace openpgp {
struct SealedFor;
}

// Line-break kind of the current document.
enum LineFormatValue : int { kLineLF = 0, kLineCR = 1, kLineCRLF = 2, kLineCrypted = 3, kLineBinary = 4 };
// Encoding of the current document.
enum EncodingValue : int {
    kEncAscii = 0,
    kEncUtf8 = 1,
    kEncUtf16BE = 2,
    kEncUtf16LE = 3,
    kEncEtxt = 4,
    kEncUtf8N = 5,  // UTF-8 without a byte-order mark
    kEncLegacy = 6, // 8-bit text in CodePage, shown by its name
    kEncAge = 7,    // an age file: UTF-8 text inside
    kEncOpenPgp = 8 // an OpenPGP file, through the user's GnuPG
};

// A passphrase as documents keep it: whole, whatever its length, up to the first NUL, in memory
// that stays out of core files. Wiped when replaced and when it goes.
class PassphraseBuffer {
public:
    PassphraseBuffer() = default;
    PassphraseBuffer(const PassphraseBuffer&) = delete;
    PassphraseBuffer& operator=(const PassphraseBuffer&) = delete;

    // False, with the buffer empty, when memory runs out.
    bool Set(std::string_view value);
    void Clear() { Set({}); }
    std::string_view view() const { return {reinterpret_cast<const char*>(buf_.data()), len_}; }
    bool empty() const { return len_ == 0; }

private:
    SecureBuffer buf_;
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
    // What an age document is sealed again under: its header and file key, so every recipient
    // and passphrase it was sealed for keeps access. Null for other documents.
    std::unique_ptr<age::SealedFor> AgeSealed;
    // What an OpenPGP document is encrypted again for: its key ids (or its passphrase, in
    // CurrentPassphrase) and its armor. Null for other documents.
    std::unique_ptr<openpgp::SealedFor> OpenPgpSealed;
    // The signature of an OpenPGP document as it was opened, in words; empty when unsigned, for
    // any other file loaded, and once the document is saved (unsigned) again.
    std::string SignatureNote;
    // The path LoadTextFile or SaveTextFile last worked on.
    std::string Path;
    // The document's kind of line break: the kind of the file's first break (CR LF when it has
    // none), LF for a new document. Each break keeps the kind it was read with; one the user
    // types takes this kind, and a text given without kinds is saved with it.
    int LineBreak = kBreakCRLF;
    // The encoding of the text inside an ETXT or age document, as EncodingFormat gives it for a
    // plain file (ASCII, UTF8, UTF8N, UTF16BE, UTF16LE or the legacy code page).
    int PayloadEncoding = kEncAscii;
    // The legacy code page the text is kept in on disk: for EncodingFormat kEncLegacy, and for
    // a payload in kEncLegacy. Null when the text is Unicode (or ASCII).
    const LegacyCodePage* CodePage = nullptr;

    // Set from another thread, stops a file's reading midway: the load then fails, "Canceled".
    const std::atomic<bool>* StopReading = nullptr;

    FileState();
    ~FileState();

    // An encrypted document (ETXT, age, OpenPGP): its text's own encoding is PayloadEncoding.
    bool Sealed() const {
        return EncodingFormat == kEncEtxt || EncodingFormat == kEncAge || EncodingFormat == kEncOpenPgp;
    }
};

const char* LineFormatName(int lineFormat);
const char* EncodingFormatName(int encodingFormat);
// The name panel 2 shows: a legacy document's code page by its name.
std::string EncodingName(const FileState& state);

} // namespace qv
