#include "textfile/textfile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "crypto/age.h"
#include "textfile/big_buffer.h"
#include "textfile/byte_scan.h"
#include "textfile/charset.h"
#include "textfile/legacy_codepage.h"
#include "textfile/messages.h"
#include "textfile/unicode_case.h"

namespace qv {

bool FileBuffer::Allocate(size_t contentLength) {
    block_.Free();
    length_ = 0;
    if (contentLength > SIZE_MAX - 2 || !block_.Grow(contentLength + 2, 0))
        return false;
    length_ = contentLength;
    PrefaultToFill(block_.data(), contentLength);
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
    InTwoHalves(length, kReadInHalves,
                [bytes, &halves](size_t from, size_t to) { AddCounts(halves[from != 0], bytes + from, to - from); });
    return halves[0] += halves[1];
}

// The whole file, read in two halves at once when it is large. With counts, each stretch is
// counted as soon as it is in, while it is still in the processor's cache: a second pass over
// a large file would cost about as much again.
std::optional<FileBuffer> ReadFile(FileState& state, int fd, Counts* counts) {
    int64_t length = FileLength(fd);
    if (length < 0) {
        state.LastError = msg::kReadError;
        return std::nullopt;
    }
    FileBuffer buf;
    if (static_cast<uint64_t>(length) > SIZE_MAX - 2 || !buf.Allocate(static_cast<size_t>(length))) {
        state.LastError = msg::kNoMemory;
        return std::nullopt;
    }
    bool complete[2] = {true, true};
    Counts halves[2];
    uint8_t* data = buf.data();
    InTwoHalves(buf.size(), kReadInHalves, [fd, data, counts, &complete, &halves](size_t from, size_t to) {
        constexpr size_t kStretch = 1u << 20;
        size_t got = from;
        while (got < to) {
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
        state.LastError = msg::kReadError;
        return std::nullopt;
    }
    if (counts)
        *counts = halves[0] += halves[1];
    return buf;
}

} // namespace

std::optional<FileBuffer> ReadWholeFile(FileState& state, int fd) { return ReadFile(state, fd, nullptr); }

int DetectSignature(const uint8_t* bytes, size_t length) {
    if (length > 5 && std::memcmp(bytes, "ETXT\0", 5) == 0)
        return kSigEtxt;
    if (age::LooksLikeAge(bytes, length))
        return kSigAge;
    if (length > 2 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
        return kSigUtf8;
    if (length > 2 && bytes[0] == 0xFE && bytes[1] == 0xFF)
        return kSigUtf16BE;
    if (length > 2 && bytes[0] == 0xFF && bytes[1] == 0xFE)
        return kSigUtf16LE;
    return kSigNone;
}

namespace {

enum class Classified { Text, Declined };

// Letters and digits beyond ASCII in valid UTF-8, both halves of a large text at once, each
// taking the characters that begin in it. Characters of the Basic Multilingual Plane are looked
// up in a table made once.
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
            i += len;
        }
        halves[from != 0] = n;
    });
    return halves[0] + halves[1];
}

