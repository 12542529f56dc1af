#include "textfile/safe_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <string>

#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/xattr.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "textfile/big_buffer.h"
#include "textfile/process_guard.h"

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

// The file a save must write: the target itself, or where its chain of symbolic links leads,
// also when the last link is dangling (it names the file to create). Empty, with errno, for a
// loop.
std::string ResolveLinks(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
        const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
        if (n <= 0)
            return path;
        link.resize(static_cast<size_t>(n));
        if (link[0] == '/') {
            path = link;
        } else {
            const size_t slash = path.rfind('/');
            path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + link;
        }
    }
    errno = ELOOP;
    return {};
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

// A new file of a fresh name in folder, "." + name + "." + 8 hex digits + suffix, created
// exclusively with mode; -1 with errno when none can be made.
int CreateFresh(const std::string& folder, std::string name, const char* suffix, unsigned mode,
                std::string& path) {
    if (name.size() > NAME_MAX - 20)
        name.resize(NAME_MAX - 20); // this name only; the target keeps its own
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char tail[16];
        std::snprintf(tail, sizeof tail, "%08x", static_cast<unsigned>(rd()));
        path = folder + "/." + name + "." + tail + suffix;
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Copies all of from (at its start) to to, from its start; false with errno.
bool CopyAll(int from, int to) {
    if (::lseek(from, 0, SEEK_SET) < 0 || ::lseek(to, 0, SEEK_SET) < 0)
        return false;
    std::unique_ptr<char[]> buf(new (std::nothrow) char[1u << 20]);
    if (!buf) {
        errno = ENOMEM;
        return false;
    }
    for (;;) {
        const ssize_t n = ::read(from, buf.get(), 1u << 20);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (!WriteAll(to, buf.get(), static_cast<size_t>(n)))
            return false;
    }
}

// The user's cache folder for copies of files whose own folder is not writable.
std::string CacheFolder() {
    std::string base;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/')
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::string(home) + "/.cache";
    else
        return {};
    ::mkdir(base.c_str(), 0700);
    const std::string folder = base + "/quillvane";
    ::mkdir(folder.c_str(), 0700);
    return folder;
}

} // namespace

SafeFileWriter::~SafeFileWriter() { Abort(); }

bool SafeFileWriter::Open(const std::string& target, unsigned newFileMode) {
    Abort();
    failed_ = inPlace_ = unnamed_ = backupKept_ = false;
    folderWritable_ = true;
    error_ = 0;
    backup_.clear();
    target_ = ResolveLinks(target);
    if (target_.empty() && !target.empty()) {
        error_ = errno;
        return false;
    }
    if (target_.empty() || target_.back() == '/') {
        error_ = EISDIR;
        return false;
    }
    // A save never writes through a file the user may not write, though the folder would let a
    // rename replace it, and never puts a regular file in place of a device, a FIFO or a folder.
    struct stat st;
    exists_ = ::stat(target_.c_str(), &st) == 0;
    if (!exists_ && errno != ENOENT) {
        error_ = errno;
        return false;
    }
    if (exists_) {
        if (!S_ISREG(st.st_mode)) {
            error_ = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
            return false;
        }
        if (::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) {
            error_ = errno;
            return false;
        }
        oldSize_ = static_cast<uint64_t>(st.st_size);
    }
    folderWritable_ = ::faccessat(AT_FDCWD, FolderOf(target_).c_str(), W_OK | X_OK, AT_EACCESS) == 0;
    if (!exists_ && !folderWritable_) {
        error_ = errno == ENOENT || errno == ENOTDIR ? ENOENT : EACCES;
        return false;
    }
    // Another name shares the file, or it belongs to someone else, or its folder is closed to
    // us: the file itself is written, keeping who it is.
    const bool keepIdentity =
        exists_ && (st.st_nlink > 1 || !folderWritable_ || (::geteuid() != 0 && st.st_uid != ::geteuid()));
    if (!keepIdentity) {
        bool carried = true;
        if (OpenReplacement(newFileMode, carried))
            return true;
        if (carried)
            return false; // not about what could be carried over: no other way would do better
    }
    return OpenInPlace();
}

