// The age payload: a nonce, then the text in 64 KiB ChaCha20-Poly1305 chunks under a key the
// file key and the nonce give. Opened whole, in place or a slice at a time, on two cores, as
// chunks are independent.
#include <algorithm>
#include <atomic>
#include <cstring>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "buffers/big_buffer.h"
#include "crypto/age.h"
#include "crypto/age_internal.h"

namespace qv::age {

using namespace internal;

namespace internal {

void ChunkNonce(uint64_t counter, bool last, uint8_t nonce[12]) {
    std::memset(nonce, 0, 12);
    for (int i = 0; i < 8; ++i)
        nonce[10 - i] = static_cast<uint8_t>(counter >> (8 * i));
    nonce[11] = last ? 1 : 0;
}

} // namespace internal

namespace {

constexpr size_t kFull = kChunk + kTag; // a sealed chunk that is not the last

// An authenticated header's payload, ready to be opened chunk by chunk.
struct Payload {
    const uint8_t* chunks = nullptr;
    size_t count = 0;    // chunks, the last included
    size_t lastSize = 0; // sealed bytes of the last
    size_t plainSize = 0;
    Key32 key;

    size_t SealedSize(size_t i) const { return i + 1 == count ? lastSize : kFull; }
};

// Reads the header, unwraps the file key, checks the MAC and lays out the payload. An armored
// file is decoded into dearmored, which the payload then points into.
Status Begin(const uint8_t* file, size_t size, const Keys& keys, std::vector<uint8_t>& dearmored, Payload& p,
             SealedFor* kept = nullptr) {
    Header header;
    if (Status st = ReadHeader(file, size, dearmored, header); st != Status::Ok)
        return st;
    Key32 fileKeyBuf;
    uint8_t* fileKey = fileKeyBuf.b;
    if (Status st = UnwrapFileKey(header, keys, fileKey); st != Status::Ok)
        return st;
    // The MAC covers the header up to and including "---".
    Key32 macKey, mac;
    unsigned macLen = 32;
    std::vector<uint8_t> stored;
    const size_t macStart = header.length - 1 - 43; // the MAC's base64 after "--- "
    if (!Hkdf(fileKey, kFileKey, nullptr, 0, "header", macKey.b) ||
        !HMAC(EVP_sha256(), macKey.b, 32, file, macStart - 1, mac.b, &macLen) ||
        !B64Decode(std::string_view(reinterpret_cast<const char*>(file) + macStart, 43), stored) ||
        CRYPTO_memcmp(stored.data(), mac.b, 32) != 0)
        return Status::Damaged;
    if (kept) {
        try {
            kept->header.assign(file, file + header.length);
        } catch (const std::bad_alloc&) {
            return Status::NoMemory;
        }
        if (!kept->fileKey.Allocate(kFileKey))
            return Status::NoMemory;
        std::memcpy(kept->fileKey.data(), fileKey, kFileKey);
    }
    // The payload: a nonce, then the chunks.
    const uint8_t* payload = file + header.length;
    const size_t payloadSize = size - header.length;
    if (payloadSize < 16 + kTag)
        return Status::Damaged;
    if (!Hkdf(fileKey, kFileKey, payload, 16, "payload", p.key.b))
        return Status::NoMemory;
    p.chunks = payload + 16;
    const size_t chunksSize = payloadSize - 16;
    p.count = (chunksSize + kFull - 1) / kFull;
    p.lastSize = chunksSize - (p.count - 1) * kFull;
    if (p.lastSize < kTag || (p.lastSize == kTag && p.count > 1))
        return Status::Damaged; // only an empty text ends in an empty chunk
    p.plainSize = chunksSize - p.count * kTag;
    return Status::Ok;
}

// Checks a chunk's tag without deciphering it: Poly1305 under the one-time key from ChaCha20's
// first block, over the ciphertext padded to 16 bytes and then its length, as the AEAD does.
// It costs about a third of opening the chunk, so a whole file can be checked before any of its
// text goes out.
class TagCheck {
public:
    TagCheck() : cipher_(EVP_CIPHER_CTX_new()) {
        EVP_MAC* mac = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
        mac_ = mac ? EVP_MAC_CTX_new(mac) : nullptr;
        EVP_MAC_free(mac);
    }
    ~TagCheck() {
        EVP_CIPHER_CTX_free(cipher_);
        EVP_MAC_CTX_free(mac_);
    }
    TagCheck(const TagCheck&) = delete;
    TagCheck& operator=(const TagCheck&) = delete;

