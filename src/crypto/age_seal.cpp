// Sealing an age file: a header whose stanzas wrap a fresh file key for each recipient, then the
// payload, read from its source a slice at a time and sealed on two cores.
#include <algorithm>
#include <atomic>
#include <cstring>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "buffers/big_buffer.h"
#include "crypto/age.h"
#include "crypto/age_internal.h"
#include "crypto/random.h"

namespace qv::age {

using namespace internal;

namespace {

class MemorySource final : public Source {
public:
    MemorySource(const uint8_t* text, size_t size) : text_(text), left_(size) {}
    const uint8_t* Whole(size_t& size) override {
        size = left_;
        return text_;
    }
    long Read(uint8_t* into, size_t n) override {
        n = std::min(n, left_);
        if (n)
            std::memcpy(into, text_, n);
        text_ += n, left_ -= n;
        return static_cast<long>(n);
    }

private:
    const uint8_t* text_;
    size_t left_;
};

// A source's text in slices of whole chunks, each with whether it is the last. A text already
// in memory is given where it lies; a stream is read into locked memory, one byte read ahead to
// tell whether more follows. A stream's slices start at one chunk and double up to the full
// size, so that a short text takes (and wipes) little memory.
class SliceReader {
public:
    static constexpr size_t kMaxChunks = 128;

    explicit SliceReader(Source& source) : source_(source) {
        whole_ = source.Whole(wholeSize_);
        chunks_ = whole_ ? std::clamp((wholeSize_ + kChunk - 1) / kChunk, size_t{1}, kMaxChunks) : 1;
    }
    // The sealed size, when known before the first slice.
    bool KnownSize(size_t& size) const {
        size = wholeSize_;
        return whole_ != nullptr;
    }
    // The next slice; Ok, NoMemory or ReadFailed.
    Status Next(const uint8_t*& data, size_t& size, bool& last) {
        const size_t want = chunks_ * kChunk;
        if (whole_) {
            data = whole_ + at_;
            size = std::min(want, wholeSize_ - at_);
            at_ += size;
            last = at_ == wholeSize_;
        } else {
            if (want + 1 > plain_.size() && !Grow(want + 1))
                return Status::NoMemory;
            const long got = Fill(plain_.data() + carried_, want - carried_);
            if (got < 0)
                return Status::ReadFailed;
            size = carried_ + static_cast<size_t>(got);
            last = size < want;
            carried_ = 0;
            if (!last) {
                const long more = Fill(plain_.data() + want, 1);
                if (more < 0)
                    return Status::ReadFailed;
                last = more == 0;
            }
            data = plain_.data();
        }
        chunks_ = std::min(chunks_ * 2, kMaxChunks);
        return Status::Ok;
    }
    // Called once the slice from Next is sealed: the byte read ahead starts the next.
    void Done(size_t size) {
        if (!whole_) {
            plain_.data()[0] = plain_.data()[size];
            carried_ = 1;
        }
    }

private:
    bool Grow(size_t size) {
        SecureBuffer bigger;
        if (!bigger.Allocate(size))
            return false;
        if (carried_)
            bigger.data()[0] = plain_.data()[0];
        plain_ = std::move(bigger);
        return true;
    }
    long Fill(uint8_t* into, size_t n) {
        size_t got = 0;
        while (got < n) {
            const long r = source_.Read(into + got, n - got);
            if (r < 0)
                return -1;
            if (r == 0)
                break;
            got += static_cast<size_t>(r);
        }
        return static_cast<long>(got);
    }

