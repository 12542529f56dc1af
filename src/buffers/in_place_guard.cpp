#include "buffers/in_place_guard.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "buffers/process_guard.h"

namespace qv {

namespace {

enum State : int { kFree, kClaimed, kGuarded, kRestoring, kRestored };

// A slot the handler reads: its fields are complete before its state says kGuarded.
struct Slot {
    std::atomic<int> state{kFree};
    std::atomic<int> writing{0};   // writes begun and not ended
    std::atomic<bool> stop{false}; // a restore has begun: no write may begin
    std::atomic<long> writer{0};   // the thread of the latest write
    int fd = -1, copyFd = -1;
    unsigned mode = 0;
    char copyPath[PATH_MAX];
};

constexpr int kSlots = 8;
Slot gSlots[kSlots];

long ThreadId() {
    return ::syscall(SYS_gettid);
}

bool RestoreSlot(Slot& s) {
    static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);
    s.stop.store(true);
    // A write on another thread finishes first, for at most ten seconds; one on this thread was
    // interrupted here, and a regular file's write does not go on under its handler.
    for (int waited = 0; s.writing.load() > 0 && s.writer.load() != ThreadId() && waited < 10000; ++waited)
        PauseInHandler();
    char buf[16 * 1024]; // on the handler's stack: a handler on another thread has its own
    off_t at = 0;
    bool ok = true;
    for (ssize_t n; ok && (n = ::pread(s.copyFd, buf, sizeof buf, at)) != 0;) {
        if (n < 0) {
            ok = errno == EINTR;
            continue;
        }
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w = ::pwrite(s.fd, buf + done, static_cast<size_t>(n - done), at + done);
            ok = w > 0 || (w < 0 && errno == EINTR);
            done += w > 0 ? w : 0;
        }
        at += n;
    }
    if (!ok || ::ftruncate(s.fd, at) != 0 || ::fsync(s.fd) != 0)
        return false;
    if (s.mode)
        ::fchmod(s.fd, s.mode);
    // The copy's name goes only where it still names the copy: another file put there is not ours.
    struct stat copy, named;
    if (::fstat(s.copyFd, &copy) == 0 && ::lstat(s.copyPath, &named) == 0 && copy.st_dev == named.st_dev &&
        copy.st_ino == named.st_ino)
        ::unlink(s.copyPath);
    return true;
}

} // namespace

bool InPlaceGuard::Hold(int fd, int copyFd, const char* copyPath, unsigned mode) {
    Release();
    if (fd < 0 || copyFd < 0 || std::strlen(copyPath) >= PATH_MAX || !InstallEndingSignalHandlers())
        return false;
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (!gSlots[i].state.compare_exchange_strong(expected, kClaimed))
            continue;
        Slot& s = gSlots[i];
        s.fd = fd, s.copyFd = copyFd, s.mode = mode;
        std::strcpy(s.copyPath, copyPath);
        s.writing.store(0);
        s.stop.store(false);
        s.state.store(kGuarded);
        slot_ = i;
        return true;
    }
    return false;
}

void InPlaceGuard::Release() {
    if (slot_ < 0)
        return;
    Slot& s = gSlots[slot_];
    int expected = kGuarded;
    if (!s.state.compare_exchange_strong(expected, kFree)) {
        // A signal on another thread is putting the old bytes back through descriptors that the
        // caller closes next: it ends first.
        while (s.state.load() == kRestoring)
            PauseInHandler();
        s.state.store(kFree);
    }
    slot_ = -1;
}

bool InPlaceGuard::BeginWrite() {
    if (slot_ < 0)
        return true;
    Slot& s = gSlots[slot_];
    s.writer.store(ThreadId());
    s.writing.fetch_add(1);
    if (s.stop.load()) {
        s.writing.fetch_sub(1);
        return false;
    }
    return true;
}

void InPlaceGuard::EndWrite() {
    if (slot_ >= 0)
        gSlots[slot_].writing.fetch_sub(1);
}

void RestoreGuardedWrites() {
    for (Slot& s : gSlots) {
        int expected = kGuarded;
        if (!s.state.compare_exchange_strong(expected, kRestoring))
            continue;
        RestoreSlot(s);
        s.state.store(kRestored);
    }
}

} // namespace qv