// The classifier: counts, lines into the stream, and the decision. It gives exactly the stream
// and counters of going byte by byte, but moves whole runs between carriage returns (the only
// bytes that change) and takes its counts from CountBytes. The lines are made in the buffer
// itself (they never grow), which the stream then takes over: a second copy of a large file
// would cost as much as reading it.
// known: the counts of these very bytes, when the caller has them already. zeroBehind: the text
// converted from Unicode is judged with the zero byte that ended it, as it always was, though
// that byte is no part of the text. utf8: the text is valid UTF-8, so it is measured in
// characters, as 8-bit text is, and letters and digits of every script count as such: in bytes
// a Russian or Chinese text has lines twice or three times as long and no letters at all, and
// would be taken for binary content.
Classified Classify(FileState& state, Prompts& prompts, FileBuffer& buffer, size_t length,
                   const Counts* known = nullptr, bool zeroBehind = false, bool utf8 = false) {
    uint8_t* bytes = buffer.data();
    const Counts k = known ? *known : CountBytes(bytes, length);
    const uint64_t wide = utf8 ? k.continuation : 0; // bytes that are no character of their own
    const uint64_t nonBreak = length - wide + zeroBehind - k.lfs - k.crs; // N
    size_t trailing = zeroBehind; // the line after the last break, which total leaves out
    for (size_t i = length; i > 0 && bytes[i - 1] != '\n' && bytes[i - 1] != '\r'; --i)
        trailing += !utf8 || IsLeadByte(bytes[i - 1]);

    uint8_t* w = bytes;
    uint64_t pairs = 0;
    size_t pos = 0;
    ForEachOf(bytes, length, '\r', '\r', [&](size_t cr) {
        if (w != bytes + pos)
            std::memmove(w, bytes + pos, cr - pos);
        w += cr - pos;
        *w++ = '\n';
        if (cr + 1 < length && bytes[cr + 1] == '\n') {
            ++pairs;
            pos = cr + 2;
        } else {
            pos = cr + 1;
        }
    });
    if (w != bytes + pos)
        std::memmove(w, bytes + pos, length - pos);
    w += length - pos;
    state.TextStream.Adopt(buffer.TakeBlock(), static_cast<size_t>(w - bytes));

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
    if (score <= 0.21f && utf8 && k.high > 0) // only where the letters decide
        alnum += CountWideAlnum(bytes, static_cast<size_t>(w - bytes));
    if (alnum > (nonBreak >> 1))
        score = score + 0.6f;
    if (length + zeroBehind < 1024)
        score = 1.0f;
    if (score > 0.21f) {
        state.LineFormat = k.lfs == 0 ? kLineCR : k.crs == 0 ? kLineLF : kLineCRLF;
        // Saved back with the breaks it came with: LF, or lone CRs; CR LF for mixed breaks
        // and for a text without any.
        state.LineBreak = state.LineFormat == kLineLF                ? kBreakLF
                          : state.LineFormat == kLineCR && k.crs > 0 ? kBreakCR
                                                                     : kBreakCRLF;
        return Classified::Text;
    }
    Answer a = prompts.Ask(QuestionKind::Warning, Buttons::YesNo, msg::kAskBinary);
    prompts.ProcessPendingEvents();
    state.EncodingFormat = kEncAscii;
    if (a == Answer::No) {
        state.LineFormat = kLineCRLF;
        return Classified::Declined;
    }
    state.LineFormat = kLineBinary;
    return Classified::Text;
}

} // namespace

bool DecodeTextStream(FileState& state, const LegacyCodePage& page, size_t size) {
    TextStream& stream = state.TextStream;
    ByteBlock out;
    size_t outSize = 0;
    bool noMemory = false;
    const LegacyCodePage* used = &page;
    if (!page.Decode(stream.Data(), size, out, outSize, &noMemory)) {
        used = &LegacyCodePage::Western();
        if (noMemory || !used->Decode(stream.Data(), size, out, outSize, &noMemory)) {
            state.LastError = msg::kNoMemory;
            return false;
        }
    }
    stream.Clear();
    stream.Adopt(std::move(out), outSize);
    state.CodePage = used;
    return true;
}

