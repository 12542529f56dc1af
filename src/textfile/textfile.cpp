#include "textfile/textfile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include "buffers/big_buffer.h"
#include "buffers/byte_scan.h"
#include "buffers/regular_file.h"
#include "buffers/safe_file.h"
#include "crypto/age.h"
#include "crypto/openpgp.h"
#include "textfile/charset.h"
#include "textfile/kept_bytes.h"
#include "textfile/legacy_codepage.h"
#include "textfile/messages.h"
#include "textfile/unicode_case.h"

namespace qv {

bool FileBuffer::Allocate(size_t contentLength, const std::string& diskFolder) {
    block_.Free();
    length_ = 0;
    block_.AllowDisk(diskFolder);
    if (contentLength > SIZE_MAX - 2 || !block_.Grow(contentLength + 2, 0))
        return false;
    length_ = contentLength;
    block_.Prefault(0, contentLength);
    block_.data()[contentLength] = block_.data()[contentLength + 1] = 0;
    return true;
}

int64_t FileLength(int fd) {
    off_t here = ::lseek(fd, 0, SEEK_CUR);
    if (here < 0)
        return -1;
    off_t end = ::lseek(fd, 0, SEEK_END);
    ::lseek(fd, here, SEEK_SET);
    return end;
}

namespace {

constexpr size_t kReadInHalves = 64u << 20; // large files are read and counted by two threads

struct Counts {
    uint64_t spaces = 0, alnum = 0, lfs = 0, crs = 0;
    uint64_t high = 0;         // bytes 0x80 and up
    uint64_t continuation = 0; // bytes 0x80 to 0xBF: in UTF-8, no character of their own

