#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <openssl/crypto.h>

namespace qv {

// A heap buffer for plaintext or key bytes: wiped before it is freed, on every path out.
class SecureBuffer {
public:
    SecureBuffer() = default;
    explicit SecureBuffer(size_t size) { Allocate(size); }
    ~SecureBuffer() { Release(); }
    SecureBuffer(const SecureBuffer&) = delete;
    SecureBuffer& operator=(const SecureBuffer&) = delete;

    // False when memory runs out; the old content is wiped either way.
    bool Allocate(size_t size) {
        Release();
        data_ = static_cast<uint8_t*>(std::malloc(size ? size : 1));
        size_ = data_ ? size : 0;
        return data_ != nullptr;
    }
    void Release() {
        if (data_) {
            OPENSSL_cleanse(data_, size_);
            std::free(data_);
        }
        data_ = nullptr;
        size_ = 0;
    }
    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

} // namespace qv
