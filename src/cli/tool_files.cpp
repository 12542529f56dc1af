#include "cli/tool_files.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include <sys/resource.h>

#include "buffers/big_buffer.h"

namespace qv::cli {

// Reads fd to its end. With a digest, what is read is digested too: for a large regular file
// a helper thread digests behind the reader, so that the digest is ready about when the last
// byte is, and sealing can start encrypting at once. The helper reads only the room reserved for
// the file's size, which stays in place; should the file grow past it, the helper stops and
// this thread digests the rest.
bool ReadAll(int fd, TextStream& into, EtxtDigest* digest, const Decide& decide, std::string* refusal) {
    // No more than the memory that can be had: an endless stream (/dev/zero) is refused once it
    // passes that, not followed until the system ends the program.
    uint64_t most = FreeMemory();
    for (int limit : {RLIMIT_AS, RLIMIT_DATA}) {
        rlimit r{};
        if (::getrlimit(limit, &r) == 0 && r.rlim_cur != RLIM_INFINITY)
            most = std::min<uint64_t>(most, r.rlim_cur);
    }
    struct stat st;
    size_t reserved = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > most) {
        errno = ENOMEM;
        return false;
    }
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        reserved = static_cast<size_t>(st.st_size) + 1; // the byte beyond shows the end
        if (!into.Reserve(reserved)) {
            errno = ENOMEM;
            return false;
        }
        // Read alone, the memory is best had from two threads first; read to be digested, the
        // digest is the slower of the two, and the reader makes the memory as it goes.
        if (uint8_t* room = digest ? nullptr : into.Prepare(reserved))
            PrefaultToFill(room, reserved);
    }
    constexpr uint64_t kClosed = uint64_t{1} << 63;
    std::atomic<uint64_t> readUpTo{0}; // what the helper may digest, and kClosed once it is all
    size_t digested = 0;
    std::thread helper;
    constexpr size_t kDigestBehind = 8u << 20;
    if (digest && reserved > kDigestBehind) {
        try {
            helper = std::thread([&readUpTo, &digested, digest, text = into.Data()] {
                size_t at = 0;
                for (;;) {
                    const uint64_t v = readUpTo.load(std::memory_order_acquire);
                    const size_t upTo = static_cast<size_t>(v & ~kClosed);
                    if (upTo > at) {
                        digest->Update(text + at, upTo - at);
                        at = upTo;
                    } else if (v & kClosed) {
                        break;
                    } else {
                        readUpTo.wait(v, std::memory_order_acquire);
                    }
                }
                digested = at;
            });
        } catch (const std::system_error&) {
        }
    }
    auto stopHelper = [&] {
        if (!helper.joinable())
            return;
        readUpTo.store(into.Size() | kClosed, std::memory_order_release);
        readUpTo.notify_one();
        helper.join();
    };
    struct Stopper {
        decltype(stopHelper)& stop;
        ~Stopper() {
            const int error = errno; // a failed read's, for the message
            stop();
            errno = error;
        }
    } stopper{stopHelper};

    for (;;) {
        constexpr size_t kChunk = 1u << 20;
        size_t want = kChunk;
        if (helper.joinable() && into.Size() == reserved)
            stopHelper(); // the file grew: the text may move from here on
        if (helper.joinable())
            want = std::min(want, reserved - into.Size());
        uint8_t* room = into.Prepare(want);
        if (!room) {
            errno = ENOMEM;
            return false;
        }
        ssize_t n = ::read(fd, room, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        into.Commit(static_cast<size_t>(n));
        if (into.Size() > most) {
            errno = ENOMEM;
            return false;
        }
        // What the input is, from its beginning: one that is none of ours is not read on.
        if (decide && into.Size() - static_cast<size_t>(n) < kDecideAfter &&
            (into.Size() >= kDecideAfter || n == 0)) {
            if (std::string no = decide(into.Data(), into.Size()); !no.empty()) {
                if (refusal)
                    *refusal = std::move(no);
                return false;
            }
        }
        if (helper.joinable()) {
            readUpTo.store(into.Size(), std::memory_order_release);
            readUpTo.notify_one();
        }
    }
    stopHelper();
    if (decide && into.Size() < kDecideAfter)
        if (std::string no = decide(into.Data(), into.Size()); !no.empty()) {
            if (refusal)
                *refusal = std::move(no);
            return false;
        }
    if (digest)
        digest->Update(into.Data() + digested, into.Size() - digested);
    return true;
}

std::string ReadInput(const std::string& path, TextStream& into, EtxtDigest* digest) {
    Input in(path);
    if (std::string e = in.Open(); !e.empty())
        return e;
    return in.ReadAll(into, digest);
}

std::string SealingPassphrase(const Options& o, Passphrase& pass) {
    std::string error;
    if (o.passphraseFd >= 0) {
        if (!pass.ReadFromFd(o.passphraseFd, error))
            return error;
        // A script whose variable was unset must not seal under the built-in key alone.
        if (pass.empty())
            return "empty passphrase";
    }
    if (o.askPassphrase) {
        Passphrase again(pass.Max());
        if (!pass.AskOnTerminal("Passphrase: ", error) ||
            !again.AskOnTerminal("Repeat the passphrase: ", error))
            return error;
        if (pass.empty())
            return "the passphrase is empty";
        if (pass.view() != again.view())
            return "the two passphrases differ";
    }
    return {};
}

std::string ReadKeyLines(SecretFile& lines, const std::string& path, const char* kind) {
    switch (lines.Read(path, size_t{1} << 20, true)) {
    case SecretFile::Result::Ok:
        return {};
    case SecretFile::Result::NotRegular:
        return "the " + std::string(kind) + " file " + Quoted(path) + " is not a regular file";
    case SecretFile::Result::TooLarge:
        return "the " + std::string(kind) + " file " + Quoted(path) + " is larger than 1 MiB";
    case SecretFile::Result::NoMemory:
        return "not enough memory to read the " + std::string(kind) + " file " + Quoted(path);
    default:
        return "cannot read the " + std::string(kind) + " file " + Quoted(path) + ": " +
               std::strerror(lines.Error());
    }
}

} // namespace qv::cli
