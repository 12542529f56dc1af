#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "buffers/secure_buffer.h"

namespace qv::cli {

// A passphrase, in memory kept out of core files and wiped when it goes. ETXT takes at most
// 1023 bytes; age any length, up to a bound that keeps a runaway descriptor from filling memory.
// A longer one is refused, never cut.
class Passphrase {
public:
    static constexpr size_t kEtxtMax = 1023;
    static constexpr size_t kAgeMax = 1u << 20;
    explicit Passphrase(size_t max) : max_(max) {}
    std::string_view view() const { return {reinterpret_cast<const char*>(buf_.data()), len_}; }
    bool empty() const { return len_ == 0; }
    size_t Max() const { return max_; }
    // Wipes it now rather than when it goes.
    void Wipe();

    // Reads up to the first line feed (a carriage return before it is dropped) or the end.
    // False with a message when it cannot be read, is too long or holds a NUL byte.
    bool ReadFromFd(int fd, std::string& error);
    // Asks on the controlling terminal with echo off. False with a message when there is none.
    bool AskOnTerminal(const char* prompt, std::string& error);

private:
    bool Append(char c, std::string& error);

    SecureBuffer buf_;
    size_t len_ = 0;
    size_t max_;
};

} // namespace qv::cli
