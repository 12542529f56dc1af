// Buffers that hold secrets stay out of core files and, where the limit allows, out of swap.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include <csignal>

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "buffers/process_guard.h"
#include "buffers/secure_buffer.h"
#include "textfile/file_state.h"

namespace qv {
namespace {

// The kernel's flags for the mapping that holds address: "dd" is kept out of core files, "lo"
// locked in memory.
std::string FlagsOf(const void* address) {
    const auto at = reinterpret_cast<uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        uintptr_t from = 0, to = 0;
        char dash = 0;
        std::istringstream range(line);
        if (range >> std::hex >> from >> dash >> to && dash == '-')
            inside = from <= at && at < to;
        else if (inside && line.rfind("VmFlags:", 0) == 0)
            return line.substr(8) + " ";
    }
    return {};
}

// Whether this process can lock a page at all: within its limit, and not under a sanitizer
// that takes mlock over and does nothing.
bool CanLock() {
    void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    const bool locked = ::mlock(page, 4096) == 0 && FlagsOf(page).find(" lo ") != std::string::npos;
    ::munmap(page, 4096);
    return locked;
}

TEST(SecureBuffer, KeptOutOfCoreFilesAndLockedWhereAllowed) {
    SecureBuffer key(64);
    ASSERT_NE(key.data(), nullptr);
    const std::string flags = FlagsOf(key.data());
    EXPECT_NE(flags.find(" dd "), std::string::npos) << flags;
    if (CanLock()) {
        EXPECT_NE(flags.find(" lo "), std::string::npos) << flags;
    }
    SecureBuffer slice(3u << 20);
    EXPECT_NE(FlagsOf(slice.data() + (2u << 20)).find(" dd "), std::string::npos);
}

TEST(PassphraseBuffer, LockedWhereAllowed) {
    if (!CanLock())
        GTEST_SKIP() << "this process may lock no memory";
    auto* held = new PassphraseBuffer;
    held->Set("a passphrase");
    EXPECT_NE(FlagsOf(held->view().data()).find(" lo "), std::string::npos);
    delete held;
}

// A hardened program writes no core file, cannot be read by another process of the same user
// (not dumpable), and meets a file size limit as an error, not a kill.
TEST(HardenProcess, NoCoreFileNotDumpableAndSizeLimitsAreErrors) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        HardenProcess();
        rlimit core{};
        struct sigaction xfsz {};
        const bool noCore = ::getrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_cur == 0 && core.rlim_max == 0;
        const bool notDumpable = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0;
        const bool ignored = ::sigaction(SIGXFSZ, nullptr, &xfsz) == 0 && xfsz.sa_handler == SIG_IGN;
        ::_exit((noCore ? 0 : 1) | (notDumpable ? 0 : 2) | (ignored ? 0 : 4));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "a core file can be written";
    EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "the process is dumpable";
    EXPECT_EQ(WEXITSTATUS(status) & 4, 0) << "SIGXFSZ would kill it";
}

} // namespace
} // namespace qv
