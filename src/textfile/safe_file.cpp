#include "textfile/safe_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "textfile/big_buffer.h"

namespace qv {

bool WriteAll(int fd, const void* bytes, size_t count) {
    auto* p = static_cast<const char*>(bytes);
    while (count > 0) {
        ssize_t n = ::write(fd, p, count);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

bool FdSink::Write(const void* bytes, size_t count) {
    if (error_)
        return false;
    if (!WriteAll(fd_, bytes, count)) {
        error_ = errno;
        return false;
    }
    return true;
}

namespace {

// The file a save must replace: the target itself, or what a symbolic link at it points to.
std::string ResolveTarget(const std::string& target) {
    struct stat st;
    if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = ::realpath(target.c_str(), nullptr)) {
            std::string resolved(real);
            std::free(real);
            return resolved;
        }
    }
    return target;
}

std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

SafeFileWriter::~SafeFileWriter() { Abort(); }

bool SafeFileWriter::Open(const std::string& target, unsigned newFileMode) {
    Abort();
    failed_ = false;
    error_ = 0;
    target_ = ResolveTarget(target);
    if (target_.empty() || target_.back() == '/') {
        error_ = EISDIR;
        return false;
    }
    // A save never writes through a file the user may not write, though the folder would let a
    // rename replace it, and never puts a regular file in place of a device, a FIFO or a folder.
    struct stat st;
    const bool exists = ::stat(target_.c_str(), &st) == 0;
    if (exists) {
        if (!S_ISREG(st.st_mode)) {
            error_ = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
            return false;
        }
        if (::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) {
            error_ = errno;
            return false;
        }
    }
    std::string folder = FolderOf(target_);
    std::string name = NameOf(target_);
    if (name.size() > NAME_MAX - 12)
        name.resize(NAME_MAX - 12); // the temporary name only; the target keeps its own
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(rd()));
        std::string candidate = folder + "/." + name + "." + suffix + ".tmp";
        // Created private; an existing target's mode before any byte is written. A new target
        // gets newFileMode through the umask, as a plain create would.
        // Read too, by Expect.
        int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : newFileMode);
        if (fd >= 0 && exists && ::fchmod(fd, st.st_mode & 07777) != 0) {
            error_ = errno;
            ::close(fd);
            ::unlink(candidate.c_str());
            return false;
        }
        if (fd >= 0) {
            fd_ = fd;
            temp_ = candidate;
            written_ = flushedTo_ = expected_ = 0;
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    error_ = errno;
    return false;
}

bool SafeFileWriter::Write(const void* bytes, size_t count) {
    if (fd_ < 0 || failed_)
        return false;
    // Written in steps, each sent on to the disk as soon as it is complete: the disk then works
    // while the next step is copied. One write of a whole large text into the page cache is
    // also several times slower than the same bytes in steps of a few megabytes.
    constexpr uint64_t kWritebackStep = 8u << 20;
    auto* p = static_cast<const uint8_t*>(bytes);
    while (count > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(count, kWritebackStep - (written_ - flushedTo_)));
        if (!WriteAll(fd_, p, n)) {
            failed_ = true;
            error_ = errno;
            return false;
        }
        p += n, count -= n, written_ += n;
        if (written_ - flushedTo_ >= kWritebackStep) {
            ::sync_file_range(fd_, static_cast<off_t>(flushedTo_), static_cast<off_t>(written_ - flushedTo_),
                              SYNC_FILE_RANGE_WRITE);
            flushedTo_ = written_;
        }
    }
    return true;
}

void SafeFileWriter::Expect(uint64_t size) {
    constexpr uint64_t kWorthIt = 64u << 20;
    if (fd_ < 0 || failed_ || written_ != 0 || size < kWorthIt)
        return;
    if (::fallocate(fd_, 0, 0, static_cast<off_t>(size)) != 0)
        return; // no room for it all, or a file system without it: the writes will tell
    expected_ = size;
    // Blocks not yet written read as zeros without the disk, and leave their pages in the cache.
    const int fd = fd_;
    InTwoHalves(static_cast<size_t>(size), static_cast<size_t>(kWorthIt), [fd](size_t from, size_t to) {
        constexpr size_t kStep = 1u << 20;
        std::unique_ptr<uint8_t[]> sink(new (std::nothrow) uint8_t[kStep]);
        for (size_t at = from; sink && at < to; at += kStep)
            if (::pread(fd, sink.get(), std::min(kStep, to - at), static_cast<off_t>(at)) <= 0)
                break;
    });
}

bool SafeFileWriter::Commit() {
    if (fd_ < 0 || failed_) {
        Abort();
        return false;
    }
    // Blocks given ahead that the text did not fill.
    if (expected_ > written_ && ::ftruncate(fd_, static_cast<off_t>(written_)) != 0) {
        error_ = errno;
        Abort();
        return false;
    }
    struct stat st;
    if (::stat(target_.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            error_ = EISDIR;
            Abort();
            return false;
        }
        ::fchmod(fd_, st.st_mode & 07777); // as the target is now, should it have changed since Open
        // Only root may give a file away; for anyone else this fails and keeps their ownership.
        [[maybe_unused]] int ignored = ::fchown(fd_, st.st_uid, st.st_gid);
    }
    if (::fsync(fd_) != 0 || ::close(fd_) != 0) {
        error_ = errno;
        fd_ = -1;
        Abort();
        return false;
    }
    fd_ = -1;
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        error_ = errno;
        Abort();
        return false;
    }
    temp_.clear();
    // The rename itself must survive a crash too.
    int dir = ::open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

void SafeFileWriter::Abort() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

} // namespace qv
