/*
 * Checks how ETXT files are written, parsed and opened. A file is the magic "ETXT" with its NUL,
 * then flag letters up to another NUL, then the payload; ReadEtxtHeader finds where the payload
 * starts, and that offset is what DecryptEtxtFile needs. The tests compare written files with
 * stored known answers, run header edge cases through both parsers, and damage or cut payloads.
 * They also hold the two promises callers depend on: a failed decryption leaves the stream as it
 * was, and a failed write leaves the old file as it was.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/sha.h>

#include "buffers/text_stream.h"
#include "crypto/etxt.h"
#include "test_util.h"

namespace qv {
namespace {

using test::Bytes;
using test::DataPath;
using test::TempDir;
using test::ToBytes;

// Copies the whole content, whatever the stream's position.
Bytes StreamBytes(const TextStream& s) { return Bytes(s.Data(), s.Data() + s.Size()); }

// Leaves the position at the end of the new content, which the failure tests rely on when they
// check that it has not moved.
void Fill(TextStream& s, const Bytes& b) {
    s.Clear();
    s.Write(b.data(), b.size());
}

// Opening a file whose text is not empty gives that text plus one NUL, so expected values go
// through here.
Bytes WithNul(Bytes b) {
    b.push_back(0);
    return b;
}

// Known answers, made by tests/data/make_kat.py with an implementation that is not OpenSSL's.
struct KatCase {
    const char* file;
    bool passphrase;
    bool keyFile;
    // Where the payload starts: 5 bytes of magic, one byte for each flag and the closing NUL, so 6
    // with no flags, 7 with one and 8 with both.
    uint64_t offset;
};

void PrintTo(const KatCase& c, std::ostream* os) { *os << c.file; }

class EtxtKnownAnswer : public ::testing::TestWithParam<KatCase> {
protected:
    // An empty string stands for absent material, both here and in the calls that receive it.
    std::string pass() const { return GetParam().passphrase ? test::ReadText(DataPath("kat_passphrase.txt")) : ""; }
    std::string key() const { return GetParam().keyFile ? DataPath("kat_key_file.bin") : ""; }
};

// Comparing whole files is possible because nothing random goes into them: the same text and key
// material give the same bytes.
TEST_P(EtxtKnownAnswer, WriterGivesTheExactBytes) {
    TempDir dir;
    TextStream s;
    Fill(s, test::ReadBytes(DataPath("kat_plain.txt")));
    s.SetPosition(3); // the writer takes the whole stream, whatever its position
    ASSERT_TRUE(WriteEtxtFile(dir / "out.etxt", pass(), key(), s));
    EXPECT_EQ(test::ReadBytes(dir / "out.etxt"), test::ReadBytes(DataPath(GetParam().file)));
}

TEST_P(EtxtKnownAnswer, ReadersGiveFlagsAndText) {
    std::string path = DataPath(GetParam().file);
    EtxtHeader h = ReadEtxtHeader(path);
    ASSERT_TRUE(h.ok);
    EXPECT_EQ(h.passphrase, GetParam().passphrase);
    EXPECT_EQ(h.keyFile, GetParam().keyFile);
    EXPECT_EQ(h.payloadOffset, GetParam().offset);
    TextStream s;
    // The offset comes from the header just read, the same path a caller takes when opening a
    // file.
    ASSERT_TRUE(DecryptEtxtFile(path, pass(), key(), s, h.payloadOffset));
    EXPECT_EQ(StreamBytes(s), WithNul(test::ReadBytes(DataPath("kat_plain.txt"))));
}

INSTANTIATE_TEST_SUITE_P(KeyMaterial, EtxtKnownAnswer,
                         ::testing::Values(KatCase{"kat_none.etxt", false, false, 6},
                                           KatCase{"kat_passphrase.etxt", true, false, 7},
                                           KatCase{"kat_keyfile.etxt", false, true, 7},
                                           KatCase{"kat_both.etxt", true, true, 8}));

TEST(EtxtKnownAnswer, LargeTextSealsToTheKnownDigest) {
    // The same text as make_kat.py's large_text.
    const size_t n = 3 * 1024 * 1024 + 5;
    Bytes text(n);
    // The cast keeps the low 8 bits. The product alone would repeat every 256 bytes; the shifted
    // term changes every 512, so byte 0 is 0 while byte 512 is 1.
    for (size_t i = 0; i < n; ++i)
        text[i] = static_cast<uint8_t>((i * 131) ^ (i >> 9));
    TempDir dir;
    TextStream s;
    Fill(s, text);
    std::string pass = test::ReadText(DataPath("kat_passphrase.txt"));
    ASSERT_TRUE(WriteEtxtFile(dir / "big.etxt", pass, DataPath("kat_key_file.bin"), s));
    Bytes sealed = test::ReadBytes(dir / "big.etxt");
    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(sealed.data(), sealed.size(), digest);
    // Each snprintf writes two digits and a NUL, and the next one overwrites that NUL. The last
    // starts at 62 and ends at index 64, which is why the array has 65 places.
    char hex[2 * SHA256_DIGEST_LENGTH + 1];
    for (int i = 0; i < SHA256_DIGEST_LENGTH; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    // The stored digest file ends with a newline, so one is added before comparing.
    EXPECT_EQ(std::string(hex) + "\n", test::ReadText(DataPath("kat_large_both.sha256")));

    TextStream back;
    ASSERT_TRUE(DecryptEtxtFile(dir / "big.etxt", pass, DataPath("kat_key_file.bin"), back, 8));
    EXPECT_EQ(StreamBytes(back), WithNul(text));
}

struct HeaderCase {
    // Becomes part of the test's name in the instantiation below, so it must be unique and made of
    // letters and digits.
    const char* name;
    // Built with an explicit length, since the NULs inside would otherwise cut the string short.
    std::string bytes;
    bool ok;
    bool passphrase;
    bool keyFile;
    uint64_t offset;
};

// A NUL ends the header even inside a parenthesised comment: in "NulInsideCommentEnds" the bracket
// is byte 5, P byte 6 and the NUL byte 7, so the payload starts at 8 and the K after it is not a
// flag. Letters inside comments do not count, unknown letters are skipped, and flags may repeat in
// any order.
const HeaderCase kHeaders[] = {
    {"Plain", std::string("ETXT\0\0", 6), true, false, false, 6},
    {"BothFlags", std::string("ETXT\0PK\0", 8), true, true, true, 8},
    {"CommentThenP", std::string("ETXT\0(AB)P\0", 11), true, true, false, 11},
    {"StrayLetter", std::string("ETXT\0X\0", 7), true, false, false, 7},
    {"FlagsRepeatedAnyOrder", std::string("ETXT\0KxPK\0", 10), true, true, true, 10},
    {"FlagInCommentIgnored", std::string("ETXT\0(PK)\0", 10), true, false, false, 10},
    {"NulInsideCommentEnds", std::string("ETXT\0(P\0K\0", 10), true, false, false, 8},
    {"CloseParenOutsideComment", std::string("ETXT\0)P\0", 8), true, true, false, 8},
    {"PayloadAfterHeaderIgnored", std::string("ETXT\0P\0KKK", 10), true, true, false, 7},
    {"EndsBeforeNul", std::string("ETXT\0PK", 7), false, false, false, 0},
    {"EndsInsideComment", std::string("ETXT\0(P)(abc", 12), false, false, false, 0},
    {"OnlyMagic", std::string("ETXT\0", 5), false, false, false, 0},
    {"ShortMagic", std::string("ETXT", 4), false, false, false, 0},
    {"WrongMagic", std::string("ETXS\0\0", 6), false, false, false, 0},
    {"MagicWithoutNul", std::string("ETXTP\0", 6), false, false, false, 0},
    {"Empty", std::string(), false, false, false, 0},
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class EtxtHeaderRules : public ::testing::TestWithParam<HeaderCase> {};

// A refused header must report no flags and offset 0, even if P and K were read before the data
// ran out, as in "EndsBeforeNul".
void ExpectHeader(const EtxtHeader& h, const HeaderCase& c) {
    EXPECT_EQ(h.ok, c.ok);
    EXPECT_EQ(h.passphrase, c.passphrase);
    EXPECT_EQ(h.keyFile, c.keyFile);
    EXPECT_EQ(h.payloadOffset, c.offset);
}

// The same bytes go through the file reader and the memory parser, so the two cannot drift apart
// unnoticed.
TEST_P(EtxtHeaderRules, FromFileAndFromMemory) {
    const HeaderCase& c = GetParam();
    TempDir dir;
    test::WriteText(dir / "h", c.bytes);
    ExpectHeader(ReadEtxtHeader(dir / "h"), c);
    ExpectHeader(ParseEtxtHeader(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), c);
}

INSTANTIATE_TEST_SUITE_P(Cases, EtxtHeaderRules, ::testing::ValuesIn(kHeaders),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EtxtHeader, MissingFileIsNotEtxt) {
    TempDir dir;
    EXPECT_FALSE(ReadEtxtHeader(dir / "none").ok);
}

TEST(EtxtWrite, EmptyTextIsHeaderOnlyAndOpensWithAnyKey) {
    TempDir dir;
    TextStream empty;
    ASSERT_TRUE(WriteEtxtFile(dir / "a", "", "", empty));
    EXPECT_EQ(test::ReadText(dir / "a"), std::string("ETXT\0\0", 6));
    // A key file that does not exist: the empty text needs no key at all.
    ASSERT_TRUE(WriteEtxtFile(dir / "b", "pw", dir / "no-key", empty));
    // Both flags are set because a passphrase and a key file name were given; whether the key file
    // exists plays no part here.
    EXPECT_EQ(test::ReadText(dir / "b"), std::string("ETXT\0PK\0", 8));

    TextStream s;
    ASSERT_TRUE(DecryptEtxtFile(dir / "b", "anything", dir / "no-such-key", s, 8));
    // No payload means nothing is written, not even the NUL that follows other texts.
    EXPECT_EQ(s.Size(), 0u);
}

TEST(EtxtWrite, SizesForAThreeByteText) {
    TempDir dir;
    TextStream s;
    Fill(s, ToBytes("abc"));
    ASSERT_TRUE(WriteEtxtFile(dir / "p", "pw", "", s));
    ASSERT_TRUE(WriteEtxtFile(dir / "n", "", "", s));
    // The payload is 17 bytes longer than the text: 7 + 3 + 17 = 27 with the P flag, and 6 + 3 +
    // 17 = 26 without it.
    EXPECT_EQ(test::ReadBytes(dir / "p").size(), 27u);
    EXPECT_EQ(test::ReadBytes(dir / "n").size(), 26u);
}

TEST(EtxtDecrypt, PayloadsTooShortOrWrongFailAndLeaveTheStream) {
    Bytes whole = test::ReadBytes(DataPath("kat_none.etxt"));
    TempDir dir;
    // Even a one-byte text has a payload of 18 bytes, so 1 to 16 can never be complete.
    for (size_t payload = 1; payload <= 16; ++payload) {
        test::WriteBytes(dir / "t", Bytes(whole.begin(), whole.begin() + 6 + static_cast<long>(payload)));
        TextStream s;
        Fill(s, ToBytes("keep"));
        EXPECT_FALSE(DecryptEtxtFile(dir / "t", "", "", s, 6)) << payload;
        EXPECT_EQ(StreamBytes(s), ToBytes("keep"));
    }
}

TEST(EtxtDecrypt, AnyFlippedPayloadByteFails) {
    Bytes whole = test::ReadBytes(DataPath("kat_passphrase.etxt"));
    std::string pass = test::ReadText(DataPath("kat_passphrase.txt"));
    TempDir dir;
    // Starts at 7, just past the header "ETXT", NUL, P, NUL, so that only payload bytes are
    // changed.
    for (size_t i = 7; i < whole.size(); ++i) {
        Bytes bad = whole;
        // In CFB a flipped bit changes the same bit of the plain text and garbles the next block,
        // but deciphering itself never fails. The refusal has to come from a check on the result.
        bad[i] ^= 0x01;
        test::WriteBytes(dir / "t", bad);
        TextStream s;
        Fill(s, ToBytes("keep"));
        EXPECT_FALSE(DecryptEtxtFile(dir / "t", pass, "", s, 7)) << "byte " << i;
        EXPECT_EQ(StreamBytes(s), ToBytes("keep"));
        // The four bytes of "keep" put the position at 4, and a failed call must not move it.
        EXPECT_EQ(s.Position(), 4u);
    }
}

TEST(EtxtDecrypt, MissingKeyMaterialFails) {
    std::string pass = test::ReadText(DataPath("kat_passphrase.txt"));
    // One stream serves all four failures, so the size check at the end shows that none of them
    // wrote to it.
    TextStream s;
    EXPECT_FALSE(DecryptEtxtFile(DataPath("kat_both.etxt"), pass, "", s, 8));
    EXPECT_FALSE(DecryptEtxtFile(DataPath("kat_both.etxt"), "", DataPath("kat_key_file.bin"), s, 8));
    EXPECT_FALSE(DecryptEtxtFile(DataPath("kat_both.etxt"), pass, DataPath("missing"), s, 8));
    EXPECT_FALSE(DecryptEtxtFile(DataPath("missing.etxt"), pass, "", s, 8));
    EXPECT_EQ(s.Size(), 0u);
}

TEST(EtxtDecrypt, WritesAtThePositionOfTheStream) {
    TextStream s;
    Fill(s, ToBytes("abcdef"));
    // The text goes in at the position, not at the end: "ab" stays, "cdef" is gone, and the
    // position ends up behind the final NUL.
    s.SetPosition(2);
    ASSERT_TRUE(DecryptEtxtFile(DataPath("kat_none.etxt"), "", "", s, 6));
    Bytes expected = ToBytes("ab");
    Bytes text = WithNul(test::ReadBytes(DataPath("kat_plain.txt")));
    expected.insert(expected.end(), text.begin(), text.end());
    EXPECT_EQ(StreamBytes(s), expected);
    EXPECT_EQ(s.Position(), expected.size());

    // From memory as well, and a failure there leaves the middle of the stream alone too.
    Bytes file = test::ReadBytes(DataPath("kat_none.etxt"));
    Fill(s, ToBytes("abcdef"));
    s.SetPosition(2);
    file.back() ^= 1;
    // The memory version takes the payload alone, so the 6 header bytes are skipped in the pointer
    // and taken off the size.
    EXPECT_EQ(DecryptEtxtPayload(file.data() + 6, file.size() - 6, "", "", s), EtxtStatus::Damaged);
    EXPECT_EQ(StreamBytes(s), ToBytes("abcdef"));
}

TEST(EtxtRoundTrip, EveryKeyMaterialAndLength) {
    TempDir dir;
    // 4097 bytes is the smallest key file that IsUsableKeyFile accepts.
    test::WriteBytes(dir / "key", test::Pattern(4097, 2));
    const std::pair<std::string, std::string> materials[] = {
        {"", ""}, {"pass phrase", ""}, {"", dir / "key"}, {"pass phrase", dir / "key"}};
    for (const auto& [pass, key] : materials) {
        // 7, 8 and 9 lie around the 8-byte cipher block; the last length is a large text that does
        // not end on a block.
        for (size_t n : {1, 7, 8, 9, 100, (1 << 20) + 3}) {
            Bytes text = test::Pattern(n, static_cast<uint32_t>(n));
            TextStream s;
            Fill(s, text);
            ASSERT_TRUE(WriteEtxtFile(dir / "f", pass, key, s));
            EtxtHeader h = ReadEtxtHeader(dir / "f");
            ASSERT_TRUE(h.ok);
            EXPECT_EQ(h.passphrase, !pass.empty());
            EXPECT_EQ(h.keyFile, !key.empty());
            TextStream back;
            ASSERT_TRUE(DecryptEtxtFile(dir / "f", pass, key, back, h.payloadOffset));
            ASSERT_EQ(StreamBytes(back), WithNul(text)) << n;
        }
    }
}

// The key material fails before the target may be touched. The directory listing is compared as
// well, because a leftover temporary file would not show in the document's content.
TEST(EtxtWrite, KeyFileFailureLeavesTheTargetAndNoTemporaryFile) {
    TempDir dir;
    test::WriteText(dir / "doc.etxt", "old content");
    TextStream s;
    Fill(s, ToBytes("new"));
    EXPECT_FALSE(WriteEtxtFile(dir / "doc.etxt", "", dir / "missing-key", s));
    EXPECT_EQ(test::ReadText(dir / "doc.etxt"), "old content");
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"doc.etxt"});
    EXPECT_FALSE(WriteEtxtFile(dir / "no-folder/doc.etxt", "", "", s));
}

// A write that fails part way (here the file-size limit) leaves the old file whole.
TEST(EtxtWrite, FailedWriteLeavesTheOldFileWhole) {
    TempDir dir;
    test::WriteText(dir / "doc.etxt", "old content");
    int status = test::RunWithFileSizeLimit(4096, [&] {
        TextStream s;
        Bytes big = test::Pattern(1 << 16);
        s.Write(big.data(), big.size());
        // Returning 3 for a refused write lets the status check tell it from success. The text has
        // 65536 bytes, 16 times the limit, so the write cannot complete.
        return WriteEtxtFile(dir / "doc.etxt", "pw", "", s) ? 0 : 3;
    });
    EXPECT_EQ(status, 3);
    EXPECT_EQ(test::ReadText(dir / "doc.etxt"), "old content");
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"doc.etxt"});
}

TEST(EtxtWrite, KeepsPermissionsAndWritesThroughALink) {
    TempDir dir;
    test::WriteText(dir / "doc.etxt", "old");
    ::chmod((dir / "doc.etxt").c_str(), 0600);
    // The link's target is relative, so it resolves within the link's own folder. Writing through
    // the link must change doc.etxt and leave the link a link; putting a new file in the link's
    // place would fail the S_ISLNK check.
    ASSERT_EQ(::symlink("doc.etxt", (dir / "link.etxt").c_str()), 0);
    TextStream s;
    Fill(s, ToBytes("hello"));
    ASSERT_TRUE(WriteEtxtFile(dir / "link.etxt", "", "", s));
    struct stat st, lst;
    ASSERT_EQ(::stat((dir / "doc.etxt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // lstat looks at the link itself, where stat would follow it.
    ASSERT_EQ(::lstat((dir / "link.etxt").c_str(), &lst), 0);
    EXPECT_TRUE(S_ISLNK(lst.st_mode));
    // Header 6, text 5 and the fixed 17 bytes, counted in the real file rather than through the
    // link.
    EXPECT_EQ(test::ReadBytes(dir / "doc.etxt").size(), 6u + 5 + 17);
}

} // namespace
} // namespace qv