bool SafeFileWriter::OpenReplacement(unsigned newFileMode, bool& carried) {
    const std::string folder = FolderOf(target_);
    // Private until the old file's mode is carried over; a new file gets newFileMode through
    // the umask, as a plain create would. Read too, by Expect.
    const unsigned mode = exists_ ? 0600 : newFileMode;
    // An unnamed file is linked in through /proc at Commit: without /proc, a named one.
    int fd = ::access("/proc/self/fd", X_OK) == 0 ? ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode) : -1;
    unnamed_ = fd >= 0;
    if (fd < 0) {
        fd = CreateFresh(folder, NameOf(target_), ".tmp", mode, temp_);
        if (fd < 0) {
            error_ = errno;
            temp_.clear();
            return false;
        }
        tempSlot_ = RegisterTemporaryFile(temp_.c_str());
    }
    fd_ = fd;
    written_ = flushedTo_ = expected_ = 0;
    if (exists_ && !CarryAttributes()) {
        error_ = errno;
        carried = false;
        Abort();
        return false;
    }
    return true;
}

bool SafeFileWriter::CarryAttributes() {
    struct stat st;
    if (::stat(target_.c_str(), &st) != 0)
        return false;
    // The owner and group first: changing them clears the set-user-ID and set-group-ID bits,
    // which the mode then puts back.
    if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) && ::fchown(fd_, st.st_uid, st.st_gid) != 0)
        return false;
    if (::fchmod(fd_, st.st_mode & 07777) != 0)
        return false;
    // The ACL, also a plain one: it takes away what a default ACL of the folder gave the new
    // file.
    if (acl_t acl = ::acl_get_file(target_.c_str(), ACL_TYPE_ACCESS)) {
        const int set = ::acl_set_fd(fd_, acl);
        ::acl_free(acl);
        if (set != 0 && errno != ENOTSUP)
            return false;
    } else if (errno != ENOTSUP) {
        return false;
    }
    // Every extended attribute; security labels included.
    ssize_t size = ::listxattr(target_.c_str(), nullptr, 0);
    if (size < 0)
        return errno == ENOTSUP;
    std::string names(static_cast<size_t>(size), '\0');
    size = ::listxattr(target_.c_str(), names.data(), names.size());
    if (size < 0)
        return false;
    names.resize(static_cast<size_t>(size));
    std::string value;
    for (size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1) {
        const char* name = names.c_str() + at;
        if (std::strcmp(name, "system.posix_acl_access") == 0)
            continue; // carried over above
        const ssize_t n = ::getxattr(target_.c_str(), name, nullptr, 0);
        if (n < 0)
            return false;
        value.resize(static_cast<size_t>(n));
        const ssize_t got = ::getxattr(target_.c_str(), name, value.data(), value.size());
        if (got < 0 || ::fsetxattr(fd_, name, value.data(), static_cast<size_t>(got), 0) != 0)
            return false;
    }
    return true;
}

