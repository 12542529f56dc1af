/*
 * Turns text into the ETXT format and back. A file is a short header, whose flag letters tell
 * which key material is needed, then one cipher stream holding an MD5 digest, the text and a
 * closing zero byte. Reading runs from the header parser through key derivation to decryption, and
 * the stream gets the text only when the digest matches. Writing needs the digest before the first
 * encrypted byte, so the text is digested in full, then encrypted in slices that a second thread
 * may write. The cipher carries its state from call to call, so its calls must follow payload
 * order.
 */
#include "crypto/etxt.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/md5.h>

#include "buffers/big_buffer.h"
#include "buffers/regular_file.h"
#include "buffers/safe_file.h"
#include "buffers/secure_buffer.h"
#include "buffers/text_stream.h"

namespace qv {

namespace {

constexpr size_t kDigestSize = MD5_DIGEST_LENGTH; // 16

// Reads exactly count bytes at offset, or fails. pread may return fewer bytes than asked, so the
// loop moves all three values on and asks for the rest: of 100 bytes, a first read of 60 leaves 40
// at offset + 60. On false, out may be partly filled.
bool ReadAt(int fd, uint8_t* out, size_t count, uint64_t offset) {
    while (count > 0) {
        ssize_t n = ::pread(fd, out, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the file ended too early, which is as much a failure here as a read error.
        if (n <= 0)
            return false;
        out += n, count -= static_cast<size_t>(n), offset += static_cast<uint64_t>(n);
    }
    return true;
}

// Decrypts the digest and the n text bytes that follow it, then checks the digest. in and out may
// be the same; on a mismatch the plaintext is wiped.
EtxtStatus DecryptAndCheck(CfbCipher& cipher, const uint8_t digestCipher[kDigestSize], const uint8_t* in,
                           uint8_t* out, size_t n) {
    uint8_t stored[kDigestSize], actual[kDigestSize];
    // The digest stands before the text in the cipher stream, so it must be decrypted first; the
    // text continues from the cipher state this leaves.
    cipher.Decrypt(digestCipher, stored, kDigestSize);
    MD5_CTX md5;
    bool match = MD5_Init(&md5);
    cipher.DecryptAndDigest(in, out, n, &md5);
    // CRYPTO_memcmp takes the same time wherever the bytes differ. When an MD5 call failed, &&
    // keeps the unset actual from being compared.
    match = match && MD5_Final(actual, &md5) && CRYPTO_memcmp(stored, actual, kDigestSize) == 0;
    OPENSSL_cleanse(&md5, sizeof md5);
    OPENSSL_cleanse(stored, sizeof stored);
    OPENSSL_cleanse(actual, sizeof actual);
    if (!match) {
        OPENSSL_cleanse(out, n);
        return EtxtStatus::Damaged;
    }
    return EtxtStatus::Ok;
}

// Where a decryption puts the text: straight into the stream when it writes at its end (the usual
// case, with no copy), else into a buffer of its own, so a failure leaves the stream unchanged.
class TextTarget {
public:
    // room_ may stay null, so a caller must test room() before writing there or calling Commit.
    TextTarget(TextStream& stream, size_t n) : stream_(stream), n_(n) {
        if (stream.Position() == stream.Size())
            room_ = stream.Prepare(n);
        else if (own_.Allocate(n))
            room_ = own_.data();
        if (room_)
            PrefaultToFill(room_, n); // filled at once: see PrefaultToFill
    }
    uint8_t* room() { return room_; }
    // Tells the two cases apart by address: when the text went straight into the stream, own_ was
    // never allocated, so its data() is null and room_ is not. Only the buffered case can still
    // fail, as only there is the text copied into the stream now.
    bool Commit() {
        if (room_ != own_.data()) {
            stream_.Commit(n_);
            return true;
        }
        return stream_.Write(own_.data(), n_);
    }

private:
    TextStream& stream_;
    size_t n_;
    SecureBuffer own_;
    uint8_t* room_ = nullptr;
};

} // namespace

// count_ is the number of bytes taken, the closing NUL included, so at Done it is the payload's
// offset. For example E T X T 0 P K 0 enters Body at the fifth byte, sets both flags and ends in
// Done with count_ 8.
EtxtHeaderParser::State EtxtHeaderParser::Feed(uint8_t byte) {
    switch (state_) {
    case State::Magic:
        // count_ doubles as the index into the magic. It stays below 5 here, as the fifth matching
        // byte or the first mismatch leaves this state.
        if (byte != kEtxtMagic[count_])
            state_ = State::Invalid;
        else if (count_ + 1 == sizeof kEtxtMagic)
            state_ = State::Body;
        break;
    case State::Body:
        if (byte == 'P')
            passphrase_ = true;
        else if (byte == 'K')
            keyFile_ = true;
        else if (byte == '(')
            state_ = State::Comment;
        else if (byte == 0)
            state_ = State::Done;
        break;
    case State::Comment:
        // Letters in a comment set no flag, so "(PK)" asks for no key material. Comments do not
        // nest: the first ')' ends one.
        if (byte == ')')
            state_ = State::Body;
        else if (byte == 0) // ends the comment and the header at once
            state_ = State::Done;
        break;
    case State::Done:
    case State::Invalid:
        // Returns before count_ is raised, so bytes fed after the end cannot shift the payload
        // offset.
        return state_;
    }
    ++count_;
    return state_;
}

EtxtHeader EtxtHeaderParser::Header() const {
    EtxtHeader h;
    // A header cut off before its NUL gives the same default result as a file of another kind,
    // even if flags were already seen.
    if (state_ != State::Done)
        return h;
    h.ok = true;
    h.passphrase = passphrase_;
    h.keyFile = keyFile_;
    h.payloadOffset = count_;
    return h;
}

EtxtHeader ParseEtxtHeader(const uint8_t* bytes, size_t length) {
    EtxtHeaderParser parser;
    for (size_t i = 0; i < length; ++i) {
        auto s = parser.Feed(bytes[i]);
        if (s == EtxtHeaderParser::State::Done || s == EtxtHeaderParser::State::Invalid)
            break;
    }
    return parser.Header();
}

EtxtHeader ReadEtxtHeader(const std::string& path) {
    const int fd = OpenRegularFile(path);
    FILE* f = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
    if (!f) {
        // Once fdopen succeeds, fclose closes fd as well; when it fails, fd is still open and must
        // be closed here.
        if (fd >= 0)
            ::close(fd);
        return {};
    }
    // Comments and ignored bytes give a header no fixed length, so it is read byte by byte up to
    // its NUL.
    EtxtHeaderParser parser;
    for (;;) {
        int c = std::getc(f);
        if (c == EOF)
            break;
        auto s = parser.Feed(static_cast<uint8_t>(c));
        if (s == EtxtHeaderParser::State::Done || s == EtxtHeaderParser::State::Invalid)
            break;
    }
    std::fclose(f);
    return parser.Header();
}

// What every decryption of a payload of this length (not 0) starts with: too short to hold a
// digest is damaged; then the key.
EtxtStatus StartPayload(size_t length, std::string_view passphrase, const std::string& keyFile, const KeyMix& mix,
                        CfbCipher& cipher) {
    // Tested before the key is derived, and it keeps the callers' length - kDigestSize from
    // wrapping below zero.
    if (length < kDigestSize)
        return EtxtStatus::Damaged;
    return cipher.Derive(passphrase, keyFile, mix) ? EtxtStatus::Ok : EtxtStatus::KeyFileError;
}

EtxtStatus DecryptEtxtPayload(const uint8_t* payload, size_t length, std::string_view passphrase,
                              const std::string& keyFile, TextStream& stream, const KeyMix& mix) {
    if (length == 0)
        return EtxtStatus::Ok;
    CfbCipher cipher;
    if (EtxtStatus st = StartPayload(length, passphrase, keyFile, mix, cipher); st != EtxtStatus::Ok)
        return st;
    // n counts the text and its closing zero byte: a payload of 19 bytes is 16 of digest and n =
    // 3, a two-letter text and its zero.
    size_t n = length - kDigestSize;
    TextTarget target(stream, n);
    if (!target.room())
        return EtxtStatus::NoMemory;
    EtxtStatus st = DecryptAndCheck(cipher, payload, payload + kDigestSize, target.room(), n);
    if (st == EtxtStatus::Ok && !target.Commit())
        return EtxtStatus::NoMemory;
    return st;
}

EtxtStatus DecryptEtxtPayloadInPlace(uint8_t* payload, size_t length, std::string_view passphrase,
                                     const std::string& keyFile, const uint8_t*& text, size_t& textLength,
                                     const KeyMix& mix) {
    // Set before any return, so after a failure or for an empty payload the caller sees an empty
    // text.
    text = payload;
    textLength = 0;
    if (length == 0)
        return EtxtStatus::Ok;
    CfbCipher cipher;
    if (EtxtStatus st = StartPayload(length, passphrase, keyFile, mix, cipher); st != EtxtStatus::Ok)
        return st;
    uint8_t digestCipher[kDigestSize];
    std::memcpy(digestCipher, payload, kDigestSize);
    const size_t n = length - kDigestSize;
    // The ciphertext is overwritten by the text, or by the wipe on a mismatch, so another try with
    // a different passphrase needs a fresh copy of the payload.
    EtxtStatus st = DecryptAndCheck(cipher, digestCipher, payload + kDigestSize, payload + kDigestSize, n);
    if (st == EtxtStatus::Ok) {
        text = payload + kDigestSize;
        textLength = n;
    }
    return st;
}

EtxtStatus DecryptEtxtFileStatus(const std::string& path, std::string_view passphrase, const std::string& keyFile,
                                 TextStream& stream, uint64_t offset, const KeyMix& mix) {
    const int fd = OpenRegularFile(path);
    if (fd < 0)
        return EtxtStatus::FileError;
    // Closes fd on every return from here on.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return EtxtStatus::FileError;
    uint64_t size = static_cast<uint64_t>(st.st_size);
    // This test also keeps the subtraction below from wrapping when offset lies past the end of
    // the file.
    if (size <= offset)
        return EtxtStatus::Ok; // no payload: an empty document, whatever the key material
    uint64_t payload = size - offset;
    // Matters where size_t is narrower than 64 bits: such a payload could not be addressed, and
    // the cast to n below would cut it short.
    if (payload > SIZE_MAX)
        return EtxtStatus::NoMemory;
    uint8_t digestCipher[kDigestSize];
    // A payload shorter than a digest is still read, as far as it goes, so that an unreadable file
    // is reported as FileError and not as Damaged.
    if (!ReadAt(fd, digestCipher, std::min<uint64_t>(payload, kDigestSize), offset))
        return EtxtStatus::FileError;
    if (payload < kDigestSize)
        return EtxtStatus::Damaged;
    CfbCipher cipher;
    if (!cipher.Derive(passphrase, keyFile, mix))
        return EtxtStatus::KeyFileError;
    size_t n = static_cast<size_t>(payload - kDigestSize);
    TextTarget target(stream, n);
    if (!target.room())
        return EtxtStatus::NoMemory;
    // Read the ciphertext where the text will stand and decrypt it in place: no second copy.
    if (!ReadAt(fd, target.room(), n, offset + kDigestSize)) {
        // A file that has shrunk since fstat ends here too, as ReadAt takes an early end for a
        // failure. Nothing was committed, so the stream keeps its content.
        return EtxtStatus::FileError;
    }
    EtxtStatus result = DecryptAndCheck(cipher, digestCipher, target.room(), target.room(), n);
    if (result == EtxtStatus::Ok && !target.Commit())
        return EtxtStatus::NoMemory;
    return result;
}

bool DecryptEtxtFile(const std::string& path, std::string_view passphrase, const std::string& keyFile,
                     TextStream& stream, uint64_t offset) {
    return DecryptEtxtFileStatus(path, passphrase, keyFile, stream, offset) == EtxtStatus::Ok;
}

EtxtStatus WriteEtxt(ByteSink& sink, std::string_view passphrase, const std::string& keyFile, const uint8_t* text,
                     size_t length, const KeyMix& mix, const std::function<void()>& keyReady) {
    return WriteEtxt(sink, passphrase, keyFile, SplitText::Of(text, length), mix, keyReady);
}

namespace {

// Writes encrypted slices from a second thread while the next one is encrypted: CFB
// encryption, one block after another, is the slowest step of sealing and need not also wait
// for the file. Two slices take turns; one is filled again only once its write is done. A
// short text is written from this thread.
class SliceWriter {
public:
    // total is the number of bytes to come. Up to 1 MiB there is one slice of exactly that size,
    // beyond it two of 1 MiB each; the thread starts only above 4 MiB.
    SliceWriter(ByteSink& sink, size_t total) : sink_(sink) {
        constexpr size_t kSlice = 1u << 20;
        const size_t size = std::min(kSlice, total);
        ready_ = slices_[0].Allocate(size) && (total <= kSlice || slices_[1].Allocate(size));
        if (ready_ && total > 4 * kSlice) {
            try {
                // If no thread can be started, writer_ stays unjoinable and Hand writes from the
                // caller's thread instead: slower, with the same result.
                writer_ = std::thread([this] { Run(); });
            } catch (const std::system_error&) {
            }
        }
    }
    ~SliceWriter() { Finish(); }
    SliceWriter(const SliceWriter&) = delete;
    SliceWriter& operator=(const SliceWriter&) = delete;

