#include <gtest/gtest.h>

#include <sys/stat.h>

#include "textfile/safe_file.h"
#include "test_util.h"

namespace qv {
namespace {

using test::TempDir;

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

TEST(SafeFileWriter, AbortAndDestructionRemoveTheTemporaryFile) {
    TempDir dir;
    {
        SafeFileWriter w;
        ASSERT_TRUE(w.Open(dir / "a"));
        w.Write("x", 1);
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

} // namespace
} // namespace qv
