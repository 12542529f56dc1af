#include "crypto/crypto.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/md5.h>
#include <openssl/sha.h>

#include "buffers/regular_file.h"
#include "keymix_config.h"

namespace qv {

const KeyMix& BuildKeyMix() {
    static const KeyMix mix{QV_KEY_MIX_PREFIX, QV_KEY_MIX_SUFFIX};
    return mix;
}

namespace {

// Reads the first 4096 bytes of the key file; fewer is a failure.
bool ReadKeyFileHead(const std::string& path, uint8_t* out) {
    const int fd = OpenRegularFile(path); // a FIFO or a device is no key file, and never waited on
    if (fd < 0)
        return false;
    size_t got = 0;
    while (got < kKeyBufferSize) {
        ssize_t n = ::read(fd, out + got, kKeyBufferSize - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    return got == kKeyBufferSize;
}

// Places a key-mixing string and its terminating NUL.
void PutMix(uint8_t* at, std::string_view mix) {
    std::memcpy(at, mix.data(), mix.size());
    at[mix.size()] = 0;
}

uint32_t LoadBe32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return __builtin_bswap32(v);
}

void StoreBe32(uint8_t* p, uint32_t v) {
    v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}

// Blowfish from the key schedule's P-array and S-boxes, on several independent blocks side by
// side: the same as BF_encrypt on each. The rounds of one block wait on each other; those of
// eight blocks do not, and the processor overlaps them, about four times as fast per block.
inline uint32_t Round(const BF_LONG* s, uint32_t x) {
    return ((s[x >> 24] + s[0x100 | ((x >> 16) & 0xFF)]) ^ s[0x200 | ((x >> 8) & 0xFF)]) + s[0x300 | (x & 0xFF)];
}

template <int N>
inline void EncryptLanes(const BF_KEY* key, uint32_t (&l)[N], uint32_t (&r)[N]) {
    const BF_LONG* p = key->P;
    const BF_LONG* s = key->S;
    for (int j = 0; j < N; ++j)
        l[j] ^= p[0];
    // Fully unrolled, the lanes stay in registers.
#pragma GCC unroll 16
    for (int i = 1; i <= BF_ROUNDS; i += 2) {
#pragma GCC unroll 8
        for (int j = 0; j < N; ++j)
            r[j] ^= Round(s, l[j]) ^ p[i];
#pragma GCC unroll 8
        for (int j = 0; j < N; ++j)
            l[j] ^= Round(s, r[j]) ^ p[i + 1];
    }
    for (int j = 0; j < N; ++j) {
        const uint32_t out = r[j] ^ p[BF_ROUNDS + 1];
        r[j] = l[j];
        l[j] = out;
    }
}

// Whole blocks of CFB64 at a block boundary. BF_cfb64_encrypt goes a byte at a time; working on
// whole blocks gives the same bytes in about half the time. reg is the feedback register as
// Blowfish's two big-endian words. Each block needs the one before it encrypted: one at a time.
void EncryptBlocks(const BF_KEY* key, BF_LONG reg[2], const uint8_t* in, uint8_t* out, size_t blocks) {
    for (size_t i = 0; i < blocks; ++i, in += 8, out += 8) {
        BF_encrypt(reg, key);
        reg[0] ^= LoadBe32(in);
        reg[1] ^= LoadBe32(in + 4);
        StoreBe32(out, reg[0]);
        StoreBe32(out + 4, reg[1]);
    }
}

// Decrypting needs only ciphertext, all known up front: eight blocks at a time go through the
// cipher side by side. Every ciphertext block is read before out, which may be in, is written.
void DecryptBlocks(const BF_KEY* key, BF_LONG reg[2], const uint8_t* in, uint8_t* out, size_t blocks) {
    constexpr int kLanes = 8;
    size_t i = 0;
    for (; i + kLanes <= blocks; i += kLanes, in += 8 * kLanes, out += 8 * kLanes) {
        uint32_t c0[kLanes], c1[kLanes], l[kLanes], r[kLanes];
        for (int j = 0; j < kLanes; ++j) {
            c0[j] = LoadBe32(in + 8 * j);
            c1[j] = LoadBe32(in + 8 * j + 4);
        }
        l[0] = reg[0], r[0] = reg[1];
        for (int j = 1; j < kLanes; ++j)
            l[j] = c0[j - 1], r[j] = c1[j - 1];
        EncryptLanes<kLanes>(key, l, r);
        for (int j = 0; j < kLanes; ++j) {
            StoreBe32(out + 8 * j, l[j] ^ c0[j]);
            StoreBe32(out + 8 * j + 4, r[j] ^ c1[j]);
        }
        reg[0] = c0[kLanes - 1];
        reg[1] = c1[kLanes - 1];
    }
    for (; i < blocks; ++i, in += 8, out += 8) {
        uint32_t c0 = LoadBe32(in), c1 = LoadBe32(in + 4);
        uint32_t l[1] = {reg[0]}, r[1] = {reg[1]};
        EncryptLanes<1>(key, l, r);
        StoreBe32(out, l[0] ^ c0);
        StoreBe32(out + 4, r[0] ^ c1);
        reg[0] = c0;
        reg[1] = c1;
    }
}

// Below this a second thread costs more than it saves.
constexpr size_t kParallelDecryptMin = 1u << 20;

} // namespace

CfbCipher::~CfbCipher() {
    OPENSSL_cleanse(&schedule_, sizeof schedule_);
    OPENSSL_cleanse(iv_, sizeof iv_);
}

bool CfbCipher::Derive(std::string_view passphrase, const std::string& keyFile, const KeyMix& mix) {
    uint8_t keyBuffer[kKeyBufferSize] = {};
    uint8_t key[SHA_DIGEST_LENGTH];
    uint8_t iv[MD5_DIGEST_LENGTH];
    bool ok = false;
    do {
        if (mix.prefix.size() != 25 || mix.suffix.size() != 25)
            break;
        if (!keyFile.empty() && !ReadKeyFileHead(keyFile, keyBuffer))
            break;
        PutMix(keyBuffer, mix.prefix);
        size_t o = 26;
        if (!passphrase.empty()) {
            if (!MD5(reinterpret_cast<const uint8_t*>(passphrase.data()), passphrase.size(), keyBuffer + 26))
                break;
            o = 42;
        }
        PutMix(keyBuffer + o, mix.suffix);
        if (!SHA1(keyBuffer, kKeyBufferSize, key) || !MD5(keyBuffer, kKeyBufferSize, iv))
            break;
        BF_set_key(&schedule_, SHA_DIGEST_LENGTH, key);
        std::memcpy(iv_, iv, sizeof iv_);
        num_ = 0;
        ok = true;
    } while (false);
    OPENSSL_cleanse(keyBuffer, sizeof keyBuffer);
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(iv, sizeof iv);
    return ok;
}

void CfbCipher::Encrypt(const uint8_t* in, uint8_t* out, size_t length) {
    if (num_ != 0) { // finish a block that an earlier call began
        size_t head = std::min(length, static_cast<size_t>(8 - num_));
        BF_cfb64_encrypt(in, out, static_cast<long>(head), &schedule_, iv_, &num_, BF_ENCRYPT);
        in += head, out += head, length -= head;
    }
    size_t blocks = length / 8;
    if (blocks) {
        BF_LONG reg[2] = {LoadBe32(iv_), LoadBe32(iv_ + 4)};
        EncryptBlocks(&schedule_, reg, in, out, blocks);
        StoreBe32(iv_, reg[0]);
        StoreBe32(iv_ + 4, reg[1]);
        reg[0] = reg[1] = 0;
    }
    size_t tail = length % 8;
    if (tail)
        BF_cfb64_encrypt(in + blocks * 8, out + blocks * 8, static_cast<long>(tail), &schedule_, iv_, &num_,
                         BF_ENCRYPT);
}

void CfbCipher::Decrypt(const uint8_t* in, uint8_t* out, size_t length) { DecryptAndDigest(in, out, length, nullptr); }

void CfbCipher::DecryptAndDigest(const uint8_t* in, uint8_t* out, size_t length, MD5state_st* md5) {
    auto hash = [md5](const uint8_t* p, size_t n) {
        if (md5 && n)
            MD5_Update(md5, p, n);
    };
    if (num_ != 0) {
        size_t head = std::min(length, static_cast<size_t>(8 - num_));
        BF_cfb64_encrypt(in, out, static_cast<long>(head), &schedule_, iv_, &num_, BF_DECRYPT);
        hash(out, head);
        in += head, out += head, length -= head;
    }
    size_t blocks = length / 8;
    if (blocks) {
        BF_LONG reg[2] = {LoadBe32(iv_), LoadBe32(iv_ + 4)};
        // The feedback register after the last whole block is its ciphertext; take it now, as a
        // decryption in place overwrites it.
        const uint8_t* lastBlock = in + (blocks - 1) * 8;
        BF_LONG after[2] = {LoadBe32(lastBlock), LoadBe32(lastBlock + 4)};
        if (length < kParallelDecryptMin || !DecryptInTwoThreads(reg, in, out, blocks, md5)) {
            DecryptBlocks(&schedule_, reg, in, out, blocks);
            hash(out, blocks * 8);
        }
        StoreBe32(iv_, after[0]);
        StoreBe32(iv_ + 4, after[1]);
        reg[0] = reg[1] = 0;
    }
    size_t tail = length % 8;
    if (tail) {
        BF_cfb64_encrypt(in + blocks * 8, out + blocks * 8, static_cast<long>(tail), &schedule_, iv_, &num_,
                         BF_DECRYPT);
        hash(out + blocks * 8, tail);
    }
}

// A helper thread decrypts the later part while this one decrypts the earlier part and then
// digests the plaintext in order, following the helper's progress. With blocks deciphered side
// by side, digesting costs more than decrypting: when it digests, this thread deciphers only
// a first step and leaves the rest to the helper.
bool CfbCipher::DecryptInTwoThreads(BF_LONG reg[2], const uint8_t* in, uint8_t* out, size_t blocks,
                                    MD5state_st* md5) {
    constexpr size_t kStep = 32768; // blocks between progress reports: 256 KiB
    const size_t first = md5 ? std::min(kStep, blocks / 2) : blocks / 2;
    // The later part starts from the ciphertext block before it, copied before the earlier
    // part can overwrite it.
    BF_LONG reg2[2] = {LoadBe32(in + first * 8 - 8), LoadBe32(in + first * 8 - 4)};
    std::atomic<size_t> helperDone{first};
    auto helper = [&, reg2]() mutable {
        for (size_t b = first; b < blocks; b += kStep) {
            size_t n = std::min(kStep, blocks - b);
            DecryptBlocks(&schedule_, reg2, in + b * 8, out + b * 8, n);
            helperDone.store(b + n, std::memory_order_release);
            helperDone.notify_one();
        }
    };
    std::thread worker;
    try {
        worker = std::thread(helper);
    } catch (const std::system_error&) {
        return false; // no thread to be had: the caller does it all in one
    }
    for (size_t b = 0; b < first; b += kStep) {
        size_t n = std::min(kStep, first - b);
        DecryptBlocks(&schedule_, reg, in + b * 8, out + b * 8, n);
        if (md5)
            MD5_Update(md5, out + b * 8, n * 8);
    }
    if (md5) {
        for (size_t b = first; b < blocks;) {
            size_t ready = helperDone.load(std::memory_order_acquire);
            if (ready == b) {
                helperDone.wait(b, std::memory_order_acquire);
                continue;
            }
            MD5_Update(md5, out + b * 8, (ready - b) * 8);
            b = ready;
        }
    }
    worker.join();
    return true;
}

bool CipherBuffer(std::string_view passphrase, const std::string& keyFile, int direction, const uint8_t* in,
                  uint8_t* out, size_t length, const KeyMix& mix) {
    CfbCipher cipher;
    if (!cipher.Derive(passphrase, keyFile, mix))
        return false;
    switch (direction) {
    case kCipherEncrypt:
        cipher.Encrypt(in, out, length);
        return true;
    case kCipherDecrypt:
        cipher.Decrypt(in, out, length);
        return true;
    default:
        return false;
    }
}

bool IsUsableKeyFile(const std::string& path) {
    const int fd = OpenRegularFile(path);
    if (fd < 0)
        return false;
    struct stat st;
    bool usable = false;
    // A folder opens for reading here but can never be read as a key.
    if (::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode)) {
        off_t size = ::lseek(fd, 0, SEEK_END);
        usable = size > static_cast<off_t>(kKeyBufferSize);
    }
    ::close(fd);
    return usable;
}

} // namespace qv
