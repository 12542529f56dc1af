#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/acl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <acl/libacl.h>

#include "buffers/safe_file.h"
#include "support/interrupted_save.h"
#include "test_util.h"

namespace qv {
namespace {

using test::TempDir;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

TEST(SafeFileWriter, NothingReachesTheTargetBeforeCommit) {
    TempDir dir;
    test::WriteText(dir / "f", "old");
    SafeFileWriter w;
    ASSERT_TRUE(w.Open(dir / "f"));
    ASSERT_TRUE(w.Write("new", 3));
    EXPECT_EQ(test::ReadText(dir / "f"), "old");
    ASSERT_TRUE(w.Commit());
    EXPECT_EQ(test::ReadText(dir / "f"), "new");
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"f"});
}

// A large file replaced is let go of after the save (its pages freed off the caller's way):
// the new text is there at once, and nothing of the old file stays open for long.
TEST(SafeFileWriter, ALargeOldFileIsLetGoOfAfterTheSave) {
    TempDir dir;
    auto openOnOldFiles = [&] {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
            n += !ec && target.rfind(dir.path(), 0) == 0;
        }
        return n;
    };
    const std::string old(80u << 20, 'o');
    test::WriteText(dir / "big", old);
    for (int round = 0; round < 3; ++round) {
        SafeFileWriter w;
        ASSERT_TRUE(w.Open(dir / "big"));
        const std::string text = "new " + std::to_string(round);
        ASSERT_TRUE(w.Write(text.data(), text.size()));
        ASSERT_TRUE(w.Commit());
        EXPECT_EQ(test::ReadText(dir / "big"), text);
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"big"});
        test::WriteText(dir / "big", old); // large again for the next round
    }
    bool released = false;
    for (int i = 0; i < 200 && !released; ++i) {
        released = openOnOldFiles() == 0;
        if (!released)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(released) << openOnOldFiles() << " old files still open";
}

// A size told ahead gives a large file its blocks first: the file must still end up holding
// exactly what was written, whether the size told was right, too large or too small.
TEST(SafeFileWriter, ASizeToldAheadLeavesExactlyTheBytesWritten) {
    TempDir dir;
    const test::Bytes bytes = test::Pattern((64u << 20) + 123, 7);
    for (long long told : {0ll, 4096ll, -4096ll}) {
        SafeFileWriter w;
        ASSERT_TRUE(w.Open(dir / "big"));
        w.Expect(static_cast<uint64_t>(static_cast<long long>(bytes.size()) + told));
        ASSERT_TRUE(w.Write(bytes.data(), bytes.size() / 3));
        ASSERT_TRUE(w.Write(bytes.data() + bytes.size() / 3, bytes.size() - bytes.size() / 3));
        ASSERT_TRUE(w.Commit());
        EXPECT_TRUE(test::ReadBytes(dir / "big") == bytes) << told;
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"big"});
    }
    // Given up after the size was told: nothing is left behind.
    SafeFileWriter w;
    ASSERT_TRUE(w.Open(dir / "other"));
    w.Expect(bytes.size());
    w.Abort();
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"big"});
}

TEST(SafeFileWriter, AbortAndDestructionRemoveTheTemporaryFile) {
    TempDir dir;
    {
        SafeFileWriter w;
        ASSERT_TRUE(w.Open(dir / "a"));
        w.Write("x", 1);
    }
    {
        // Long enough to be flushed on the way: the flush under way is waited for, then undone.
        const test::Bytes bytes = test::Pattern(40u << 20, 3);
        SafeFileWriter w;
        ASSERT_TRUE(w.Open(dir / "c"));
        ASSERT_TRUE(w.Write(bytes.data(), bytes.size()));
    }
    SafeFileWriter w;
    ASSERT_TRUE(w.Open(dir / "b"));
    w.Abort();
    EXPECT_FALSE(w.Commit());
    EXPECT_TRUE(dir.Names().empty());
}

