#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "crypto/age.h"
#include "crypto/etxt.h"
#include "support/scripted_prompts.h"
#include "test_util.h"
#include "textfile/legacy_codepage.h"
#include "textfile/messages.h"
#include "textfile/textfile.h"

namespace qv {
namespace {

using std::string_literals::operator""s;

using test::ScriptedPrompts;
using test::TempDir;

void SetText(FileState& s, const std::string& text) {
    s.TextStream.Clear();
    s.TextStream.Write(text.data(), text.size());
}

// Root may write anything, so this runs as an ordinary user: a file of mode 444 in a folder
// that user may write is refused, though a rename could replace it, and stays as it was.
TEST(SaveTextFile, ReadOnlyTargetIsRefusedForAnOrdinaryUser) {
    TempDir dir;
    const std::string folder = test::OpenFolder(dir / "open");
    const std::string target = folder + "/readonly.txt";
    test::WriteText(target, "keep me");
    ::chmod(target.c_str(), 0444);
    int result = test::RunAsOrdinaryUser([&] {
        if (::access(folder.c_str(), W_OK) != 0)
            return 3; // the fixture is wrong, not the program
        FileState s;
        ScriptedPrompts prompts;
        SetText(s, "replaced");
        if (SaveTextFile(s, prompts, target, false))
            return 1;
        return std::string(s.LastError) == msg::kCannotWrite ? 0 : 2;
    });
    if (result == test::kNoOrdinaryUser)
        GTEST_SKIP() << "no user other than root can be had here to run this as";
    EXPECT_EQ(result, 0) << "1: saved over the read-only file, 2: another message, 3: bad fixture";
    EXPECT_EQ(test::ReadText(target), "keep me");
    EXPECT_EQ(test::TempDir::NamesIn(folder), std::vector<std::string>{"readonly.txt"});
}

// A FIFO or a device node is never replaced by a regular file: the save is refused.
TEST(SaveTextFile, TargetThatIsNoRegularFileIsRefused) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::vector<std::string> targets{dir / "fifo"};
    if (::mknod((dir / "null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0)
        targets.push_back(dir / "null"); // only where device nodes can be made
    for (const std::string& target : targets) {
        FileState s;
        ScriptedPrompts prompts;
        SetText(s, "text");
        EXPECT_FALSE(SaveTextFile(s, prompts, target, false)) << target;
        EXPECT_STREQ(s.LastError, msg::kCannotWrite);
        struct stat st {};
        ASSERT_EQ(::lstat(target.c_str(), &st), 0);
        EXPECT_FALSE(S_ISREG(st.st_mode)) << target << " was replaced by a regular file";
    }
    EXPECT_EQ(dir.Names().size(), targets.size()) << "no temporary file is left";
}

TEST(SaveTextFile, PlainFormsByEncoding) {
    struct {
        const char* name;
        int encoding;
        std::string text;
        std::string file;
    } cases[] = {
        {"ascii keeps bytes and breaks", kEncAscii, "cafe\r\nx", "cafe\r\nx"},
        {"utf8 empty is the mark", kEncUtf8, "", "\xEF\xBB\xBF"},
        {"utf8 gets its mark", kEncUtf8, "\xC3\xA9\r\n\xE2\x82\xAC", "\xEF\xBB\xBF\xC3\xA9\r\n\xE2\x82\xAC"},
        {"utf16le", kEncUtf16LE, "a\xE2\x82\xAC\xF0\x9F\x98\x80", "\xFF\xFE" "a\0\xAC\x20\x3D\xD8\x00\xDE"s},
        {"utf16be", kEncUtf16BE, "a\r\n", "\xFE\xFF\0a\0\r\0\n"s},
        {"etxt document saved plain", kEncEtxt, "plain now", "plain now"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        FileState s;
        s.EncodingFormat = c.encoding;
        SetText(s, c.text);
        s.TextStream.SetPosition(2);
        ScriptedPrompts p;
        ASSERT_TRUE(SaveTextFile(s, p, dir / "f", false)) << c.name;
        EXPECT_EQ(test::ReadText(dir / "f"), c.file) << c.name;
        EXPECT_EQ(s.EncodingFormat, c.encoding) << "saving changes no indicator";
        EXPECT_TRUE(p.log.empty());
    }
}

TEST(SaveTextFile, Utf8AcrossSlicesOfTheConversion) {
    TempDir dir;
    FileState s;
    s.EncodingFormat = kEncUtf8;
    std::string text, expected = "\xEF\xBB\xBF";
    for (int i = 0; i < 300000; ++i) { // 2.7 MB: several slices, a character across each edge
        text += "\xC3\xA9 line\r\n";
        expected += "\xC3\xA9 line\r\n";
    }
    SetText(s, text);
    ScriptedPrompts p;
    ASSERT_TRUE(SaveTextFile(s, p, dir / "f", false));
    EXPECT_TRUE(test::ReadText(dir / "f") == expected);
}

// The editor's CR LF become the file's own line break, in every plain form; ETXT payloads
// keep CR LF.
TEST(SaveTextFile, LineBreaksAsTheFileHadThem) {
    const std::string text = "caf\xC3\xA9\r\n\r\nend\r\n";
    const struct {
        const char* name;
        int encoding, lineBreak;
        std::string file;
    } cases[] = {
        {"8-bit, CR LF", kEncAscii, kBreakCRLF, text},
        {"8-bit, LF", kEncAscii, kBreakLF, "caf\xC3\xA9\n\nend\n"},
        {"8-bit, CR", kEncAscii, kBreakCR, "caf\xC3\xA9\r\rend\r"},
        {"UTF-8, LF", kEncUtf8, kBreakLF, "\xEF\xBB\xBF" "caf\xC3\xA9\n\nend\n"},
        {"UTF-8 without a mark, LF", kEncUtf8N, kBreakLF, "caf\xC3\xA9\n\nend\n"},
        {"UTF-8 without a mark, CR LF", kEncUtf8N, kBreakCRLF, "caf\xC3\xA9\r\n\r\nend\r\n"},
        {"UTF-8 without a mark, CR", kEncUtf8N, kBreakCR, "caf\xC3\xA9\r\rend\r"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        FileState s;
        s.EncodingFormat = c.encoding;
        s.LineBreak = c.lineBreak;
        SetText(s, text);
        ScriptedPrompts p;
        ASSERT_TRUE(SaveTextFile(s, p, dir / "f", false)) << c.name;
        EXPECT_EQ(test::ReadText(dir / "f"), c.file) << c.name;
    }
    // Only a CR LF pair is a break to convert: a lone CR in the stream is written as it stands.
    for (int lineBreak : {kBreakLF, kBreakCR}) {
        TempDir dir;
        FileState s;
        s.LineBreak = lineBreak;
        SetText(s, "a\rb\r\nc\r");
        ScriptedPrompts p;
        ASSERT_TRUE(SaveTextFile(s, p, dir / "f", false));
        EXPECT_EQ(test::ReadText(dir / "f"), lineBreak == kBreakLF ? "a\rb\nc\r" : "a\rb\rc\r");
    }
    TempDir dir;
    FileState s;
    s.LineBreak = kBreakLF;
    SetText(s, text);
    ScriptedPrompts p;
    ASSERT_TRUE(SaveTextFile(s, p, dir / "f.etxt", true, "", ""));
    TextStream back;
    ASSERT_TRUE(DecryptEtxtFile(dir / "f.etxt", "", "", back, ReadEtxtHeader(dir / "f.etxt").payloadOffset));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.Data()), back.Size()), text + '\0');
}

TEST(SaveTextFile, LineBreaksAcrossSlicesOfTheWrite) {
    TempDir dir;
    FileState s;
    s.LineBreak = kBreakLF;
    std::string text, expected;
    for (int i = 0; i < 200000; ++i) { // several slices, a CR LF across some edges
        text += i % 3 ? "abc\r\n" : "x\r\n";
        expected += i % 3 ? "abc\n" : "x\n";
    }
    SetText(s, text);
    ScriptedPrompts p;
    ASSERT_TRUE(SaveTextFile(s, p, dir / "f", false));
    EXPECT_TRUE(test::ReadText(dir / "f") == expected);
}

// The editor saves its text where it lies, in two stretches around its gap, without copying
// it. Wherever the gap is, the file must hold the bytes a save of the whole text in one piece
// writes: for each line-break kind, UTF-8 with and without the mark, and ETXT.
TEST(SaveTextFile, TextInTwoStretchesWritesTheBytesOfTheWholeText) {
    std::string big; // over two slices of the writer, with CR LF pairs on every slice edge
    while (big.size() < (2u << 20) + 100)
        big += big.size() % 7 ? "caf\xC3\xA9 au lait\r\n" : "x\r\n";
    const std::string small = "caf\xC3\xA9\r\n\r\nend\r\nlast";
    const struct {
        const char* name;
        int encoding, lineBreak;
        bool etxt;
    } kinds[] = {
        {"8-bit, CR LF", kEncAscii, kBreakCRLF, false},
        {"8-bit, LF", kEncAscii, kBreakLF, false},
        {"8-bit, CR", kEncAscii, kBreakCR, false},
        {"UTF-8 with the mark, CR LF", kEncUtf8, kBreakCRLF, false},
        {"UTF-8 with the mark, LF", kEncUtf8, kBreakLF, false},
        {"UTF-8 without a mark, CR", kEncUtf8N, kBreakCR, false},
        {"ETXT", kEncEtxt, kBreakCRLF, true},
    };
    for (const std::string* text : {&small, static_cast<const std::string*>(&big)}) {
        // Gaps at the ends, inside a CR LF, and on each side of the writer's slice edges.
        std::vector<size_t> gaps{0, 1, 5, 6, text->size() / 2, text->size() - 1, text->size()};
        if (text == &big) {
            for (size_t edge : {size_t{1} << 20, size_t{2} << 20})
                for (size_t d : {0, 1, 2})
                    gaps.insert(gaps.end(), {edge - d, edge + d});
        }
        for (const auto& kind : kinds) {
            TempDir dir;
            FileState whole;
            whole.EncodingFormat = kind.encoding;
            whole.LineBreak = kind.lineBreak;
            SetText(whole, *text);
            ScriptedPrompts p;
            ASSERT_TRUE(SaveTextFile(whole, p, dir / "whole", kind.etxt, "pass", "")) << kind.name;
            const test::Bytes expected = test::ReadBytes(dir / "whole");
            for (size_t gap : gaps) {
                FileState split;
                split.EncodingFormat = kind.encoding;
                split.LineBreak = kind.lineBreak;
                const auto* bytes = reinterpret_cast<const uint8_t*>(text->data());
                auto stretches = [&] { return SplitText{bytes, gap, bytes + gap, text->size() - gap}; };
                ASSERT_TRUE(SaveTextFile(split, p, dir / "split", kind.etxt, stretches, "pass", ""))
                    << kind.name << ", gap at " << gap;
                EXPECT_TRUE(test::ReadBytes(dir / "split") == expected)
                    << kind.name << ", " << text->size() << " bytes, gap at " << gap;
            }
        }
    }
}

// A NUL is a character like any other, in whichever stretch it lies.
TEST(SaveTextFile, NulIsKeptInEitherStretch) {
    const std::string text = std::string("ab\xC3\xA9", 4) + '\0' + "cd";
    for (size_t gap : {0, 2, 4, 5, 7}) {
        TempDir dir;
        FileState s;
        s.EncodingFormat = kEncUtf8N;
        ScriptedPrompts p;
        const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
        auto stretches = [&] { return SplitText{bytes, gap, bytes + gap, text.size() - gap}; };
        ASSERT_TRUE(SaveTextFile(s, p, dir / "f", false, stretches));
        EXPECT_EQ(test::ReadText(dir / "f"), text) << "gap at " << gap;
    }
}

// A character the file's legacy code page cannot store is never dropped: No writes nothing,
// Yes writes UTF-8 and the document is UTF-8 from then on.
TEST(SaveTextFile, CharacterTheCodePageCannotStoreAsksForUtf8) {
    TempDir dir;
    test::WriteText(dir / "f", "caf\xE9");
    FileState s;
    ScriptedPrompts p;
    ASSERT_TRUE(LoadTextFile(s, p, dir / "f"));
    ASSERT_EQ(s.EncodingFormat, kEncLegacy);
    EXPECT_EQ(EncodingName(s), "CP1252");
    SetText(s, "caf\xC3\xA9 \xE2\x86\x92 \xE2\x9C\x93"); // → ✓
    p.answers = {Answer::No};
    EXPECT_FALSE(SaveTextFile(s, p, dir / "f", false));
    EXPECT_STREQ(s.LastError, msg::kCanceled);
    EXPECT_EQ(test::ReadText(dir / "f"), "caf\xE9");
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"f"}) << "what was written on the way is gone";
    ASSERT_EQ(p.questions.size(), 1u);
    EXPECT_EQ(p.questions[0].text, "This text holds 2 characters that CP1252 cannot store.\nSave it as UTF-8?");
    EXPECT_EQ(p.questions[0].kind, QuestionKind::Confirmation);
    EXPECT_EQ(p.questions[0].buttons, Buttons::YesNo);
    EXPECT_EQ(s.EncodingFormat, kEncLegacy);
    SetText(s, "caf\xC3\xA9 \xE2\x86\x92"); // one only
    p.answers = {Answer::No};
    EXPECT_FALSE(SaveTextFile(s, p, dir / "f", false));
    EXPECT_EQ(p.questions.back().text, "This text holds 1 character that CP1252 cannot store.\nSave it as UTF-8?");
    p.questions.pop_back();
    SetText(s, "caf\xC3\xA9 \xE2\x86\x92 \xE2\x9C\x93");

