#pragma once

// What the commands of quillvane-etxt share: the options, the input and output files, and
// the passphrase and key-file readers.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "buffers/process_guard.h"
#include "buffers/regular_file.h"
#include "buffers/safe_file.h"
#include "buffers/text_stream.h"
#include "cli/etxt_tool.h"
#include "cli/passphrase_input.h"
#include "crypto/etxt.h"

namespace qv::cli {

struct Options {
    std::string command;
    std::string keyFile;
    int passphraseFd = -1;
    bool askPassphrase = false;
    bool age = false, openpgp = false, armor = false;
    std::vector<std::string> recipients, recipientFiles, identities;
    std::vector<std::string> files;
};

inline int Fail(int status, const std::string& message) {
    std::fprintf(stderr, "quillvane-etxt: %s\n", message.c_str());
    return status;
}

inline std::string Quoted(const std::string& path) {
    return path == "-" ? "standard input" : "'" + path + "'";
}

// Reads fd to its end into into; with a digest, what is read is digested too. False with errno
// set on failure.
// decide, when given, looks at the input's first kDecideAfter bytes (or all of a shorter one)
// and names why it is refused, or gives an empty string to read on; refusal gets that. A stream
// longer than the memory that can be had is refused with ENOMEM, in bounded memory.
constexpr size_t kDecideAfter = 64u << 10;
using Decide = std::function<std::string(const uint8_t*, size_t)>;
bool ReadAll(int fd, TextStream& into, EtxtDigest* digest, const Decide& decide = {},
             std::string* refusal = nullptr);

// INPUT (a path or "-") opened for reading. A regular file is mapped as well: an age file is
// sealed and opened where it lies, since copying a gigabyte out of the page cache costs more
// than its ciphering. Anything else (standard input from a pipe, a FIFO) is read once, as a
// stream: it cannot be read twice.
class Input {
public:
    explicit Input(std::string path) : path_(std::move(path)) {}
    ~Input() {
        if (map_)
            ::munmap(map_, size_);
        if (fd_ > STDERR_FILENO)
            ::close(fd_);
    }
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    // Empty on success, else the message.
    std::string Open() {
        // A save in place that a crash or a kill cut short is put back first, as the editor does.
        std::string copy;
        switch (path_ == "-" ? RecoveredSave::None : RecoverInterruptedSave(path_, copy)) {
        case RecoveredSave::Restored:
            std::fprintf(
                stderr,
                "quillvane-etxt: the last save of %s did not finish; its text from before it was put back\n",
                Quoted(path_).c_str());
            break;
        case RecoveredSave::Kept:
            return "the last save of " + Quoted(path_) +
                   " did not finish, and its text from before it could not be "
                   "put back: it is kept in " +
                   Quoted(copy);
        case RecoveredSave::None:
            break;
        }
        fd_ = path_ == "-" ? STDIN_FILENO : ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (fd_ < 0 || ::fstat(fd_, &st) != 0)
            return "cannot read " + Quoted(path_) + ": " + std::strerror(errno);
        if (S_ISDIR(st.st_mode))
            return "cannot read " + Quoted(path_) + ": it is a folder";
        if (S_ISREG(st.st_mode) && st.st_size > 0 && static_cast<uint64_t>(st.st_size) <= SIZE_MAX &&
            ::lseek(fd_, 0, SEEK_CUR) == 0) {
            void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd_, 0);
            if (p != MAP_FAILED) {
                map_ = static_cast<uint8_t*>(p);
                size_ = static_cast<size_t>(st.st_size);
                ::madvise(map_, size_, MADV_SEQUENTIAL);
                // Should another program cut the file short meanwhile, reading past its new end
                // ends the program here, and no output is linked in.
                const std::string message =
                    "quillvane-etxt: " + Quoted(path_) + " was cut short while it was read\n";
                ExitOnBusError(message.c_str(), kExitFailure);
            }
        }
        return {};
    }
    int fd() const { return fd_; }
    // The whole file where it is mapped; null where it is read as a stream.
    const uint8_t* Mapped() const { return map_; }
    size_t MappedSize() const { return size_; }
    // Reads it whole, once (a mapped file through its descriptor). Empty message on success.
    std::string ReadAll(TextStream& into, EtxtDigest* digest = nullptr, const Decide& decide = {}) {
        std::string refusal;
        bool ok = qv::cli::ReadAll(fd_, into, digest, decide, &refusal);
        int err = errno;
        if (!refusal.empty())
            return refusal;
        if (!ok && err == ENOMEM)
            return "not enough memory to read " + Quoted(path_);
        return ok ? std::string() : "cannot read " + Quoted(path_) + ": " + std::strerror(err);
    }

private:
    std::string path_;
    int fd_ = -1;
    uint8_t* map_ = nullptr;
    size_t size_ = 0;
};