TEST(SafeFileWriter, NewFileTakesTheUmaskAndAFolderIsNeverReplaced) {
    TempDir dir;
    mode_t old = ::umask(022);
    SafeFileWriter w;
    ASSERT_TRUE(w.Open(dir / "new"));
    ASSERT_TRUE(w.Commit());
    ::umask(old);
    struct stat st;
    ASSERT_EQ(::stat((dir / "new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    ::mkdir((dir / "sub").c_str(), 0755);
    SafeFileWriter d;
    EXPECT_FALSE(d.Open(dir / "sub"));
    EXPECT_FALSE(d.Commit());
    ASSERT_EQ(::stat((dir / "sub").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(dir.Names().size(), 2u);
}

// While a save is under way its temporary file is no more readable than the file it replaces,
// and a new private file is private from its first byte.
// The modes of the temporary files under folder, named or unnamed (an unnamed one is seen
// through this process's open descriptors).
std::vector<unsigned> TemporaryModes(const std::string& folder) {
    std::vector<unsigned> modes;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
        if (ec || target.rfind(folder + "/", 0) != 0)
            continue;
        struct stat st;
        if (::stat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
            modes.push_back(st.st_mode & 07777);
    }
    return modes;
}

TEST(SafeFileWriter, TemporaryFileHasTheFinalModeFromItsFirstByte) {
    TempDir dir;
    mode_t old = ::umask(022);
    test::WriteText(dir / "secret", "old");
    ::chmod((dir / "secret").c_str(), 0600);
    const struct {
        std::string target;
        unsigned newMode;
        unsigned expected;
    } cases[] = {{dir / "secret", kDefaultFileMode, 0600},
                 {dir / "new.etxt", kPrivateFileMode, 0600},
                 {dir / "new.txt", kDefaultFileMode, 0644}};
    for (const auto& c : cases) {
        SafeFileWriter w;
        ASSERT_TRUE(w.Open(c.target, c.newMode));
        ASSERT_TRUE(w.Write("text", 4));
        const std::vector<unsigned> modes = TemporaryModes(dir.path());
        ASSERT_EQ(modes.size(), 1u) << c.target << ": the file being written";
        EXPECT_EQ(modes[0], c.expected) << c.target << " while writing";
        EXPECT_EQ(dir.Names().size(), c.target == dir / "secret" ? 1u : 1u + (c.target == dir / "new.txt"))
            << "no named temporary file while writing";
        ASSERT_TRUE(w.Commit());
        struct stat st;
        ASSERT_EQ(::stat(c.target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.expected) << c.target;
    }
    ::umask(old);
}

// What a save must keep, each case a file made so, saved, and looked at again.
struct Kept {
    uid_t uid;
    gid_t gid;
    unsigned mode;
    ino_t inode;
    nlink_t links;
    std::string acl, note;
};

Kept Look(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    Kept k{st.st_uid, st.st_gid, static_cast<unsigned>(st.st_mode & 07777), st.st_ino, st.st_nlink, {}, {}};
    if (acl_t acl = ::acl_get_file(path.c_str(), ACL_TYPE_ACCESS)) {
        if (char* text = ::acl_to_any_text(acl, nullptr, ',', 0)) {
            k.acl = text;
            ::acl_free(text);
        }
        ::acl_free(acl);
    }
    char note[64];
    const ssize_t n = ::getxattr(path.c_str(), "user.note", note, sizeof note);
    if (n > 0)
        k.note.assign(note, static_cast<size_t>(n));
    return k;
}

bool Save(const std::string& path, const std::string& text, SafeFileWriter& w) {
    return w.Open(path) && w.Write(text.data(), text.size()) && w.Commit();
}

TEST(SafeFileWriter, SavingKeepsOwnerModeAclAttributesLinksAndIdentity) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving files to another user needs root";
    TempDir dir;
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make; // given the path saved to
        bool inPlace;
    } cases[] = {
        {"ACL",
         [](const std::string& p) {
             acl_t acl = ::acl_from_text("u::rw-,u:nobody:r--,g::r--,m::r--,o::---");
             ASSERT_EQ(::acl_set_file(p.c_str(), ACL_TYPE_ACCESS, acl), 0);
             ::acl_free(acl);
         },
         false},
        {"extended attribute", [](const std::string& p) { ::setxattr(p.c_str(), "user.note", "kept", 4, 0); },
         false},
        {"set-group-ID and another group",
         [](const std::string& p) {
             ASSERT_EQ(::chown(p.c_str(), 0, 65534), 0);
             ASSERT_EQ(::chmod(p.c_str(), 02750), 0);
         },
         false},
        {"another owner", [](const std::string& p) { ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0); },
         false},
        {"two hard links",
         [&dir](const std::string& p) { ASSERT_EQ(::link(p.c_str(), (dir / "other-name").c_str()), 0); },
         true},
    };
    for (const Case& c : cases) {
        const std::string path = dir / "f.txt";
        std::filesystem::remove(dir / "other-name");
        test::WriteText(path, "old text");
        ::chmod(path.c_str(), 0644);
        c.make(path);
        const Kept before = Look(path);
        SafeFileWriter w;
        ASSERT_TRUE(Save(path, "new", w)) << c.name << ": " << w.Reason();
        EXPECT_EQ(w.InPlace(), c.inPlace) << c.name;
        EXPECT_EQ(test::ReadText(path), "new") << c.name;
        const Kept after = Look(path);
        EXPECT_EQ(after.uid, before.uid) << c.name;
        EXPECT_EQ(after.gid, before.gid) << c.name;
        EXPECT_EQ(after.mode, before.mode) << c.name;
        EXPECT_EQ(after.acl, before.acl) << c.name;
        EXPECT_EQ(after.note, before.note) << c.name;
        EXPECT_EQ(after.links, before.links) << c.name;
        if (c.inPlace) {
            EXPECT_EQ(after.inode, before.inode) << c.name << ": the same file";
            EXPECT_EQ(test::ReadText(dir / "other-name"), "new") << "the other name sees the new text";
        }
        std::vector<std::string> names = dir.Names();
        std::erase(names, "other-name");
        EXPECT_EQ(names, std::vector<std::string>{"f.txt"}) << c.name << ": nothing left behind";
    }
}

TEST(SafeFileWriter, LinksStayLinksAndTheirTargetIsWritten) {
    TempDir dir;
    test::WriteText(dir / "real.txt", "old");
    ASSERT_EQ(::symlink("real.txt", (dir / "link.txt").c_str()), 0);
    ASSERT_EQ(::symlink("link.txt", (dir / "link-to-link.txt").c_str()), 0);
    ASSERT_EQ(::symlink("absent.txt", (dir / "dangling.txt").c_str()), 0);
    for (const char* name : {"link.txt", "link-to-link.txt"}) {
        SafeFileWriter w;
        ASSERT_TRUE(Save(dir / name, name, w)) << w.Reason();
        EXPECT_TRUE(std::filesystem::is_symlink(dir / name)) << name;
        EXPECT_EQ(test::ReadText(dir / "real.txt"), name);
    }
    SafeFileWriter w;
    ASSERT_TRUE(Save(dir / "dangling.txt", "made", w)) << w.Reason();
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "dangling.txt"));
    EXPECT_EQ(test::ReadText(dir / "absent.txt"), "made") << "the link named the file to create";
    ASSERT_EQ(::symlink("loop-b", (dir / "loop-a").c_str()), 0);
    ASSERT_EQ(::symlink("loop-a", (dir / "loop-b").c_str()), 0);
    EXPECT_FALSE(w.Open(dir / "loop-a"));
    EXPECT_EQ(w.Error(), ELOOP);
}

// Runs body in a child process as the user nobody, with a state folder of its own (where the
// secret that proves its copies lives); its exit status (0 when all went well).
int AsNobody(const std::function<int()>& body) {
    TempDir state;
    if (::chown(state.path().c_str(), 65534, 65534) != 0)
        return 101;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("XDG_STATE_HOME", state.path().c_str(), 1);
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(100);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

// An ordinary user: a file of another user that the user may write, and a file in a folder the
// user cannot write, are written in place; a new file in such a folder is refused, saying
// whose fault it is; a write that fails puts the old bytes back.
TEST(SafeFileWriter, AnOrdinaryUserWritesInPlaceWhereTheFileMustStayWhoItIs) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "becoming another user needs root";
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755); // closed to nobody
    const std::string open = dir / "open";
    const std::string roots = open + "/roots.txt";
    std::filesystem::create_directory(open);
    ASSERT_EQ(::chown(open.c_str(), 65534, 65534), 0);
    const std::string cache = dir / "cache";
    std::filesystem::create_directory(cache);
    ASSERT_EQ(::chown(cache.c_str(), 65534, 65534), 0);
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);

    test::WriteText(roots, "root's old text");
    ::chmod((roots).c_str(), 0666);
    test::WriteText(dir / "mine.txt", "my old text");
    ASSERT_EQ(::chown((dir / "mine.txt").c_str(), 65534, 65534), 0);
    const ino_t rootsInode = Look(roots).inode;
    const ino_t mineInode = Look(dir / "mine.txt").inode;

    const int status = AsNobody([&] {
        SafeFileWriter w;
        if (!Save(roots, "new", w) || !w.InPlace())
            return 1;
        if (!Save(dir / "mine.txt", "new", w) || !w.InPlace())
            return 2;
        if (w.Open(dir / "new.txt") || w.Reason() != "the folder is not writable")
            return 3;
        // Under a size limit the write fails with EFBIG (SIGXFSZ ignored) and the old text
        // comes back from the copy.
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const std::string big(100000, 'x');
        if (Save(dir / "mine.txt", big, w) || w.Error() != EFBIG)
            return 4;
        if (w.Reason() != "the file is larger than the size limit allows")
            return 5;
        return 0;
    });
    EXPECT_EQ(status, 0) << "1: another user's file, 2: an unwritable folder, 3: a new file there, "
                            "4 and 5: the failed write";
    EXPECT_EQ(test::ReadText(roots), "new");
    EXPECT_EQ(Look(roots).uid, 0u) << "still root's";
    EXPECT_EQ(Look(roots).inode, rootsInode);
    EXPECT_EQ(test::ReadText(dir / "mine.txt"), "new") << "the failed write put the text before it back";
    EXPECT_EQ(Look(dir / "mine.txt").inode, mineInode);
    EXPECT_FALSE(std::filesystem::exists(dir / "new.txt"));
    EXPECT_EQ(TempDir::NamesIn(cache + "/quillvane"), std::vector<std::string>{}) << "the copies are gone";
    EXPECT_EQ(TempDir::NamesIn(open), std::vector<std::string>{"roots.txt"});
    ::unsetenv("XDG_CACHE_HOME");
}