bool SafeFileWriter::OpenInPlace() {
    inPlace_ = true;
    error_ = 0;
    const int old = ::open(target_.c_str(), O_RDONLY | O_CLOEXEC);
    if (old < 0) {
        error_ = errno;
        return false;
    }
    // The complete copy comes first: beside the file, or in the cache folder.
    int copy = -1;
    if (folderWritable_)
        copy = CreateFresh(FolderOf(target_), NameOf(target_), ".bak", 0600, backup_);
    if (copy < 0) {
        const std::string cache = CacheFolder();
        copy = cache.empty() ? -1 : CreateFresh(cache, NameOf(target_), ".bak", 0600, backup_);
    }
    if (copy < 0) {
        error_ = errno;
        backup_.clear();
        ::close(old);
        return false;
    }
    const bool copied = CopyAll(old, copy) && ::fsync(copy) == 0;
    error_ = copied ? 0 : errno;
    ::close(copy);
    ::close(old);
    if (!copied) {
        DropBackup();
        return false;
    }
    fd_ = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) {
        error_ = errno;
        DropBackup();
        return false;
    }
    written_ = flushedTo_ = expected_ = 0;
    return true;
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
    if (fd_ < 0 || failed_ || inPlace_ || written_ != 0 || size < kWorthIt)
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
    if (inPlace_) {
        if (::ftruncate(fd_, static_cast<off_t>(written_)) != 0 || ::fsync(fd_) != 0) {
            error_ = errno;
            Abort();
            return false;
        }
        ::close(fd_);
        fd_ = -1;
        DropBackup(); // the new text is on disk
        return true;
    }
    // Blocks given ahead that the text did not fill.
    if (expected_ > written_ && ::ftruncate(fd_, static_cast<off_t>(written_)) != 0) {
        error_ = errno;
        Abort();
        return false;
    }
    if (::fsync(fd_) != 0) {
        error_ = errno;
        Abort();
        return false;
    }
    if (unnamed_) {
        // Complete and on disk: only now does the file get a name, to be renamed over the
        // target. A link cannot replace a file, so the name is a fresh one first.
        char self[64];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
        std::random_device rd;
        std::string name = NameOf(target_);
        if (name.size() > NAME_MAX - 20)
            name.resize(NAME_MAX - 20);
        int linked = -1;
        for (int attempt = 0; attempt < 100 && linked != 0; ++attempt) {
            char tail[16];
            std::snprintf(tail, sizeof tail, "%08x", static_cast<unsigned>(rd()));
            temp_ = FolderOf(target_) + "/." + name + "." + tail + ".tmp";
            linked = ::linkat(AT_FDCWD, self, AT_FDCWD, temp_.c_str(), AT_SYMLINK_FOLLOW);
            if (linked != 0 && errno != EEXIST)
                break;
        }
        if (linked != 0) {
            error_ = errno;
            temp_.clear();
            Abort();
            return false;
        }
        tempSlot_ = RegisterTemporaryFile(temp_.c_str());
    }
    if (::close(fd_) != 0) {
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
    ForgetTemporary();
    // The rename itself must survive a crash too.
    int dir = ::open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

bool SafeFileWriter::RestoreFromBackup() {
    const int copy = ::open(backup_.c_str(), O_RDONLY | O_CLOEXEC);
    if (copy < 0)
        return false;
    const int out = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
    bool ok = out >= 0 && CopyAll(copy, out) && ::ftruncate(out, static_cast<off_t>(oldSize_)) == 0 &&
              ::fsync(out) == 0;
    if (out >= 0)
        ::close(out);
    ::close(copy);
    return ok;
}

void SafeFileWriter::DropBackup() {
    if (!backup_.empty()) {
        ::unlink(backup_.c_str());
        backup_.clear();
    }
}

void SafeFileWriter::ForgetTemporary() {
    UnregisterTemporaryFile(tempSlot_);
    tempSlot_ = -1;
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
    ForgetTemporary();
    if (inPlace_ && !backup_.empty()) {
        // The old bytes back from the copy; the copy stays, named in Reason, only when even
        // that fails.
        if ((written_ == 0 && !failed_) || RestoreFromBackup()) // a failed write may have written part
            DropBackup();
        else
            backupKept_ = true;
    }
}

std::string SafeFileWriter::Reason() const {
    std::string why;
    switch (error_) {
    case 0:
        break;
    case EACCES:
    case EPERM:
        why = exists_ && ::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0 ? "the file is not writable"
              : !folderWritable_                                                        ? "the folder is not writable"
                                                                                        : std::strerror(error_);
        break;
    case ENOENT:
    case ENOTDIR:
        why = "the folder does not exist";
        break;
    case EROFS:
        why = "the file system is read-only";
        break;
    case ENOSPC:
    case EDQUOT:
        why = "no space left on the device";
        break;
    case EFBIG:
        why = "the file is larger than the size limit allows";
        break;
    case EISDIR:
        why = "it is a folder";
        break;
    case EINVAL:
        why = "it is not a regular file";
        break;
    default:
        why = std::strerror(error_);
    }
    if (backupKept_)
        why += (why.empty() ? "" : "; ") + std::string("the old file is kept as ") + backup_;
    return why;
}

} // namespace qv