    p.answers = {Answer::Yes};
    ASSERT_TRUE(SaveTextFile(s, p, dir / "f", false));
    EXPECT_EQ(test::ReadText(dir / "f"), "caf\xC3\xA9 \xE2\x86\x92 \xE2\x9C\x93");
    EXPECT_EQ(s.EncodingFormat, kEncUtf8N);
    EXPECT_EQ(s.CodePage, nullptr);
    ASSERT_TRUE(SaveTextFile(s, p, dir / "f", false)) << "asked no more";
    EXPECT_EQ(p.questions.size(), 2u);
}

// A file written in place (here one of two names of the same file) is asked about before a
// byte of it changes.
TEST(SaveTextFile, AFileWrittenInPlaceIsAskedAboutBeforeItChanges) {
    TempDir dir;
    test::WriteText(dir / "f", "caf\xE9");
    ASSERT_EQ(::link((dir / "f").c_str(), (dir / "g").c_str()), 0);
    FileState s;
    ScriptedPrompts p;
    ASSERT_TRUE(LoadTextFile(s, p, dir / "f"));
    SetText(s, "caf\xC3\xA9 \xE2\x86\x92");
    p.answers = {Answer::No};
    EXPECT_FALSE(SaveTextFile(s, p, dir / "f", false));
    ASSERT_EQ(p.questions.size(), 1u);
    EXPECT_EQ(p.questions[0].text,
              "This text holds 1 character that CP1252 cannot store.\nSave it as UTF-8?");
    EXPECT_EQ(test::ReadText(dir / "g"), "caf\xE9");
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"f", "g"}));
    p.answers = {Answer::Yes};
    ASSERT_TRUE(SaveTextFile(s, p, dir / "f", false));
    EXPECT_EQ(test::ReadText(dir / "g"), "caf\xC3\xA9 \xE2\x86\x92") << "still one file";
    EXPECT_EQ(p.questions.size(), 2u);
}