// The copy made before an in-place write holds the old file exactly, whatever its size next to
// the disk's blocks and the copy's steps: a write that fails (here at a size limit) puts back
// every byte, and the copy goes.
TEST(SafeFileWriter, AFailedInPlaceWritePutsBackEveryByteOfTheOldFile) {
    for (const size_t size :
         {size_t{0}, size_t{1}, size_t{4095}, size_t{4097}, (size_t{8} << 20) + 3, (size_t{17} << 20) + 1}) {
        TempDir dir;
        const std::string path = dir / "notes.txt";
        std::string oldText(size, '\0');
        for (size_t i = 0; i < size; ++i)
            oldText[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
        test::WriteText(path, oldText);
        ASSERT_EQ(::link(path.c_str(), (dir / "other name").c_str()), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlim_t limit = (size | 4095) + 4097; // room for the copy's last block, padded
            const rlimit fsize{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &fsize);
            const std::string newText(limit + 1000, 'n');
            SafeFileWriter w;
            if (!w.Open(path) || !w.InPlace())
                ::_exit(1);
            ::_exit(!w.Write(newText.data(), newText.size()) && !w.Commit() && w.Error() == EFBIG ? 0 : 2);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << size << ": status " << status;
        EXPECT_TRUE(test::ReadText(path) == oldText) << size;
        std::vector<std::string> names = dir.Names();
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"notes.txt", "other name"})) << size;
    }
}

