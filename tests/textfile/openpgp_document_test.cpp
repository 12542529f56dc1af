// OpenPGP documents in the file layer, against gpg in a scratch home: opened through the
// passphrase prompt and its retry question or by the agent, the text entering as a file's bytes
// do; saved again for the same keys or passphrase, armored as it was; stopped, with nothing
// written, by a recipient key that is gone.
#include <gtest/gtest.h>

#include <string>

#include "text/text_buffer.h"
#include "crypto/openpgp.h"
#include "support/gnupg_home.h"
#include "support/open_document.h"
#include "support/openpgp_craft.h"
#include "support/scripted_prompts.h"
#include "test_util.h"
#include "textfile/legacy_codepage.h"
#include "textfile/messages.h"
#include "textfile/textfile.h"

namespace qv {
namespace {

using test::GnupgHome;
using test::ScriptedPrompts;
using test::TempDir;

class OpenPgpDocument : public ::testing::Test {
protected:
    TempDir dir;
    GnupgHome gpg;
    std::string Path(const std::string& name) const { return dir / name; }
    // Writes bytes as name.txt and has gpg encrypt them into name with args.
    void GpgWrites(const std::string& name, const std::string& bytes, const std::string& args) {
        test::WriteText(Path(name + ".txt"), bytes);
        ASSERT_EQ(gpg.Gpg(args + " -o '" + Path(name) + "' '" + Path(name + ".txt") + "'"), 0);
    }
};

// A passphrase file asks with the passphrase prompt; a wrong passphrase gets the retry
// question, and the right one the text, read by the rules of a file's bytes (here 8-bit text
// with CR LF breaks). Saved unedited, gpg finds the same bytes under the same passphrase.
TEST_F(OpenPgpDocument, APassphraseFileOpensAfterTheRetryQuestionAndSavesBackItsBytes) {
    const std::string bytes = "caf\xE9 cr\xE8me\r\nna\xEFve\r\n";
    GpgWrites("note.gpg", bytes, "--pinentry-mode loopback --passphrase right -c");
    FileState state;
    ScriptedPrompts prompts;
    prompts.passphrases = {"wrong", "right"};
    prompts.answers = {Answer::Yes};
    TextBuffer buffer;
    test::OpenIntoBuffer(state, prompts, Path("note.gpg"), buffer);
    EXPECT_EQ(prompts.log, (std::vector<std::string>{"passphrase:note.gpg", "events", "ask", "events",
                                                     "passphrase:note.gpg", "events"}));
    ASSERT_EQ(prompts.questions.size(), 1u);
    EXPECT_EQ(prompts.questions[0].text, msg::kAskRetryOpenPgp);
    EXPECT_EQ(state.EncodingFormat, kEncOpenPgp);
    EXPECT_EQ(state.LineFormat, kLineCrypted);
    EXPECT_EQ(state.PayloadEncoding, kEncLegacy);
    EXPECT_EQ(buffer.Text(), "caf\xC3\xA9 cr\xC3\xA8me\r\nna\xC3\xAFve\r\n");
    EXPECT_EQ(state.CurrentPassphrase.view(), "right");
    EXPECT_EQ(state.SignatureNote, "");

    ASSERT_TRUE(SaveOpenPgpFile(state, prompts, Path("note.gpg"), [&buffer] { return buffer.View(); }))
        << state.LastError << ": " << state.LastErrorDetail;
    EXPECT_EQ(gpg.Decrypt(Path("note.gpg"), "right"), bytes);
    EXPECT_TRUE(prompts.Exhausted());
}

// A public-key file is the agent's to open: nothing is asked. A signed one says who signed it.
// Saved after an edit, it is encrypted again for each key it named and armored as it was.
TEST_F(OpenPgpDocument, AKeyFileOpensWithoutAPromptAndIsEncryptedAgainForTheSameKeys) {
    GpgWrites("two.asc", "first line\nsecond\n",
              "--armor --sign -u alice@example.org --encrypt -r alice@example.org -r bob@example.org");
    FileState state;
    ScriptedPrompts prompts;
    TextBuffer buffer;
    test::OpenIntoBuffer(state, prompts, Path("two.asc"), buffer);
    EXPECT_TRUE(prompts.log.empty());
    EXPECT_EQ(state.SignatureNote, "Good signature from " + GnupgHome::UserId("Alice"));
    EXPECT_TRUE(state.CurrentPassphrase.empty());
    buffer.SetSelection(0, 0);
    ASSERT_TRUE(buffer.ReplaceSelection("new ", true));
    ASSERT_TRUE(SaveOpenPgpFile(state, prompts, Path("two.asc"), [&buffer] { return buffer.View(); }))
        << state.LastError << ": " << state.LastErrorDetail;
    EXPECT_EQ(gpg.Decrypt(Path("two.asc")), "new first line\nsecond\n");
    EXPECT_EQ(test::ReadText(Path("two.asc")).rfind("-----BEGIN PGP MESSAGE-----", 0), 0u);
    std::string packets;
    gpg.Gpg("--list-packets '" + Path("two.asc") + "'", &packets);
    EXPECT_NE(packets.find("keyid " + gpg.SubkeyId("Alice")), std::string::npos) << packets;
    EXPECT_NE(packets.find("keyid " + gpg.SubkeyId("Bob")), std::string::npos) << packets;
}

// A recipient whose key has left the keyring since the file was opened stops the save with a
// message naming the key: the file keeps its old bytes.
TEST_F(OpenPgpDocument, AMissingRecipientKeyStopsTheSave) {
    GpgWrites("two.gpg", "text\n", "--encrypt -r alice@example.org -r bob@example.org");
    const std::string before = test::ReadText(Path("two.gpg"));
    FileState state;
    ScriptedPrompts prompts;
    TextBuffer buffer;
    test::OpenIntoBuffer(state, prompts, Path("two.gpg"), buffer);
    const std::string bob = gpg.SubkeyId("Bob");
    ASSERT_EQ(gpg.Gpg("--delete-secret-and-public-keys " + gpg.Fingerprint("Bob")), 0);
    prompts.answers = {Answer::Ok};
    EXPECT_FALSE(SaveOpenPgpFile(state, prompts, Path("two.gpg"), [&buffer] { return buffer.View(); }));
    EXPECT_STREQ(state.LastError, msg::kOpenPgpKeyUnusable);
    ASSERT_EQ(prompts.questions.size(), 1u);
    EXPECT_EQ(prompts.questions[0].kind, QuestionKind::Error);
    EXPECT_NE(prompts.questions[0].text.find(bob), std::string::npos) << prompts.questions[0].text;
    EXPECT_EQ(test::ReadText(Path("two.gpg")), before);
    EXPECT_EQ(TempDir::NamesIn(dir.path()).size(), 2u) << "no temporary file left";
}

// A cancelled prompt opens nothing. Bytes that begin with a session-key packet, in which gpg
// finds no message, are a damaged message and never a text; a text that quotes a message after
// other words is the text it is.
TEST_F(OpenPgpDocument, CancelledOrNotOpenPgpAfterAll) {
    GpgWrites("note.gpg", "text\n", "--pinentry-mode loopback --passphrase p -c");
    FileState state;
    ScriptedPrompts prompts;
    prompts.passphrases = {""};
    EXPECT_FALSE(LoadTextFile(state, prompts, Path("note.gpg")));
    EXPECT_STREQ(state.LastError, msg::kCanceled);
    EXPECT_EQ(state.TextStream.Size(), 0u);

    const std::string lookalike = std::string("\x85\x01\x0c\x03", 4) + std::string(3000, 'z');
    test::WriteText(Path("lookalike"), lookalike);
    ScriptedPrompts more;
    FileState other;
    EXPECT_FALSE(LoadTextFile(other, more, Path("lookalike")));
    EXPECT_STREQ(other.LastError, msg::kBadOpenPgp);
    EXPECT_EQ(other.TextStream.Size(), 0u);

    // A text that quotes a message is read as the text it is, every byte of it, and nothing is
    // asked: opened as the message, the rest of it would be lost at the next Save.
    GpgWrites("quoted.asc", "inner\n", "--armor -e -r alice@example.org");
    const std::string mail =
        "Hi,\nthe note is below.\n\n" + test::ReadText(Path("quoted.asc")) + "-- \nBob\n";
    test::WriteText(Path("mail.txt"), mail);
    ScriptedPrompts none;
    FileState text;
    ASSERT_TRUE(LoadTextFile(text, none, Path("mail.txt"))) << text.LastError;
    EXPECT_EQ(text.EncodingFormat, kEncAscii);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.TextStream.Data()), text.TextStream.Size()),
              mail);
    EXPECT_TRUE(none.log.empty());
}

