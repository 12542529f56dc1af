#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "buffers/secure_buffer.h"

namespace qv {

// Opens path for reading without waiting on it, so a FIFO or a device never blocks the program:
// the descriptor of a regular file, or -1 with errno (EISDIR for a folder, EINVAL for anything
// else that is no regular file).
int OpenRegularFile(const std::string& path);

// The user's own cache folder for Quillvane ($XDG_CACHE_HOME or ~/.cache, then quillvane/):
// copies of files written in place, and text kept on disk when memory is short. create: made,
// private to the user, when missing; else only named. Empty when there is no home.
std::string UserCacheFolder(bool create = true);

// A folder of the user's alone: made 0700 where missing; one that is there must be a folder
// (no link) owned by the user, and is made 0700. False, with nothing trusted, otherwise.
bool PrivateFolder(const std::string& path);

// Whether path lies on a file system held in memory only (tmpfs, ramfs): /dev/shm, /run/user,
// where pass edit puts an entry. False when it cannot be told.
bool InMemoryFileSystem(const std::string& path);

// The user's own state folder for Quillvane ($XDG_STATE_HOME or ~/.local/state, then
// quillvane/), made as PrivateFolder makes one, each missing folder on the way private too.
// Empty when there is no home or the folder is not the user's alone.
std::string UserStateFolder();

// The bytes fd's file system can still give a program that is not root; UINT64_MAX when it does
// not say. posix_fallocate asked for more than that fills the disk before it fails, and every
// other program that writes meanwhile fails with it: this is asked first.
uint64_t FreeRoom(int fd);

// A small file that holds secrets (an identity file, a recipients file), read whole into locked
// memory of its own size: no copy is left behind in freed memory. With streams, a pipe, a FIFO
// or standard input ("-") is read too, as the command-line tool takes them: into locked memory
// that grows, each smaller block wiped.
class SecretFile {
public:
    enum class Result { Ok, CannotOpen, NotRegular, TooLarge, ReadFailed, NoMemory };
    Result Read(const std::string& path, size_t limit = size_t{1} << 20, bool streams = false);
    std::string_view View() const { return {reinterpret_cast<const char*>(bytes_.data()), size_}; }
    // errno of a failed open or read, for messages.
    int Error() const { return error_; }

private:
    Result ReadStream(int fd, size_t limit);

    SecureBuffer bytes_;
    size_t size_ = 0;
    int error_ = 0;
};

} // namespace qv