bool ClassifyText(FileState& state, Prompts& prompts, const uint8_t* bytes, size_t length) {
    FileBuffer copy;
    if (!copy.Allocate(length)) {
        state.LastError = msg::kNoMemory;
        return false;
    }
    if (length)
        std::memcpy(copy.data(), bytes, length);
    return Classify(state, prompts, copy, length, nullptr, false, IsValidUtf8(bytes, length)) == Classified::Text;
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

bool LoadTextFile(FileState& state, Prompts& prompts, const std::string& path) {
    state.Path = path;
    // The file as it is now, for Save to tell whether another program changes it meanwhile;
    // what the caller gives back after a failed load includes it.
    if (!StampOf(path, state.Stamp))
        state.Stamp = {};
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) {
        state.LastError = msg::kCannotOpen;
        return false;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    int64_t length = FileLength(fd);
    state.TextStream.Clear();
    if (length >= kBigFileSize) {
        Answer a = prompts.Ask(QuestionKind::Confirmation, Buttons::YesNo, msg::kAskBigFile);
        prompts.ProcessPendingEvents();
        if (a == Answer::No) {
            state.LastError = msg::kCanceled;
            return false;
        }
    }
    state.LineFormat = kLineCRLF;
    state.EncodingFormat = kEncAscii;
    state.LineBreak = kBreakCRLF;
    state.CodePage = nullptr;

    Counts counted; // of the file's bytes, as read
    std::optional<FileBuffer> file = ReadFile(state, fd, &counted);
    if (!file)
        return false;
    uint8_t* bytes = file->data();
    const size_t size = file->size();

    FileBuffer converted; // UTF-16 text as UTF-8
    FileBuffer* text = &*file;
    size_t textLength = size;
    const Counts* counts = nullptr;
    bool zeroBehind = false; // Unicode text is judged with the zero that ended it
    bool legacy = false;     // 8-bit text of another system, decoded once classified
    switch (DetectSignature(bytes, size)) {
    case kSigEtxt:
        file.reset();
        return OpenEncryptedFile(state, prompts, path);
    case kSigUtf8:
        state.EncodingFormat = kEncUtf8;
        if (CountUtf8Chars(bytes + 3, size - 3) == 0) {
            state.LastError = msg::kBadUtf8;
            return false;
        }
        if (IsValidUtf8(bytes + 3, size - 3)) {
            std::memmove(bytes, bytes + 3, size - 3); // the text in place, without its mark
            textLength = size - 3;
            zeroBehind = true;
        } else {
            // Not UTF-8 after all: kept byte for byte as 8-bit text, the mark's bytes included.
            state.EncodingFormat = kEncLegacy;
            counts = &counted;
            legacy = true;
        }
        break;
    case kSigUtf16BE:
    case kSigUtf16LE: {
        const bool bigEndian = bytes[0] == 0xFE;
        state.EncodingFormat = bigEndian ? kEncUtf16BE : kEncUtf16LE;
        const size_t units = (size - 2 + 1) / 2;
        if (units == 0) {
            state.LastError = msg::kBadUnicode;
            return false;
        }
        if (units > SIZE_MAX / 3 || !converted.Allocate(3 * units)) {
            state.LastError = msg::kNoMemory;
            return false;
        }
        textLength = Utf16ToUtf8(bytes + 2, size - 2, bigEndian, converted.data());
        file.reset();
        text = &converted;
        zeroBehind = true;
        break;
    }
    case kSigAge: {
        // A text that only begins like an age file, with no age header after it, is text.
        bool text = false;
        const bool opened = OpenAgeFile(state, prompts, path, *file, &text);
        if (!text)
            return opened;
        state.LastError = "";
    }
        [[fallthrough]];
    default:
        // ASCII, and valid UTF-8, the text files of this system, are kept as they are; any
        // other bytes are 8-bit text of another system. The counts show first whether there is
        // anything beyond ASCII: a pure ASCII file, such as most logs, is not gone through once
        // more for UTF-8.
        counts = &counted;
        if (counted.high > 0) {
            if (IsValidUtf8(bytes, size)) {
                state.EncodingFormat = kEncUtf8N;
            } else {
                state.EncodingFormat = kEncLegacy;
                legacy = true;
            }
        }
        break;
    }
    Classified c = Classify(state, prompts, *text, textLength, counts, zeroBehind, !legacy);
    if (c == Classified::Declined) {
        state.LastError = msg::kCanceled;
        return false;
    }
    if (state.LineFormat == kLineBinary) {
        // Content loaded against the binary question shows each byte as a character.
        const LegacyCodePage& page = LegacyCodePage::InForce();
        if (!DecodeTextStream(state, page.SingleByte() ? page : LegacyCodePage::Western(), state.TextStream.Size()))
            return false;
        state.CodePage = nullptr;
        state.EncodingFormat = kEncAscii;
    } else if (legacy && !DecodeTextStream(state, LegacyCodePage::InForce(), state.TextStream.Size())) {
        return false;
    }
    return true;
}

} // namespace qv