// A signal at each point of an in-place write (a file with two links): the file is old or new,
// whole. SIGTERM, SIGINT, SIGHUP, SIGQUIT and SIGBUS put the old bytes back before the program
// ends and leave no copy, also while another thread goes on writing; after a kill -9 the copy is
// still there, and the next open puts it back.
TEST(SafeFileWriter, AnInPlaceWriteCutBySignalsIsOldOrNewAndWhole) {
    const std::string oldText = std::string(3 << 20, 'o') + "old end";
    const std::string newText(5 << 20, 'n');
    enum Point { AfterOpen, AfterFirstStep, AfterAll, AfterCommit };
    struct Case {
        int sig;
        Point at;
        const char* expect; // "old" or "new"
        bool writerThread = false;
    } cases[] = {
        {SIGTERM, AfterOpen, "old"},      {SIGTERM, AfterFirstStep, "old"},
        {SIGINT, AfterAll, "old"},        {SIGHUP, AfterFirstStep, "old"},
        {SIGBUS, AfterFirstStep, "old"},  {SIGKILL, AfterFirstStep, "old"},
        {SIGKILL, AfterAll, "old"},       {SIGTERM, AfterCommit, "new"},
        {SIGQUIT, AfterFirstStep, "old"}, {SIGTERM, AfterFirstStep, "old", true},
    };
    for (const Case& c : cases) {
        if (c.sig == SIGBUS && kAddressSanitizer)
            continue; // the sanitizer keeps bus errors to itself and reports them
        TempDir dir;
        const std::string path = dir / "notes.txt";
        test::WriteText(path, oldText);
        ASSERT_EQ(::link(path.c_str(), (dir / "other name").c_str()), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            SafeFileWriter w;
            if (!w.Open(path) || !w.InPlace())
                ::_exit(1);
            if (c.at == AfterOpen)
                ::raise(c.sig);
            w.Write(newText.data(), 1 << 20);
            if (c.writerThread) { // writes on while the signal comes to this thread
                std::atomic<bool> started{false};
                std::thread([&] {
                    for (int i = 0;; ++i) {
                        started = true;
                        if (!w.Write(newText.data(), 1 << 20))
                            break;
                    }
                }).detach();
                while (!started)
                    std::this_thread::yield();
            }
            if (c.at == AfterFirstStep)
                ::raise(c.sig);
            w.Write(newText.data() + (1 << 20), newText.size() - (1 << 20));
            if (c.at == AfterAll)
                ::raise(c.sig);
            if (!w.Commit())
                ::_exit(2);
            ::raise(c.sig);
            ::_exit(3);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        const std::string what = std::string(strsignal(c.sig)) + " at point " + std::to_string(c.at);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << what << ": status " << status;
        std::string copy;
        const RecoveredSave recovered = RecoverInterruptedSave(dir / "other name", copy);
        EXPECT_EQ(recovered,
                  c.sig == SIGKILL && c.at != AfterCommit ? RecoveredSave::Restored : RecoveredSave::None)
            << what;
        const std::string now = test::ReadText(path);
        EXPECT_TRUE(now == (std::string(c.expect) == "old" ? oldText : newText))
            << what << ": " << now.size();
        std::vector<std::string> names = dir.Names();
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"notes.txt", "other name"})) << what;
    }
}

