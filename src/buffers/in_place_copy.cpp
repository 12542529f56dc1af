#include "buffers/in_place_copy.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "buffers/file_names.h"
#include "buffers/process_guard.h"
#include "buffers/regular_file.h"
#include "buffers/safe_file.h"

namespace qv {

namespace {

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
// bytes copied, or -1 with errno. A reflink where the file system shares blocks; else written
// straight to the disk (O_DIRECT), so the copy neither takes a second gigabyte of the page cache
// for a gigabyte file (on a virtual machine, finding fresh pages is most of such a copy) nor
// pushes the user's files out of it.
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

// The user's secret that proves a copy is ours: 32 random bytes in a file of the user's alone
// in the state folder, made the first time. Another user cannot read it, so cannot name a file
// of theirs as our copy.
bool CopyKey(uint8_t (&key)[32]) {
    static std::mutex lock;
    static uint8_t kept[32];
    static bool have = false;
    std::lock_guard<std::mutex> hold(lock);
    if (!have) {
        const std::string folder = UserStateFolder();
        if (folder.empty())
            return false;
        const std::string path = folder + "/copy-key";
        for (int attempt = 0; attempt < 2 && !have; ++attempt) {
            int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
            if (fd >= 0) {
                struct stat st;
                have = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                       (st.st_mode & 077) == 0 && st.st_size == sizeof kept &&
                       ::read(fd, kept, sizeof kept) == static_cast<ssize_t>(sizeof kept);
                ::close(fd);
                if (!have)
                    return false; // not ours, or damaged: nothing is proven by it
                break;
            }
            if (errno != ENOENT)
                return false;
            // Made whole under a temporary name, then linked: a reader never sees half a key.
            std::string temp;
            fd = CreateFresh(folder, "copy-key", ".tmp", 0600, temp);
            if (fd < 0)
                return false;
            uint8_t fresh[32];
            const bool made =
                RAND_bytes(fresh, sizeof fresh) == 1 && WriteAll(fd, fresh, sizeof fresh) && ::fsync(fd) == 0;
            ::close(fd);
            const bool linked = made && ::link(temp.c_str(), path.c_str()) == 0;
            ::unlink(temp.c_str());
            OPENSSL_cleanse(fresh, sizeof fresh);
            if (linked)
                SyncFolder(folder);
            else if (errno != EEXIST)
                return false;
            // Read back what is there: ours, or one another editor made at the same moment.
        }
    }
    std::memcpy(key, kept, sizeof key);
    return have;
}

uint64_t BornOf(int fd) {
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) != 0 || !(sx.stx_mask & STATX_BTIME))
        return 0;
    return static_cast<uint64_t>(sx.stx_btime.tv_sec) * 1000000000u + sx.stx_btime.tv_nsec;
}

// The part of a copy's name that says which file it is a copy of.
std::string FileTag(const FileIdentity& f) {
    char tag[64];
    std::snprintf(tag, sizeof tag, ".%llx-%llx-%llx.", static_cast<unsigned long long>(f.dev),
                  static_cast<unsigned long long>(f.ino), static_cast<unsigned long long>(f.born));
    return tag;
}

// The proof in a copy's name: a keyed digest of the file's identity and the copy's own, so a
// name seen during one save proves nothing for a file made later under it. Empty without a key.
std::string ProofOf(const FileIdentity& file, const FileIdentity& copy) {
    uint8_t key[32];
    if (!CopyKey(key))
        return {};
    char message[160];
    const int n =
        std::snprintf(message, sizeof message, "quillvane copy 1 %llx %llx %llx %llx %llx %llx",
                      static_cast<unsigned long long>(file.dev), static_cast<unsigned long long>(file.ino),
                      static_cast<unsigned long long>(file.born), static_cast<unsigned long long>(copy.dev),
                      static_cast<unsigned long long>(copy.ino), static_cast<unsigned long long>(copy.born));
    uint8_t mac[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    const bool ok = HMAC(EVP_sha256(), key, sizeof key, reinterpret_cast<const uint8_t*>(message),
                         static_cast<size_t>(n), mac, &size) != nullptr;
    OPENSSL_cleanse(key, sizeof key);
    if (!ok)
        return {};
    std::string hex;
    for (unsigned i = 0; i < 12; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", mac[i]);
        hex += two;
    }
    return hex;
}

constexpr std::string_view kSuffix = ".qvbak";

std::string CopyName(const std::string& folder, const std::string& target, const FileIdentity& file,
                     const std::string& proof) {
    std::string name = NameOf(target);
    const std::string tail = FileTag(file) + proof + std::string(kSuffix);
    if (name.size() + 1 + tail.size() > NAME_MAX)
        name.resize(NAME_MAX - 1 - tail.size());
    return folder + "/." + name + tail;
}

} // namespace

FileIdentity IdentityOf(int fd) {
    FileIdentity id;
    struct stat st;
    if (::fstat(fd, &st) == 0)
        id.dev = st.st_dev, id.ino = st.st_ino;
    id.born = BornOf(fd);
    return id;
}