    bool Valid(const uint8_t key[32], const uint8_t nonce[12], const uint8_t* in, size_t n) {
        if (!cipher_ || !mac_ || n < kTag)
            return false;
        uint8_t iv[16] = {}; // a block counter of 0, then the nonce
        std::memcpy(iv + 4, nonce, 12);
        Key32 oneTime;
        static constexpr uint8_t kZeros[32] = {};
        int len = 0;
        const size_t textSize = n - kTag;
        uint8_t lengths[16] = {}; // no associated data, then the ciphertext's length
        for (int i = 0; i < 8; ++i)
            lengths[8 + i] = static_cast<uint8_t>(static_cast<uint64_t>(textSize) >> (8 * i));
        uint8_t tag[kTag];
        size_t tagLen = 0;
        return EVP_EncryptInit_ex(cipher_, EVP_chacha20(), nullptr, key, iv) == 1 &&
               EVP_EncryptUpdate(cipher_, oneTime.b, &len, kZeros, 32) == 1 &&
               EVP_MAC_init(mac_, oneTime.b, 32, nullptr) == 1 && EVP_MAC_update(mac_, in, textSize) == 1 &&
               EVP_MAC_update(mac_, kZeros, (16 - textSize % 16) % 16) == 1 &&
               EVP_MAC_update(mac_, lengths, sizeof lengths) == 1 &&
               EVP_MAC_final(mac_, tag, &tagLen, kTag) == 1 && tagLen == kTag &&
               CRYPTO_memcmp(tag, in + textSize, kTag) == 0;
    }

private:
    EVP_CIPHER_CTX* cipher_;
    EVP_MAC_CTX* mac_;
};

// Opens chunk i into out, which takes its text.
bool OpenChunk(const Payload& p, size_t i, uint8_t* out, Aead& aead) {
    uint8_t nonce[12];
    ChunkNonce(i, i + 1 == p.count, nonce);
    return aead.Unseal(p.key.b, nonce, p.chunks + i * kFull, p.SealedSize(i), out);
}

// Opens chunks [from, to) in order into out, the text of chunk from first; false at the first
// that fails. Each chunk goes through scratch, so out may lie over the chunks themselves as long
// as it trails them: a chunk's text then only covers chunks already opened.
bool OpenChunks(const Payload& p, size_t from, size_t to, uint8_t* out, uint8_t* scratch) {
    Aead aead;
    for (size_t i = from; i < to; ++i) {
        const size_t n = p.SealedSize(i) - kTag;
        if (!OpenChunk(p, i, scratch ? scratch : out, aead))
            return false;
        if (scratch)
            std::memcpy(out, scratch, n);
        out += n;
    }
    return true;
}

// Opens chunks [first, first + count) into out, on two cores.
bool OpenOnTwoCores(const Payload& p, size_t first, size_t count, uint8_t* out) {
    std::atomic<bool> failed{false};
    OnTwoCores(count, 8, [&](auto take) {
        Aead aead;
        for (size_t i; !failed && take(i);)
            if (!OpenChunk(p, first + i, out + i * kChunk, aead))
                failed = true;
    });
    return !failed;
}

} // namespace

Status Open(const uint8_t* file, size_t size, const Keys& keys, SecureBuffer& text, size_t& textSize) {
    textSize = 0;
    std::vector<uint8_t> dearmored;
    Payload p;
    if (Status st = Begin(file, size, keys, dearmored, p); st != Status::Ok)
        return st;
    if (!text.Allocate(p.plainSize))
        return Status::NoMemory;
    PrefaultToFill(text.data(), p.plainSize); // fresh memory is found faster by two threads at once
    if (!OpenOnTwoCores(p, 0, p.count, text.data())) {
        text.Release(); // wiped: nothing of a damaged payload is released
        return Status::Damaged;
    }
    textSize = p.plainSize;
    return Status::Ok;
}

Status OpenInPlace(uint8_t* file, size_t size, const Keys& keys, size_t& textSize, SealedFor* kept) {
    textSize = 0;
    std::vector<uint8_t> dearmored;
    Payload p;
    if (Status st = Begin(file, size, keys, dearmored, p, kept); st != Status::Ok)
        return st;
    // Every chunk's text lies before the chunk (the header and the tags make up the
    // difference), so each half is opened front to back over itself. The second half (from
    // count / 2, as InTwoHalves splits) would put its first chunks' text over the first half's
    // last chunks while that half may still be reading them: those wait in a side block until
    // both halves are done. An armored file was decoded elsewhere: its text lands apart.
    constexpr size_t kInTwoFrom = 32; // chunks
    const bool apart = !dearmored.empty();
    const size_t half = p.count / 2;
    const size_t firstHalfEnd = static_cast<size_t>(p.chunks - file) + half * kFull;
    const size_t waiting = apart || p.count < kInTwoFrom
                               ? 0
                               : std::min(p.count - half, (firstHalfEnd + kChunk - 1) / kChunk - half);
    SecureBuffer scratch[2], side;
    if (!apart && (!scratch[0].Allocate(kChunk) || !scratch[1].Allocate(kChunk)))
        return Status::NoMemory;
    if (waiting && !side.Allocate(waiting * kChunk))
        return Status::NoMemory;
    std::atomic<bool> failed{false};
    bool inTwo = false;
    InTwoHalves(p.count, kInTwoFrom, [&](size_t from, size_t to) {
        const bool second = from != 0;
        bool ok = true;
        if (second) {
            inTwo = true;
            const size_t early = std::min(to, from + waiting);
            ok = OpenChunks(p, from, early, side.data(), nullptr) &&
                 OpenChunks(p, early, to, file + early * kChunk, scratch[1].data());
        } else {
            ok = OpenChunks(p, from, to, file, scratch[0].data());
        }
        if (!ok)
            failed = true;
    });
    if (!failed && inTwo && waiting)
        std::memcpy(file + half * kChunk, side.data(),
                    std::min(waiting * kChunk, p.plainSize - half * kChunk));
    if (failed) {
        OPENSSL_cleanse(file, size); // the file's bytes are now part text: none of it is released
        if (kept) {
            kept->header.clear();
            kept->fileKey.Release();
        }
        return Status::Damaged;
    }
    if (p.plainSize < size)
        OPENSSL_cleanse(file + p.plainSize, size - p.plainSize);
    textSize = p.plainSize;
    return Status::Ok;
}

Status Open(const uint8_t* file, size_t size, const Keys& keys, ByteSink& sink, bool checkFirst) {
    std::vector<uint8_t> dearmored;
    Payload p;
    if (Status st = Begin(file, size, keys, dearmored, p); st != Status::Ok)
        return st;
    if (checkFirst) {
        std::atomic<bool> failed{false};
        OnTwoCores(p.count, 32, [&](auto take) {
            TagCheck check;
            uint8_t nonce[12];
            for (size_t i; !failed && take(i);) {
                ChunkNonce(i, i + 1 == p.count, nonce);
                if (!check.Valid(p.key.b, nonce, p.chunks + i * kFull, p.SealedSize(i)))
                    failed = true;
            }
        });
        if (failed)
            return Status::Damaged;
    }
    sink.Expect(p.plainSize);
    // Then opened a slice at a time, on two cores, and written: the text is never held whole.
    // (Opening checks each tag again, so a file changed since the check stops at the change.)
    constexpr size_t kSliceChunks = 128;
    SecureBuffer slice;
    if (!slice.Allocate(std::min(p.count, kSliceChunks) * kChunk))
        return Status::NoMemory;
    for (size_t first = 0; first < p.count; first += kSliceChunks) {
        const size_t count = std::min(kSliceChunks, p.count - first);
        if (!OpenOnTwoCores(p, first, count, slice.data()))
            return Status::Damaged;
        const size_t n = std::min(count * kChunk, p.plainSize - first * kChunk);
        if (!sink.Write(slice.data(), n))
            return Status::WriteFailed;
    }
    return Status::Ok;
}

} // namespace qv::age
