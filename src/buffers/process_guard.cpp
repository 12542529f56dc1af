#include "buffers/process_guard.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <iterator>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

namespace qv {

namespace {

// Slots the signal handler reads: a path is complete before its slot is marked used.
constexpr int kSlots = 8;
char gPaths[kSlots][PATH_MAX];
std::atomic<bool> gTaken[kSlots]; // claimed by a writer
std::atomic<bool> gUsed[kSlots];  // its path complete, for the handler
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGBUS};
constexpr int kSignalCount = static_cast<int>(std::size(kSignals));
struct sigaction gPrevious[kSignalCount];
std::atomic<bool> gInstalled{false};

// Files written in place, with their copies.
struct InPlace {
    int fd;
    unsigned mode;
    char backup[PATH_MAX];
};
InPlace gInPlace[kSlots];
std::atomic<bool> gInPlaceTaken[kSlots];
std::atomic<bool> gInPlaceUsed[kSlots];

// The old bytes back through the file's own descriptor; only calls safe in a signal handler.
void RestoreInPlace() {
    static char buf[64 * 1024];
    for (int i = 0; i < kSlots; ++i) {
        if (!gInPlaceUsed[i].load())
            continue;
        const InPlace& w = gInPlace[i];
        const int in = ::open(w.backup, O_RDONLY | O_CLOEXEC);
        if (in < 0)
            continue;
        off_t at = 0;
        ssize_t n;
        bool ok = true;
        while (ok && (n = ::read(in, buf, sizeof buf)) != 0) {
            if (n < 0) {
                ok = errno == EINTR;
                continue;
            }
            for (ssize_t done = 0; ok && done < n;) {
                const ssize_t w2 = ::pwrite(w.fd, buf + done, static_cast<size_t>(n - done), at + done);
                ok = w2 > 0 || (w2 < 0 && errno == EINTR);
                done += w2 > 0 ? w2 : 0;
            }
            at += n;
        }
        ::close(in);
        if (ok && ::ftruncate(w.fd, at) == 0 && ::fsync(w.fd) == 0) {
            if (w.mode)
                ::fchmod(w.fd, w.mode);
            ::unlink(w.backup);
        }
        gInPlaceUsed[i].store(false);
    }
}

void RemoveAll() {
    RestoreInPlace();
    for (int i = 0; i < kSlots; ++i)
        if (gUsed[i].load())
            ::unlink(gPaths[i]);
}

void RemoveTemporaryFiles(int sig) {
    RemoveAll();
    // Then what would have happened without us.
    for (int k = 0; k < kSignalCount; ++k)
        if (kSignals[k] == sig)
            ::sigaction(sig, &gPrevious[k], nullptr);
    ::raise(sig);
}

// A free slot of a table, claimed; -1 when every slot is taken.
int Claim(std::atomic<bool> (&taken)[kSlots]) {
    for (int i = 0; i < kSlots; ++i) {
        bool expected = false;
        if (taken[i].compare_exchange_strong(expected, true))
            return i;
    }
    return -1;
}

void InstallHandlers() {
    if (gInstalled.exchange(true))
        return;
    struct sigaction sa {};
    sa.sa_handler = RemoveTemporaryFiles;
    sigemptyset(&sa.sa_mask);
    for (int sig : kSignals)
        sigaddset(&sa.sa_mask, sig);
    for (int k = 0; k < kSignalCount; ++k) {
        ::sigaction(kSignals[k], nullptr, &gPrevious[k]);
        // An ignored signal stays ignored; a handler set already runs after ours.
        if (gPrevious[k].sa_handler != SIG_IGN)
            ::sigaction(kSignals[k], &sa, nullptr);
    }
}

char gBusMessage[256];
size_t gBusMessageLength = 0;
int gBusStatus = 1;

void ExitOnBus(int) {
    RemoveAll();
    ssize_t ignored = ::write(STDERR_FILENO, gBusMessage, gBusMessageLength);
    (void)ignored;
    ::_exit(gBusStatus);
}

} // namespace

void ExitOnBusError(const char* message, int status) {
    gBusMessageLength = std::min(std::strlen(message), sizeof gBusMessage);
    std::memcpy(gBusMessage, message, gBusMessageLength);
    if (gBusMessageLength == sizeof gBusMessage)
        gBusMessage[sizeof gBusMessage - 1] = '\n'; // a long path cut, the line still ended
    gBusStatus = status;
    struct sigaction sa {};
    sa.sa_handler = ExitOnBus;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGBUS, &sa, nullptr);
}

void HardenProcess() {
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    ::signal(SIGXFSZ, SIG_IGN);
}

[[gnu::noinline]] void WipeUsedStack() {
    // Deeper than any call of ours goes; the worker threads' stacks go with their threads.
    uint8_t area[256 * 1024];
    OPENSSL_cleanse(area, sizeof area);
    asm volatile("" : : "r"(area) : "memory");
}

int RegisterInPlaceWrite(int fd, const char* backupPath, unsigned mode) {
    if (std::strlen(backupPath) >= PATH_MAX)
        return -1;
    InstallHandlers();
    const int i = Claim(gInPlaceTaken);
    if (i >= 0) {
        gInPlace[i].fd = fd;
        gInPlace[i].mode = mode;
        std::strcpy(gInPlace[i].backup, backupPath);
        gInPlaceUsed[i].store(true);
    }
    return i;
}

void UnregisterInPlaceWrite(int slot) {
    if (slot >= 0 && slot < kSlots) {
        gInPlaceUsed[slot].store(false);
        gInPlaceTaken[slot].store(false);
    }
}

int RegisterTemporaryFile(const char* path) {
    if (std::strlen(path) >= PATH_MAX)
        return -1;
    InstallHandlers();
    const int i = Claim(gTaken);
    if (i >= 0) {
        std::strcpy(gPaths[i], path);
        gUsed[i].store(true);
    }
    return i;
}

void UnregisterTemporaryFile(int slot) {
    if (slot >= 0 && slot < kSlots) {
        gUsed[slot].store(false);
        gTaken[slot].store(false);
    }
}

} // namespace qv