    Counts& operator+=(const Counts& o) {
        spaces += o.spaces, alnum += o.alnum, lfs += o.lfs, crs += o.crs, high += o.high;
        continuation += o.continuation;
        return *this;
    }
};

// Adds the counts the classifier needs. The bytes go by in blocks of 64, each counted into
// small counters by a loop of fixed length that the compiler turns into vector instructions;
// a table of all byte values, filled a byte at a time, took several times as long.
void AddCounts(Counts& k, const uint8_t* bytes, size_t length) {
    auto add = [&k](const uint8_t* p, size_t n) {
        uint8_t spaces = 0, lfs = 0, crs = 0, high = 0, alnum = 0, cont = 0; // n <= 64: no overflow
        for (size_t i = 0; i < n; ++i) {
            const uint8_t b = p[i];
            spaces += b == ' ';
            lfs += b == '\n';
            crs += b == '\r';
            high += b >> 7;
            cont += (b & 0xC0) == 0x80;
            const uint8_t lower = b | 0x20;
            alnum += (static_cast<uint8_t>(b - '0') < 10) | (static_cast<uint8_t>(lower - 'a') < 26);
        }
        k.spaces += spaces, k.lfs += lfs, k.crs += crs, k.high += high, k.alnum += alnum;
        k.continuation += cont;
    };
    constexpr size_t kBlock = 64;
    size_t i = 0;
    for (; i + kBlock <= length; i += kBlock)
        add(bytes + i, kBlock);
    add(bytes + i, length - i);
}

Counts CountBytes(const uint8_t* bytes, size_t length) {
    Counts halves[2];
    InTwoHalves(length, kReadInHalves, [bytes, &halves](size_t from, size_t to) {
        AddCounts(halves[from != 0], bytes + from, to - from);
    });
    return halves[0] += halves[1];
}

// The whole file, read in two halves at once when it is large. With counts, each stretch is
// counted as soon as it is in, while it is still in the processor's cache: a second pass over
// a large file would cost about as much again. diskFolder: see FileBuffer::Allocate.
std::optional<FileBuffer> ReadFile(FileState& state, int fd, Counts* counts,
                                   const std::string& diskFolder = {}) {
    int64_t length = FileLength(fd);
    if (length < 0) {
        state.LastError = msg::kReadError;
        return std::nullopt;
    }
    FileBuffer buf;
    if (static_cast<uint64_t>(length) > SIZE_MAX - 2 ||
        !buf.Allocate(static_cast<size_t>(length), diskFolder)) {
        state.LastError = msg::kNoMemory;
        return std::nullopt;
    }
    bool complete[2] = {true, true};
    Counts halves[2];
    uint8_t* data = buf.data();
    const std::atomic<bool>* stop = state.StopReading;
    InTwoHalves(
        buf.size(), kReadInHalves, [fd, data, counts, stop, &complete, &halves](size_t from, size_t to) {
            constexpr size_t kStretch = 1u << 20;
            size_t got = from;
            while (got < to && !(stop && stop->load(std::memory_order_relaxed))) {
                ssize_t n = ::pread(fd, data + got, std::min(kStretch, to - got), static_cast<off_t>(got));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                if (counts)
                    AddCounts(halves[from != 0], data + got, static_cast<size_t>(n));
                got += static_cast<size_t>(n);
            }
            complete[from != 0] = got == to;
        });
    if (!complete[0] || !complete[1]) {
        state.LastError = stop && stop->load() ? msg::kCanceled : msg::kReadError;
        return std::nullopt;
    }
    if (counts)
        *counts = halves[0] += halves[1];
    return buf;
}

} // namespace

std::optional<FileBuffer> ReadWholeFile(FileState& state, int fd) {
    return ReadFile(state, fd, nullptr);
}

int DetectSignature(const uint8_t* bytes, size_t length) {
    if (length > 5 && std::memcmp(bytes, "ETXT\0", 5) == 0)
        return kSigEtxt;
    if (age::LooksLikeAge(bytes, length))
        return kSigAge;
    if (openpgp::LooksLikeOpenPgp(bytes, length))
        return kSigOpenPgp;
    return MarkOf(bytes, length);
}

int MarkOf(const uint8_t* bytes, size_t length) {
    // A file that is only a mark is an empty text of that encoding.
    if (length > 2 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
        return kSigUtf8;
    if (length >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF)
        return kSigUtf16BE;
    if (length >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE)
        return kSigUtf16LE;
    return kSigNone;
}

int FirstBreakKind(const uint8_t* bytes, size_t length) {
    const auto* lf = static_cast<const uint8_t*>(length ? std::memchr(bytes, '\n', length) : nullptr);
    const size_t end = lf ? static_cast<size_t>(lf - bytes) : length;
    if (const auto* cr = static_cast<const uint8_t*>(end ? std::memchr(bytes, '\r', end) : nullptr))
        return cr + 1 < bytes + length && cr[1] == '\n' ? kBreakCRLF : kBreakCR;
    return lf ? kBreakLF : kBreakCRLF;
}

namespace {

// Letters and digits beyond ASCII in a document's text, both halves of a large text at once,
// each taking the characters that begin in it. Characters of the Basic Multilingual Plane are
// looked up in a table made once.
uint64_t CountWideAlnum(const uint8_t* bytes, size_t length) {
    static const std::vector<bool> bmp = [] {
        std::vector<bool> t(0x10000);
        for (char32_t c = 0x80; c < 0x10000; ++c)
            t[c] = IsWordChar(c);
        return t;
    }();
    uint64_t halves[2] = {0, 0};
    InTwoHalves(length, kReadInHalves, [&](size_t from, size_t to) {
        uint64_t n = 0;
        size_t i = from;
        while (i < length && !IsLeadByte(bytes[i]))
            ++i;
        while (i < to) {
            if (bytes[i] < 0x80) {
                ++i;
                continue;
            }
            size_t len = 1;
            const char32_t c = CodePointAt(bytes + i, length - i, len);
            n += c < 0x10000 ? bmp[c] : IsWordChar(c);
            i += std::max<size_t>(len, 1);
        }
        halves[from != 0] = n;
    });
    return halves[0] + halves[1];
}

// The letters and digits of a single-byte code page among bytes 80 and above.
uint64_t CountPageLetters(const LegacyCodePage& page, const uint8_t* bytes, size_t length) {
    uint64_t n = 0;
    for (size_t i = 0; i < length; ++i)
        n += bytes[i] >= 0x80 && page.IsLetter(bytes[i]);
    return n;
}

// The classifier's decision on a text whose counts are k, measured in characters where utf8 (a
// document's text: letters and digits of every script count as such; in bytes a Russian or
// Chinese text has lines twice or three times as long and no letters at all, and would be taken
// for binary content). page: 8-bit text of that single-byte code page, whose letters count as
// letters. zeroBehind: text converted from Unicode is judged with the zero byte that ended it,
// as it always was, though that byte is no part of the text.
bool LooksLikeText(const uint8_t* bytes, size_t length, const Counts& k, bool zeroBehind, bool utf8,
                   const LegacyCodePage* page = nullptr) {
    const uint64_t wide = utf8 ? k.continuation : 0; // bytes that are no character of their own
    const uint64_t nonBreak = length - wide + zeroBehind - k.lfs - k.crs; // N
    size_t trailing = zeroBehind; // the line after the last break, which total leaves out
    for (size_t i = length; i > 0 && bytes[i - 1] != '\n' && bytes[i - 1] != '\r'; --i)
        trailing += !utf8 || IsLeadByte(bytes[i - 1]);
    uint64_t pairs = 0;
    ForEachOf(bytes, length, '\r', '\r',
              [&](size_t cr) { pairs += cr + 1 < length && bytes[cr + 1] == '\n'; });
    const uint64_t breaks = k.lfs + k.crs - pairs;
    const uint64_t total = nonBreak - trailing;
    const uint64_t avg = total / (breaks + 1);

    // Single precision on purpose: 0.2 alone must stay below the threshold.
    float score = 0.0f;
    if (avg < 80)
        score = 0.2f;
    if (k.spaces > (nonBreak >> 4))
        score = score + 0.2f;
    uint64_t alnum = k.alnum;
    if (score <= 0.21f && k.high > 0) { // only where the letters decide
        if (utf8)
            alnum += CountWideAlnum(bytes, length);
        else if (page)
            alnum += CountPageLetters(*page, bytes, length);
    }
    if (alnum > (nonBreak >> 1))
        score = score + 0.6f;
    if (length + zeroBehind < 1024)
        score = 1.0f;
    return score > 0.21f;
}

int LineFormatOf(const Counts& k) {
    return k.lfs == 0 ? kLineCR : k.crs == 0 ? kLineLF : kLineCRLF;
}

// Breaks of more than one kind: the document's kind is its first break's, the kind a typed
// break takes, and panel 2 names it.
int MixedLineFormat(int lineFormat, int firstBreak) {
    if (lineFormat != kLineCRLF)
        return lineFormat;
    return firstBreak == kBreakLF ? kLineLF : firstBreak == kBreakCR ? kLineCR : kLineCRLF;
}

// The binary question; true when the user loads the content anyway.
bool LoadAnyway(FileState& state, Prompts& prompts) {
    Answer a = prompts.Ask(QuestionKind::Warning, Buttons::YesNo, msg::kAskBinary);
    prompts.ProcessPendingEvents();
    state.EncodingFormat = kEncAscii;
    state.LineFormat = a == Answer::No ? kLineCRLF : kLineBinary;
    return a != Answer::No;
}

// Most stray bytes noted while reading UTF-8, for turning them into units in place; a text with
// more is read once more into a new block.
constexpr size_t kNotedStrays = 1u << 20;

// A file's bytes, or a container's payload, as a document's text in the stream: the encoding by
// its mark or by its bytes, every byte kept (kept_bytes.h), each line break as it is. With
// prompts, a text that looks binary is loaded only after the question, as a file is; a payload
// is never asked about. encoding gets how the bytes were read; wipe: the bytes are a secret,
// wiped wherever a copy of them is left.
constexpr int kSigForcedUtf8 = 100; // UTF-8 the user asked for, without a mark

bool TakeDocument(FileState& state, Prompts* prompts, ByteBlock block, size_t size, const Counts* counted,
                  int& encoding, bool wipe, const ForcedEncoding* forced = nullptr) {
    struct Wiper {
        ByteBlock* block;
        size_t size;
        bool wipe;
        ~Wiper() {
            if (wipe && block->data())
                OPENSSL_cleanse(block->data(), size);
        }
    } wiper{&block, size, wipe};
    TextStream& stream = state.TextStream;
    stream.Clear();
    state.CodePage = nullptr;
    uint8_t* bytes = block.data();
    Counts k = counted ? *counted : CountBytes(bytes, size);

    ByteBlock converted; // UTF-16 text, and 8-bit text decoded
    if (!wipe)
        converted.AllowDisk(block.DiskFolder()); // a file's text, as the bytes it came from
    size_t convertedSize = 0;
    bool zeroBehind = false;
    const LegacyCodePage* page = nullptr;
    Utf8Reading reading;
    const int mark = MarkOf(bytes, size);
    int how = mark;
    if (forced) {
        switch (forced->encoding) {
        case kEncUtf16BE:
            how = kSigUtf16BE;
            break;
        case kEncUtf16LE:
            how = kSigUtf16LE;
            break;
        case kEncLegacy:
            how = -1;
            break;
        default:
            how = mark == kSigUtf8 ? kSigUtf8 : kSigForcedUtf8;
            break;
        }
    }
    switch (how) {
    case -1: // the code page the user chose: every byte through it, a mark too
        encoding = kEncLegacy;
        page = forced->page;
        break;
    case kSigForcedUtf8:
        encoding = forced->encoding == kEncUtf8 ? kEncUtf8 : kEncUtf8N;
        reading = ReadUtf8(bytes, size, kNotedStrays);
        break;
    case kSigUtf8:
        encoding = kEncUtf8;
        size -= 3;
        std::memmove(bytes, bytes + 3, size); // the text in place, without its mark
        if (wipe)
            OPENSSL_cleanse(bytes + size, 3);
        k = CountBytes(bytes, size);
        reading = ReadUtf8(bytes, size, kNotedStrays);
        zeroBehind = true;
        break;
    case kSigUtf16BE:
    case kSigUtf16LE: {
        const bool bigEndian = how == kSigUtf16BE;
        encoding = bigEndian ? kEncUtf16BE : kEncUtf16LE;
        const size_t skip = mark == how ? 2 : 0; // asked for, a file may have no mark
        const size_t body = size - skip;
        if (body > (SIZE_MAX - 8) / 2 || !converted.Grow(body / 2 * 3 + 4, 0)) {
            state.LastError = msg::kNoMemory;
            return false;
        }
        converted.Prefault(0, body / 2 * 3 + 4);
        convertedSize = Utf16ToUtf8(bytes + skip, body, bigEndian, converted.data());
        k = CountBytes(converted.data(), convertedSize);
        zeroBehind = true;
        break;
    }
    default:
        encoding = kEncAscii;
        if (k.high > 0) {
            if (!CannotReadAsUtf8(k.high - k.continuation, k.continuation))
                reading = ReadUtf8(bytes, size, kNotedStrays);
            if (ReadsAsUtf8(reading)) {
                encoding = kEncUtf8N;
            } else {
                encoding = kEncLegacy;
                page = &LegacyCodePage::InForce();
            }
        }
        break;
    }
    const uint8_t* text = converted.data() ? converted.data() : bytes;
    const size_t textSize = converted.data() ? convertedSize : size;

    auto decode = [&](const LegacyCodePage& p, const uint8_t* in, size_t n) {
        ByteBlock out;
        if (!wipe)
            out.AllowDisk(block.DiskFolder());
        size_t outSize = 0;
        bool noMemory = false;
        const LegacyCodePage* used = &p;
        if (!p.Decode(in, n, out, outSize, &noMemory)) {
            used = &LegacyCodePage::Western();
            if (noMemory || !used->Decode(in, n, out, outSize, &noMemory))
                return false;
        }
        if (wipe && converted.data())
            OPENSSL_cleanse(converted.data(), convertedSize);
        converted = std::move(out);
        convertedSize = outSize;
        page = used;
        return true;
    };
    if (prompts) {
        // What the user asked to read the file as is never questioned.
        bool isText = forced || LooksLikeText(text, textSize, k, zeroBehind, encoding != kEncLegacy);
        if (!isText && page) {
            // The code page's letters count like ASCII letters: long lines of Russian or Greek
            // prose are text. A multi-byte page's text is judged in characters, once decoded.
            if (page->SingleByte()) {
                isText = LooksLikeText(bytes, size, k, false, false, page);
            } else {
                if (!decode(*page, bytes, size)) {
                    state.LastError = msg::kNoMemory;
                    return false;
                }
                isText = LooksLikeText(converted.data(), convertedSize,
                                       CountBytes(converted.data(), convertedSize), false, true);
            }
        }
        if (!isText) {
            if (!LoadAnyway(state, *prompts)) {
                state.LastError = msg::kCanceled;
                return false;
            }
            // Content loaded against the binary question shows each byte as a character.
            const LegacyCodePage& inForce = LegacyCodePage::InForce();
            const LegacyCodePage& bytewise = inForce.SingleByte() ? inForce : LegacyCodePage::Western();
            if (!decode(bytewise, text, textSize)) {
                state.LastError = msg::kNoMemory;
                return false;
            }
            stream.Adopt(std::move(converted), convertedSize);
            encoding = kEncAscii;
            state.CodePage = nullptr;
            return true;
        }
        state.LineFormat = LineFormatOf(k);
    }

    // The text, as it will stay (8-bit text may be decoded already, to be judged).
    if (page && !converted.data() && !decode(*page, bytes, size)) {
        state.LastError = msg::kNoMemory;
        return false;
    }
    if (converted.data()) {
        stream.Adopt(std::move(converted), convertedSize);
    } else {
        if (!KeepStrayBytes(block, size, reading)) {
            state.LastError = msg::kNoMemory;
            return false;
        }
        wiper.wipe = false; // the stream takes these very bytes
        stream.Adopt(std::move(block), size);
    }
    state.CodePage = page;
    state.LineBreak = FirstBreakKind(stream.Data(), stream.Size());
    state.LineFormat = MixedLineFormat(state.LineFormat, state.LineBreak);
    return true;
}

} // namespace

bool ClassifyText(FileState& state, Prompts& prompts, const uint8_t* bytes, size_t length) {
    FileBuffer copy;
    if (!copy.Allocate(length)) {
        state.LastError = msg::kNoMemory;
        return false;
    }
    if (length)
        std::memcpy(copy.data(), bytes, length);
    state.TextStream.Clear();
    const Counts k = CountBytes(bytes, length);
    const bool utf8 = IsValidUtf8(bytes, length);
    if (!LooksLikeText(bytes, length, k, false, utf8) && !LoadAnyway(state, prompts))
        return false;
    if (state.LineFormat != kLineBinary)
        state.LineFormat = LineFormatOf(k);
    state.LineBreak = FirstBreakKind(bytes, length);
    if (state.LineFormat != kLineBinary)
        state.LineFormat = MixedLineFormat(state.LineFormat, state.LineBreak);
    state.TextStream.Adopt(copy.TakeBlock(), length);
    return true;
}

bool TakePayload(FileState& state, ByteBlock block, size_t size) {
    return TakeDocument(state, nullptr, std::move(block), size, nullptr, state.PayloadEncoding, true);
}

bool StampOf(const std::string& path, FileState::DiskStamp& stamp) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return false;
    stamp.known = true;
    stamp.path = path;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = static_cast<uint64_t>(st.st_size);
    stamp.seconds = st.st_mtim.tv_sec;
    stamp.nanoseconds = st.st_mtim.tv_nsec;
    return true;
}

namespace {

// The file at path opened for reading, the stream emptied; -1 with LastError set when it cannot
// be opened. Never waited on: a FIFO or a device is refused at once.
int OpenToLoad(FileState& state, const std::string& path) {
    state.Path = path;
    state.TextStream.Clear();
    state.SignatureNote.clear(); // an OpenPGP file's own, set as it opens
    const int fd = OpenRegularFile(path);
    if (fd < 0)
        state.LastError = errno == EINVAL ? msg::kNotRegularFile : msg::kCannotOpen;
    return fd;
}

// What every load does before it reads the file: puts back a save in place that a crash or a
// kill cut short, notes the file's stamp and opens it. -1 with LastError set on failure.
int BeginLoad(FileState& state, Prompts& prompts, const std::string& path) {
    state.Path = path;
    // A save in place that a crash or a kill cut short may have left old and new text mixed,
    // and the copy of the old text beside it: that is put back first.
    std::string copy;
    switch (RecoverInterruptedSave(path, copy)) {
    case RecoveredSave::Restored:
        prompts.Ask(QuestionKind::Information, Buttons::Ok, msg::SaveRestored(LastComponent(path)));
        break;
    case RecoveredSave::Kept:
        prompts.Ask(QuestionKind::Warning, Buttons::Ok, msg::SaveNotRestored(LastComponent(path), copy));
        break;
    case RecoveredSave::None:
        break;
    }
    // The file as it is now, for Save to tell whether another program changes it meanwhile;
    // what the caller gives back after a failed load includes it.
    if (!StampOf(path, state.Stamp))
        state.Stamp = {};
    return OpenToLoad(state, path);
}

struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
};

// The big-file question, for a file larger than the memory the machine has free; false
// ("Canceled") on No.
bool AgreeToBigFile(FileState& state, Prompts& prompts, int64_t length) {
    if (length <= 0 || static_cast<uint64_t>(length) <= FreeMemory())
        return true;
    Answer a = prompts.Ask(QuestionKind::Confirmation, Buttons::YesNo, msg::kAskBigFile);
    prompts.ProcessPendingEvents();
    if (a == Answer::No) {
        state.LastError = msg::kCanceled;
        return false;
    }
    return true;
}

bool LoadOpenFile(FileState& state, Prompts& prompts, const std::string& path, int fd,
                  const ForcedEncoding* forced) {
    state.LineFormat = kLineCRLF;
    state.EncodingFormat = kEncAscii;
    state.LineBreak = kBreakCRLF;
    state.CodePage = nullptr;

    // A plain file's text may go on disk when it is larger than the memory can spare; a
    // container's never: it is decrypted where it lies.
    uint8_t start[2048];
    ssize_t peeked = 0;
    do
        peeked = ::pread(fd, start, sizeof start, 0);
    while (peeked < 0 && errno == EINTR);
    const int peekedAs = peeked > 0 ? DetectSignature(start, static_cast<size_t>(peeked)) : kSigNone;
    const bool mayGoOnDisk =
        forced || (peekedAs != kSigEtxt && peekedAs != kSigAge && peekedAs != kSigOpenPgp);
    Counts counted; // of the file's bytes, as read
    // On disk, in the file's own folder: never on another file system than the file's.
    std::optional<FileBuffer> file =
        ReadFile(state, fd, &counted, mayGoOnDisk ? FolderOf(ResolveLinks(path)) : std::string());
    if (!file)
        return false;
    const int signature = forced ? kSigNone : DetectSignature(file->data(), file->size());
    if (signature == kSigEtxt) {
        file.reset();
        return OpenEncryptedFile(state, prompts, path);
    }
    if (signature == kSigOpenPgp) {
        bool text = false;
        const bool opened = OpenOpenPgpFile(state, prompts, path, *file, &text);
        if (!text)
            return opened;
        state.LastError = ""; // gpg found no OpenPGP in it: text after all
    }
    if (signature == kSigAge) {
        if (file->OnDisk()) { // began otherwise a moment ago: never decrypted onto the disk
            state.LastError = msg::kReadError;
            return false;
        }
        bool text = false;
        const bool opened = OpenAgeFile(state, prompts, path, *file, &text);
        if (!text)
            return opened;
        // Bytes that only begin like an age file, with no age header after them, are text.
        state.LastError = "";
    }
    const size_t size = file->size();
    int encoding = kEncAscii;
    if (!TakeDocument(state, &prompts, file->TakeBlock(), size, &counted, encoding, false, forced))
        return false;
    if (state.LineFormat != kLineBinary)
        state.EncodingFormat = encoding;
    return true;
}

// Where an opening stretch of n bytes ends: behind its last LF, or behind its last CR that is
// followed by a byte other than LF; 0 where neither is there.
size_t StretchEnd(const uint8_t* bytes, size_t n) {
    for (size_t i = n; i > 0; --i) {
        if (bytes[i - 1] == '\n')
            return i;
        if (bytes[i - 1] == '\r' && i < n)
            return i; // bytes[i] is no LF, or the loop would have stopped there
    }
    return 0;
}

} // namespace

