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
TEST(SafeFileWriter, TemporaryFileHasTheFinalModeFromItsFirstByte) {
    TempDir dir;
    mode_t old = ::umask(022);
    test::WriteText(dir / "secret", "old");
    ::chmod((dir / "secret").c_str(), 0600);
    const struct {
        std::string target;
        unsigned newMode;
        unsigned expected;
    } cases[] = {{dir / "secret", kDefaultFileMode, 0600}, {dir / "new.etxt", kPrivateFileMode, 0600},
                 {dir / "new.txt", kDefaultFileMode, 0644}};
    for (const auto& c : cases) {
        SafeFileWriter w;
        ASSERT_TRUE(w.Open(c.target, c.newMode));
        ASSERT_TRUE(w.Write("text", 4));
        for (const std::string& name : dir.Names()) {
            if (name.find(".tmp") == std::string::npos)
                continue;
            struct stat st;
            ASSERT_EQ(::stat((dir / name).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, c.expected) << c.target << " while writing";
        }
        ASSERT_TRUE(w.Commit());
        struct stat st;
        ASSERT_EQ(::stat(c.target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.expected) << c.target;
    }
    ::umask(old);
}

} // namespace
} // namespace qv