// A password store as pass keeps one: the entry, encrypted for the key in .gpg-id, opens, and
// saved again is encrypted for that key, which gpg then opens.
TEST_F(OpenPgpDocument, APassStoreEntryOpensAndSavesForItsKey) {
    std::filesystem::create_directories(Path("store/web"));
    test::WriteText(Path("store/.gpg-id"), GnupgHome::Email("Alice") + "\n");
    GpgWrites("store/web/example.gpg", "hunter2\nuser: alice\n", "--encrypt -r alice@example.org");
    FileState state;
    ScriptedPrompts prompts;
    TextBuffer buffer;
    test::OpenIntoBuffer(state, prompts, Path("store/web/example.gpg"), buffer);
    EXPECT_EQ(buffer.LineText(0), "hunter2");
    buffer.SetSelection(0, 7);
    ASSERT_TRUE(buffer.ReplaceSelection("correct horse", true));
    ASSERT_TRUE(
        SaveOpenPgpFile(state, prompts, Path("store/web/example.gpg"), [&buffer] { return buffer.View(); }));
    EXPECT_EQ(gpg.Decrypt(Path("store/web/example.gpg")), "correct horse\nuser: alice\n");
    std::string packets;
    gpg.Gpg("--list-packets '" + Path("store/web/example.gpg") + "'", &packets);
    EXPECT_NE(packets.find("keyid " + gpg.SubkeyId("Alice")), std::string::npos);
    EXPECT_EQ(packets.find(":symkey enc packet:"), std::string::npos);
}