TEST(SaveTextFile, BinaryDocumentIsRefused) {
    for (bool encrypt : {false, true}) {
        TempDir dir;
        FileState s;
        s.LineFormat = kLineBinary;
        SetText(s, "bytes");
        ScriptedPrompts p;
        p.answers = {Answer::Ok};
        EXPECT_FALSE(SaveTextFile(s, p, dir / "f", encrypt));
        EXPECT_STREQ(s.LastError, msg::kBinaryNoSave);
        ASSERT_EQ(p.questions.size(), 1u);
        EXPECT_EQ(p.questions[0].kind, QuestionKind::Error);
        EXPECT_EQ(p.questions[0].buttons, Buttons::Ok);
        EXPECT_EQ(p.questions[0].text, msg::kBinaryNoSave);
        EXPECT_TRUE(dir.Names().empty());
    }
}

TEST(SaveTextFile, EmptyEncryptedTextAsksFirst) {
    TempDir dir;
    FileState s;
    ScriptedPrompts p;
    p.answers = {Answer::No, Answer::Yes};
    EXPECT_FALSE(SaveTextFile(s, p, dir / "f", true, "", ""));
    EXPECT_STREQ(s.LastError, msg::kNoDataToEncrypt);
    EXPECT_TRUE(dir.Names().empty());
    ASSERT_TRUE(SaveTextFile(s, p, dir / "f", true, "", ""));
    EXPECT_EQ(test::ReadText(dir / "f"), std::string("ETXT\0\0", 6));
    ASSERT_EQ(p.questions.size(), 2u);
    EXPECT_EQ(p.questions[0].kind, QuestionKind::Warning);
    EXPECT_EQ(p.questions[0].text, msg::kAskEmptyEtxt);
}

