#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <sys/mman.h>

#include <openssl/crypto.h>

#include "buffers/big_buffer.h"

namespace qv {

// A buffer for plaintext or key bytes: pages of its own, kept out of core files and, where the
// locked-memory limit allows, out of swap; wiped before it is freed, on every path out.
class SecureBuffer {
public:
    SecureBuffer() = default;
    explicit SecureBuffer(size_t size) { Allocate(size); }
    ~SecureBuffer() { Release(); }
    SecureBuffer(const SecureBuffer&) = delete;
    SecureBuffer& operator=(const SecureBuffer&) = delete;
    SecureBuffer(SecureBuffer&& o) noexcept : data_(o.data_), size_(o.size_), pages_(o.pages_) {
        o.data_ = nullptr;
        o.size_ = o.pages_ = 0;
    }
    SecureBuffer& operator=(SecureBuffer&& o) noexcept {
        if (this != &o) {
            Release();
            data_ = o.data_, size_ = o.size_, pages_ = o.pages_;
            o.data_ = nullptr;
            o.size_ = o.pages_ = 0;
        }
        return *this;
    }

    // False when memory runs out; the old content is wiped either way.
    bool Allocate(size_t size) {
        Release();
        const size_t pages = ((size ? size : 1) + 4095) & ~size_t{4095};
        void* p = ::mmap(nullptr, pages, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return false;
        KeepSecret(p, pages);
        data_ = static_cast<uint8_t*>(p);
        size_ = size;
        pages_ = pages;
        return true;
    }
    void Release() {
        if (data_) {
            OPENSSL_cleanse(data_, size_);
            UnkeepSecret(data_, pages_);
            ::munmap(data_, pages_);
        }
        data_ = nullptr;
        size_ = pages_ = 0;
    }
    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t pages_ = 0;
};

// Wipes a string holding a secret, all the memory it has, and empties it.
inline void WipeString(std::string& secret) {
    if (secret.capacity() > 0)
        OPENSSL_cleanse(secret.data(), secret.capacity());
    secret.clear();
}

// Wipes a string holding a secret when the scope it guards ends, on every path out.
class WipeOnExit {
public:
    explicit WipeOnExit(std::string& secret) : secret_(secret) {}
    ~WipeOnExit() { OPENSSL_cleanse(secret_.data(), secret_.size()); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    std::string& secret_;
};

} // namespace qv
