#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "buffers/big_buffer.h"
#include "buffers/safe_file.h"
#include "support/interrupted_save.h"
#include "support/scripted_prompts.h"
#include "test_util.h"
#include "textfile/messages.h"
#include "textfile/textfile.h"

namespace qv {
namespace {

using test::ScriptedPrompts;
using test::TempDir;

std::string StreamText(const FileState& s) {
    return std::string(reinterpret_cast<const char*>(s.TextStream.Data()), s.TextStream.Size());
}

struct LoadCase {
    const char* name;
    std::string file;
    std::string stream; // the document's text: UTF-8 and units, each line break as in the file
    int lineFormat;
    int encoding;
    int lineBreak = kBreakCRLF; // the kind of the first break: what a typed one becomes
};

void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.name;
}

class LoadText : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadText, StreamAndIndicators) {
    TempDir dir;
    test::WriteText(dir / "f", GetParam().file);
    FileState s;
    s.LastError = msg::kCannotWrite; // a success never clears it
    ScriptedPrompts p;
    ASSERT_TRUE(LoadTextFile(s, p, dir / "f"));
    EXPECT_EQ(StreamText(s), GetParam().stream);
    EXPECT_EQ(s.LineFormat, GetParam().lineFormat);
    EXPECT_EQ(s.EncodingFormat, GetParam().encoding);
    EXPECT_EQ(s.LineBreak, GetParam().lineBreak);
    EXPECT_EQ(s.CodePage != nullptr, GetParam().encoding == kEncLegacy);
    EXPECT_STREQ(s.LastError, msg::kCannotWrite);
    EXPECT_TRUE(p.log.empty()) << "no question for any text";
}

using std::string_literals::operator""s;
using test::Unit;

