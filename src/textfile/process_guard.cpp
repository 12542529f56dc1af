#include "textfile/process_guard.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <csignal>
#include <cstring>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <openssl/crypto.h>

namespace qv {

namespace {

// Slots the signal handler reads: a path is complete before its slot is marked used.
constexpr int kSlots = 8;
char gPaths[kSlots][PATH_MAX];
std::atomic<bool> gTaken[kSlots]; // claimed by a writer
std::atomic<bool> gUsed[kSlots];  // its path complete, for the handler
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction gPrevious[3];
std::atomic<bool> gInstalled{false};

void RemoveAll() {
    for (int i = 0; i < kSlots; ++i)
        if (gUsed[i].load())
            ::unlink(gPaths[i]);
}

void RemoveTemporaryFiles(int sig) {
    RemoveAll();
    // Then what would have happened without us.
    for (int k = 0; k < 3; ++k)
        if (kSignals[k] == sig)
            ::sigaction(sig, &gPrevious[k], nullptr);
    ::raise(sig);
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

int RegisterTemporaryFile(const char* path) {
    if (std::strlen(path) >= PATH_MAX)
        return -1;
    if (!gInstalled.exchange(true)) {
        struct sigaction sa {};
        sa.sa_handler = RemoveTemporaryFiles;
        sigemptyset(&sa.sa_mask);
        for (int sig : kSignals)
            sigaddset(&sa.sa_mask, sig);
        for (int k = 0; k < 3; ++k) {
            ::sigaction(kSignals[k], nullptr, &gPrevious[k]);
            if (gPrevious[k].sa_handler != SIG_IGN) // an ignored signal stays ignored
                ::sigaction(kSignals[k], &sa, nullptr);
        }
    }
    for (int i = 0; i < kSlots; ++i) {
        bool expected = false;
        if (!gTaken[i].compare_exchange_strong(expected, true))
            continue;
        std::strcpy(gPaths[i], path);
        gUsed[i].store(true);
        return i;
    }
    return -1;
}

void UnregisterTemporaryFile(int slot) {
    if (slot >= 0 && slot < kSlots) {
        gUsed[slot].store(false);
        gTaken[slot].store(false);
    }
}

} // namespace qv