// An earlier handler of an ending signal that returns runs after the old bytes are back, errno
// is as it was, and ours stays: the write it cut is refused from then on, and the next in-place
// write is guarded again.
bool gEarlierRan = false;
void Earlier(int) {
    gEarlierRan = true;
    errno = EDOM;
}
TEST(SafeFileWriter, AnEarlierHandlerThatReturnsKeepsTheGuard) {
    TempDir dir;
    const std::string path = dir / "notes.txt";
    const std::string oldText = "the old text\n";
    test::WriteText(path, oldText);
    ASSERT_EQ(::link(path.c_str(), (dir / "other name").c_str()), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGTERM, Earlier);
        const std::string newText(1 << 20, 'n');
        for (int round = 0; round < 2; ++round) {
            gEarlierRan = false;
            SafeFileWriter w;
            if (!w.Open(path) || !w.InPlace() || !w.Write(newText.data(), newText.size()))
                ::_exit(10 + round);
            errno = ERANGE;
            ::raise(SIGTERM);
            if (!gEarlierRan || errno != ERANGE)
                ::_exit(20 + round);
            if (test::ReadText(path) != oldText || w.Write("x", 1) || w.Commit())
                ::_exit(30 + round);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(test::ReadText(path), oldText);
    std::vector<std::string> names = dir.Names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"notes.txt", "other name"}));
}

// An in-place write that no guard can be had for is refused, with a message, and the file is
// not touched.
TEST(SafeFileWriter, AnInPlaceWriteThatCannotBeGuardedIsRefused) {
    TempDir dir;
    std::vector<std::unique_ptr<SafeFileWriter>> writers;
    for (int i = 0;; ++i) {
        ASSERT_LT(i, 64) << "every in-place write was guarded";
        const std::string path = dir / ("f" + std::to_string(i));
        test::WriteText(path, "old");
        ASSERT_EQ(::link(path.c_str(), (path + ".link").c_str()), 0);
        writers.push_back(std::make_unique<SafeFileWriter>());
        if (!writers.back()->Open(path)) {
            EXPECT_EQ(writers.back()->Reason(),
                      "too many files are being written in place at once: the save would be unguarded");
            EXPECT_EQ(test::ReadText(path), "old");
            break;
        }
        ASSERT_TRUE(writers.back()->InPlace());
    }
    writers.clear();
    for (const std::string& name : dir.Names())
        EXPECT_EQ(name.find(".qvbak"), std::string::npos) << name;
}

