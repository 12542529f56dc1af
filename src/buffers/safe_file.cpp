#include "buffers/safe_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <acl/libacl.h>
#include <dirent.h>
#include <sys/acl.h>
#include <sys/xattr.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "buffers/big_buffer.h"
#include "buffers/process_guard.h"
#include "buffers/regular_file.h"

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

} // namespace

std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

namespace {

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

// Copies all of from to to, both from their starts, without moving either's offset; the bytes
// copied, or -1 with errno.
long long CopyAt(int from, int to) {
    // In the kernel where it can (a reflink on file systems that share blocks): no pass through
    // user memory.
    {
        loff_t in = 0, out = 0;
        ssize_t n;
        while ((n = ::copy_file_range(from, &in, to, &out, size_t{1} << 30, 0)) > 0) {
        }
        if (n == 0)
            return in;
        if (in != 0 || (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL))
            return -1;
    }
    constexpr size_t kStep = 1u << 20;
    std::unique_ptr<char[]> buf(new (std::nothrow) char[kStep]);
    if (!buf) {
        errno = ENOMEM;
        return -1;
    }
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(from, buf.get(), kStep, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            return at;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::pwrite(to, buf.get() + done, static_cast<size_t>(n - done), at + done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                errno = w == 0 ? EIO : errno;
                return -1;
            }
            done += w;
        }
        at += n;
    }
}

// Copies all of from into the empty file to, which is then on disk once to is synced; the
// bytes copied, or -1 with errno. For the copy an in-place save makes of the old file: a reflink
// where the file system shares blocks; else written straight to the disk (O_DIRECT), so the
// copy neither takes a second gigabyte of the page cache for a gigabyte file (on a virtual
// machine, finding fresh pages is most of such a copy) nor pushes the user's files out of it.
long long CopyToDisk(int from, int to) {
    if (::ioctl(to, FICLONE, from) == 0) {
        struct stat st;
        return ::fstat(to, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
    }
    const int flags = ::fcntl(to, F_GETFL);
    constexpr size_t kStep = 8u << 20;
    constexpr size_t kAlign = 4096; // a multiple of any device's logical block size
    void* raw = nullptr;
    if (flags < 0 || ::posix_memalign(&raw, kAlign, kStep) != 0 ||
        ::fcntl(to, F_SETFL, flags | O_DIRECT) != 0) {
        std::free(raw);
        return CopyAt(from, to);
    }
    std::unique_ptr<char, decltype(&std::free)> buf(static_cast<char*>(raw), &std::free);
    for (off_t at = 0;;) {
        // Whole steps until the end: a direct write must start on a block.
        size_t n = 0;
        for (ssize_t got = 1; n < kStep && got != 0;) {
            got = ::pread(from, buf.get() + n, kStep - n, at + static_cast<off_t>(n));
            if (got < 0 && errno != EINTR)
                return -1;
            n += got > 0 ? static_cast<size_t>(got) : 0;
        }
        if (n == 0) {
            // The last block went out whole: cut the copy back to the old file's size.
            return ::fcntl(to, F_SETFL, flags) == 0 && ::ftruncate(to, at) == 0 ? at : -1;
        }
        const size_t whole = (n + kAlign - 1) & ~(kAlign - 1);
        std::memset(buf.get() + n, 0, whole - n);
        for (size_t done = 0; done < whole;) {
            const ssize_t w = ::pwrite(to, buf.get() + done, whole - done, at + static_cast<off_t>(done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0 && errno == EINVAL && at == 0 && done == 0) {
                // A file system that takes no direct writes: through the page cache then.
                return ::fcntl(to, F_SETFL, flags) == 0 ? CopyAt(from, to) : -1;
            }
            if (w <= 0) {
                errno = w == 0 ? EIO : errno;
                return -1;
            }
            done += static_cast<size_t>(w);
        }
        at += static_cast<off_t>(n);
    }
}

// Closing the last descriptor of a file whose name is gone frees its blocks, which takes a while
// on a disk that is told of every freed block (0.4 s a gigabyte here): a thread of its own does
// it, so a save is not held up by space it no longer needs.
void CloseInBackground(int fd) {
    try {
        std::thread([fd] { ::close(fd); }).detach();
    } catch (...) {
        ::close(fd);
    }
}

void SyncFolder(const std::string& folder) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

// Makes to hold exactly what from holds, on disk; false with errno.
bool CopyBack(int from, int to) {
    const long long size = CopyAt(from, to);
    return size >= 0 && ::ftruncate(to, size) == 0 && ::fsync(to) == 0;
}

// Gives the unnamed (O_TMPFILE) file open as fd the name path; 0, or -1 with errno.
int LinkUnnamed(int fd, const std::string& path) {
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
}

// Where the copy of a file written in place lies while the write goes on: beside the file, or
// in the cache folder, under a name that ends in the file's device and inode, so that the next
// open finds it after a crash, by whichever of its names the file is opened.
std::string BackupSuffix(dev_t dev, ino_t ino, uint64_t born) {
    char tail[64];
    std::snprintf(tail, sizeof tail, ".%llx-%llx-%llx.qvbak", static_cast<unsigned long long>(dev),
                  static_cast<unsigned long long>(ino), static_cast<unsigned long long>(born));
    return tail;
}

// When the file was made, where the file system keeps it (0 where not): with the device and
// inode, it tells this file from a later one that was given the same inode.
uint64_t BornOf(const std::string& path) {
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx) != 0 || !(sx.stx_mask & STATX_BTIME))
        return 0;
    return static_cast<uint64_t>(sx.stx_btime.tv_sec) * 1000000000u + sx.stx_btime.tv_nsec;
}