bool LoadTextFile(FileState& state, Prompts& prompts, const std::string& path, const ForcedEncoding* forced,
                  bool prepared) {
    if (prepared) {
        // The caller did the steps before the reading (OpenStretch): only the file is opened.
        const int fd = OpenToLoad(state, path);
        if (fd < 0)
            return false;
        Closer closer{fd};
        return LoadOpenFile(state, prompts, path, fd, forced);
    }
    const int fd = BeginLoad(state, prompts, path);
    if (fd < 0)
        return false;
    Closer closer{fd};
    if (!AgreeToBigFile(state, prompts, FileLength(fd)))
        return false;
    return LoadOpenFile(state, prompts, path, fd, forced);
}

Opening OpenStretch(FileState& state, Prompts& prompts, const std::string& path, uint64_t minSize,
                    size_t maxBytes) {
    const int fd = BeginLoad(state, prompts, path);
    if (fd < 0)
        return Opening::Failed;
    Closer closer{fd};
    const int64_t length = FileLength(fd);
    if (!AgreeToBigFile(state, prompts, length))
        return Opening::Failed;
    if (length < 0 || static_cast<uint64_t>(length) < minSize || maxBytes == 0)
        return Opening::Whole;
    FileBuffer head;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(maxBytes, static_cast<uint64_t>(length)));
    if (!head.Allocate(want)) {
        state.LastError = msg::kNoMemory;
        return Opening::Failed;
    }
    size_t got = 0;
    while (got < want) {
        const ssize_t n = ::pread(fd, head.data() + got, want - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    // Containers and UTF-16 are read whole, as they always were.
    const int signature = DetectSignature(head.data(), got);
    if (got < want || (signature != kSigNone && signature != kSigUtf8))
        return Opening::Whole;
    const size_t end = StretchEnd(head.data(), got);
    if (end == 0 || (signature == kSigUtf8 && end <= 3))
        return Opening::Whole;
    head.data()[end] = head.data()[end + 1] = 0; // as behind a whole file
    // Read as a forced UTF-8 file reads, so that the stretch is the start of that reading; the
    // whole file's reading by the usual rules is compared with it when it comes.
    const ForcedEncoding utf8{kEncUtf8N, nullptr};
    int encoding = kEncAscii;
    if (!TakeDocument(state, nullptr, head.TakeBlock(), end, nullptr, encoding, false, &utf8))
        return Opening::Failed;
    const uint8_t* text = state.TextStream.Data();
    const size_t size = state.TextStream.Size();
    const bool ascii =
        encoding == kEncUtf8N && std::all_of(text, text + size, [](uint8_t b) { return b < 0x80; });
    state.EncodingFormat = ascii ? kEncAscii : encoding;
    const bool lf = std::memchr(text, '\n', size) != nullptr, cr = std::memchr(text, '\r', size) != nullptr;
    state.LineFormat = MixedLineFormat(!lf ? kLineCR : !cr ? kLineLF : kLineCRLF, FirstBreakKind(text, size));
    return Opening::Stretch;
}

} // namespace qv
