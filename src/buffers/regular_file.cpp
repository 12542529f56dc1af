/*
 * Works out the user's cache and state folders, asks file systems about room and kind, and reads
 * whole files into wiped memory. Read picks a route by file type: streams are opened as they are,
 * anything else goes through OpenRegularFile and is sized first. Both routes end in the ReadStream
 * loop, which fills bytes_ and counts size_. Failures come back as a Result, with the errno of a
 * failed open, fstat or read kept in error_.
 */
#include "buffers/regular_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace qv {

namespace {

// Opened for reading without waiting for a FIFO's writer; later reads wait as usual.
int OpenWithoutWaiting(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd >= 0)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

} // namespace

// Bytes an unprivileged user may still write. A failed query gives UINT64_MAX, so unknown room
// never looks like a full disk; a product that would overflow gives the same.
uint64_t FreeRoom(int fd) {
    struct statvfs fs;
    if (::fstatvfs(fd, &fs) != 0 || fs.f_frsize == 0)
        return UINT64_MAX;
    const uint64_t blocks = static_cast<uint64_t>(fs.f_bavail);
    return blocks > UINT64_MAX / fs.f_frsize ? UINT64_MAX : blocks * fs.f_frsize;
}

std::string UserCacheFolder(bool create) {
    std::string base;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/')
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::string(home) + "/.cache";
    else
        return {};
    const std::string folder = base + "/quillvane";
    // Failures are ignored, so the returned path may not exist; a caller learns that when it uses
    // the folder.
    if (create) {
        ::mkdir(base.c_str(), 0700);
        ::mkdir(folder.c_str(), 0700);
    }
    return folder;
}

bool InMemoryFileSystem(const std::string& path) {
    struct statfs fs {};
    return ::statfs(path.c_str(), &fs) == 0 && (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC);
}

bool PrivateFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    // lstat, so a symbolic link put at this name is refused instead of followed. Ownership is
    // checked before the chmod below narrows, say, 0755 to 0700.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0)
        return false;
    return true;
}

std::string UserStateFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    std::string base;
    if (state && state[0] == '/') {
        base = state;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/')
            return {};
        base = std::string(home) + "/.local/state";
    }
    // Makes each parent in turn: for /home/u/.local/state that is /home, /home/u and
    // /home/u/.local. The search starts at 1 to skip the root's slash. Existing folders just fail
    // with EEXIST; PrivateFolder gives the verdict.
    for (size_t slash = base.find('/', 1); slash != std::string::npos; slash = base.find('/', slash + 1))
        ::mkdir(base.substr(0, slash).c_str(), 0700);
    ::mkdir(base.c_str(), 0700);
    const std::string ours = base + "/quillvane";
    return PrivateFolder(ours) ? ours : std::string();
}

int OpenRegularFile(const std::string& path) {
    const int fd = OpenWithoutWaiting(path);
    if (fd < 0)
        return -1;
    struct stat st;
    // Judged on the open descriptor, so the answer holds for the file that will be read even if
    // the path is replaced meanwhile.
    const int error = ::fstat(fd, &st) != 0 ? errno
                      : S_ISREG(st.st_mode) ? 0
                      : S_ISDIR(st.st_mode) ? EISDIR
                                            : EINVAL;
    if (error) {
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

SecretFile::Result SecretFile::ReadStream(int fd, size_t limit) {
    for (;;) {
        // Growing before the read keeps its length above zero: a zero-length read returns 0 and
        // would pass for the end. An empty buffer starts at 4096 bytes, then doubles. With limit
        // 5000, a 6000-byte stream fits the 8192 block and is refused at its end.
        if (size_ == bytes_.size()) {
            SecureBuffer bigger;
            if (size_ > limit || !bigger.Allocate(std::max<size_t>(4096, size_ * 2)))
                return size_ > limit ? Result::TooLarge : Result::NoMemory;
            if (size_)
                std::memcpy(bigger.data(), bytes_.data(), size_);
            bytes_ = std::move(bigger); // the smaller block is wiped as it goes
        }
        const ssize_t n = ::read(fd, bytes_.data() + size_, bytes_.size() - size_);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error_ = errno;
            return Result::ReadFailed;
        }
        if (n == 0)
            return size_ > limit ? Result::TooLarge : Result::Ok;
        size_ += static_cast<size_t>(n);
    }
}

SecretFile::Result SecretFile::Read(const std::string& path, size_t limit, bool streams) {
    bytes_.Release();
    size_ = 0;
    error_ = 0;
    // A stream (standard input, a pipe, a FIFO: one with no writer reads as empty at once) grows
    // its memory as it is read; a regular file gets its size, and one byte more that tells a
    // file that grew since.
    struct stat st;
    const bool fromStdin = streams && path == "-";
    const bool stream = fromStdin || (streams && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) &&
                                      !S_ISDIR(st.st_mode));
    const int fd = fromStdin ? STDIN_FILENO : stream ? OpenWithoutWaiting(path) : OpenRegularFile(path);
    if (fd < 0) {
        error_ = errno;
        // EINVAL is what OpenRegularFile sets for a FIFO, socket or device; a directory gives
        // EISDIR and so CannotOpen.
        return !stream && error_ == EINVAL ? Result::NotRegular : Result::CannotOpen;
    }
    Result result = Result::Ok;
    if (stream) {
        result = ReadStream(fd, limit);
    } else if (::fstat(fd, &st) != 0) {
        error_ = errno;
        result = Result::ReadFailed;
    } else if (static_cast<uint64_t>(st.st_size) > limit) {
        result = Result::TooLarge;
    } else if (!bytes_.Allocate(static_cast<size_t>(st.st_size) + 1)) {
        result = Result::NoMemory;
    } else {
        // The limit here is the size just measured, not the caller's: a 100-byte file that yields
        // a 101st byte is TooLarge.
        result = ReadStream(fd, static_cast<size_t>(st.st_size));
    }
    if (!fromStdin)
        ::close(fd);
    // No partial contents outlive a failure; error_ stays for the caller.
    if (result != Result::Ok) {
        bytes_.Release();
        size_ = 0;
    }
    return result;
}

} // namespace qv
