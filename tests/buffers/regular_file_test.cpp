// The user's own folders: the state folder (recovery snapshots, the secret that proves a copy is
// ours) is trusted only where it is a folder of the user's alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "buffers/regular_file.h"
#include "test_util.h"

namespace qv {
namespace {

using test::TempDir;

unsigned ModeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// One row a folder as it may be found: made or put right when it is the user's, refused when it
// is a link, a file or another user's.
TEST(PrivateFolder, OnlyAFolderOfTheUsersAloneIsTrusted) {
    enum Found { Missing, Open, Link, File, Others };
    const struct {
        const char* name;
        Found found;
        bool trusted;
    } rows[] = {{"missing", Missing, true},
                {"open to others", Open, true},
                {"a link to a folder", Link, false},
                {"a file", File, false},
                {"another user's", Others, false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.found == Others && ::geteuid() != 0)
            continue; // giving a folder to another user needs root
        TempDir dir;
        const std::string path = dir / "private";
        switch (r.found) {
        case Missing:
            break;
        case Open:
            ASSERT_EQ(::mkdir(path.c_str(), 0777), 0);
            ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
            break;
        case Link:
            ASSERT_EQ(::mkdir((dir / "elsewhere").c_str(), 0700), 0);
            ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), path.c_str()), 0);
            break;
        case File:
            test::WriteText(path, "");
            break;
        case Others:
            ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
            ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
            break;
        }
        EXPECT_EQ(PrivateFolder(path), r.trusted);
        if (r.trusted) {
            EXPECT_EQ(ModeOf(path), 0700u);
        }
    }
}

// The state folder is made private on the way; one that is not the user's gives none.
TEST(UserStateFolder, MadePrivateAndRefusedWhenNotTheUsers) {
    TempDir dir;
    const char* old = std::getenv("XDG_STATE_HOME");
    const std::string kept = old ? old : "";
    ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
    EXPECT_EQ(UserStateFolder(), dir / "state/quillvane");
    EXPECT_EQ(ModeOf(dir / "state"), 0700u);
    EXPECT_EQ(ModeOf(dir / "state/quillvane"), 0700u);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown((dir / "state/quillvane").c_str(), 65534, 65534), 0);
        EXPECT_EQ(UserStateFolder(), "");
    }
    if (old)
        ::setenv("XDG_STATE_HOME", kept.c_str(), 1);
    else
        ::unsetenv("XDG_STATE_HOME");
}

} // namespace
} // namespace qv
