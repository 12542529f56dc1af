// age documents in the file layer: Save keeps everyone the file was sealed for, a passphrase of
// any length seals again whole, and decrypted text, whatever its bytes, enters as a file's does.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "text/text_buffer.h"
#include "crypto/age.h"
#include "support/open_document.h"
#include "support/scripted_prompts.h"
#include "test_util.h"
#include "textfile/kept_bytes.h"
#include "textfile/messages.h"
#include "textfile/textfile.h"

namespace qv {
namespace {

using std::string_literals::operator""s;
using test::ScriptedPrompts;
using test::TempDir;

// An identity and its file: X25519, or a post-quantum hybrid one.
struct Identity {
    age::SecretKey secret;
    age::PublicKey recipient;
    age::HybridKey hybrid;
    std::string file;
    Identity(const TempDir& dir, const std::string& name, bool pq = false) : file(dir / name) {
        EXPECT_TRUE(pq ? age::GenerateHybridIdentity(secret, hybrid)
                       : age::GenerateIdentity(secret, recipient));
        test::WriteText(file, "# created: 2027-01-04T00:00:00Z\n# public key: " + age::RecipientOf(secret) +
                                  "\n" + age::EncodeIdentity(secret) + "\n");
    }
    void AddTo(age::Recipients& to) const {
        if (secret.kind == age::SecretKey::Kind::Hybrid)
            to.hybridKeys.push_back(hybrid);
        else
            to.keys.push_back(recipient);
    }
};

void Seal(const std::string& path, const std::string& text, const age::Recipients& to) {
    SafeFileWriter file;
    ASSERT_TRUE(file.Open(path));
    ASSERT_EQ(age::Seal(reinterpret_cast<const uint8_t*>(text.data()), text.size(), to, file),
              age::Status::Ok);
    ASSERT_TRUE(file.Commit());
}

// The text inside the age file at path, or "(closed)" when the keys do not open it.
std::string Inside(const std::string& path, const age::Keys& keys) {
    const std::string file = test::ReadText(path);
    SecureBuffer text;
    size_t size = 0;
    if (age::Open(reinterpret_cast<const uint8_t*>(file.data()), file.size(), keys, text, size) !=
        age::Status::Ok)
        return "(closed)";
    return std::string(reinterpret_cast<const char*>(text.data()), size);
}

std::string Inside(const std::string& path, const Identity& id) {
    std::vector<age::SecretKey> ids;
    ids.emplace_back(id.secret.kind);
    std::memcpy(ids[0].data(), id.secret.data(), 32);
    age::Keys keys;
    keys.identities = &ids;
    return Inside(path, keys);
}

// A FIFO or a folder as the identity file is refused at once with a message, never waited on;
// a wrong identity asks again in age's words.
TEST(AgeDocument, IdentityFilesAsAgeReadsThem) {
    TempDir dir;
    Identity alice(dir, "alice.txt"), other(dir, "other.txt");
    age::Recipients to;
    to.keys = {alice.recipient};
    Seal(dir / "note.age", "secret\n", to);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    struct Case {
        std::string identity;
        bool opens;
        const char* error;
    } cases[] = {
        {dir / "fifo", false, msg::kNotRegularFile},
        {dir.path(), false, msg::kCannotOpen},
        {other.file, false, msg::kWrongAgeKey},
    };
    for (const Case& c : cases) {
        FileState state;
        ScriptedPrompts prompts;
        prompts.keyFiles = {c.identity};
        prompts.answers = {Answer::No}; // to the question whether to try again
        EXPECT_FALSE(LoadTextFile(state, prompts, dir / "note.age")) << c.identity;
        EXPECT_STREQ(state.LastError, c.error) << c.identity;
        if (std::strcmp(c.error, msg::kWrongAgeKey) == 0) {
            ASSERT_EQ(prompts.questions.size(), 1u);
            EXPECT_EQ(prompts.questions[0].text, msg::kAskRetryAge);
        }
    }
}

// Save seals the edited text again under the file's own header: both recipients still open it,
// and only the payload changed; for X25519 and for post-quantum recipients alike.
TEST(AgeDocument, SaveKeepsEveryRecipient) {
    for (const bool pq : {false, true}) {
        SCOPED_TRACE(pq ? "post-quantum" : "X25519");
        TempDir dir;
        Identity alice(dir, "alice.txt", pq), bob(dir, "bob.txt", pq);
        age::Recipients both;
        alice.AddTo(both);
        bob.AddTo(both);
        Seal(dir / "shared.age", "for both of us\n", both);
        const std::string before = test::ReadText(dir / "shared.age");

        FileState state;
        ScriptedPrompts prompts;
        prompts.keyFiles = {bob.file};
        TextBuffer buffer;
        test::OpenIntoBuffer(state, prompts, dir / "shared.age", buffer);
        buffer.ReplaceSelection("Edited ", true);
        ASSERT_TRUE(SaveAgeFile(state, prompts, dir / "shared.age", [&buffer] { return buffer.View(); }))
            << state.LastError;

        EXPECT_EQ(Inside(dir / "shared.age", alice), "Edited for both of us\n");
        EXPECT_EQ(Inside(dir / "shared.age", bob), "Edited for both of us\n");
        // The age tool agrees, where it is installed (the test command installs it); Debian's has
        // no post-quantum keys.
        if (!pq && std::system("command -v age >/dev/null 2>&1") == 0)
            for (const Identity* id : {&alice, &bob}) {
                const std::string out = dir / "by-age.txt";
                ASSERT_EQ(std::system(
                              ("age -d -i '" + id->file + "' -o '" + out + "' '" + (dir / "shared.age") + "'")
                                  .c_str()),
                          0);
                EXPECT_EQ(test::ReadText(out), "Edited for both of us\n");
            }
        const std::string after = test::ReadText(dir / "shared.age");
        const size_t header = before.find("\n--- ");
        ASSERT_NE(header, std::string::npos);
        const size_t headerEnd = before.find('\n', header + 1) + 1;
        EXPECT_EQ(after.substr(0, headerEnd), before.substr(0, headerEnd)) << "the same stanzas and MAC";
        EXPECT_NE(after.substr(headerEnd, 16), before.substr(headerEnd, 16)) << "a fresh payload nonce";
    }
}

// A document sealed for SSH keys opens with the private key, a protected one after its
// passphrase (asked by the key file's name, again after a wrong one), and Save keeps it sealed
// for the same keys: the age tool opens the saved file with each.
TEST(AgeDocument, SshKeysOpenAndSaveKeepsThem) {
    if (std::system("command -v ssh-keygen >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ssh-keygen is not installed";
    TempDir dir;
    age::Recipients to;
    const std::string ed = dir / "id_ed25519", rsa = dir / "id_rsa";
    ASSERT_EQ(std::system(("ssh-keygen -q -t ed25519 -N 'key words' -f '" + ed + "' </dev/null").c_str()), 0);
    ASSERT_EQ(std::system(("ssh-keygen -q -t rsa -b 2048 -N '' -f '" + rsa + "' </dev/null").c_str()), 0);
    for (const std::string& key : {ed, rsa}) {
        std::string line = test::ReadText(key + ".pub");
        ASSERT_TRUE(age::ParseRecipientInto(line.substr(0, line.find('\n')), to)) << line;
    }
    Seal(dir / "note.age", "for my SSH keys\n", to);

    FileState state;
    ScriptedPrompts prompts;
    prompts.keyFiles = {ed};
    prompts.passphrases = {"wrong words", "key words"};
    prompts.answers = {Answer::Yes}; // try again
    TextBuffer buffer;
    test::OpenIntoBuffer(state, prompts, dir / "note.age", buffer);
    ASSERT_EQ(prompts.questions.size(), 1u);
    EXPECT_EQ(prompts.questions[0].text, "The passphrase does not open the SSH key id_ed25519.\nTry again?");
    EXPECT_EQ(prompts.log,
              (std::vector<std::string>{"keyfile:note.age", "events", "passphrase:id_ed25519", "events",
                                        "ask", "events", "passphrase:id_ed25519", "events"}));
    buffer.ReplaceSelection("Edited ", true);
    ASSERT_TRUE(SaveAgeFile(state, prompts, dir / "note.age", [&buffer] { return buffer.View(); }))
        << state.LastError;

    // Opened again with the other key, unprotected.
    FileState again;
    ScriptedPrompts second;
    second.keyFiles = {rsa};
    TextBuffer reopened;
    test::OpenIntoBuffer(again, second, dir / "note.age", reopened);
    EXPECT_EQ(reopened.Text().rfind("Edited for my SSH keys", 0), 0u) << reopened.Text();
    if (std::system("command -v age >/dev/null 2>&1") == 0) {
        const std::string out = dir / "by-age.txt";
        ASSERT_EQ(
            std::system(("age -d -i '" + rsa + "' -o '" + out + "' '" + (dir / "note.age") + "'").c_str()),
            0);
        EXPECT_EQ(test::ReadText(out), "Edited for my SSH keys\n");
    }
}

// A post-quantum file another implementation sealed, opened as the editor opens it, edited and
// saved: QV_PEER_AGE_FILE and QV_PEER_AGE_IDENTITY name it and its identity (the interoperability
// script sets them, then has the peer open the saved file); skipped without them.
TEST(AgeDocument, APeersPostQuantumFileOpensEditsAndSaves) {
    const char* file = std::getenv("QV_PEER_AGE_FILE");
    const char* identity = std::getenv("QV_PEER_AGE_IDENTITY");
    if (!file || !identity)
        GTEST_SKIP() << "run by the post-quantum interoperability test";
    FileState state;
    ScriptedPrompts prompts;
    prompts.keyFiles = {identity};
    TextBuffer buffer;
    test::OpenIntoBuffer(state, prompts, file, buffer);
    ASSERT_EQ(state.EncodingFormat, kEncAge);
    buffer.SetSelection(0, 0);
    buffer.ReplaceSelection("Edited here. ", true);
    ASSERT_TRUE(SaveAgeFile(state, prompts, file, [&buffer] { return buffer.View(); })) << state.LastError;
    FileState again;
    ScriptedPrompts second;
    second.keyFiles = {identity};
    TextBuffer reopened;
    test::OpenIntoBuffer(again, second, file, reopened);
    EXPECT_EQ(reopened.Text(), buffer.Text());
}

// A passphrase is kept whole, whatever its length: the full one opens the file after Save As
// and after Save.
TEST(AgeDocument, LongPassphraseSealsAgainWhole) {
    TempDir dir;
    std::string passphrase;
    for (int i = 0; passphrase.size() < 2000; ++i)
        passphrase += "word" + std::to_string(i) + " ";
    FileState state;
    ScriptedPrompts prompts;
    TextBuffer buffer;
    buffer.ReplaceSelection("secret", true);
    AgeMaterial material;
    material.byPassphrase = true;
    material.passphrase = passphrase;
    ASSERT_TRUE(SaveAgeFile(
        state, prompts, dir / "long.age", [&buffer] { return buffer.View(); }, &material));
    EXPECT_EQ(state.CurrentPassphrase.view(), passphrase);

    FileState reopened;
    prompts.passphrases = {passphrase};
    TextBuffer again;
    test::OpenIntoBuffer(reopened, prompts, dir / "long.age", again);
    EXPECT_EQ(prompts.passphraseLimits, std::vector<size_t>{SIZE_MAX}) << "no limit for age";
    EXPECT_EQ(reopened.CurrentPassphrase.view(), passphrase);
    again.ReplaceSelection("more ", true);
    ASSERT_TRUE(SaveAgeFile(reopened, prompts, dir / "long.age", [&again] { return again.View(); }));
    age::Keys keys;
    keys.hasPassphrase = true;
    keys.passphrase = passphrase;
    EXPECT_EQ(Inside(dir / "long.age", keys), "more secret");
}

// Anyone holding the public key can seal any bytes. Text that is no UTF-8 at all (a run of
// continuation bytes longer than a slice of the writer, across its edge; lead bytes without
// their continuation; a sequence cut short at the end) enters as a file's bytes do, as units,
// and is written back byte for byte as a plain file and into the age file again.
TEST(AgeDocument, CraftedTextEntersAsAFilesBytesDo) {
    TempDir dir;
    Identity me(dir, "me.txt");
    age::Recipients to;
    to.keys = {me.recipient};
    std::string crafted = std::string((1u << 20) - 3, 'a') + std::string(200, '\x80') +
                          "\xC3\r\n\xE2\x82 \r\r\n\xED\xA0\xBD lone \xF0\x9F\x98\x80 ";
    for (int i = 0; i < 300; ++i)
        crafted += "\xD0\xB4"; // more characters than stray bytes: UTF-8 with some bad bytes
    crafted += " done \xF0\x9F";
    Seal(dir / "crafted.age", crafted, to);

    FileState state;
    ScriptedPrompts prompts;
    prompts.keyFiles = {me.file};
    ASSERT_TRUE(LoadTextFile(state, prompts, dir / "crafted.age")) << state.LastError;
    EXPECT_TRUE(IsDocumentText(state.TextStream.Data(), state.TextStream.Size()));
    TextBuffer buffer;
    size_t size = 0;
    ByteBlock block = state.TextStream.TakeBlock(size);
    ASSERT_TRUE(buffer.SetText(std::move(block), size, state.LineBreak));
    // Backspace and Delete at either end step over whole units.
    buffer.SetSelection(buffer.Length(), buffer.Length());
    buffer.DeleteBackward();
    buffer.SetSelection(0, 0);
    buffer.DeleteForward();
    buffer.Undo();
    buffer.Undo();
    auto text = [&buffer] { return buffer.View(); };
    ASSERT_TRUE(SaveTextFile(state, prompts, dir / "plain.txt", false, text)) << state.LastError;
    EXPECT_TRUE(test::ReadText(dir / "plain.txt") == crafted) << "as a plain file";
    ASSERT_TRUE(SaveAgeFile(state, prompts, dir / "crafted.age", text)) << state.LastError;
    EXPECT_TRUE(Inside(dir / "crafted.age", me) == crafted) << "into the age file again";
}

} // namespace
} // namespace qv
