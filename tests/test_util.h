#pragma once

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qv::test {

using Bytes = std::vector<uint8_t>;

// A byte that did not decode, as a document's text keeps it (textfile/kept_bytes.h): written
// out here rather than by the code under test.
inline std::string Unit(uint8_t b) {
    return std::string{'\xF4', '\x90', static_cast<char>(0x80 | (b >> 6)),
                       static_cast<char>(0x80 | (b & 0x3F))};
}

inline std::string DataPath(const std::string& name) { return std::string(QV_TEST_DATA_DIR) + "/" + name; }

inline Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string ReadText(const std::string& path) {
    Bytes b = ReadBytes(path);
    return std::string(b.begin(), b.end());
}

inline void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void WriteText(const std::string& path, const std::string& text) {
    WriteBytes(path, Bytes(text.begin(), text.end()));
}

inline Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The process's files may not grow past limit bytes: a write beyond fails instead of
// raising the signal that would end the process.
inline void LimitFileSize(size_t limit) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit r{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    ::setrlimit(RLIMIT_FSIZE, &r);
}

// Runs f in a child process whose files may not grow past limit bytes; f's result is the
// child's exit status, which this returns (-1 when the child did not exit normally).
inline int RunWithFileSizeLimit(size_t limit, const std::function<int()>& f) {
    pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        LimitFileSize(limit);
        ::_exit(f());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs f with room for only spare bytes of address space beyond what the process has mapped
// now, so that a large allocation inside fails as on a machine out of memory; false, without
// running f, when the limit cannot be set.
inline bool WithAddressSpaceLeft(size_t spare, const std::function<void()>& f) {
    rlimit before{};
    if (::getrlimit(RLIMIT_AS, &before) != 0)
        return false;
    unsigned long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlimit tight{static_cast<rlim_t>(pages * static_cast<unsigned long>(::sysconf(_SC_PAGESIZE)) + spare),
                       before.rlim_max};
    if (pages == 0 || ::setrlimit(RLIMIT_AS, &tight) != 0)
        return false;
    struct Restore {
        rlimit limit;
        ~Restore() { ::setrlimit(RLIMIT_AS, &limit); }
    } restore{before};
    f();
    return true;
}

// Runs f as a user who is not root: this process when it is not root, otherwise a child that
// has given up root for "nobody". The result is f's, or kNoOrdinaryUser when no such user can
// be had (the caller skips, saying so).
inline constexpr int kNoOrdinaryUser = 77;
inline int RunAsOrdinaryUser(const std::function<int()>& f) {
    if (::geteuid() != 0)
        return f();
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody)
        return kNoOrdinaryUser;
    pid_t pid = ::fork();
    if (pid < 0)
        return kNoOrdinaryUser;
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0 ||
            ::geteuid() == 0)
            ::_exit(kNoOrdinaryUser);
        ::_exit(f());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A folder an ordinary user may write into (for RunAsOrdinaryUser), inside one of root's.
inline std::string OpenFolder(const std::string& path) {
    ::mkdir(path.c_str(), 0777);
    ::chmod(path.c_str(), 0777); // past the umask
    ::chmod(std::filesystem::path(path).parent_path().c_str(), 0755);
    return path;
}

// The four known-answer files, one for each kind of key material.
struct KatFile {
    const char* file;
    bool pass, key;
};
inline constexpr KatFile kKatFiles[] = {{"kat_none.etxt", false, false},
                                        {"kat_passphrase.etxt", true, false},
                                        {"kat_keyfile.etxt", false, true},
                                        {"kat_both.etxt", true, true}};

// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qvtest.XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }
    // Names in the folder, to see that no temporary file was left behind.
    std::vector<std::string> Names() const { return NamesIn(path_); }
    static std::vector<std::string> NamesIn(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            names.push_back(e.path().filename().string());
        return names;
    }

private:
    std::string path_;
};

// Deterministic bytes that differ from their neighbours.
inline Bytes Pattern(size_t n, uint32_t seed = 1) {
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& v : b) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        v = static_cast<uint8_t>(x);
    }
    return b;
}

} // namespace qv::test