TEST(SaveTextFile, KeyMaterialGivenOrKept) {
    TempDir dir;
    test::WriteBytes(dir / "key", test::Pattern(5000));
    FileState s;
    SetText(s, "secret text");
    ScriptedPrompts p;
    ASSERT_TRUE(SaveTextFile(s, p, dir / "a", true, "pw", dir / "key"));
    EXPECT_EQ(s.CurrentPassphrase.view(), "pw");
    EXPECT_EQ(s.CurrentKeyFile, dir / "key");
    // Given as none, the material from last time is used.
    ASSERT_TRUE(SaveTextFile(s, p, dir / "b", true));
    EtxtHeader h = ReadEtxtHeader(dir / "b");
    ASSERT_TRUE(h.passphrase && h.keyFile);
    TextStream back;
    EXPECT_TRUE(DecryptEtxtFile(dir / "b", "pw", dir / "key", back, h.payloadOffset));
    // Given as empty, none is used and the header carries no flag letter.
    ASSERT_TRUE(SaveTextFile(s, p, dir / "c", true, "", ""));
    EXPECT_EQ(test::ReadText(dir / "c").substr(0, 6), std::string("ETXT\0\0", 6));
    EXPECT_TRUE(p.log.empty());
}

TEST(SaveTextFile, UnwritablePathsAndMissingKeyFile) {
    TempDir dir;
    FileState s;
    SetText(s, "text");
    ScriptedPrompts p;
    EXPECT_FALSE(SaveTextFile(s, p, dir / "no-folder/f", false));
    EXPECT_STREQ(s.LastError, msg::kCannotWrite);
    s.LastError = "";
    EXPECT_FALSE(SaveTextFile(s, p, dir / "no-folder/f", true, "pw", ""));
    EXPECT_STREQ(s.LastError, msg::kCannotWrite);
    s.LastError = "";
    EXPECT_FALSE(SaveTextFile(s, p, dir / "f.etxt", true, "", dir / "no-key"));
    EXPECT_STREQ(s.LastError, msg::kCannotWrite);
    EXPECT_TRUE(dir.Names().empty());
}