    bool Ready() const { return ready_; }
    uint8_t* Slice() { return slices_[current_].data(); }
    size_t SliceSize() const { return slices_[current_].size(); }

    // Writes the first n bytes of the slice; Slice() is then the other one. False once any
    // write has failed.
    bool Hand(size_t n) {
        // Here the write is over on return, so the same slice is free again and current_ stays.
        if (!writer_.joinable()) {
            failed_ = failed_ || !sink_.Write(Slice(), n);
            return !failed_;
        }
        std::unique_lock lock(mutex_);
        // While busy_ is set the thread still reads the other slice, the very one the caller fills
        // next.
        turn_.wait(lock, [this] { return !busy_; });
        // A failed write shows up late: Hand returned true for that slice before its write was
        // done.
        if (failed_)
            return false;
        job_ = Slice();
        jobSize_ = n;
        busy_ = true;
        turn_.notify_all();
        current_ ^= 1;
        return true;
    }

    // Waits for the last write; false if any failed.
    bool Finish() {
        // Once the thread is joined, a further call only returns the result, so the destructor may
        // follow an explicit Finish.
        if (writer_.joinable()) {
            {
                std::unique_lock lock(mutex_);
                turn_.wait(lock, [this] { return !busy_; });
                stop_ = true;
                turn_.notify_all();
            }
            writer_.join();
        }
        return !failed_;
    }

private:
    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            turn_.wait(lock, [this] { return busy_ || stop_; });
            // With work and stop both set, the slice is written first; the thread leaves only when
            // nothing is waiting.
            if (!busy_)
                return;
            // The write runs unlocked so that the caller can go on encrypting. job_ and jobSize_
            // hold still meanwhile, as Hand changes them only when busy_ is false.
            lock.unlock();
            const bool ok = sink_.Write(job_, jobSize_);
            lock.lock();
            failed_ = failed_ || !ok;
            busy_ = false;
            turn_.notify_all();
        }
    }