// The legacy code page in force is Western (CP1252) here.
INSTANTIATE_TEST_SUITE_P(
    Files, LoadText,
    ::testing::Values(
        LoadCase{"Empty", "", "", kLineCR, kEncAscii},
        LoadCase{"PureAscii", "plain\r\ntext"s, "plain\r\ntext"s, kLineCRLF, kEncAscii},
        LoadCase{"NulBytesAreKept", "a\0b\r\nc\0"s, "a\0b\r\nc\0"s, kLineCRLF, kEncAscii},
        LoadCase{"MixedBreaksStayAsRead", "a\nb\r\nc\rd\r\r\n"s, "a\nb\r\nc\rd\r\r\n"s, kLineLF, kEncAscii,
                 kBreakLF},
        LoadCase{"LoneCrBreaks", "a\rb\r"s, "a\rb\r"s, kLineCR, kEncAscii, kBreakCR},
        LoadCase{"FiveByteEtxtMagicIsText", "ETXT\0"s, "ETXT\0"s, kLineCR, kEncAscii},
        LoadCase{"EightBitThroughTheLegacyCodePage", "caf\xE9\r\nline", "caf\xC3\xA9\r\nline", kLineCRLF,
                 kEncLegacy},
        LoadCase{"ByteTheCodePageLeavesUndefined", "x\x81y", "x" + Unit(0x81) + "y", kLineCR, kEncLegacy},
        LoadCase{"MarkAloneIsAnEmptyUtf16Text", "\xFF\xFE", "", kLineCR, kEncUtf16LE},
        LoadCase{"Utf16LE",
                 "\xFF\xFE"
                 "A\0\r\0\n\0B\0"s,
                 "A\r\nB"s, kLineCRLF, kEncUtf16LE},
        LoadCase{"Utf16BE", "\xFE\xFF\0A\0\n\0B"s, "A\nB"s, kLineLF, kEncUtf16BE, kBreakLF},
        LoadCase{"Utf16KeepsZeroUnits",
                 "\xFF\xFE"
                 "A\0\0\0B\0"s,
                 "A\0B"s, kLineCR, kEncUtf16LE},
        LoadCase{"Utf16ZeroFirstUnit", "\xFF\xFE\0\0A\0"s, "\0A"s, kLineCR, kEncUtf16LE},
        LoadCase{"Utf16LEOddLength",
                 "\xFF\xFE"
                 "A\0B"s,
                 "A" + Unit('B'), kLineCR, kEncUtf16LE},
        LoadCase{"Utf16BEOddLength", "\xFE\xFF\0AB"s, "A" + Unit('B'), kLineCR, kEncUtf16BE},
        LoadCase{"Utf16LoneSurrogatesAreKept",
                 "\xFF\xFE\x3D\xD8"
                 "A\0\x00\xDE"s,
                 "\xED\xA0\xBD"
                 "A\xED\xB8\x80"s,
                 kLineCR, kEncUtf16LE},
        LoadCase{"Utf16Decoded",
                 "\xFF\xFE"
                 "c\0a\0f\0\xE9\0 \0\xAC\x20"s,
                 "caf\xC3\xA9 \xE2\x82\xAC"s, kLineCR, kEncUtf16LE},
        LoadCase{"Utf16SurrogatePairIsOneChar", "\xFF\xFE\x3D\xD8\x00\xDE!\0"s, "\xF0\x9F\x98\x80!"s, kLineCR,
                 kEncUtf16LE},
        LoadCase{"Utf8", "\xEF\xBB\xBF\xC3\xA9\r\nA"s, "\xC3\xA9\r\nA"s, kLineCRLF, kEncUtf8},
        LoadCase{"Utf8MarkAloneIsAnEmptyText", "\xEF\xBB\xBF"s, ""s, kLineCR, kEncUtf8},
        LoadCase{"Utf8FourByteSequence",
                 "\xEF\xBB\xBF\xF0\x9F\x98\x80"
                 "A"s,
                 "\xF0\x9F\x98\x80"
                 "A"s,
                 kLineCR, kEncUtf8},
        // The mark decides: what follows it is UTF-8, a byte that is none kept as it is.
        LoadCase{"Utf8MarkBeforeEightBitText",
                 "\xEF\xBB\xBF"
                 "caf\xE9"s,
                 "caf" + Unit(0xE9), kLineCR, kEncUtf8},
        LoadCase{"Utf8MarkBeforeContinuationBytes", "\xEF\xBB\xBF\x80\x80"s, Unit(0x80) + Unit(0x80), kLineCR,
                 kEncUtf8},
        LoadCase{"Utf8WithoutMark", "caf\xC3\xA9\nx"s, "caf\xC3\xA9\nx"s, kLineLF, kEncUtf8N, kBreakLF},
        LoadCase{"Utf8WithoutMarkEveryScript", "\xD0\x96 \xF0\x9F\x98\x80 \xE4\xB8\xAD \xD8\xB9"s,
                 "\xD0\x96 \xF0\x9F\x98\x80 \xE4\xB8\xAD \xD8\xB9"s, kLineCR, kEncUtf8N},
        LoadCase{"EightBitLooksNothingLikeUtf8", "caf\xE9 na\xEFve"s, "caf\xC3\xA9 na\xC3\xAFve"s, kLineCR,
                 kEncLegacy},
        // The rule: no more stray bytes than valid characters beyond ASCII.
        LoadCase{"Utf8WithAStrayByte", "na\xC3\xAFve \xFF!"s, "na\xC3\xAFve " + Unit(0xFF) + "!", kLineCR,
                 kEncUtf8N},
        LoadCase{"TwoStrayBytesOutnumberOneCharacter", "\xC3\xA9\xFF\xFE"s,
                 "\xC3\x83\xC2\xA9\xC3\xBF\xC3\xBE"s, kLineCR, kEncLegacy},
        LoadCase{"OverlongIsNoCharacter", "\xC0\xAF\xC3\xA9"s, "\xC3\x80\xC2\xAF\xC3\x83\xC2\xA9"s, kLineCR,
                 kEncLegacy},
        LoadCase{"OverlongBesideTwoCharacters", "\xC0\xAF\xC3\xA9\xC3\xA9"s,
                 Unit(0xC0) + Unit(0xAF) + "\xC3\xA9\xC3\xA9", kLineCR, kEncUtf8N},
        LoadCase{"CutShortEndStaysUtf8", "caf\xC3\xA9\xE2\x82"s, "caf\xC3\xA9" + Unit(0xE2) + Unit(0x82),
                 kLineCR, kEncUtf8N},
        // A cut-off end is no character either: an 8-bit text ending in an accented letter.
        LoadCase{"CutShortEndAloneIsEightBit", "caf\xE9"s, "caf\xC3\xA9"s, kLineCR, kEncLegacy}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LoadTextFile, EtxtHeaderThatNeverEndsFailsBeforeAnyPrompt) {
    TempDir dir;
    test::WriteText(dir / "f", "ETXT\0P(abc"s);
    FileState s;
    s.LineFormat = kLineLF;
    s.EncodingFormat = kEncUtf8;
    ScriptedPrompts p;
    EXPECT_FALSE(LoadTextFile(s, p, dir / "f"));
    EXPECT_STREQ(s.LastError, msg::kBadEtxt);
    EXPECT_EQ(s.LineFormat, kLineCRLF);
    EXPECT_EQ(s.EncodingFormat, kEncAscii);
    EXPECT_TRUE(p.log.empty()) << "no question and no prompt";
}

TEST(LoadTextFile, CannotOpenLeavesTheIndicators) {
    TempDir dir;
    ::mkdir((dir / "folder").c_str(), 0755);
    for (std::string path : {dir / "missing", dir / "folder"}) {
        FileState s;
        s.LineFormat = kLineLF;
        s.EncodingFormat = kEncUtf8;
        ScriptedPrompts p;
        EXPECT_FALSE(LoadTextFile(s, p, path));
        EXPECT_STREQ(s.LastError, msg::kCannotOpen);
        EXPECT_EQ(s.LineFormat, kLineLF);
        EXPECT_EQ(s.EncodingFormat, kEncUtf8);
    }
}

// A FIFO or a device is refused at once with its own message, never waited on.
TEST(LoadTextFile, AFifoIsRefusedWithoutWaiting) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    for (std::string path : {dir / "fifo", std::string("/dev/zero")}) {
        FileState s;
        ScriptedPrompts p;
        EXPECT_FALSE(LoadTextFile(s, p, path));
        EXPECT_STREQ(s.LastError, msg::kNotRegularFile) << path;
    }
}

