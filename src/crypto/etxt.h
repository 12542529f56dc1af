#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "buffers/split_text.h"
#include "crypto/crypto.h"

namespace qv {

class TextStream;
class ByteSink;

// "ETXT" and a NUL.
inline constexpr uint8_t kEtxtMagic[5] = {0x45, 0x54, 0x58, 0x54, 0x00};

struct EtxtHeader {
    bool ok = false;
    bool passphrase = false;
    bool keyFile = false;
    uint64_t payloadOffset = 0; // the byte after the header's closing NUL
};

// Reads the header byte by byte: the readers accept more than the writer writes (flag letters
// anywhere and repeated, comments in parentheses, other bytes ignored).
class EtxtHeaderParser {
public:
    enum class State { Magic, Body, Comment, Done, Invalid };

    // Takes the next byte; returns the state after it.
    State Feed(uint8_t byte);
    State state() const { return state_; }
    // The header so far; complete once state() is Done.
    EtxtHeader Header() const;

private:
    State state_ = State::Magic;
    uint64_t count_ = 0;
    bool passphrase_ = false;
    bool keyFile_ = false;
};

// The header of the file at path; ok false, both flags false and offset 0 when the file cannot
// be read or is no ETXT file.
EtxtHeader ReadEtxtHeader(const std::string& path);
// The same, for a file already in memory.
EtxtHeader ParseEtxtHeader(const uint8_t* bytes, size_t length);

// Why a lower-level call failed, for callers that must tell the cases apart.
enum class EtxtStatus {
    Ok,
    FileError,    // the file cannot be opened or read, or the sink takes no more bytes
    KeyFileError, // the key file cannot be read or holds fewer than 4096 bytes
    Damaged,      // wrong key material or a damaged payload: the digest does not match
    NoMemory,
};

// Decrypts the payload of the file at path (from offset on) and writes the text and its closing
// zero byte to the stream at its position. True also for a file with no payload (nothing is
// written). False on wrong key material, a damaged payload, or a file or key-file error; then
// the stream is as it was.
bool DecryptEtxtFile(const std::string& path, std::string_view passphrase, const std::string& keyFile,
                     TextStream& stream, uint64_t offset);
EtxtStatus DecryptEtxtFileStatus(const std::string& path, std::string_view passphrase,
                                 const std::string& keyFile, TextStream& stream, uint64_t offset,
                                 const KeyMix& mix = BuildKeyMix());
// The same for a payload already in memory.
EtxtStatus DecryptEtxtPayload(const uint8_t* payload, size_t length, std::string_view passphrase,
                              const std::string& keyFile, TextStream& stream, const KeyMix& mix = BuildKeyMix());

// The same, deciphering the payload where it lies: on success text and textLength give the
// text and its closing zero byte inside payload; on a mismatch the deciphered bytes are wiped.
EtxtStatus DecryptEtxtPayloadInPlace(uint8_t* payload, size_t length, std::string_view passphrase,
                                     const std::string& keyFile, const uint8_t*& text, size_t& textLength,
                                     const KeyMix& mix = BuildKeyMix());

// Writes the stream's whole content (from its first byte) as a new ETXT file at path. The file is
// replaced only once the new one is complete: on failure an existing file stays as it was.
bool WriteEtxtFile(const std::string& path, std::string_view passphrase, const std::string& keyFile,
                   const TextStream& stream);
// The same for a text read in place, such as the editor's own buffer. reason, when given, gets
// why a write failed, in words.
bool WriteEtxtFile(const std::string& path, std::string_view passphrase, const std::string& keyFile,
                   const SplitText& text, std::string* reason = nullptr);
// The digest an ETXT payload starts with: MD5 of the text and its closing zero byte. A caller
// that reads the text in pieces can digest each as it arrives, so that writing need not go
// through the whole text once more before its first encrypted byte.
class EtxtDigest {
public:
    EtxtDigest();
    ~EtxtDigest();
    EtxtDigest(const EtxtDigest&) = delete;
    EtxtDigest& operator=(const EtxtDigest&) = delete;
    // The text's bytes, in order; the closing zero byte is added by Finish.
    void Update(const uint8_t* bytes, size_t n);
    // False when MD5 failed on the way. Once only.
    bool Finish(uint8_t out[MD5_DIGEST_LENGTH]);

private:
    MD5_CTX md5_;
    bool ok_;
};

// Writes an ETXT file of the text to the sink. The key is derived before the first byte goes
// out, so a key-file failure writes nothing; keyReady then runs, and the passphrase is not
// looked at again (its owner may wipe it there).
EtxtStatus WriteEtxt(ByteSink& sink, std::string_view passphrase, const std::string& keyFile, const uint8_t* text,
                     size_t length, const KeyMix& mix = BuildKeyMix(), const std::function<void()>& keyReady = {});
EtxtStatus WriteEtxt(ByteSink& sink, std::string_view passphrase, const std::string& keyFile, const SplitText& text,
                     const KeyMix& mix = BuildKeyMix(), const std::function<void()>& keyReady = {});
// The same, with digest fed exactly the text's bytes.
EtxtStatus WriteEtxt(ByteSink& sink, std::string_view passphrase, const std::string& keyFile, const SplitText& text,
                     EtxtDigest& digest, const KeyMix& mix = BuildKeyMix(),
                     const std::function<void()>& keyReady = {});

} // namespace qv
