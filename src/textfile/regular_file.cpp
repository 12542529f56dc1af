/*
 * Opens files only when they are regular, and reads small secrets whole into wiped memory under a
 * size limit. SecretFile::Read resets the object, then sends standard input, pipes and devices to
 * ReadStream when streams is set, and other paths through OpenRegularFile. The two ways differ
 * because a stream's size is unknown until its end, while a regular file's buffer is sized once.
 */
#include "textfile/regular_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

int OpenRegularFile(const std::string& path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one. The type is then checked on the descriptor, so
    // the file checked is the file opened.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct stat st;
    const int error = ::fstat(fd, &st) != 0 ? errno
                      : S_ISREG(st.st_mode) ? 0
                      : S_ISDIR(st.st_mode) ? EISDIR
                                            : EINVAL;
    if (error) {
        ::close(fd);
        // Set after close, which may change errno. Read relies on EINVAL here to report
        // NotRegular.
        errno = error;
        return -1;
    }
    // Reads of a regular file never wait; the flag would only surprise a later reader.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

SecretFile::Result SecretFile::ReadStream(int fd, size_t limit) {
    for (;;) {
        // A full buffer doubles, from 4096 to 8192 and on. The limit is tested only here and at
        // the end of the stream: with a limit of 5000, a stream of 6000 bytes is read to its end
        // and then refused.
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
    if (streams) {
        struct stat st;
        // "-" means standard input only when streams is set; otherwise it is an ordinary file
        // name.
        const bool fromStdin = path == "-";
        if (fromStdin || (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) {
            // Opened without waiting for a writer; a FIFO that has none reads as empty at once.
            const int fd =
                fromStdin ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
            if (fd < 0) {
                error_ = errno;
                return Result::CannotOpen;
            }
            // Back to waiting reads, so a writer that is connected but slow is waited for.
            if (!fromStdin)
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            const Result r = ReadStream(fd, limit);
            if (!fromStdin)
                ::close(fd);
            // ReadStream may stop with part of the secret in the buffer; it is released here.
            if (r != Result::Ok)
                bytes_.Release(), size_ = 0;
            return r;
        }
    }
    const int fd = OpenRegularFile(path);
    if (fd < 0) {
        error_ = errno;
        return error_ == EINVAL ? Result::NotRegular : Result::CannotOpen;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        error_ = errno;
        return Result::ReadFailed;
    }
    if (static_cast<uint64_t>(st.st_size) > limit)
        return Result::TooLarge;
    const size_t size = static_cast<size_t>(st.st_size);
    // One byte more than the file holds tells a file that grew since.
    if (!bytes_.Allocate(size + 1))
        return Result::NoMemory;
    size_t got = 0;
    for (;;) {
        // The count is at least 1, since the loop ends once got passes size, so a result of 0 can
        // only mean the end of the file.
        const ssize_t n = ::read(fd, bytes_.data() + got, size + 1 - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error_ = errno;
            bytes_.Release();
            return Result::ReadFailed;
        }
        if (n == 0 || (got += static_cast<size_t>(n)) > size)
            break;
    }
    // For a file of 100 bytes the buffer holds 101; a 101st byte means it grew, and it is refused
    // even if still under the limit. A file that shrank is accepted with the bytes it gave.
    if (got > size) {
        bytes_.Release();
        return Result::TooLarge;
    }
    size_ = got;
    return Result::Ok;
}

} // namespace qv
