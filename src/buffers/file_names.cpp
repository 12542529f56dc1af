/*
 * Follows symbolic links to a final path, splits paths into folder and name, creates hidden files
 * under random names, and names files already open. The functions share no state. Those that can
 * fail leave the reason in errno, except SyncFolder, which reports nothing.
 */
#include "buffers/file_names.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

std::string ResolveLinks(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        // Links under /proc report size 0, so they get PATH_MAX bytes of room.
        std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
        const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
        if (n <= 0)
            return path;
        link.resize(static_cast<size_t>(n));
        if (link[0] == '/') {
            path = link;
        } else {
            const size_t slash = path.rfind('/');
            // A relative link counts from its own folder: /a/b pointing to c becomes /a/c.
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

int CreateFresh(const std::string& folder, std::string name, const char* suffix, unsigned mode,
                std::string& path) {
    // The two dots and eight hex digits add 10 bytes, so a name cut to 235 leaves 10 of the 255
    // for suffix.
    if (name.size() > NAME_MAX - 20)
        name.resize(NAME_MAX - 20); // this name only; the target keeps its own
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char tail[16];
        std::snprintf(tail, sizeof tail, "%08x", static_cast<unsigned>(rd()));
        path = folder + "/." + name + "." + tail + suffix;
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        // Only a name already taken is worth another draw.
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

int LinkUnnamed(int fd, const std::string& path) {
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    // Without AT_SYMLINK_FOLLOW, linkat would take the /proc link itself, not the open file.
    return ::linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
}

void SyncFolder(const std::string& folder) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

} // namespace qv