// The copy an in-place save left behind when it was killed is found at the next open, whichever
// name of the file is opened: it is put back, said, and removed.
TEST(LoadTextFile, ACopyLeftByAnInterruptedSaveIsPutBack) {
    TempDir dir;
    test::WriteText(dir / "notes.txt", "the old text, whole\n");
    ASSERT_EQ(::link((dir / "notes.txt").c_str(), (dir / "other").c_str()), 0);
    // A save of it in place, killed halfway.
    const std::string copy = test::LeaveInterruptedSave(dir, dir / "notes.txt", "new text half wri");
    ASSERT_FALSE(copy.empty());
    ASSERT_EQ(test::ReadText(dir / "notes.txt"), "new text half wrile\n") << "old and new mixed";
    FileState s;
    ScriptedPrompts p;
    p.answers = {Answer::Ok};
    ASSERT_TRUE(LoadTextFile(s, p, dir / "other")) << s.LastError;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.TextStream.Data()), s.TextStream.Size()),
              "the old text, whole\n");
    EXPECT_EQ(test::ReadText(dir / "notes.txt"), "the old text, whole\n");
    ASSERT_EQ(p.questions.size(), 1u);
    EXPECT_EQ(p.questions[0].text, msg::SaveRestored("other"));
    EXPECT_FALSE(std::filesystem::exists(copy));
}

