#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_util.h"

namespace qv::test {

// The recovery folder of this run (the test program points XDG_STATE_HOME at a folder of its own).
inline std::string RecoveryFolderOfRun() {
    return std::string(std::getenv("XDG_STATE_HOME")) + "/quillvane/recovery";
}

// A process id that is surely gone: a child that has ended.
inline pid_t DeadPid() {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// What a kill leaves behind: the snapshots as they are, their process gone.
inline void AsIfKilled() {
    for (const auto& e : std::filesystem::directory_iterator(RecoveryFolderOfRun())) {
        const std::string path = e.path().string() + "/info";
        std::string info = ReadText(path);
        const size_t at = info.find("\npid ");
        ASSERT_NE(at, std::string::npos) << path;
        const size_t end = info.find('\n', at + 1);
        info.replace(at, end - at, "\npid " + std::to_string(DeadPid()));
        WriteText(path, info);
    }
}

} // namespace qv::test
