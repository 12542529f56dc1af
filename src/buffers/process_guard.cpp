#include "buffers/process_guard.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <iterator>

#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include "buffers/in_place_guard.h"

namespace qv {

namespace {

// Slots the signal handler reads: a path is complete before its slot is marked used.
constexpr int kSlots = 8;
char gPaths[kSlots][PATH_MAX];
std::atomic<bool> gTaken[kSlots]; // claimed by a writer
std::atomic<bool> gUsed[kSlots];  // its path complete, for the handler
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGBUS};
constexpr int kSignalCount = static_cast<int>(std::size(kSignals));
struct sigaction gPrevious[kSignalCount];
std::atomic<bool> gCleaning{false}; // a handler on some thread is putting files right

// Old bytes back where a file is written in place, then the named temporary files gone: by one
// handler at a time, though signals come to several threads at once.
void RemoveAll() {
    while (gCleaning.exchange(true))
        PauseInHandler();
    RestoreGuardedWrites();
    for (int i = 0; i < kSlots; ++i)
        if (gUsed[i].load())
            ::unlink(gPaths[i]);
    gCleaning.store(false);
}

void Ending(int sig, siginfo_t* info, void* context) {
    const int saved = errno;
    RemoveAll();
    // Then what would have happened without us: an earlier handler runs, and we stay; the
    // default action ends the program.
    for (int k = 0; k < kSignalCount; ++k) {
        if (kSignals[k] != sig)
            continue;
        const struct sigaction& before = gPrevious[k];
        if (before.sa_flags & SA_SIGINFO) {
            before.sa_sigaction(sig, info, context);
        } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
            before.sa_handler(sig);
        } else {
            struct sigaction dfl {};
            dfl.sa_handler = SIG_DFL;
            ::sigaction(sig, &dfl, nullptr);
            sigset_t only;
            sigemptyset(&only);
            sigaddset(&only, sig);
            ::raise(sig);
            ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
            InstallEndingSignalHandlers(); // a signal whose default is to go on
        }
    }
    errno = saved;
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

// Every guarded signal is blocked while a handler of ours runs: a second one never begins a
// restore inside the first.
sigset_t Guarded() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kSignals)
        sigaddset(&set, sig);
    return set;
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
    sa.sa_mask = Guarded();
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

void PauseInHandler() {
    const timespec ms{0, 1000000};
    ::nanosleep(&ms, nullptr);
}

bool InstallEndingSignalHandlers() {
    struct sigaction ours {};
    ours.sa_sigaction = Ending;
    ours.sa_flags = SA_SIGINFO;
    ours.sa_mask = Guarded();
    bool ok = true;
    for (int k = 0; k < kSignalCount; ++k) {
        struct sigaction now {};
        if (::sigaction(kSignals[k], nullptr, &now) != 0) {
            ok = false;
            continue;
        }
        // Ours already; or ignored, which stays so. A handler set before ours (or since) runs
        // after ours.
        if (((now.sa_flags & SA_SIGINFO) && now.sa_sigaction == Ending) || now.sa_handler == SIG_IGN)
            continue;
        gPrevious[k] = now;
        if (::sigaction(kSignals[k], &ours, nullptr) != 0)
            ok = false;
    }
    return ok;
}

int RegisterTemporaryFile(const char* path) {
    if (std::strlen(path) >= PATH_MAX)
        return -1;
    InstallEndingSignalHandlers();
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
