#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "buffers/big_buffer.h"
#include "buffers/safe_file.h"
#include "buffers/split_text.h"
#include "crypto/ssh_keys.h"
#include "textfile/file_state.h"
#include "textfile/prompts.h"

namespace qv {

// Loading and saving documents. These report failure by returning false with
// state.LastError set; they ask the user through prompts.

// A file larger than the memory the machine has free is loaded only after the big-file question:
// it warns that the load will be slow, and smaller files load as fast as memory allows.

// The file at path as it is now (following links); false when it cannot be examined.
bool StampOf(const std::string& path, FileState::DiskStamp& stamp);

// Signature kinds; the numbers are those of EncodingFormat.
enum SignatureKind : int {
    kSigNone = 0,
    kSigUtf8 = 1,
    kSigUtf16BE = 2,
    kSigUtf16LE = 3,
    kSigEtxt = 4,
    kSigAge = 5,
    kSigOpenPgp = 6
};

// A whole file in memory, followed by two zero bytes (the UTF-8 decoder may look two bytes
// past the end of a body).
class FileBuffer {
public:
    // diskFolder, when given: the bytes are a plain file's text, which may be kept on disk in
    // that folder (the file's own) when memory is short (see ByteBlock).
    bool Allocate(size_t contentLength, const std::string& diskFolder = {});
    uint8_t* data() { return block_.data(); }
    const uint8_t* data() const { return block_.data(); }
    size_t size() const { return length_; } // the content, without the two zero bytes
    bool OnDisk() const { return block_.OnDisk(); }
    // Hands the memory over (to the text stream, which then holds the text without a copy).
    ByteBlock TakeBlock() {
        length_ = 0;
        return std::move(block_);
    }

private:
    ByteBlock block_;
    size_t length_ = 0;
};

// The length of the open file; its read position is left where it was. -1 when it has none.
int64_t FileLength(int fd);

// The whole open file; on failure LastError is "No enough memory" or "Read file error".
std::optional<FileBuffer> ReadWholeFile(FileState& state, int fd);

// The bytes may be only the file's beginning.
int DetectSignature(const uint8_t* bytes, size_t length);
// The byte-order mark the bytes begin with: kSigUtf8, kSigUtf16BE, kSigUtf16LE or kSigNone. A
// mark alone is an empty text of its encoding.
int MarkOf(const uint8_t* bytes, size_t length);
// The kind of the first line break of a text (kBreakCRLF, kBreakLF or kBreakCR); CR LF when it
// has none. A break the user types takes this kind.
int FirstBreakKind(const uint8_t* bytes, size_t length);

// Copies the bytes to TextStream as they are, each line break as it stands, sets LineFormat and
// LineBreak, and asks the binary question when the content does not look like text. False when
// the user declines.
bool ClassifyText(FileState& state, Prompts& prompts, const uint8_t* bytes, size_t length);

// Reads any supported file into TextStream as a document's text and sets LineFormat,
// EncodingFormat and LineBreak. The text is UTF-8 in which whatever did not decode is kept as
// units (kept_bytes.h), and each line break stands as the file has it: it saves back byte for
// byte. Bytes without a mark are UTF-8 by ReadsAsUtf8's rule, else 8-bit text in the legacy
// code page.
// forced: read the file in this encoding instead (a file the detection got wrong): UTF-8 with
// or without its mark (kEncUtf8, kEncUtf8N), UTF-16 in either order, mark or none, or every byte
// through a code page (kEncLegacy); never as a container, never asked about.
struct ForcedEncoding {
    int encoding = kEncUtf8N;
    const LegacyCodePage* page = nullptr;
};
// prepared: OpenStretch did the steps before the reading (nothing is asked again).
bool LoadTextFile(FileState& state, Prompts& prompts, const std::string& path,
                  const ForcedEncoding* forced = nullptr, bool prepared = false);

// A large plain file opens in two steps, so that its first screen shows at once: its opening
// stretch, then (LoadTextFile, prepared) the whole file by the usual rules, off the window's
// thread. This first step does what LoadTextFile does before it reads (puts back a save cut
// short, asks the big-file question) and, for a file of at least minSize bytes that begins
// neither like a container nor like UTF-16, reads its first maxBytes up to their last line
// break into TextStream, as a forced UTF-8 reading would (each byte that is no character kept
// as a unit); LineBreak, EncodingFormat and LineFormat say what they tell. The whole file's
// reading begins with the same text unless its encoding turns out otherwise.
// Whole: read the whole file instead (LoadTextFile, prepared); Failed: LastError says why.
enum class Opening { Stretch, Whole, Failed };
Opening OpenStretch(FileState& state, Prompts& prompts, const std::string& path, uint64_t minSize,
                    size_t maxBytes);
// A container's decrypted payload, given whole, as the document's text in TextStream: read by
// the rules of a plain file's bytes (its mark, UTF-8 or the legacy code page, every byte kept,
// each line break as it is), never asked about; PayloadEncoding, CodePage and LineBreak tell
// how. The block is wiped wherever a copy of it is left. False, "No enough memory", when memory
// runs out.
bool TakePayload(FileState& state, ByteBlock block, size_t size);

// Opens an ETXT file through the key-file and passphrase prompts, asking to try again after a
// failed decryption.
bool OpenEncryptedFile(FileState& state, Prompts& prompts, const std::string& path);
// The file's name without its folders, as the prompts name the document.
std::string LastComponent(const std::string& path);
// An age file, read whole into file: asks for the passphrase (with the retry question) or for
// an identity file, opens it where it lies and gives that memory to the stream as the text.
// *text, when given, is set for bytes that only begin like an age file and have no age header:
// they are left as they are, to be read as text.
bool OpenAgeFile(FileState& state, Prompts& prompts, const std::string& path, FileBuffer& file,
                 bool* text = nullptr);
// An OpenPGP file, read whole into file: opened through the user's GnuPG, asking for a
// passphrase with the passphrase prompt (and the retry question), or by the user's agent for a
// public-key file; the text enters as a file's bytes do. *text, when given, is set for bytes
// that only look like OpenPGP and that gpg finds none in: they are left to be read as text.
bool OpenOpenPgpFile(FileState& state, Prompts& prompts, const std::string& path, FileBuffer& file,
                     bool* text = nullptr);
// What an OpenPGP document is encrypted for when Save As chooses it.
struct OpenPgpMaterial {
    bool byPassphrase = false;
    std::string_view passphrase;
    std::vector<std::string> recipients; // fingerprints or key ids
    bool armored = false;
};
// Encrypts the text as an OpenPGP file: for given material or, without it, for what the
// document was encrypted for (the same keys or passphrase, armored as it was). A key that cannot
// be encrypted to stops it before anything is written, with a message naming the key.
bool SaveOpenPgpFile(FileState& state, Prompts& prompts, const std::string& path,
                     const std::function<SplitText()>& text, const OpenPgpMaterial* given = nullptr);
// The text encrypted as an OpenPGP file at path, for sealed (the passphrase when it says so).
bool SealOpenPgpTo(const std::string& path, const TextInput& text, int encoding, const LegacyCodePage* page,
                   int lineBreak, const openpgp::SealedFor& sealed, std::string_view passphrase,
                   const char*& error, std::string* reason = nullptr);
// The editor's text as a file holds it (see TextEncoder): each CR LF as the break of its kind
// (the text's kinds, or lineBreak), each unit as what it stands for, in encoding (a mark first,
// UTF-16 in its byte order) or the legacy code page. False with error set when a write fails.
// *lost, when asked for, gets the characters the code page could not store and left out.
bool WriteTextAs(ByteSink& sink, const TextInput& text, int encoding, const LegacyCodePage* page,
                 int lineBreak, const char*& error, size_t* lost = nullptr);
// Before a save in page: when the text holds characters the code page cannot store, the
// question whether to save it as UTF-8 instead, which then sets page to null and encoding to
// kEncUtf8N; false ("Canceled") on No.
bool AgreeOnCodePage(FileState& state, Prompts& prompts, const SplitText& text, int& encoding,
                     const LegacyCodePage*& page);
// What a text written in encoding is now: an ASCII text that gained characters beyond ASCII is
// UTF-8 without a mark.
int EncodingAsWritten(int encoding, const SplitText& text);
// Before a save over path: when the file there changed since it was loaded or saved, the
// question whether to overwrite it; false ("Canceled") on No.
bool ConfirmUnchangedOnDisk(FileState& state, Prompts& prompts, const std::string& path);
// What an age document is sealed for when Save As chooses it.
struct AgeMaterial {
    bool byPassphrase = false;
    std::string_view passphrase;
    std::vector<std::array<uint8_t, 32>> recipients;
    std::vector<std::vector<uint8_t>> hybridRecipients; // post-quantum: never beside the others
    std::vector<ssh::PublicKey> sshRecipients;
};
// Writes text (as encoding, page and lineBreak write it) through seal into a private new file
// at path (an existing one keeps its mode), put in place only when complete. seal reads the text
// from its source and writes the file; it gives null when done, else the message, and sets
// reason where it knows why. False with error (and *reason) set otherwise.
using Sealer = std::function<const char*(ByteSource& text, ByteSink& file, std::string& reason)>;
bool WriteSealedFile(const std::string& path, const TextInput& text, int encoding, const LegacyCodePage* page,
                     int lineBreak, const Sealer& seal, const char*& error, std::string* reason = nullptr);
// Seals text (as encoding, page and lineBreak write it) as an ETXT file at path under the key
// material given.
bool SealEtxt(const std::string& path, std::string_view passphrase, const std::string& keyFile,
              const TextInput& text, int encoding, const LegacyCodePage* page, int lineBreak,
              std::string* reason, const char*& error);
// Seals text as an age file at path: for to, filling *sealed with what it was sealed for; or,
// without to, again under *sealed (the same header and file key).
bool SealAgeTo(const std::string& path, const TextInput& text, int encoding, const LegacyCodePage* page,
               int lineBreak, const age::Recipients* to, age::SealedFor* sealed, const char*& error,
               std::string* reason = nullptr);
// Seals the text as an age file, for given material or, without it, the document's own; the
// material becomes the document's only once the file is written.
bool SaveAgeFile(FileState& state, Prompts& prompts, const std::string& path,
                 const std::function<SplitText()>& text, const AgeMaterial* given = nullptr);

// Writes TextStream to path as ETXT (encrypt) or as plain text in the form EncodingFormat asks.
// A passphrase or key file given replaces CurrentPassphrase or CurrentKeyFile; nullopt keeps it.
// The file is replaced only once the new one is complete.
bool SaveTextFile(FileState& state, Prompts& prompts, const std::string& path, bool encrypt,
                  std::optional<std::string_view> passphrase = std::nullopt,
                  std::optional<std::string_view> keyFile = std::nullopt);
// The same, writing the text that text() gives in place of TextStream, without a copy of it: the
// editor saves its own buffer so. text() is asked for only after the questions, each time it
// is needed, since answering one lets the window run.
bool SaveTextFile(FileState& state, Prompts& prompts, const std::string& path, bool encrypt,
                  const std::function<SplitText()>& text,
                  std::optional<std::string_view> passphrase = std::nullopt,
                  std::optional<std::string_view> keyFile = std::nullopt);

} // namespace qv