// Where OUTPUT goes: standard output; a device or FIFO, written in place (a regular file never
// takes its place); or a file replaced only when complete.
class Output {
public:
    Output(std::string path, unsigned newFileMode) : path_(std::move(path)), newFileMode_(newFileMode) {}
    ~Output() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    std::string Open() {
        if (path_ == "-") {
            sink_ = std::make_unique<FdSink>(STDOUT_FILENO);
            return {};
        }
        struct stat st;
        if (::stat(path_.c_str(), &st) == 0 &&
            (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode))) {
            fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd_ < 0)
                return "cannot write '" + path_ + "': " + std::strerror(errno);
            sink_ = std::make_unique<FdSink>(fd_);
            return {};
        }
        auto file = std::make_unique<SafeFileWriter>();
        if (!file->Open(path_, newFileMode_))
            return "cannot write '" + path_ + "': " + file->Reason();
        file_ = file.get();
        sink_ = std::move(file);
        return {};
    }
    ByteSink& sink() { return *sink_; }
    // Whether what is written stays unseen until Finish: a file linked or written over only
    // once complete, not standard output, a device or a FIFO.
    bool LinkedWhenComplete() const { return file_ != nullptr && !file_->InPlace(); }
    // The output's size, when known before it is written: see SafeFileWriter::Expect.
    void Expect(uint64_t size) {
        if (file_)
            file_->Expect(size);
    }
    std::string Finish() {
        if (file_ && !file_->Commit())
            return WriteError();
        if (fd_ >= 0 && ::close(std::exchange(fd_, -1)) != 0)
            return "cannot write '" + path_ + "': " + std::strerror(errno);
        return {};
    }
    std::string WriteError() const {
        std::string where = path_ == "-" ? "standard output" : "'" + path_ + "'";
        if (file_ && file_->Error())
            return "cannot write " + where + ": " + file_->Reason();
        int err = file_ ? file_->Error() : static_cast<FdSink*>(sink_.get())->Error();
        return "cannot write " + where + ": " + std::strerror(err ? err : EIO);
    }

private:
    std::string path_;
    unsigned newFileMode_;
    int fd_ = -1;
    std::unique_ptr<ByteSink> sink_;
    SafeFileWriter* file_ = nullptr;
};

// The input as a sealer reads it: where it is mapped, whole; else from its descriptor.
struct InputSource final : ByteSource {
    explicit InputSource(const Input& in) : in(in) {}
    long Read(uint8_t* into, size_t n) override {
        for (;;) {
            const ssize_t r = ::read(in.fd(), into, n);
            if (r >= 0)
                return static_cast<long>(r);
            if (errno != EINTR) {
                error = errno;
                return -1;
            }
        }
    }
    const uint8_t* Whole(size_t& size) override {
        size = in.MappedSize();
        return in.Mapped();
    }
    const Input& in;
    int error = 0;
};

// Reads INPUT (a path or "-") whole, once. Empty message on success.
std::string ReadInput(const std::string& path, TextStream& into, EtxtDigest* digest = nullptr);
// The passphrase to seal with: from --passphrase-fd or asked twice; an empty string on
// success, else what went wrong.
std::string SealingPassphrase(const Options& o, Passphrase& pass);
// A recipients or identity file, into locked memory; the message when it cannot be read.
std::string ReadKeyLines(SecretFile& lines, const std::string& path, const char* kind);

} // namespace qv::cli
