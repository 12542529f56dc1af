#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <sys/types.h>

#include "buffers/file_names.h"
#include "buffers/in_place_copy.h"
#include "buffers/in_place_guard.h"

namespace qv {

// Modes for new files: what a plain create gives (the umask decides), and the owner's alone,
// for encrypted documents.
inline constexpr unsigned kDefaultFileMode = 0666;
inline constexpr unsigned kPrivateFileMode = 0600;

// Somewhere bytes go: a file being saved, or standard output.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual bool Write(const void* bytes, size_t count) = 0;
    // The size all writes will come to, when known before the first: a hint.
    virtual void Expect(uint64_t) {}
};

// Where bytes come from, a piece at a time: Read gives up to n bytes, 0 at the end, -1 on an
// error.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual long Read(uint8_t* into, size_t n) = 0;
    // All of the bytes, where the source already holds them in memory: then they are not read.
    virtual const uint8_t* Whole(size_t& size) {
        size = 0;
        return nullptr;
    }
};

// Writes a file so that a failure never leaves it half-written, and a save replaces the text
// and nothing else about the file.
//
// The usual way: the bytes go to an unnamed temporary file in the target's folder (a named one
// that SIGINT, SIGTERM and SIGHUP remove, where the file system has no unnamed ones), which has
// the target's owner and group, mode, ACL and extended attributes before its first byte, and is
// flushed to disk and renamed over the target only by Commit.
//
// In place: a target with more than one hard link, one whose owner or group the user cannot
// give back, one whose attributes cannot all be carried over, or one in a folder the user
// cannot write keeps its identity: a complete copy of it is made first (beside it, or in the
// user's cache folder), the target is written over under the guard of InPlaceGuard, and the
// copy is removed once the new text is on disk, before the guard lets go. A failure puts the old
// bytes back from the copy; only when even that fails is the copy kept, and Reason names it. A
// write that cannot be guarded is refused.
//
// A symbolic link stays a link: the file it leads to is written, also when that does not exist
// yet. Open refuses a target that exists but is no regular file or that the user may not write.
class SafeFileWriter final : public ByteSink {
public:
    SafeFileWriter();
    ~SafeFileWriter() override; // an uncommitted save is undone
    SafeFileWriter(const SafeFileWriter&) = delete;
    SafeFileWriter& operator=(const SafeFileWriter&) = delete;

    // newFileMode: the permissions of a target that does not exist yet (the umask applies); an
    // existing target's own are kept.
    bool Open(const std::string& target, unsigned newFileMode = kDefaultFileMode);
    bool Write(const void* bytes, size_t count) override;
    // The file's final size, when known before the first byte: a large file then gets its
    // blocks at once, and a full disk is known before anything is written.
    void Expect(uint64_t size) override;
    bool Commit();
    void Abort();

    // errno of the first failure, for messages.
    int Error() const { return error_; }
    // The failure in words, whose fault it is first: "the folder is not writable", "no space
    // left on the device"...; with the copy of the old file when it had to be kept.
    std::string Reason() const;
    // Whether this save writes the target in place (see above).
    bool InPlace() const { return inPlace_; }
    // Whether a save to target would, as far as can be told before Open (which may still turn
    // to writing in place where a new file could not keep the old one's attributes).
    static bool WouldWriteInPlace(const std::string& target);
    // The file written: the target, or what its links lead to.
    const std::string& Target() const { return target_; }

    // For tests: runs after Open looked at the file and before it opens it to write in place,
    // where another program could put something else in its place.
    std::function<void()> beforeInPlaceOpenForTest;

private:
    // carried: false when the old file's attributes could not all be given to the new one.
    bool OpenReplacement(unsigned newFileMode, bool& carried);
    bool CommitReplacement();
    bool OpenInPlace();
    bool CommitInPlace();
    bool RestoreFromBackup();
    void DropBackup();
    void KeepBackup(); // named in Reason
    void ForgetTemporary();
    // A descriptor of the file at path where it is a large regular file of one link, else -1;
    // and closing it on a thread.
    static int HoldLargeOldFile(const std::string& path);
    static void ReleaseLater(int fd);

    int fd_ = -1;
    bool failed_ = false;
    bool exists_ = false;
    bool inPlace_ = false;
    bool unnamed_ = false; // an O_TMPFILE file: no name until Commit links it
    bool folderWritable_ = true;
    uint64_t written_ = 0;
    uint64_t flushedTo_ = 0;
    uint64_t expected_ = 0;
    uint64_t oldSize_ = 0;
    int error_ = 0;
    int tempSlot_ = -1; // the named temporary file's slot for the signal handler
    std::string target_;
    std::string temp_;
    std::string backup_; // the copy of the old file, while writing in place
    int backupFd_ = -1;  // that copy, open since it was made
    bool backupKept_ = false;
    bool backupFailed_ = false;
    bool unguarded_ = false; // an in-place write that could not be guarded: refused
    dev_t dev_ = 0;          // the existing target, as Open found it
    ino_t ino_ = 0;
    unsigned oldMode_ = 0;
    InPlaceGuard guard_; // puts the old bytes back at a signal while writing in place
    std::unique_ptr<class DiskFlusher> flusher_;
    // Waits for the flushes asked of flusher_ and ends it; false if one failed (error_ says why).
    bool EndFlusher();
};

// After a crash or a kill during an in-place save, the file may hold old and new text mixed; the
// complete copy made before the write is then still there. Only a copy that FindCopy proves ours
// counts: anything else beside the file is ignored and left alone. Restored puts it back and
// removes it; Kept means it could not be put back, and copy names it. None: nothing was
// interrupted.
enum class RecoveredSave { None, Restored, Kept };
RecoveredSave RecoverInterruptedSave(const std::string& path, std::string& copy);

// Writes to a descriptor that is already open (standard output).
class FdSink final : public ByteSink {
public:
    explicit FdSink(int fd) : fd_(fd) {}
    bool Write(const void* bytes, size_t count) override;
    int Error() const { return error_; }

private:
    int fd_;
    int error_ = 0;
};

// Writes all count bytes to fd, going on after short writes and interruptions.
bool WriteAll(int fd, const void* bytes, size_t count);

} // namespace qv
