#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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
};

// Writes a file so that a failure never leaves it half-written: the bytes go to a temporary
// file in the target's folder, which is flushed to disk and renamed over the target only by
// Commit. An existing target keeps its permissions (and, where allowed, its owner); a target
// that is a symbolic link has the file it points to replaced, not the link. Open refuses a
// target that exists but is no regular file or that the user may not write.
class SafeFileWriter final : public ByteSink {
public:
    SafeFileWriter() = default;
    ~SafeFileWriter() override; // an uncommitted temporary file is removed
    SafeFileWriter(const SafeFileWriter&) = delete;
    SafeFileWriter& operator=(const SafeFileWriter&) = delete;

    // newFileMode: the permissions of a target that does not exist yet (the umask applies); an
    // existing target's own are kept. The temporary file has them before its first byte.
    bool Open(const std::string& target, unsigned newFileMode = kDefaultFileMode);
    bool Write(const void* bytes, size_t count) override;
    // The file's final size, when known before the first byte. A large file then gets its
    // blocks at once, and its pages in the cache from two threads: on a virtual machine whose
    // host took the memory back, finding fresh pages as the writes copy in is most of a save.
    void Expect(uint64_t size);
    bool Commit();
    void Abort();

    // errno of the first failure, for messages.
    int Error() const { return error_; }

private:
    int fd_ = -1;
    bool failed_ = false;
    uint64_t written_ = 0;
    uint64_t flushedTo_ = 0;
    uint64_t expected_ = 0;
    int error_ = 0;
    std::string target_;
    std::string temp_;
};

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