std::vector<std::string> BackupNames(const std::string& target, dev_t dev, ino_t ino, uint64_t born) {
    std::string name = NameOf(target);
    const std::string tail = BackupSuffix(dev, ino, born);
    if (name.size() + 1 + tail.size() > NAME_MAX)
        name.resize(NAME_MAX - 1 - tail.size());
    std::vector<std::string> names{FolderOf(target) + "/." + name + tail};
    if (const std::string cache = UserCacheFolder(); !cache.empty())
        names.push_back(cache + "/." + name + tail);
    return names;
}

// A copy of the file left by a save that did not finish, in its folder or the cache folder.
std::string FindBackup(const std::string& target, dev_t dev, ino_t ino, uint64_t born) {
    const std::string tail = BackupSuffix(dev, ino, born);
    for (const std::string& folder : {FolderOf(target), UserCacheFolder(false)}) {
        DIR* dir = folder.empty() ? nullptr : ::opendir(folder.c_str());
        if (!dir)
            continue;
        std::string found;
        while (const dirent* e = ::readdir(dir)) {
            const std::string_view name = e->d_name;
            if (name.size() > tail.size() && name[0] == '.' && name.ends_with(tail)) {
                found = folder + "/" + std::string(name);
                break;
            }
        }
        ::closedir(dir);
        if (!found.empty())
            return found;
    }
    return {};
}

} // namespace

