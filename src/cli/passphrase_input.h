#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv::cli {

// A passphrase of at most 1023 bytes, as the editor keeps it, wiped when it goes.
class Passphrase {
public:
    static constexpr size_t kMax = 1023;
    ~Passphrase();
    std::string_view view() const { return {buf_, len_}; }
    bool empty() const { return len_ == 0; }
    // Wipes it now rather than when it goes.
    void Wipe();

    // Reads up to the first line feed (a carriage return before it is dropped) or the end.
    // False with a message when it cannot be read, is too long or holds a NUL byte.
    bool ReadFromFd(int fd, std::string& error);
    // Asks on the controlling terminal with echo off. False with a message when there is none.
    bool AskOnTerminal(const char* prompt, std::string& error);

private:
    bool Append(char c, std::string& error);

    char buf_[kMax + 1] = {};
    size_t len_ = 0;
};

} // namespace qv::cli
