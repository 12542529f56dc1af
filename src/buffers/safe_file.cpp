#include "buffers/safe_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "buffers/big_buffer.h"
#include "buffers/file_attributes.h"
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

// Flushes a file to the disk on a thread of its own while it is still being written, so that
// the flush at the end finds little left: where the disk's cache is slow to empty, that flush
// otherwise waits on the whole file after the last byte is written.
class DiskFlusher {
public:
    explicit DiskFlusher(int fd) : fd_(fd), thread_([this] { Run(); }) {}
    ~DiskFlusher() { End(); }
    void Ask() {
        std::lock_guard lock(mutex_);
        asked_ = true;
        wake_.notify_one();
    }
    // Waits for the flush under way; the errno of a failed one, else 0.
    int End() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
            wake_.notify_one();
        }
        if (thread_.joinable())
            thread_.join();
        return error_;
    }

private:
    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return asked_ || stop_; });
            if (stop_)
                return;
            asked_ = false;
            lock.unlock();
            const int e = ::fdatasync(fd_) == 0 ? 0 : errno;
            lock.lock();
            if (e && !error_)
                error_ = e;
        }
    }
    int fd_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool asked_ = false, stop_ = false;
    int error_ = 0;
    std::thread thread_;
};

bool SafeFileWriter::EndFlusher() {
    if (!flusher_)
        return true;
    const int e = flusher_->End();
    flusher_.reset();
    if (e)
        error_ = e;
    return e == 0;
}

SafeFileWriter::SafeFileWriter() = default;

SafeFileWriter::~SafeFileWriter() {
    Abort();
}

namespace {

// Another name shares the file, or it belongs to someone else, or its folder is closed to us:
// the file itself is written, keeping who it is.
bool KeepsIdentity(const struct stat& st, bool folderWritable) {
    return st.st_nlink > 1 || !folderWritable || (::geteuid() != 0 && st.st_uid != ::geteuid());
}

} // namespace

bool SafeFileWriter::WouldWriteInPlace(const std::string& target) {
    const std::string file = ResolveLinks(target);
    struct stat st;
    if (file.empty() || ::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    return KeepsIdentity(st, ::faccessat(AT_FDCWD, FolderOf(file).c_str(), W_OK | X_OK, AT_EACCESS) == 0);
}

bool SafeFileWriter::Open(const std::string& target, unsigned newFileMode) {
    Abort();
    failed_ = inPlace_ = unnamed_ = backupKept_ = backupFailed_ = unguarded_ = false;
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
    if (!(exists_ && KeepsIdentity(st, folderWritable_))) {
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
    if (exists_ && !CarryAttributes(target_, fd_)) {
        error_ = errno;
        carried = false;
        Abort();
        return false;
    }
    return true;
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
        // In place, no write begins once a signal has begun to put the old bytes back.
        if (!guard_.BeginWrite()) {
            failed_ = true;
            error_ = EINTR;
            return false;
        }
        const bool wrote = WriteAll(fd_, p, n);
        const int why = errno;
        guard_.EndWrite();
        if (!wrote) {
            failed_ = true;
            error_ = why;
            return false;
        }
        p += n, count -= n, written_ += n;
        if (written_ - flushedTo_ >= kWritebackStep) {
            ::sync_file_range(fd_, static_cast<off_t>(flushedTo_), static_cast<off_t>(written_ - flushedTo_),
                              SYNC_FILE_RANGE_WRITE);
            flushedTo_ = written_;
            if (!inPlace_ && !flusher_ && written_ >= 4 * kWritebackStep) {
                try {
                    flusher_ = std::make_unique<DiskFlusher>(fd_);
                } catch (const std::exception&) {
                    // no thread to spare: the flush at the end does it all
                }
            }
            if (flusher_)
                flusher_->Ask();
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
    return inPlace_ ? CommitInPlace() : CommitReplacement();
}

bool SafeFileWriter::CommitReplacement() {
    // Blocks given ahead that the text did not fill.
    if (expected_ > written_ && ::ftruncate(fd_, static_cast<off_t>(written_)) != 0) {
        error_ = errno;
        Abort();
        return false;
    }
    if (!EndFlusher()) {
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
    // The rename that unlinks a large old file would drop its cached pages before it returns
    // (half a second a gigabyte): held open here, the old file goes when that is closed, on a
    // thread of its own.
    const int old = HoldLargeOldFile(target_);
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        error_ = errno;
        if (old >= 0)
            ::close(old);
        Abort();
        return false;
    }
    ReleaseLater(old);
    temp_.clear();
    ForgetTemporary();
    SyncFolder(FolderOf(target_)); // the rename itself must survive a crash too
    return true;
}

int SafeFileWriter::HoldLargeOldFile(const std::string& path) {
    constexpr off_t kLarge = 64 << 20;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_size >= kLarge)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

void SafeFileWriter::ReleaseLater(int fd) {
    if (fd < 0)
        return;
    try {
        std::thread([fd] { ::close(fd); }).detach();
    } catch (const std::system_error&) {
        ::close(fd); // no thread to be had: here, then
    }
}

void SafeFileWriter::ForgetTemporary() {
    UnregisterTemporaryFile(tempSlot_);
    tempSlot_ = -1;
}

void SafeFileWriter::Abort() {
    if (inPlace_ && !backup_.empty()) {
        // The old bytes back from the copy, through the descriptor written, still guarded; the
        // copy stays, named in Reason, only when even that fails.
        const bool restored = RestoreFromBackup();
        guard_.Release();
        if (restored)
            DropBackup();
        else
            KeepBackup();
    }
    guard_.Release();
    EndFlusher();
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
    if (unguarded_)
        why = "too many files are being written in place at once: the save would be unguarded";
    if (backupKept_)
        why += (why.empty() ? "" : "; ") + std::string("the old file is kept as ") + backup_;
    return why;
}

} // namespace qv