    ByteSink& sink_;
    SecureBuffer slices_[2];
    int current_ = 0;
    bool ready_ = false;
    std::thread writer_;
    // While the thread runs, guards job_, jobSize_, busy_, stop_ and failed_. current_ is used by
    // the caller's thread alone and needs no lock.
    std::mutex mutex_;
    std::condition_variable turn_;
    const uint8_t* job_ = nullptr;
    size_t jobSize_ = 0;
    bool busy_ = false;
    bool stop_ = false;
    bool failed_ = false;
};

} // namespace

EtxtDigest::EtxtDigest() : ok_(MD5_Init(&md5_) == 1) {}

// The MD5 state buffers the last bytes of the text, so it is wiped like plaintext.
EtxtDigest::~EtxtDigest() { OPENSSL_cleanse(&md5_, sizeof md5_); }

// After one failure ok_ stays false and later calls do nothing, so checking the result of Finish
// is enough.
void EtxtDigest::Update(const uint8_t* bytes, size_t n) { ok_ = ok_ && MD5_Update(&md5_, bytes, n) == 1; }

bool EtxtDigest::Finish(uint8_t out[kDigestSize]) {
    static const uint8_t kZero = 0;
    ok_ = ok_ && MD5_Update(&md5_, &kZero, 1) == 1 && MD5_Final(out, &md5_) == 1;
    return ok_;
}