// Only a file larger than the memory the machine has free is asked about, however large the
// file; a No reads nothing.
TEST(LoadTextFile, BigFileQuestionOnlyBeyondTheFreeMemory) {
    TempDir dir;
    test::WriteText(dir / "file", std::string(200000, 'a'));
    struct {
        uint64_t free;
        bool asked;
    } cases[] = {{200000, false}, {199999, true}, {1, true}, {uint64_t{1} << 40, false}};
    for (const auto& c : cases) {
        SetFreeMemoryForTest(c.free);
        FileState s;
        s.LineFormat = kLineLF;
        s.TextStream.Write("old", 3);
        ScriptedPrompts p;
        if (c.asked)
            p.answers = {Answer::No};
        EXPECT_EQ(LoadTextFile(s, p, dir / "file"), !c.asked) << c.free;
        if (c.asked) {
            ASSERT_EQ(p.questions.size(), 1u);
            EXPECT_EQ(p.questions[0].kind, QuestionKind::Confirmation);
            EXPECT_EQ(p.questions[0].buttons, Buttons::YesNo);
            EXPECT_EQ(p.questions[0].text, msg::kAskBigFile);
            EXPECT_EQ(p.log, (std::vector<std::string>{"ask", "events"}));
            EXPECT_STREQ(s.LastError, msg::kCanceled);
            EXPECT_EQ(s.LineFormat, kLineLF);
            EXPECT_EQ(s.TextStream.Size(), 0u);
        } else {
            EXPECT_TRUE(p.questions.empty()) << c.free;
            EXPECT_EQ(s.TextStream.Size(), 200000u);
        }
    }
    SetFreeMemoryForTest(0);
    EXPECT_GT(FreeMemory(), 0u) << "the machine's own figure again";
}

TEST(LoadTextFile, BinaryContentAsksAndAnswersDecide) {
    TempDir dir;
    test::WriteText(dir / "bin", std::string(2000, '\x01'));
    test::WriteText(dir / "bin8", "\xEF\xBB\xBF" + std::string(2000, '\x01'));
    struct {
        const char* file;
        Answer answer;
        bool loaded;
        int lineFormat;
    } cases[] = {{"bin", Answer::No, false, kLineCRLF},
                 {"bin", Answer::Yes, true, kLineBinary},
                 {"bin8", Answer::Yes, true, kLineBinary}};
    for (const auto& c : cases) {
        FileState s;
        ScriptedPrompts p;
        p.answers = {c.answer};
        EXPECT_EQ(LoadTextFile(s, p, dir / c.file), c.loaded);
        EXPECT_EQ(s.LineFormat, c.lineFormat);
        EXPECT_EQ(s.EncodingFormat, kEncAscii);
        if (!c.loaded) {
            EXPECT_STREQ(s.LastError, msg::kCanceled);
        }
    }
}

// A path is used whole, never cut to a shorter one that may name another file.
TEST(LoadTextFile, LongPathIsNeverCutShort) {
    TempDir dir;
    std::string folder = dir.path();
    while (folder.size() < 700) {
        folder += "/" + std::string(200, 'd');
        ::mkdir(folder.c_str(), 0755);
    }
    std::string cut = folder + "/" + std::string(1023 - folder.size() - 1, 'f');
    ASSERT_EQ(cut.size(), 1023u);
    test::WriteText(cut, "the wrong file");
    test::WriteText(cut + "-and-more", "the right file");
    FileState s;
    ScriptedPrompts p;
    ASSERT_TRUE(LoadTextFile(s, p, cut + "-and-more"));
    EXPECT_EQ(StreamText(s), "the right file");
    EXPECT_FALSE(LoadTextFile(s, p, cut + "-missing"));
    EXPECT_STREQ(s.LastError, msg::kCannotOpen);
}