// A failed save keeps the document's key material: the next save seals with the old one.
TEST(SaveTextFile, FailedSaveKeepsTheDocumentsKeyMaterial) {
    TempDir dir;
    FileState s;
    SetText(s, "secret text");
    ScriptedPrompts p;
    ASSERT_TRUE(SaveTextFile(s, p, dir / "a.etxt", true, "old passphrase", ""));
    EXPECT_FALSE(SaveTextFile(s, p, dir / "no-folder/b.etxt", true, "new passphrase", dir / "a.etxt"));
    EXPECT_EQ(s.CurrentPassphrase.view(), "old passphrase");
    EXPECT_EQ(s.CurrentKeyFile, "");
    EXPECT_EQ(s.Path, dir / "a.etxt");
    ASSERT_TRUE(SaveTextFile(s, p, dir / "a.etxt", true));
    TextStream back;
    EXPECT_TRUE(DecryptEtxtFile(dir / "a.etxt", "old passphrase", "", back, ReadEtxtHeader(dir / "a.etxt").payloadOffset));
}

// Another program changed the file since it was loaded or saved: Save asks before replacing it.
TEST(SaveTextFile, FileChangedOnDiskAsksFirst) {
    TempDir dir;
    for (Answer answer : {Answer::No, Answer::Yes}) {
        test::WriteText(dir / "doc.txt", "loaded");
        FileState s;
        ScriptedPrompts p;
        ASSERT_TRUE(LoadTextFile(s, p, dir / "doc.txt"));
        test::WriteText(dir / "doc.txt", "changed by another program");
        SetText(s, "edited");
        p.answers = {answer};
        EXPECT_EQ(SaveTextFile(s, p, dir / "doc.txt", false), answer == Answer::Yes);
        ASSERT_EQ(p.questions.size(), 1u);
        EXPECT_EQ(p.questions[0].kind, QuestionKind::Confirmation);
        EXPECT_EQ(p.questions[0].buttons, Buttons::YesNoDefaultNo) << "Enter keeps the other program's text";
        EXPECT_EQ(p.questions[0].text,
                  "The file has been changed by another program since it was opened.\nOverwrite it?");
        EXPECT_EQ(test::ReadText(dir / "doc.txt"), answer == Answer::Yes ? "edited" : "changed by another program");
        if (answer == Answer::No) {
            EXPECT_STREQ(s.LastError, msg::kCanceled);
        } else {
            // Saved, the file is the document's own again: the next save asks nothing.
            EXPECT_TRUE(SaveTextFile(s, p, dir / "doc.txt", false));
            EXPECT_EQ(p.questions.size(), 1u);
        }
    }
}

