#pragma once

#include <csignal>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "buffers/safe_file.h"
#include "test_util.h"

namespace qv::test {

// What a kill -9 leaves of an in-place save of path (a file with another name, so written in
// place) after written of the new text went out: the file mixed, and the save's copy of the old
// file in dir. The copy's path, or empty when none was left.
inline std::string LeaveInterruptedSave(const TempDir& dir, const std::string& path,
                                        const std::string& written) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        SafeFileWriter w;
        if (w.Open(path) && w.InPlace())
            w.Write(written.data(), written.size());
        ::raise(SIGKILL);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    for (const std::string& name : dir.Names())
        if (name.ends_with(".qvbak"))
            return dir / name;
    return {};
}

} // namespace qv::test