// The copy left by an in-place save that was killed, as it was left, is put back. Anything else
// under a copy's name is not ours and is ignored and left alone: another mode, a second link,
// another owner, a file put under the name of a copy seen earlier, a link, a name with no proof.
TEST(RecoverInterruptedSave, OnlyOurOwnCopyIsPutBack) {
    const std::string oldText = std::string(100000, 'o') + "old end\n";
    enum Change { None, Mode, Link, Owner, Planted, Symlink, NoProof };
    const struct {
        const char* name;
        Change change;
    } cases[] = {{"as it was left", None},
                 {"mode 0644", Mode},
                 {"a second link", Link},
                 {"another owner", Owner},
                 {"planted under its name", Planted},
                 {"a symbolic link", Symlink},
                 {"no proof in its name", NoProof}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.change == Owner && ::geteuid() != 0)
            continue; // giving a file to another user needs root
        TempDir dir;
        const std::string path = dir / "notes.txt";
        test::WriteText(path, oldText);
        ASSERT_EQ(::link(path.c_str(), (dir / "other name").c_str()), 0);
        const std::string copy = test::LeaveInterruptedSave(dir, path, "new text, half writ");
        ASSERT_FALSE(copy.empty()) << "the killed save left its copy";
        std::string planted = copy;
        switch (c.change) {
        case None:
            break;
        case Mode:
            ::chmod(copy.c_str(), 0644);
            break;
        case Link:
            ASSERT_EQ(::link(copy.c_str(), (dir / "copy's other name").c_str()), 0);
            break;
        case Owner:
            ASSERT_EQ(::chown(copy.c_str(), 65534, 65534), 0);
            break;
        case Planted: // the same name, seen during the save, on a file made later
            ::unlink(copy.c_str());
            test::WriteText(copy, "someone else's text\n");
            ::chmod(copy.c_str(), 0600);
            break;
        case Symlink:
            test::WriteText(dir / "elsewhere", "someone else's text\n");
            ::unlink(copy.c_str());
            ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), copy.c_str()), 0);
            break;
        case NoProof: {
            const size_t proof = copy.rfind('.', copy.size() - 7);
            planted = copy.substr(0, proof) + ".qvbak";
            ::rename(copy.c_str(), planted.c_str());
            break;
        }
        }
        const std::string before = test::ReadText(path);
        std::string found;
        const RecoveredSave r = RecoverInterruptedSave(dir / "other name", found);
        if (c.change == None) {
            EXPECT_EQ(r, RecoveredSave::Restored);
            EXPECT_TRUE(test::ReadText(path) == oldText);
            EXPECT_FALSE(std::filesystem::exists(copy));
        } else {
            EXPECT_EQ(r, RecoveredSave::None);
            EXPECT_TRUE(test::ReadText(path) == before) << "nothing was put back";
            EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(planted))) << "left alone";
        }
    }
}

// Looking for an interrupted save's copy of a FIFO never opens the FIFO: a writer waiting on it
// would meet a reader that goes at once, and write to nobody.
TEST(RecoverInterruptedSave, NeverOpensAFifo) {
    TempDir dir;
    const std::string fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> opened{false};
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC); // waits for a reader
        opened = true;
        if (fd >= 0)
            ::close(fd);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the writer waits in open by now
    std::string copy;
    EXPECT_EQ(RecoverInterruptedSave(fifo, copy), RecoveredSave::None);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(opened) << "the FIFO was opened for reading";
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); // lets the writer go
    writer.join();
    ::close(reader);
}