// An age file is sealed from the editor's text in place, in the line breaks the file had, also
// where the text's two stretches part a CR LF.
TEST(SaveAgeFile, SealsTheTextInItsLineBreaksFromBothStretches) {
    TempDir dir;
    const std::string text = "one\r\ntwo\r\n" + std::string(70000, 'x') + "\r\nend";
    for (int lineBreak : {kBreakLF, kBreakCRLF}) {
        for (size_t cut : {size_t{4}, size_t{5}, size_t{9}, text.size()}) {
            FileState s;
            s.LineBreak = lineBreak;
            ScriptedPrompts p;
            AgeMaterial material;
            material.byPassphrase = true;
            material.passphrase = "pass";
            auto split = [&] {
                return SplitText{reinterpret_cast<const uint8_t*>(text.data()), cut,
                                 reinterpret_cast<const uint8_t*>(text.data()) + cut, text.size() - cut};
            };
            ASSERT_TRUE(SaveAgeFile(s, p, dir / "f.age", split, &material)) << s.LastErrorDetail;
            EXPECT_EQ(s.EncodingFormat, kEncAge);
            const std::string sealed = test::ReadText(dir / "f.age");
            age::Keys keys;
            keys.hasPassphrase = true;
            keys.passphrase = "pass";
            SecureBuffer inside;
            size_t n = 0;
            ASSERT_EQ(age::Open(reinterpret_cast<const uint8_t*>(sealed.data()), sealed.size(), keys, inside, n),
                      age::Status::Ok);
            std::string expected = text;
            if (lineBreak == kBreakLF)
                for (size_t at; (at = expected.find("\r\n")) != std::string::npos;)
                    expected.erase(at, 1);
            EXPECT_TRUE(std::string(reinterpret_cast<const char*>(inside.data()), n) == expected)
                << "cut at " << cut << ", " << (lineBreak == kBreakLF ? "LF" : "CR LF");
        }
    }
}