RecoveredSave RecoverInterruptedSave(const std::string& path, std::string& copy) {
    copy.clear();
    const std::string target = ResolveLinks(path);
    struct stat st;
    if (target.empty() || ::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return RecoveredSave::None;
    if (const std::string name = FindBackup(target, st.st_dev, st.st_ino, BornOf(target)); !name.empty()) {
        copy = name;
        const int from = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (from < 0)
            return RecoveredSave::Kept;
        const int to = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        struct stat now;
        const bool restored =
            to >= 0 && ::fstat(to, &now) == 0 && now.st_ino == st.st_ino && CopyBack(from, to);
        if (to >= 0)
            ::close(to);
        ::close(from);
        if (!restored)
            return RecoveredSave::Kept;
        ::unlink(name.c_str());
        SyncFolder(FolderOf(name));
        return RecoveredSave::Restored;
    }
    return RecoveredSave::None;
}

SafeFileWriter::~SafeFileWriter() {
    Abort();
}

bool SafeFileWriter::Open(const std::string& target, unsigned newFileMode) {
    Abort();
    failed_ = inPlace_ = unnamed_ = backupKept_ = backupFailed_ = false;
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
        dev_ = st.st_dev;
        ino_ = st.st_ino;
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
    int fd = ::access("/proc/self/fd", X_OK) == 0
                 ? ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode)
                 : -1;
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

// The file is opened once, without following a link, and must still be the file Open saw: a
// link or another file put in its place meanwhile is refused, never written through. The copy
// and the writes go through that one descriptor.
bool SafeFileWriter::OpenInPlace() {
    inPlace_ = true;
    error_ = 0;
    if (beforeInPlaceOpenForTest)
        beforeInPlaceOpenForTest();
    fd_ = ::open(target_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    struct stat st;
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
        error_ = errno == ELOOP ? ESTALE : errno;
        Abort();
        return false;
    }
    if (!S_ISREG(st.st_mode) || st.st_dev != dev_ || st.st_ino != ino_) {
        error_ = ESTALE;
        Abort();
        return false;
    }
    oldMode_ = st.st_mode & 07777;
    oldSize_ = static_cast<uint64_t>(st.st_size);
    born_ = BornOf(target_);
    // A copy left by a save of this file that did not finish holds its last whole text: it stays
    // the copy. Else a complete copy is made first.
    backup_ = FindBackup(target_, dev_, ino_, born_);
    if (backup_.empty() && !MakeBackup()) {
        backupFailed_ = true;
        Abort();
        return false;
    }
    inPlaceSlot_ = RegisterInPlaceWrite(fd_, backup_.c_str(), oldMode_ & (S_ISUID | S_ISGID) ? oldMode_ : 0);
    written_ = flushedTo_ = expected_ = 0;
    return true;
}

// The copy of the old file, complete and on disk before the file changes: made unnamed (or under
// a temporary name) and given its name only when complete, so a copy found by that name is whole.
bool SafeFileWriter::MakeBackup() {
    std::vector<std::string> names = BackupNames(target_, dev_, ino_, born_);
    if (!folderWritable_)
        names.erase(names.begin());
    for (const std::string& name : names) {
        const std::string folder = FolderOf(name);
        std::string temp;
        int copy = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        int slot = -1;
        if (copy < 0 && (copy = CreateFresh(folder, NameOf(target_), ".tmp", 0600, temp)) >= 0)
            slot = RegisterTemporaryFile(temp.c_str());
        bool made = copy >= 0 && CopyToDisk(fd_, copy) >= 0 && ::fsync(copy) == 0;
        if (made && temp.empty()) {
            made = LinkUnnamed(copy, name) == 0;
        } else if (made) {
            made = ::rename(temp.c_str(), name.c_str()) == 0;
        }
        error_ = made ? 0 : errno;
        if (!made && !temp.empty())
            ::unlink(temp.c_str());
        UnregisterTemporaryFile(slot);
        if (made) {
            SyncFolder(folder);
            backup_ = name;
            backupFd_ = copy;
            return true;
        }
        if (copy >= 0)
            ::close(copy);
    }
    // No folder to make it in (the cache folder could not be made): whose fault it is.
    if (error_ == 0 || error_ == ENOENT || error_ == ENOTDIR)
        error_ = EACCES;
    return false;
}

bool SafeFileWriter::Write(const void* bytes, size_t count) {
    if (fd_ < 0 || failed_)
        return false;
    // Written in steps, each sent on to the disk as soon as it is complete: the disk then works
    // while the next step is copied. Each write is at most half a megabyte: for a larger one
    // the kernel gathers the page cache in huge pieces, which can take it several times as long
    // as the copy (1.5 s for a gigabyte in 8 MiB writes, 0.2 s in 512 KiB ones, measured).
    constexpr uint64_t kWritebackStep = 8u << 20;
    constexpr size_t kWriteAtMost = 512u << 10;
    auto* p = static_cast<const uint8_t*>(bytes);
    while (count > 0) {
        const size_t n = static_cast<size_t>(
            std::min<uint64_t>({count, kWriteAtMost, kWritebackStep - (written_ - flushedTo_)}));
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
    // Asked for more than is free, the call would fill the disk before it failed.
    if (size > FreeRoom(fd_) || ::fallocate(fd_, 0, 0, static_cast<off_t>(size)) != 0)
        return; // no room for it all, or a file system without it: the writes will tell
    expected_ = size;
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
        // The kernel clears set-user-ID and set-group-ID on a write by anyone but root.
        if (oldMode_ & (S_ISUID | S_ISGID))
            ::fchmod(fd_, oldMode_);
        UnregisterInPlaceWrite(inPlaceSlot_);
        inPlaceSlot_ = -1;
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
        std::random_device rd;
        std::string name = NameOf(target_);
        if (name.size() > NAME_MAX - 20)
            name.resize(NAME_MAX - 20);
        // The signals that end the program wait until the name is registered for removal: one
        // that came between the link and the registration would leave the text behind, named.
        sigset_t ending, before;
        sigemptyset(&ending);
        for (int sig : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&ending, sig);
        pthread_sigmask(SIG_BLOCK, &ending, &before);
        struct Unblock {
            sigset_t& before;
            ~Unblock() { pthread_sigmask(SIG_SETMASK, &before, nullptr); }
        } unblock{before};
        int linked = -1;
        for (int attempt = 0; attempt < 100 && linked != 0; ++attempt) {
            char tail[16];
            std::snprintf(tail, sizeof tail, "%08x", static_cast<unsigned>(rd()));
            temp_ = FolderOf(target_) + "/." + name + "." + tail + ".tmp";
            linked = LinkUnnamed(fd_, temp_);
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
    SyncFolder(FolderOf(target_)); // the rename itself must survive a crash too
    return true;
}

bool SafeFileWriter::RestoreFromBackup() {
    const int copy = backupFd_ >= 0 ? backupFd_ : ::open(backup_.c_str(), O_RDONLY | O_CLOEXEC);
    if (copy < 0 || fd_ < 0) {
        if (copy >= 0 && copy != backupFd_)
            ::close(copy);
        return false;
    }
    const bool ok = CopyBack(copy, fd_);
    if (copy != backupFd_)
        ::close(copy);
    if (ok && (oldMode_ & (S_ISUID | S_ISGID)))
        ::fchmod(fd_, oldMode_);
    return ok;
}

void SafeFileWriter::DropBackup() {
    if (!backup_.empty()) {
        ::unlink(backup_.c_str());
        SyncFolder(FolderOf(backup_));
        backup_.clear();
    }
    if (backupFd_ >= 0) {
        CloseInBackground(backupFd_);
        backupFd_ = -1;
    }
}

void SafeFileWriter::KeepBackup() {
    backupKept_ = true;
    if (backupFd_ >= 0) {
        ::close(backupFd_);
        backupFd_ = -1;
    }
}

void SafeFileWriter::ForgetTemporary() {
    UnregisterTemporaryFile(tempSlot_);
    tempSlot_ = -1;
}

void SafeFileWriter::Abort() {
    if (inPlace_ && !backup_.empty()) {
        // The old bytes back from the copy, through the descriptor written; the copy stays,
        // named in Reason, only when even that fails.
        if (RestoreFromBackup())
            DropBackup();
        else
            KeepBackup();
    }
    UnregisterInPlaceWrite(inPlaceSlot_);
    inPlaceSlot_ = -1;
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
    ForgetTemporary();
}

std::string SafeFileWriter::Reason() const {
    std::string why;
    switch (error_) {
    case 0:
        break;
    case EACCES:
    case EPERM:
        why = exists_ && ::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0
                  ? "the file is not writable"
              : !folderWritable_ ? "the folder is not writable"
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
    case ESTALE:
        why = "the file was replaced by another while it was saved";
        break;
    default:
        why = std::strerror(error_);
    }
    if (backupFailed_)
        why = "no copy of the old file can be made before writing it in place (" + why + ")";
    if (backupKept_)
        why += (why.empty() ? "" : "; ") + std::string("the old file is kept as ") + backup_;
    return why;
}

} // namespace qv