namespace {

// Both WriteEtxt for a text in place. Without a digest given, the text is digested here, once
// the key is made: a key-file failure then costs no pass over a large text.
EtxtStatus WriteEtxtDigested(ByteSink& sink, std::string_view passphrase, const std::string& keyFile,
                             const SplitText& text, EtxtDigest* given, const KeyMix& mix,
                             const std::function<void()>& keyReady) {
    const size_t length = text.Length();
    // Taken before keyReady runs, which may wipe the passphrase; the 'P' flag below depends on it.
    const bool hasPassphrase = !passphrase.empty();
    CfbCipher cipher;
    // An empty text has no payload and so needs no key: a key file that cannot be read goes
    // unnoticed then.
    if (length > 0 && !cipher.Derive(passphrase, keyFile, mix))
        return EtxtStatus::KeyFileError;
    if (keyReady)
        keyReady();
    EtxtDigest own;
    EtxtDigest& digester = given ? *given : own;
    if (!given && length > 0) {
        own.Update(text.first, text.firstLength);
        own.Update(text.second, text.secondLength);
    }

    // Room for the longest header: 5 bytes of magic, 'P', 'K' and the closing NUL.
    uint8_t header[8];
    size_t h = 0;
    std::memcpy(header, kEtxtMagic, sizeof kEtxtMagic);
    h = sizeof kEtxtMagic;
    if (hasPassphrase)
        header[h++] = 'P';
    if (!keyFile.empty())
        header[h++] = 'K';
    header[h++] = 0;
    // Written directly, before the slice writer exists, so two threads never use the sink at once.
    // A failure after this point leaves a partial file in the sink for the caller to discard.
    if (!sink.Write(header, h))
        return EtxtStatus::FileError;
    if (length == 0)
        return EtxtStatus::Ok; // header only: no digest, no zero byte

    static const uint8_t kZero = 0;
    uint8_t digest[kDigestSize];
    if (!digester.Finish(digest))
        return EtxtStatus::FileError;

    // Encrypt and write in slices: the ciphertext never needs a buffer of the text's size.
    SliceWriter out(sink, length + kDigestSize + 1);
    // For a text of 5 MiB the total is 5242897 bytes: the thread runs, five full slices go out,
    // and the last one holds 17 bytes, 16 of text and the zero.
    if (!out.Ready())
        return EtxtStatus::NoMemory;
    cipher.Encrypt(digest, out.Slice(), kDigestSize);
    OPENSSL_cleanse(digest, sizeof digest);
    size_t fill = kDigestSize;
    // Adds a part to the current slice and hands the slice over when full. On return fill is below
    // the slice size, so the two parts join without a gap and at least one byte stays free.
    auto encrypt = [&](const uint8_t* part, size_t n) {
        for (size_t done = 0; done < n;) {
            size_t take = std::min(out.SliceSize() - fill, n - done);
            cipher.Encrypt(part + done, out.Slice() + fill, take);
            fill += take, done += take;
            if (fill == out.SliceSize()) {
                if (!out.Hand(fill))
                    return false;
                fill = 0;
            }
        }
        return true;
    };
    if (!encrypt(text.first, text.firstLength) || !encrypt(text.second, text.secondLength))
        return EtxtStatus::FileError;
    // This byte has room: a full slice was already handed over, and a single short slice was sized
    // to include it.
    cipher.Encrypt(&kZero, out.Slice() + fill, 1);
    ++fill;
    // Finish must be asked too, since with a thread Hand returns before its own slice is written.
    if (!out.Hand(fill) || !out.Finish())
        return EtxtStatus::FileError;
    return EtxtStatus::Ok;
}

} // namespace