// A file larger than the memory that can be had fails at once with "No enough memory",
// before anything is read, instead of filling the memory.
TEST(LoadTextFile, FileLargerThanTheMemoryFailsAtOnce) {
    TempDir dir;
    const std::string path = dir / "huge.txt";
    test::WriteText(path, "text");
    if (::truncate(path.c_str(), off_t{1} << 40) != 0) // 1 TiB, sparse
        GTEST_SKIP() << "no sparse 1 TiB file can be made here";
    FileState s;
    ScriptedPrompts p;
    p.answers = {Answer::Yes}; // the big-file question
    EXPECT_FALSE(LoadTextFile(s, p, path));
    EXPECT_STREQ(s.LastError, msg::kNoMemory);
}

TEST(DetectSignature, FirstTestThatHoldsDecides) {
    struct {
        std::string bytes;
        int kind;
    } cases[] = {{"ETXT\0!"s, kSigEtxt},     {"ETXT\0"s, kSigNone},
                 {"\xEF\xBB\xBF", kSigUtf8}, {"\xEF\xBB", kSigNone},
                 {"\xFE\xFF!", kSigUtf16BE}, {"\xFF\xFE!", kSigUtf16LE},
                 {"\xFF\xFE", kSigUtf16LE},  {"\xFE\xFF", kSigUtf16BE},
                 {"\xFF", kSigNone},         {"", kSigNone}};
    for (const auto& c : cases)
        EXPECT_EQ(DetectSignature(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), c.kind)
            << c.bytes;
}

} // namespace
} // namespace qv

namespace qv {
namespace {

std::string Repeat(const std::string& line, int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += line;
    return s;
}

// A large file's opening stretch against the whole reading of the same file: where the whole
// reads as UTF-8 (or ASCII) it begins with the stretch byte for byte and agrees on the formats;
// a forced UTF-8 reading, which the window falls back on once the stretch is edited, always
// does. The prepared whole reading equals a plain load. Containers, UTF-16 and a stretch
// without a line break are read whole.
TEST(OpenStretch, IsTheStartOfTheWholeReading) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string file;
        Opening opening;
        bool continues; // the usual reading begins with the stretch
    } cases[] = {
        {"ASCII, LF", Repeat("a line of text\n", 40), Opening::Stretch, true},
        {"ASCII, CR LF", Repeat("a line of text\r\n", 40), Opening::Stretch, true},
        {"classic Mac CR", Repeat("a line of text\r", 40), Opening::Stretch, true},
        {"mixed breaks", Repeat("one\r\ntwo\nthree\r", 20), Opening::Stretch, true},
        {"UTF-8 Cyrillic",
         Repeat("\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xd0\xbc\xd0\xb8\xd1\x80\n", 40),
         Opening::Stretch, true},
        {"UTF-8 with a mark", "\xef\xbb\xbf" + Repeat("caf\xc3\xa9 au lait\n", 40), Opening::Stretch, true},
        {"UTF-8 with a stray byte", "\xff stray\n" + Repeat("caf\xc3\xa9 au lait\n", 40), Opening::Stretch,
         true},
        // Read through the code page, ASCII stays itself: the stretch holds, the encoding changes.
        {"ASCII first, CP1252 later", Repeat("plain words\n", 30) + Repeat("caf\xe9 cr\xe8me\n", 10),
         Opening::Stretch, true},
        {"CP1252 throughout", Repeat("caf\xe9 cr\xe8me br\xfbl\xe9\x65\n", 40), Opening::Stretch, false},
        {"binary-looking", Repeat(std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8) + "\n", 40),
         Opening::Stretch, true},
        {"UTF-16 LE", std::string("\xff\xfe", 2) + Repeat(std::string("a\0\n\0", 4), 200), Opening::Whole,
         false},
        {"ETXT", std::string("ETXT\0", 5) + std::string(500, 'x'), Opening::Whole, false},
        {"no break in the stretch", std::string(500, 'x') + "\n", Opening::Whole, false},
        {"smaller than the least", "short\n", Opening::Whole, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "f.txt";
        test::WriteText(path, c.file);
        FileState s;
        ScriptedPrompts p;
        ASSERT_EQ(OpenStretch(s, p, path, 64, 200), c.opening);
        FileState plain;
        ScriptedPrompts plainPrompts;
        plainPrompts.answers = {Answer::Yes}; // loads a binary-looking file
        const bool plainLoaded = LoadTextFile(plain, plainPrompts, path);
        if (c.opening == Opening::Whole) {
            EXPECT_EQ(s.TextStream.Size(), 0u);
            continue;
        }
        const std::string stretch = StreamText(s);
        ASSERT_FALSE(stretch.empty());
        EXPECT_LT(stretch.size(), StreamText(plain).size() + 1);
        EXPECT_TRUE(stretch.back() == '\n' || stretch.back() == '\r');

        FileState whole;
        ScriptedPrompts wholePrompts;
        wholePrompts.answers = {Answer::Yes};
        ASSERT_TRUE(LoadTextFile(whole, wholePrompts, path, nullptr, true)) << whole.LastError;
        ASSERT_TRUE(plainLoaded);
        EXPECT_EQ(StreamText(whole), StreamText(plain));
        EXPECT_EQ(whole.EncodingFormat, plain.EncodingFormat);
        EXPECT_EQ(whole.LineFormat, plain.LineFormat);
        EXPECT_EQ(wholePrompts.questions.size(), plainPrompts.questions.size()) << "the binary question only";

        EXPECT_EQ(StreamText(whole).compare(0, stretch.size(), stretch) == 0, c.continues);
        if (c.continues) {
            EXPECT_EQ(s.LineBreak, whole.LineBreak);
        }
        FileState forced;
        const ForcedEncoding utf8{kEncUtf8N, nullptr};
        ASSERT_TRUE(LoadTextFile(forced, p, path, &utf8, true));
        EXPECT_EQ(StreamText(forced).compare(0, stretch.size(), stretch), 0);
    }
}