int MakeCopy(int fd, const std::string& target, const FileIdentity& file, bool inFolder, std::string& name) {
    std::vector<std::string> folders;
    if (inFolder)
        folders.push_back(FolderOf(target));
    // The cache folder only where it is on the file's own file system: a copy never takes the
    // text off it (out of memory, for a file in tmpfs; off an encrypted volume).
    struct stat here, cacheAt;
    if (const std::string cache = UserCacheFolder();
        !cache.empty() && ::stat(FolderOf(target).c_str(), &here) == 0 &&
        ::stat(cache.c_str(), &cacheAt) == 0 && here.st_dev == cacheAt.st_dev)
        folders.push_back(cache);
    int error = 0;
    for (const std::string& folder : folders) {
        std::string temp;
        int copy = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        int slot = -1;
        if (copy < 0 && (copy = CreateFresh(folder, NameOf(target), ".tmp", 0600, temp)) >= 0)
            slot = RegisterTemporaryFile(temp.c_str());
        // 0600 whatever the umask: a copy of another mode is not taken for ours.
        bool made = copy >= 0 && ::fchmod(copy, 0600) == 0 && CopyToDisk(fd, copy) >= 0 && ::fsync(copy) == 0;
        std::string proof;
        if (made && (proof = ProofOf(file, IdentityOf(copy))).empty()) {
            made = false;
            errno = EACCES; // no secret of the user's to prove it with
        }
        if (made) {
            name = CopyName(folder, target, file, proof);
            made = temp.empty() ? LinkUnnamed(copy, name) == 0 : ::rename(temp.c_str(), name.c_str()) == 0;
        }
        error = made ? 0 : errno;
        if (!made && !temp.empty())
            ::unlink(temp.c_str());
        UnregisterTemporaryFile(slot);
        if (made) {
            SyncFolder(folder);
            return copy;
        }
        if (copy >= 0)
            ::close(copy);
    }
    // No folder to make it in (the cache folder could not be made): whose fault it is.
    errno = error == 0 || error == ENOENT || error == ENOTDIR ? EACCES : error;
    return -1;
}

int FindCopy(const std::string& target, const FileIdentity& file, std::string& name) {
    const std::string tag = FileTag(file);
    for (const std::string& folder : {FolderOf(target), UserCacheFolder(false)}) {
        DIR* dir = folder.empty() ? nullptr : ::opendir(folder.c_str());
        if (!dir)
            continue;
        int found = -1;
        while (const dirent* e = readdir(dir)) {
            const std::string_view entry = e->d_name;
            const size_t at = entry.find(tag);
            if (entry[0] != '.' || !entry.ends_with(kSuffix) || at == std::string_view::npos)
                continue;
            const std::string_view proof =
                entry.substr(at + tag.size(), entry.size() - at - tag.size() - kSuffix.size());
            const std::string path = folder + "/" + std::string(entry);
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
            struct stat st;
            if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
                st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0600) {
                const std::string expected = ProofOf(file, IdentityOf(fd));
                if (!expected.empty() && expected.size() == proof.size() &&
                    CRYPTO_memcmp(expected.data(), proof.data(), proof.size()) == 0) {
                    found = fd;
                    name = path;
                    break;
                }
            }
            if (fd >= 0)
                ::close(fd);
        }
        ::closedir(dir);
        if (found >= 0)
            return found;
    }
    return -1;
}

void RemoveCopy(int fd, const std::string& name) {
    struct stat copy, named;
    if (::fstat(fd, &copy) == 0 && ::lstat(name.c_str(), &named) == 0 && copy.st_dev == named.st_dev &&
        copy.st_ino == named.st_ino && ::unlink(name.c_str()) == 0)
        SyncFolder(FolderOf(name));
}

bool CopyBack(int from, int to) {
    const long long size = CopyAt(from, to);
    return size >= 0 && ::ftruncate(to, size) == 0 && ::fsync(to) == 0;
}

RecoveredSave RecoverInterruptedSave(const std::string& path, std::string& copy) {
    copy.clear();
    const std::string target = ResolveLinks(path);
    // Only a regular file is ever opened here: opening a FIFO, even to close it at once, would
    // meet its writer and leave it writing to nobody.
    struct stat found;
    if (target.empty() || ::stat(target.c_str(), &found) != 0 || !S_ISREG(found.st_mode))
        return RecoveredSave::None;
    const int to = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    struct stat st;
    if (to < 0 || ::fstat(to, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (to >= 0)
            ::close(to);
        // A file we may not write has no copy of ours to put back; one we may only read is
        // looked at all the same, to say it is kept.
        const int ro = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (ro < 0)
            return RecoveredSave::None;
        const int from =
            ::fstat(ro, &st) == 0 && S_ISREG(st.st_mode) ? FindCopy(target, IdentityOf(ro), copy) : -1;
        ::close(ro);
        if (from < 0)
            return RecoveredSave::None;
        ::close(from);
        return RecoveredSave::Kept;
    }
    const int from = FindCopy(target, IdentityOf(to), copy);
    if (from < 0) {
        ::close(to);
        return RecoveredSave::None;
    }
    const bool restored = CopyBack(from, to);
    ::close(to);
    if (restored)
        RemoveCopy(from, copy);
    ::close(from);
    return restored ? RecoveredSave::Restored : RecoveredSave::Kept;
}

} // namespace qv