EtxtStatus WriteEtxt(ByteSink& sink, std::string_view passphrase, const std::string& keyFile, const SplitText& text,
                     const KeyMix& mix, const std::function<void()>& keyReady) {
    return WriteEtxtDigested(sink, passphrase, keyFile, text, nullptr, mix, keyReady);
}

EtxtStatus WriteEtxt(ByteSink& sink, std::string_view passphrase, const std::string& keyFile, const SplitText& text,
                     EtxtDigest& digest, const KeyMix& mix, const std::function<void()>& keyReady) {
    return WriteEtxtDigested(sink, passphrase, keyFile, text, &digest, mix, keyReady);
}

bool WriteEtxtFile(const std::string& path, std::string_view passphrase, const std::string& keyFile,
                   const TextStream& stream) {
    return WriteEtxtFile(path, passphrase, keyFile, SplitText::Of(stream.Data(), stream.Size()));
}

bool WriteEtxtFile(const std::string& path, std::string_view passphrase, const std::string& keyFile,
                   const SplitText& text, std::string* reason) {
    SafeFileWriter file;
    // Each step runs only if the one before succeeded, so Commit is reached only with a completely
    // written file.
    bool ok = file.Open(path, kPrivateFileMode) && WriteEtxt(file, passphrase, keyFile, text) == EtxtStatus::Ok &&
              file.Commit();
    if (!ok) {
        file.Abort(); // the target is as it was
        if (reason)
            *reason = file.Reason();
    }
    return ok;
}

} // namespace qv
