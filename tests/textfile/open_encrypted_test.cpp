/*
 * Checks how a sealed ETXT document is opened through LoadTextFile: which secrets are prompted
 * for, what follows a wrong, cancelled or overlong one, and what state is left behind.
 * ScriptedPrompts plays the user: a test queues key files, passphrases and answers, runs the load,
 * then compares the recorded log and questions. Known-answer files cover the four combinations of
 * key file and passphrase, and the other inputs are made in a temporary folder. Results are read
 * from FileState, whose key material a later save can reuse.
 */
#include <gtest/gtest.h>

#include <string>

#include "crypto/etxt.h"
#include "support/scripted_prompts.h"
#include "test_util.h"
#include "textfile/legacy_codepage.h"
#include "textfile/messages.h"
#include "textfile/textfile.h"

namespace qv {
namespace {

using test::DataPath;
using test::ScriptedPrompts;
using test::TempDir;

const std::string kPass = test::ReadText(DataPath("kat_passphrase.txt"));
const std::string kKey = DataPath("kat_key_file.bin");

// Built from pointer and size, so zero bytes in the text are kept and compared too.
std::string StreamText(const FileState& s) {
    return std::string(reinterpret_cast<const char*>(s.TextStream.Data()), s.TextStream.Size());
}

// The known-answer payload is 8-bit Western text: it reaches the editor as UTF-8, without the
// container's closing zero byte, and is sealed again in its code page.
std::string PlainAsUtf8() {
    std::string utf8;
    // EXPECT rather than ASSERT, since ASSERT returns without a value and so cannot be used in a
    // function that returns a string.
    EXPECT_TRUE(LegacyCodePage::Western().Decode(test::ReadText(DataPath("kat_plain.txt")), utf8));
    return utf8;
}

void ExpectOpened(const FileState& s) {
    EXPECT_EQ(StreamText(s), PlainAsUtf8());
    // Compared by address: the document must point at the shared Western page itself, not at an
    // equal one.
    EXPECT_EQ(s.CodePage, &LegacyCodePage::Western());
    EXPECT_EQ(s.LineFormat, kLineCrypted);
    EXPECT_EQ(s.EncodingFormat, kEncEtxt);
}

void ExpectFailed(const FileState& s, const char* error) {
    EXPECT_STREQ(s.LastError, error);
    EXPECT_EQ(s.LineFormat, kLineCRLF);
    EXPECT_EQ(s.EncodingFormat, kEncAscii);
}

TEST(OpenEtxt, PromptsFollowTheHeaderFlags) {
    struct {
        const char* file;
        bool key, pass;
        // The expected order of calls: the key file is asked for before the passphrase, and
        // "events" follows each prompt that was answered.
        std::vector<std::string> log;
    } cases[] = {
        {"kat_none.etxt", false, false, {}},
        {"kat_keyfile.etxt", true, false, {"keyfile:kat_keyfile.etxt", "events"}},
        {"kat_passphrase.etxt", false, true, {"passphrase:kat_passphrase.etxt", "events"}},
        {"kat_both.etxt", true, true, {"keyfile:kat_both.etxt", "events", "passphrase:kat_both.etxt", "events"}},
    };
    for (const auto& c : cases) {
        FileState s;
        // Stale material must not survive a load: with kat_none.etxt, which prompts for nothing,
        // both fields have to end up empty.
        s.CurrentKeyFile = "stale";
        s.CurrentPassphrase.Set("stale");
        ScriptedPrompts p;
        if (c.key)
            p.keyFiles = {kKey};
        if (c.pass)
            p.passphrases = {kPass};
        ASSERT_TRUE(LoadTextFile(s, p, DataPath(c.file))) << c.file << ": " << s.LastError;
        ExpectOpened(s);
        EXPECT_EQ(p.log, c.log) << c.file;
        EXPECT_EQ(s.CurrentKeyFile, c.key ? kKey : "");
        EXPECT_EQ(s.CurrentPassphrase.view(), c.pass ? kPass : "");
    }
}

TEST(OpenEtxt, WrongPassphraseThenRetryWithBothPromptsAgain) {
    FileState s;
    ScriptedPrompts p;
    // Two of each, because Yes to the retry question starts over: the key file is asked for again
    // though only the passphrase was wrong.
    p.keyFiles = {kKey, kKey};
    p.passphrases = {"wrong", kPass};
    p.answers = {Answer::Yes};
    ASSERT_TRUE(LoadTextFile(s, p, DataPath("kat_both.etxt")));
    ExpectOpened(s);
    EXPECT_EQ(p.log, (std::vector<std::string>{"keyfile:kat_both.etxt", "events", "passphrase:kat_both.etxt", "events",
                                               "ask", "events", "keyfile:kat_both.etxt", "events",
                                               "passphrase:kat_both.etxt", "events"}));
    ASSERT_EQ(p.questions.size(), 1u);
    EXPECT_EQ(p.questions[0].kind, QuestionKind::Error);
    EXPECT_EQ(p.questions[0].buttons, Buttons::YesNo);
    EXPECT_EQ(p.questions[0].text, msg::kAskRetryEtxt);
}

TEST(OpenEtxt, DamagedFileWithoutFlagsRetriesWithoutPromptsUntilNo) {
    TempDir dir;
    test::Bytes bytes = test::ReadBytes(DataPath("kat_none.etxt"));
    // Without flags the header is the 6 bytes "ETXT\0\0", so offset 30 lies in the payload and the
    // file is still read as needing no prompts.
    bytes[30] ^= 1;
    test::WriteBytes(dir / "damaged.etxt", bytes);
    FileState s;
    ScriptedPrompts p;
    // One answer for each failed try: fail, Yes, fail, Yes, fail, No makes the three questions
    // counted below.
    p.answers = {Answer::Yes, Answer::Yes, Answer::No};
    EXPECT_FALSE(LoadTextFile(s, p, dir / "damaged.etxt"));
    ExpectFailed(s, msg::kWrongKey);
    EXPECT_EQ(p.questions.size(), 3u);
    EXPECT_TRUE(p.Exhausted());
}

TEST(OpenEtxt, CancelledPromptsAndKeptKeyMaterial) {
    {
        FileState s;
        ScriptedPrompts p;
        // nullopt is a cancelled prompt. The load ends there: the passphrase is not asked for and
        // no "events" follows in the log.
        p.keyFiles = {std::nullopt};
        EXPECT_FALSE(LoadTextFile(s, p, DataPath("kat_both.etxt")));
        ExpectFailed(s, msg::kCanceled);
        EXPECT_EQ(p.log, (std::vector<std::string>{"keyfile:kat_both.etxt"}));
    }
    {
        FileState s;
        ScriptedPrompts p;
        // An empty passphrase counts as cancelling, not as a wrong key, so no retry question is
        // scripted.
        p.passphrases = {""};
        EXPECT_FALSE(LoadTextFile(s, p, DataPath("kat_passphrase.etxt")));
        ExpectFailed(s, msg::kCanceled);
    }
    {
        // After a failed open the material tried last is kept.
        FileState s;
        ScriptedPrompts p;
        p.keyFiles = {kKey};
        p.passphrases = {"not it"};
        p.answers = {Answer::No};
        EXPECT_FALSE(LoadTextFile(s, p, DataPath("kat_both.etxt")));
        ExpectFailed(s, msg::kWrongKey);
        EXPECT_EQ(s.CurrentKeyFile, kKey);
        EXPECT_EQ(s.CurrentPassphrase.view(), "not it");
    }
}

TEST(OpenEtxt, HeaderOnlyFileOpensWithAnyKeyMaterial) {
    TempDir dir;
    // The length is needed: without it the string would end at the first zero byte and hold just
    // "ETXT". The letters P and K flag a passphrase and a key file.
    test::WriteText(dir / "empty.etxt", std::string("ETXT\0PK\0", 8));
    FileState s;
    ScriptedPrompts p;
    // No such file exists in the folder, yet the open succeeds: with no payload to decrypt, the
    // key file need not be readable.
    p.keyFiles = {dir / "not-even-there"};
    p.passphrases = {"anything"};
    ASSERT_TRUE(LoadTextFile(s, p, dir / "empty.etxt"));
    EXPECT_EQ(s.TextStream.Size(), 0u);
    EXPECT_EQ(s.LineFormat, kLineCrypted);
    EXPECT_EQ(s.EncodingFormat, kEncEtxt);
}

// ETXT takes at most 1023 bytes of passphrase: a longer one is refused where it is given,
// never cut, and one of 1023 bytes seals and opens whole.
TEST(OpenEtxt, PassphraseLongerThanEtxtTakesIsRefusedNotCut) {
    TempDir dir;
    const std::string longest(1023, 'p');
    FileState s;
    s.TextStream.Write("secret", 6);
    ScriptedPrompts p;
    EXPECT_FALSE(SaveTextFile(s, p, dir / "f.etxt", true, longest + "p", ""));
    EXPECT_STREQ(s.LastError, msg::kPassphraseTooLong);
    EXPECT_TRUE(dir.Names().empty()) << "nothing written";
    ASSERT_TRUE(SaveTextFile(s, p, dir / "f.etxt", true, longest, ""));
    EXPECT_EQ(s.CurrentPassphrase.view(), longest);
    FileState r;
    p.passphrases = {longest + "p"};
    EXPECT_FALSE(LoadTextFile(r, p, dir / "f.etxt"));
    EXPECT_STREQ(r.LastError, msg::kPassphraseTooLong);
    p.passphrases = {longest};
    ASSERT_TRUE(LoadTextFile(r, p, dir / "f.etxt"));
    EXPECT_EQ(StreamText(r), "secret");
    // Two entries for the two loads; the saves were handed their passphrase and did not prompt.
    EXPECT_EQ(p.passphraseLimits, (std::vector<size_t>{1023, 1023})) << "the prompt knows the limit";
}

// The passphrase enters the key as UTF-8; a file sealed where the passphrase was 8-bit text
// opens with the same letters typed here, and is sealed again the same way.
TEST(OpenEtxt, PassphraseOfAnEightBitSystemIsTriedInTheLegacyCodePage) {
    TempDir dir;
    FileState s;
    s.TextStream.Write("\xE9t\xE9", 3); // "été" in 8-bit Western
    ScriptedPrompts p;
    // Passing the byte E9 directly makes the kind of file an 8-bit system would have sealed.
    ASSERT_TRUE(SaveTextFile(s, p, dir / "f.etxt", true, "caf\xE9", ""));
    FileState r;
    p.passphrases = {"caf\xC3\xA9"}; // typed as UTF-8
    ASSERT_TRUE(LoadTextFile(r, p, dir / "f.etxt"));
    EXPECT_EQ(StreamText(r), "\xC3\xA9t\xC3\xA9");
    // The form that opened the file is kept, 4 bytes ending in E9, not the 5 bytes typed. The save
    // below is given no passphrase and seals with this one.
    EXPECT_EQ(r.CurrentPassphrase.view(), "caf\xE9");
    EXPECT_TRUE(p.questions.empty()) << "no retry question";
    ASSERT_TRUE(SaveTextFile(r, p, dir / "g.etxt", true, [&r] { return SplitText::Of(r.TextStream.Data(), r.TextStream.Size()); }));
    // Whole files can be compared because the same text and key seal to the same bytes. It also
    // shows the text went back from 5 bytes of UTF-8 to its 3 bytes of 8-bit text.
    EXPECT_EQ(test::ReadText(dir / "g.etxt"), test::ReadText(dir / "f.etxt")) << "sealed again as it was";
}

} // namespace
} // namespace qv