// No writer relies on the text being UTF-8 for its memory safety: bytes that never went through
// the file layer (continuation bytes running across the edge of the writer's slices, lead
// bytes without their continuation, one cut off at the end) are written within bounds in
// every encoding, which the sanitizer run checks; UTF-8 goes out as it came.
TEST(WriteTextAs, TextThatIsNoUtf8StaysInBounds) {
    struct Sink final : ByteSink {
        std::string bytes;
        bool Write(const void* p, size_t n) override {
            bytes.append(static_cast<const char*>(p), n);
            return true;
        }
    };
    const std::string text = std::string((1u << 20) - 2, 'a') + std::string(70000, '\x80') + "\xC3\r\n\xE2" +
                             std::string(20, '\xBF') + "\r\n\xF0";
    const struct {
        const char* name;
        int encoding;
        const char* page;
    } forms[] = {{"UTF-8", kEncUtf8N, nullptr},
                 {"UTF-16LE", kEncUtf16LE, nullptr},
                 {"UTF-16BE", kEncUtf16BE, nullptr},
                 {"CP1252", kEncLegacy, "1252"},
                 {"SHIFT_JIS", kEncLegacy, "932"}};
    for (const auto& f : forms) {
        for (size_t cut : {size_t{0}, size_t{(1u << 20) + 1}, text.size()}) {
            const SplitText split{reinterpret_cast<const uint8_t*>(text.data()), cut,
                                  reinterpret_cast<const uint8_t*>(text.data()) + cut, text.size() - cut};
            Sink sink;
            const char* error = "";
            const LegacyCodePage* page = f.page ? LegacyCodePage::Find(f.page) : nullptr;
            EXPECT_TRUE(WriteTextAs(sink, split, f.encoding, page, kBreakLF, error)) << f.name;
            EXPECT_LE(sink.bytes.size(), 2 * text.size() + 2) << f.name;
            if (f.encoding == kEncUtf8N) {
                std::string expected = text;
                for (size_t at; (at = expected.find("\r\n")) != std::string::npos;)
                    expected.erase(at, 1);
                EXPECT_TRUE(sink.bytes == expected) << "cut at " << cut;
            }
        }
    }
}

TEST(SaveTextFile, FailedPlainWriteLeavesTheOldFileWhole) {
    TempDir dir;
    test::WriteText(dir / "doc.txt", "old content");
    int status = test::RunWithFileSizeLimit(4096, [&] {
        FileState s;
        SetText(s, std::string(100000, 'n'));
        ScriptedPrompts p;
        bool ok = SaveTextFile(s, p, dir / "doc.txt", false);
        return !ok && std::string(s.LastError) == msg::kCannotWrite ? 3 : 4;
    });
    EXPECT_EQ(status, 3);
    EXPECT_EQ(test::ReadText(dir / "doc.txt"), "old content");
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"doc.txt"});
}

} // namespace
} // namespace qv