    Source& source_;
    const uint8_t* whole_ = nullptr;
    size_t wholeSize_ = 0, at_ = 0, chunks_ = 1, carried_ = 0;
    SecureBuffer plain_;
};

// Seals the slice of chunks from first on two cores into out.
bool SealChunks(const uint8_t key[32], size_t first, const uint8_t* in, size_t size, bool final,
                uint8_t* out) {
    const size_t count = size == 0 ? 1 : (size + kChunk - 1) / kChunk;
    std::atomic<bool> failed{false};
    OnTwoCores(count, 8, [&](auto take) {
        Aead aead;
        uint8_t nonce[12];
        for (size_t j; !failed && take(j);) {
            const size_t len = std::min(kChunk, size - j * kChunk);
            ChunkNonce(first + j, final && j + 1 == count, nonce);
            if (!aead.Seal(key, nonce, in + j * kChunk, len, out + j * (kChunk + kTag)))
                failed = true;
        }
    });
    return !failed;
}

// The payload after a header: a fresh nonce, then the text in chunks under the key the file key
// and the nonce give. An armored file is gathered whole and written as text.
Status SealPayload(Source& text, const std::string& header, const uint8_t* fileKey, bool armor,
                   ByteSink& sink) {
    uint8_t nonce[16];
    Key32 payloadKey;
    if (!DrawRandom(nonce, sizeof nonce))
        return Status::NoRandom;
    if (!Hkdf(fileKey, kFileKey, nonce, 16, "payload", payloadKey.b))
        return Status::NoMemory;
    SliceReader slices(text);
    std::vector<uint8_t> armored;
    auto emit = [&](const void* p, size_t n) {
        if (!armor)
            return sink.Write(p, n);
        armored.insert(armored.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
        return true;
    };
    if (size_t known = 0; slices.KnownSize(known) && !armor)
        sink.Expect(header.size() + sizeof nonce + known +
                    std::max<size_t>(1, (known + kChunk - 1) / kChunk) * kTag);
    if (!emit(header.data(), header.size()) || !emit(nonce, sizeof nonce))
        return Status::WriteFailed;
    SecureBuffer sealed;
    for (size_t first = 0;;) {
        const uint8_t* in = nullptr;
        size_t size = 0;
        bool last = false;
        if (Status st = slices.Next(in, size, last); st != Status::Ok)
            return st;
        const size_t count = size == 0 ? 1 : (size + kChunk - 1) / kChunk;
        if (sealed.size() < count * (kChunk + kTag) && !sealed.Allocate(count * (kChunk + kTag)))
            return Status::NoMemory;
        if (!SealChunks(payloadKey.b, first, in, size, last, sealed.data()))
            return Status::NoMemory;
        if (!emit(sealed.data(), size + count * kTag))
            return Status::WriteFailed;
        if (last)
            break;
        slices.Done(size);
        first += count;
    }
    if (armor) {
        const std::string text = Armor(armored.data(), armored.size());
        if (!sink.Write(text.data(), text.size()))
            return Status::WriteFailed;
    }
    return Status::Ok;
}

// The stanza that wraps the file key for one X25519 recipient, under a fresh ephemeral key.
Status X25519Stanza(const PublicKey& recipient, const uint8_t* fileKey, Aead& aead, std::string& stanza) {
    SecretKey ephemeral;
    PublicKey share;
    Key32 shared, wrap;
    uint8_t salt[64], body[32];
    if (!DrawRandom(ephemeral.data(), 32))
        return Status::NoRandom; // never the all-zero scalar a failed draw may leave
    if (!PublicOf(ephemeral, share) || !X25519(ephemeral.data(), recipient.data(), shared.b))
        return Status::NoMatch; // no usable public key
    std::memcpy(salt, share.data(), 32);
    std::memcpy(salt + 32, recipient.data(), 32);
    if (!Hkdf(shared.b, 32, salt, 64, "age-encryption.org/v1/X25519", wrap.b) ||
        !aead.Seal(wrap.b, kZeroNonce, fileKey, kFileKey, body))
        return Status::NoMemory;
    stanza = "-> X25519 " + B64Encode(share.data(), 32, false) + "\n" + B64Encode(body, 32, false) + "\n";
    return Status::Ok;
}

// The stanza that wraps the file key under a passphrase, with a fresh salt.
Status ScryptStanza(const Recipients& to, const uint8_t* fileKey, Aead& aead, std::string& stanza) {
    uint8_t salt[16], body[32];
    Key32 wrap;
    if (!DrawRandom(salt, sizeof salt))
        return Status::NoRandom;
    if (!ScryptKey(to.passphrase, salt, to.workFactor, wrap.b) ||
        !aead.Seal(wrap.b, kZeroNonce, fileKey, kFileKey, body))
        return Status::NoMemory;
    stanza = "-> scrypt " + B64Encode(salt, 16, false) + " " + std::to_string(to.workFactor) + "\n" +
             B64Encode(body, 32, false) + "\n";
    return Status::Ok;
}

} // namespace

Status Seal(const uint8_t* text, size_t size, const Recipients& to, ByteSink& sink) {
    MemorySource source(text, size);
    return Seal(source, to, sink);
}

Status Seal(Source& text, const Recipients& to, ByteSink& sink, SealedFor* made) {
    if (!to.usePassphrase && to.NoKeys())
        return Status::NoMatch;
    // A file a quantum computer cannot open is no safer than its weakest recipient.
    if (to.Mixed())
        return Status::Mixed;
    Key32 fileKeyBuf;
    uint8_t* fileKey = fileKeyBuf.b;
    if (!DrawRandom(fileKey, kFileKey))
        return Status::NoRandom;
    Aead aead;
    std::string header(kVersionLine), stanza;
    if (to.usePassphrase) {
        if (Status st = ScryptStanza(to, fileKey, aead, stanza); st != Status::Ok)
            return st;
        header += stanza;
    }
    for (const PublicKey& recipient : to.keys) {
        if (Status st = X25519Stanza(recipient, fileKey, aead, stanza); st != Status::Ok)
            return st;
        header += stanza;
    }
    for (const ssh::PublicKey& recipient : to.sshKeys) {
        if (Status st = SshStanza(recipient, fileKey, aead, stanza); st != Status::Ok)
            return st;
        header += stanza;
    }
    for (const HybridKey& recipient : to.hybridKeys) {
        if (recipient.size() != kHybridPublic)
            return Status::NoMatch;
        if (Status st = HybridStanza(recipient.data(), fileKey, aead, stanza); st != Status::Ok)
            return st;
        header += stanza;
    }
    header += "---";
    Key32 macKey, mac;
    unsigned macLen = 32;
    if (!Hkdf(fileKey, kFileKey, nullptr, 0, "header", macKey.b) ||
        !HMAC(EVP_sha256(), macKey.b, 32, reinterpret_cast<const uint8_t*>(header.data()), header.size(),
              mac.b, &macLen))
        return Status::NoMemory;
    header += " " + B64Encode(mac.b, 32, false) + "\n";
    if (made) {
        made->header.assign(header.begin(), header.end());
        if (!made->fileKey.Allocate(kFileKey))
            return Status::NoMemory;
        std::memcpy(made->fileKey.data(), fileKey, kFileKey);
    }
    return SealPayload(text, header, fileKey, to.armor, sink);
}

Status SealAgain(Source& text, const SealedFor& sealed, ByteSink& sink) {
    if (sealed.Empty() || sealed.fileKey.size() != kFileKey)
        return Status::NoMatch;
    const std::string header(sealed.header.begin(), sealed.header.end());
    return SealPayload(text, header, sealed.fileKey.data(), false, sink);
}

} // namespace qv::age
