// The in-place side of SafeFileWriter: a file that must keep its identity is written over,
// after a complete copy of it, under a guard that puts the copy back at a signal.
#include <cerrno>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "buffers/safe_file.h"

namespace qv {

namespace {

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

} // namespace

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
    const FileIdentity file = IdentityOf(fd_);
    // A copy of ours left by a save of this file that did not finish holds its last whole text:
    // it stays the copy. Else a complete copy is made first.
    backupFd_ = FindCopy(target_, file, backup_);
    const bool found = backupFd_ >= 0;
    if (!found && (backupFd_ = MakeCopy(fd_, target_, file, folderWritable_, backup_)) < 0) {
        error_ = errno;
        backup_.clear();
        backupFailed_ = true;
        Abort();
        return false;
    }
    if (!guard_.Hold(fd_, backupFd_, backup_.c_str(), oldMode_ & (S_ISUID | S_ISGID) ? oldMode_ : 0)) {
        // Unguarded, a signal would leave the file half written: no write at all.
        unguarded_ = true;
        error_ = EBUSY;
        if (found) { // still the last whole text of the save that did not finish
            ::close(backupFd_);
            backupFd_ = -1;
            backup_.clear();
        }
        DropBackup();
        Abort();
        return false;
    }
    written_ = flushedTo_ = expected_ = 0;
    return true;
}

// The new text on disk, then the copy gone from the disk, and only then the guard lets go: a
// kill or a power cut at any point leaves the old text or the new, never a finished save that
// the next open rolls back.
bool SafeFileWriter::CommitInPlace() {
    if (::ftruncate(fd_, static_cast<off_t>(written_)) != 0 || ::fsync(fd_) != 0) {
        error_ = errno;
        Abort();
        return false;
    }
    // The kernel clears set-user-ID and set-group-ID on a write by anyone but root.
    if (oldMode_ & (S_ISUID | S_ISGID))
        ::fchmod(fd_, oldMode_);
    if (backupFd_ >= 0)
        RemoveCopy(backupFd_, backup_);
    backup_.clear();
    guard_.Release();
    ::close(fd_);
    fd_ = -1;
    DropBackup();
    return true;
}

bool SafeFileWriter::RestoreFromBackup() {
    if (backupFd_ < 0 || fd_ < 0)
        return false;
    const bool ok = CopyBack(backupFd_, fd_);
    if (ok && (oldMode_ & (S_ISUID | S_ISGID)))
        ::fchmod(fd_, oldMode_);
    return ok;
}

// Not while the guard holds the copy's descriptor: it is closed here.
void SafeFileWriter::DropBackup() {
    if (!backup_.empty() && backupFd_ >= 0)
        RemoveCopy(backupFd_, backup_);
    backup_.clear();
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

} // namespace qv
