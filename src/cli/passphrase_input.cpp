/*
 * Reads a passphrase one byte at a time into a growing secure buffer. The terminal route only sets
 * up echo and the prompt, then uses the same loop as a plain descriptor. That loop first drops
 * whatever was held, and each byte it keeps passes the same NUL and length checks.
 */
#include "cli/passphrase_input.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include "buffers/safe_file.h"

namespace qv::cli {

bool Passphrase::Append(char c, std::string& error) {
    if (c == '\0') {
        error = "the passphrase holds a NUL byte";
        return false;
    }
    // Checked before storing, so exactly max_ bytes fit: with 1023, the 1024th is refused.
    if (len_ == max_) {
        error = "the passphrase is longer than " + std::to_string(max_) + " bytes";
        return false;
    }
    if (len_ == buf_.size()) { // room to grow, the old copy wiped
        SecureBuffer more;
        // Doubling keeps copies few: 256 bytes are requested first, then 512 once 256 are held.
        if (!more.Allocate(len_ ? 2 * len_ : 256)) {
            error = "not enough memory for the passphrase";
            return false;
        }
        if (len_)
            std::memcpy(more.data(), buf_.data(), len_);
        buf_ = std::move(more);
    }
    buf_.data()[len_++] = static_cast<uint8_t>(c);
    return true;
}

namespace {

// One byte at a time, so nothing after the line is taken from a shared descriptor.
// Returns 1 for a byte, 0 at the end, -1 on error.
int ReadByte(int fd, char& c) {
    for (;;) {
        ssize_t n = ::read(fd, &c, 1);
        // A signal that arrives before any byte is not a failure, so the read is retried.
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 ? -1 : static_cast<int>(n);
    }
}

} // namespace

void Passphrase::Wipe() {
    buf_.Release();
    len_ = 0;
}

bool Passphrase::ReadFromFd(int fd, std::string& error) {
    Wipe();
    char c;
    for (;;) {
        int r = ReadByte(fd, c);
        if (r < 0) {
            error = std::string("cannot read the passphrase from descriptor ") + std::to_string(fd) + ": " +
                    std::strerror(errno);
            return false;
        }
        // End of input counts as a line end, so an empty line or stream succeeds with an empty
        // passphrase.
        if (r == 0 || c == '\n')
            break;
        if (!Append(c, error))
            return false;
    }
    // Only one carriage return goes, and its byte is cleared too: "ab\r" leaves "ab".
    if (len_ > 0 && buf_.data()[len_ - 1] == '\r')
        buf_.data()[--len_] = 0;
    c = 0;
    return true;
}

bool Passphrase::AskOnTerminal(const char* prompt, std::string& error) {
    int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) {
        error = "no terminal to ask for the passphrase on; give it with --passphrase-fd";
        return false;
    }
    termios saved{};
    bool restore = ::tcgetattr(tty, &saved) == 0;
    if (restore) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // ECHONL still echoes the Enter key's newline, so later output starts on a fresh line.
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    WriteAll(tty, prompt, std::strlen(prompt));
    // The result is held so the saved terminal settings return after a failed read too.
    bool ok = ReadFromFd(tty, error);
    if (restore)
        ::tcsetattr(tty, TCSAFLUSH, &saved);
    ::close(tty);
    return ok;
}

} // namespace qv::cli