// The big-file question comes once, before the stretch; the whole reading asks nothing again.
TEST(OpenStretch, AsksTheBigFileQuestionOnce) {
    TempDir dir;
    test::WriteText(dir / "big", Repeat("a line\n", 100));
    SetFreeMemoryForTest(10);
    FileState s;
    ScriptedPrompts p;
    p.answers = {Answer::Yes};
    EXPECT_EQ(OpenStretch(s, p, dir / "big", 64, 200), Opening::Stretch);
    FileState whole;
    EXPECT_TRUE(LoadTextFile(whole, p, dir / "big", nullptr, true));
    EXPECT_EQ(p.questions.size(), 1u);
    p.answers = {Answer::No};
    EXPECT_EQ(OpenStretch(s, p, dir / "big", 64, 200), Opening::Failed);
    EXPECT_STREQ(s.LastError, msg::kCanceled);
    SetFreeMemoryForTest(0);
}

} // namespace
} // namespace qv

namespace qv {
namespace {

// A reading stopped from another thread fails as cancelled, with nothing half-read kept.
TEST(LoadTextFile, AStoppedReadingIsCancelled) {
    TempDir dir;
    test::WriteText(dir / "f", std::string(3u << 20, 'a'));
    std::atomic<bool> stop{true};
    FileState s;
    s.StopReading = &stop;
    ScriptedPrompts p;
    EXPECT_FALSE(LoadTextFile(s, p, dir / "f"));
    EXPECT_STREQ(s.LastError, msg::kCanceled);
    EXPECT_EQ(s.TextStream.Size(), 0u);
    stop = false;
    EXPECT_TRUE(LoadTextFile(s, p, dir / "f"));
    EXPECT_EQ(s.TextStream.Size(), 3u << 20);
}

} // namespace
} // namespace qv
