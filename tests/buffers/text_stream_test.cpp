/*
 * Checks that a text stream has one position, shared by writes, seeks and the Prepare and Commit
 * pair, and that its text ends wherever the last write or commit stopped.
 */
#include <gtest/gtest.h>

#include <string>

#include "buffers/text_stream.h"

namespace qv {
namespace {

// The explicit size keeps NUL bytes and needs no terminator after the text.
std::string Content(const TextStream& s) { return std::string(reinterpret_cast<const char*>(s.Data()), s.Size()); }

TEST(TextStream, AWriteCutsEverythingAfterIt) {
    TextStream s;
    EXPECT_TRUE(s.Empty());
    ASSERT_TRUE(s.Write("hello world", 11));
    EXPECT_EQ(s.Position(), 11u);
    s.SetPosition(5);
    ASSERT_TRUE(s.Write("!", 1));
    EXPECT_EQ(Content(s), "hello!");
    EXPECT_EQ(s.Position(), 6u);
    // Even a write of zero bytes cuts: at position 0 it drops all of "hello!".
    s.SetPosition(0);
    ASSERT_TRUE(s.Write("", 0));
    EXPECT_EQ(s.Size(), 0u);
}

TEST(TextStream, PositionIsClampedAndClearEmpties) {
    TextStream s;
    s.Write("abc", 3);
    s.SetPosition(100);
    EXPECT_EQ(s.Position(), 3u);
    s.Clear();
    EXPECT_EQ(s.Size(), 0u);
    EXPECT_EQ(s.Position(), 0u);
    s.Write("x", 1);
    EXPECT_EQ(Content(s), "x");
}

TEST(TextStream, PrepareChangesNothingUntilCommit) {
    TextStream s;
    s.Write("abcdef", 6);
    s.SetPosition(2);
    uint8_t* room = s.Prepare(100000); // grows: the old bytes must move along
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(Content(s), "abcdef");
    room[0] = 'Z';
    // Commit counts from position 2, so the text ends at 2 + 1 = 3 and "def" is lost.
    s.Commit(1);
    EXPECT_EQ(Content(s), "abZ");
    EXPECT_EQ(s.Position(), 3u);
}

TEST(TextStream, GrowsAcrossManyWrites) {
    TextStream s;
    std::string expected;
    // Pieces of 2 to 6 bytes add up to 108890.
    for (int i = 0; i < 20000; ++i) {
        std::string piece = std::to_string(i) + ",";
        ASSERT_TRUE(s.Write(piece.data(), piece.size()));
        expected += piece;
    }
    EXPECT_EQ(Content(s), expected);
}

} // namespace
} // namespace qv