// Another file or a symbolic link put in the file's place after the save looked at it and before
// it opened it for writing is refused: the file the link leads to is never written.
TEST(SafeFileWriter, AFileSwappedInDuringAnInPlaceSaveIsRefused) {
    for (const bool link : {true, false}) {
        TempDir dir;
        const std::string path = dir / "notes.txt";
        test::WriteText(path, "old");
        ASSERT_EQ(::link(path.c_str(), (dir / "second").c_str()), 0);
        test::WriteText(dir / "precious", "precious");
        SafeFileWriter w;
        w.beforeInPlaceOpenForTest = [&] {
            ::unlink(path.c_str());
            if (link)
                ASSERT_EQ(::symlink((dir / "precious").c_str(), path.c_str()), 0);
            else
                ASSERT_EQ(::rename((dir / "precious").c_str(), path.c_str()), 0);
        };
        EXPECT_FALSE(w.Open(path)) << link;
        EXPECT_EQ(w.Reason(), "the file was replaced by another while it was saved");
        EXPECT_EQ(test::ReadText(link ? dir / "precious" : path), "precious");
        EXPECT_EQ(test::ReadText(dir / "second"), "old");
    }
}

// A file of nobody's, "old text", in a folder closed to nobody: written in place by nobody.
std::string NobodysFileInAClosedFolder(const TempDir& dir) {
    ::chmod(dir.path().c_str(), 0755);
    const std::string path = dir / "notes.txt";
    test::WriteText(path, "old text");
    EXPECT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    return path;
}

// A file that must be written in place where no copy of it can be made (its folder and the
// cache folder closed to the user) is not written, and the message says why.
TEST(SafeFileWriter, NoCopyNoInPlaceWriteAndTheMessageSaysWhy) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "becoming another user needs root";
    TempDir dir;
    const std::string path = NobodysFileInAClosedFolder(dir);
    ::setenv("XDG_CACHE_HOME", (dir / "no-cache").c_str(), 1); // nobody cannot make it
    std::string reason;
    const int status = AsNobody([&] {
        SafeFileWriter w;
        if (w.Open(path))
            return 1;
        reason = w.Reason();
        return reason == "no copy of the old file can be made before writing it in place (the folder is not "
                         "writable)"
                   ? 0
                   : 2;
    });
    ::unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(status, 0) << "1: opened without a copy, 2: another message";
    EXPECT_EQ(test::ReadText(path), "old text");
}

// A file in a folder closed to the user is copied into the cache folder only where that is on
// the file's own file system: a cache elsewhere (here in memory, for a file on disk; in the
// usual case on disk, for a file in memory) gets no copy, and the write is refused.
TEST(SafeFileWriter, TheCopyNeverLeavesTheFilesFileSystem) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "becoming another user needs root";
    TempDir dir;
    const std::string path = NobodysFileInAClosedFolder(dir);
    const std::string cache = "/dev/shm/qv-cache-" + std::to_string(::getpid());
    struct stat a, b;
    ASSERT_EQ(::mkdir(cache.c_str(), 0700), 0);
    ASSERT_EQ(::chown(cache.c_str(), 65534, 65534), 0);
    if (::stat(dir.path().c_str(), &a) != 0 || ::stat(cache.c_str(), &b) != 0 || a.st_dev == b.st_dev) {
        std::filesystem::remove_all(cache);
        GTEST_SKIP() << "/dev/shm is on the temporary folder's file system here";
    }
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    const int status = AsNobody([&] {
        SafeFileWriter w;
        return w.Open(path) ? 1 : w.Reason().starts_with("no copy of the old file can be made") ? 0 : 2;
    });
    ::unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(status, 0) << "1: written with its copy on another file system, 2: another message";
    EXPECT_EQ(test::ReadText(path), "old text");
    EXPECT_TRUE(std::filesystem::is_empty(cache + "/quillvane")) << "no copy in the cache";
    std::filesystem::remove_all(cache);
}

// The kernel clears set-user-ID and set-group-ID when anyone but root writes a file; an
// in-place save by its owner puts them back.
TEST(SafeFileWriter, InPlaceSaveKeepsSetIdBits) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "becoming another user needs root";
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const std::string path = dir / "tool";
    test::WriteText(path, "#!/bin/sh\n");
    ASSERT_EQ(::link(path.c_str(), (dir / "alias").c_str()), 0);
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(path.c_str(), 06755), 0);
    ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    std::filesystem::create_directory(dir / "cache");
    ASSERT_EQ(::chown((dir / "cache").c_str(), 65534, 65534), 0);
    const int status = AsNobody([&] {
        SafeFileWriter w;
        return Save(path, "#!/bin/sh\necho new\n", w) && w.InPlace() ? 0 : 1;
    });
    ::unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(test::ReadText(path), "#!/bin/sh\necho new\n");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 06755u);
}

} // namespace
} // namespace qv