// A message gpg refuses inside a valid integrity check (its compression of an unknown kind) is
// the damaged-file error: no document, so no Save can write an empty text over the file.
TEST_F(OpenPgpDocument, AMessageGpgRefusesIsNoDocument) {
    test::WriteText(Path("text.txt"), std::string(40000, 'n'));
    ASSERT_EQ(gpg.Gpg("--store --compress-algo zlib -o '" + Path("inner") + "' '" + Path("text.txt") + "'"),
              0);
    std::string inner = test::ReadText(Path("inner"));
    inner[(inner[0] & 0x40) || (inner[0] & 3) != 3 ? 2 : 1] = 110;
    const std::string file = test::pgp::Message(inner, "p");
    test::WriteText(Path("note.gpg"), file);
    FileState state;
    ScriptedPrompts prompts;
    prompts.passphrases = {"p"};
    EXPECT_FALSE(LoadTextFile(state, prompts, Path("note.gpg")));
    EXPECT_STREQ(state.LastError, msg::kBadOpenPgp);
    EXPECT_NE(state.LastErrorDetail.find("uncompressing failed"), std::string::npos) << state.LastErrorDetail;
    EXPECT_EQ(state.TextStream.Size(), 0u);
    EXPECT_EQ(test::ReadText(Path("note.gpg")), file);
}

// Saved again, a file keeps every way it opened: a passphrase beside the key that opened it
// (asked for at the Save, twice), a recipient kept hidden, and the words after an armored
// message.
TEST_F(OpenPgpDocument, SaveKeepsEveryWayTheFileOpened) {
    GpgWrites("both.gpg", "both\n",
              "--pinentry-mode loopback --passphrase 'its own' -e -r alice@example.org -c");
    FileState state;
    ScriptedPrompts prompts;
    TextBuffer buffer;
    test::OpenIntoBuffer(state, prompts, Path("both.gpg"), buffer);
    EXPECT_TRUE(prompts.log.empty()) << "the key opened it";
    prompts.passphrases = {"its own", "its 0wn"};
    EXPECT_FALSE(SaveOpenPgpFile(state, prompts, Path("both.gpg"), [&buffer] { return buffer.View(); }));
    EXPECT_STREQ(state.LastError, msg::kPassphrasesDiffer);
    prompts.passphrases = {"its own", "its own"};
    ASSERT_TRUE(SaveOpenPgpFile(state, prompts, Path("both.gpg"), [&buffer] { return buffer.View(); }))
        << state.LastError << ": " << state.LastErrorDetail;
    EXPECT_EQ(gpg.Decrypt(Path("both.gpg")), "both\n");
    {
        GnupgHome keyless(std::vector<std::string>{});
        EXPECT_EQ(keyless.Decrypt(Path("both.gpg"), "its own"), "both\n");
    }
    EXPECT_TRUE(prompts.Exhausted());
    ASSERT_TRUE(SaveOpenPgpFile(state, prompts, Path("both.gpg"), [&buffer] { return buffer.View(); }))
        << "saved again without asking: " << state.LastError;

    GpgWrites("hidden.gpg", "hidden\n", "-e -R bob@example.org");
    FileState hidden;
    TextBuffer hiddenText;
    test::OpenIntoBuffer(hidden, prompts, Path("hidden.gpg"), hiddenText);
    ASSERT_TRUE(
        SaveOpenPgpFile(hidden, prompts, Path("hidden.gpg"), [&hiddenText] { return hiddenText.View(); }))
        << hidden.LastError << ": " << hidden.LastErrorDetail;
    std::string packets;
    gpg.Gpg("--list-packets '" + Path("hidden.gpg") + "'", &packets);
    EXPECT_NE(packets.find("keyid 0000000000000000"), std::string::npos) << packets;
    EXPECT_EQ(packets.find("keyid " + gpg.SubkeyId("Bob")), std::string::npos) << packets;

    GpgWrites("reply.asc", "inner\n", "--armor -e -r alice@example.org");
    test::WriteText(Path("reply.asc"), test::ReadText(Path("reply.asc")) + "\nand a reply below it\n");
    FileState reply;
    TextBuffer replyText;
    test::OpenIntoBuffer(reply, prompts, Path("reply.asc"), replyText);
    EXPECT_EQ(replyText.Text(), "inner\r\n");
    ASSERT_TRUE(
        SaveOpenPgpFile(reply, prompts, Path("reply.asc"), [&replyText] { return replyText.View(); }));
    const std::string saved = test::ReadText(Path("reply.asc"));
    EXPECT_TRUE(saved.ends_with("-----END PGP MESSAGE-----\n\nand a reply below it\n")) << saved;
    EXPECT_EQ(gpg.Decrypt(Path("reply.asc")), "inner\n");
}

} // namespace
} // namespace qv
