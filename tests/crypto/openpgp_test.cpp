// OpenPGP through GPGME, against gpg itself in a scratch home: what gpg writes opens here, what
// is written here opens in gpg for the same keys or passphrase, and every refusal writes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "crypto/openpgp.h"
#include "support/gnupg_home.h"
#include "support/openpgp_craft.h"
#include "test_util.h"

namespace qv {
namespace {

using test::GnupgHome;
using test::TempDir;

const std::string kText = "a secret line\nand caf\xC3\xA9 after it\n";

// Bytes written, for a sink that must see none.
class RecordingSink final : public ByteSink {
public:
    std::string bytes;
    bool Write(const void* p, size_t n) override {
        bytes.append(static_cast<const char*>(p), n);
        return true;
    }
};

class StringSource final : public ByteSource {
public:
    explicit StringSource(std::string s) : s_(std::move(s)) {}
    long Read(uint8_t* into, size_t n) override {
        const size_t k = std::min(n, s_.size() - at_);
        std::copy_n(s_.data() + at_, k, into);
        at_ += k;
        return static_cast<long>(k);
    }

private:
    std::string s_;
    size_t at_ = 0;
};

struct Opened {
    openpgp::Status status = openpgp::Status::Failed;
    std::string text, passphrase;
    openpgp::SealedFor sealed;
    openpgp::Signature signature;
    int asked = 0;
};

Opened OpenFile(const std::string& path, std::vector<std::string> answers = {}) {
    const std::string file = test::ReadText(path);
    Opened o;
    ByteBlock block;
    size_t size = 0;
    const openpgp::AskPassphrase ask = [&](std::string& p) {
        ++o.asked;
        if (answers.empty())
            return false;
        p = answers.front();
        answers.erase(answers.begin());
        return true;
    };
    o.status = openpgp::Open(reinterpret_cast<const uint8_t*>(file.data()), file.size(), ask, block, size,
                             o.sealed, o.signature, &o.passphrase);
    o.text.assign(reinterpret_cast<const char*>(block.data()), size);
    return o;
}

class OpenPgp : public ::testing::Test {
protected:
    TempDir dir;
    GnupgHome gpg;
    std::string Path(const std::string& name) const { return dir / name; }
    void SetUp() override { test::WriteText(Path("plain.txt"), kText); }
};

// Every kind of file gpg writes opens, with what it is encrypted for: passphrase or keys (each
// key id the file names), armor or not, compressed or not, signed or not.
TEST_F(OpenPgp, OpensWhatGpgWrites) {
    const std::string alice = gpg.SubkeyId("Alice"), bob = gpg.SubkeyId("Bob");
    const std::string pass = "--pinentry-mode loopback --passphrase 'pass word' ";
    struct Case {
        const char* name;
        std::string args;
        bool armored, byPassphrase;
        std::vector<std::string> keys;
        bool signedBy = false;
        bool hidden = false, alsoPassphrase = false; // opened by a key, a passphrase beside it
    } cases[] = {
        {"symmetric", pass + "--symmetric", false, true, {}},
        {"symmetric, armored, not compressed",
         pass + "--armor --compress-algo none --symmetric",
         true,
         true,
         {}},
        {"to Alice", "--encrypt -r alice@example.org", false, false, {alice}},
        {"to Alice and Bob, armored",
         "--armor --encrypt -r alice@example.org -r bob@example.org",
         true,
         false,
         {alice, bob}},
        {"signed and to Bob",
         "--sign -u alice@example.org --encrypt -r bob@example.org",
         false,
         false,
         {bob},
         true},
        {"to Alice and a passphrase",
         pass + "--encrypt -r alice@example.org --symmetric",
         false,
         false,
         {alice},
         false,
         false,
         true},
        {"to Bob, hidden", "--encrypt -R bob@example.org", false, false, {bob}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(gpg.Gpg(c.args + " -o '" + Path("f.gpg") + "' '" + Path("plain.txt") + "'"), 0);
        const Opened o = OpenFile(Path("f.gpg"), {"pass word"});
        ASSERT_EQ(o.status, openpgp::Status::Ok);
        EXPECT_EQ(o.text, kText);
        EXPECT_EQ(o.asked, c.byPassphrase ? 1 : 0) << "a key file is the agent's to open";
        EXPECT_EQ(o.sealed.armored, c.armored);
        EXPECT_EQ(o.sealed.passphrase, c.byPassphrase || c.alsoPassphrase);
        EXPECT_EQ(o.sealed.hidden, c.hidden);
        EXPECT_EQ(o.passphrase, c.byPassphrase ? "pass word" : "");
        std::vector<std::string> keys = o.sealed.keyIds;
        std::sort(keys.begin(), keys.end());
        std::vector<std::string> expected = c.keys;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(keys, expected);
        if (c.signedBy) {
            EXPECT_EQ(o.signature.kind, openpgp::Signature::Good);
            EXPECT_EQ(o.signature.Describe(), "Good signature from " + GnupgHome::UserId("Alice"));
        } else {
            EXPECT_EQ(o.signature.kind, openpgp::Signature::None);
            EXPECT_EQ(o.signature.Describe(), "");
        }
    }
}

openpgp::SealedFor For(bool armored, bool passphrase, std::vector<std::string> keys, bool hidden = false) {
    openpgp::SealedFor to;
    to.armored = armored, to.passphrase = passphrase, to.keyIds = std::move(keys), to.hidden = hidden;
    return to;
}

// What is written here opens in gpg: for a passphrase, for keys (the packets name each key,
// unless they are hidden), for both, in armor when asked.
TEST_F(OpenPgp, GpgOpensWhatIsWrittenHere) {
    struct Case {
        const char* name;
        openpgp::SealedFor to;
        std::string passphrase;
    } cases[] = {
        {"passphrase", For(false, true, {}), "pass word"},
        {"passphrase, armored", For(true, true, {}), "pass word"},
        {"Alice and Bob", For(false, false, {gpg.SubkeyId("Alice"), gpg.Fingerprint("Bob")}), ""},
        {"Bob, armored", For(true, false, {gpg.SubkeyId("Bob")}), ""},
        {"Alice and a passphrase", For(false, true, {gpg.SubkeyId("Alice")}), "pass word"},
        {"Bob, hidden", For(false, false, {gpg.SubkeyId("Bob")}, true), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SafeFileWriter file;
        ASSERT_TRUE(file.Open(Path("ours.gpg"), kPrivateFileMode));
        StringSource text(kText);
        std::string detail;
        ASSERT_EQ(openpgp::Seal(text, c.to, c.passphrase, file, &detail), openpgp::Status::Ok) << detail;
        ASSERT_TRUE(file.Commit());
        if (c.to.hidden) { // gpg tries Alice's key first, logs its failure and exits 2 after Bob's opened it
            std::string out;
            gpg.Gpg("--decrypt '" + Path("ours.gpg") + "'", &out);
            EXPECT_EQ(out, kText) << gpg.LastError();
        } else {
            EXPECT_EQ(gpg.Decrypt(Path("ours.gpg"), c.passphrase), kText) << gpg.LastError();
        }
        const std::string bytes = test::ReadText(Path("ours.gpg"));
        EXPECT_EQ(bytes.rfind("-----BEGIN PGP MESSAGE-----", 0) == 0, c.to.armored);
        std::string packets;
        gpg.Gpg("--list-packets --pinentry-mode loopback --passphrase 'pass word' '" + Path("ours.gpg") + "'",
                &packets);
        EXPECT_EQ(packets.find(":symkey enc packet:") != std::string::npos, c.to.passphrase) << packets;
        for (const std::string who : {"Alice", "Bob"}) {
            const bool meant = std::any_of(c.to.keyIds.begin(), c.to.keyIds.end(), [&](const std::string& k) {
                return k == gpg.SubkeyId(who) || k == gpg.Fingerprint(who);
            });
            EXPECT_EQ(packets.find("keyid " + gpg.SubkeyId(who)) != std::string::npos, meant && !c.to.hidden)
                << who;
        }
        EXPECT_EQ(packets.find("keyid 0000000000000000") != std::string::npos, c.to.hidden) << packets;
        if (c.to.passphrase && !c.to.keyIds.empty()) { // the passphrase alone opens it too
            GnupgHome keyless(std::vector<std::string>{});
            EXPECT_EQ(keyless.Decrypt(Path("ours.gpg"), c.passphrase), kText);
        }
        // And what gpg opens, so do we, for the same keys.
        const Opened back = OpenFile(Path("ours.gpg"), {c.passphrase});
        EXPECT_EQ(back.status, openpgp::Status::Ok);
        EXPECT_EQ(back.text, kText);
        EXPECT_EQ(back.sealed.armored, c.to.armored);
    }
}

// A wrong passphrase, a cancelled prompt, a file for someone else's key and a damaged file each
// say so, and give no text at all.
TEST_F(OpenPgp, RefusalsGiveNoText) {
    ASSERT_EQ(gpg.Gpg("--pinentry-mode loopback --passphrase right -c -o '" + Path("sym.gpg") + "' '" +
                      Path("plain.txt") + "'"),
              0);
    EXPECT_EQ(OpenFile(Path("sym.gpg"), {"wrong"}).status, openpgp::Status::WrongPassphrase);
    EXPECT_EQ(OpenFile(Path("sym.gpg"), {}).status, openpgp::Status::Canceled);

    gpg.AddKey("Carol");
    ASSERT_EQ(gpg.Gpg("-e -r carol@example.org -o '" + Path("carol.gpg") + "' '" + Path("plain.txt") + "'"),
              0);
    ASSERT_EQ(gpg.Gpg("--delete-secret-keys " + gpg.Fingerprint("Carol")), 0);
    const Opened carol = OpenFile(Path("carol.gpg"));
    EXPECT_EQ(carol.status, openpgp::Status::NoSecretKey);
    EXPECT_EQ(carol.sealed.keyIds, std::vector<std::string>{gpg.SubkeyId("Carol")});

    // A longer text, so that a byte in its middle is inside the encrypted data.
    test::WriteText(Path("long.txt"), std::string(20000, 'x'));
    ASSERT_EQ(gpg.Gpg("--pinentry-mode loopback --passphrase right --compress-algo none -c -o '" +
                      Path("long.gpg") + "' '" + Path("long.txt") + "'"),
              0);
    std::string damaged = test::ReadText(Path("long.gpg"));
    damaged[damaged.size() / 2] ^= 0x20;
    test::WriteText(Path("damaged.gpg"), damaged);
    test::WriteText(Path("short.gpg"), test::ReadText(Path("long.gpg")).substr(0, 5000));
    for (const char* name : {"damaged.gpg", "short.gpg"}) {
        const Opened o = OpenFile(Path(name), {"right"});
        EXPECT_EQ(o.status, openpgp::Status::Damaged) << name;
        EXPECT_EQ(o.text, "") << name;
    }
}

// A crafted message opens only where gpg -d succeeds: every layer inside a valid integrity
// check (compression, literal data) read whole, armor as gpg reads it. A refused one is damaged
// and gives no text, and is never read as a text. One row a case; gpg is asked of each too.
TEST_F(OpenPgp, BelievedOnlyWhereGpgSucceeds) {
    std::string text;
    for (int i = 0; i < 400; ++i)
        text += "line " + std::to_string(i) + " of a crafted message\n";
    test::WriteText(Path("text.txt"), text);
    const auto made = [&](const std::string& args, const std::string& from) {
        EXPECT_EQ(gpg.Gpg(args + " -o '" + Path("made") + "' " + from), 0) << args << gpg.LastError();
        return test::ReadText(Path("made"));
    };
    const std::string file = "'" + Path("text.txt") + "'", piped = "< '" + Path("text.txt") + "'";
    const std::string literal = made("--store -z 0", file), zlib = made("--store --compress-algo zlib", file),
                      zip = made("--store --compress-algo zip", file),
                      bzip2 = made("--store --compress-algo bzip2", file),
                      zlibStream = made("--store --compress-algo zlib", piped);
    // A long stream: its literal data begins, in pieces of no stated total, before the cut.
    std::string noise;
    for (uint32_t x = 1; noise.size() < 200000;)
        noise += std::to_string(x = x * 1103515245u + 12345u) + "\n";
    test::WriteText(Path("noise.txt"), noise);
    const std::string longStream = made("--store --compress-algo zlib", "< '" + Path("noise.txt") + "'");
    std::string forged = made("-s -z 0 -u alice@example.org", file);
    forged[forged.find("line 200")] = 'L';
    const auto cut = [](const std::string& s) { return s.substr(0, s.size() * 2 / 3); };
    std::string unknown = zlib;
    unknown[(unknown[0] & 0x40) || (unknown[0] & 3) != 3 ? 2 : 1] = 110; // the algorithm's byte
    const auto message = [](const std::string& inner) { return test::pgp::Message(inner, "fixture"); };
    const auto armored = [&](const std::string& bytes) {
        test::WriteText(Path("bin"), bytes);
        std::string a = made("--enarmor", "'" + Path("bin") + "'");
        for (size_t at; (at = a.find("PGP ARMORED FILE")) != std::string::npos;)
            a.replace(at, 16, "PGP MESSAGE");
        return a;
    };
    const std::string good = message(literal), ascii = armored(good);
    std::string badEnd = ascii;
    badEnd.replace(badEnd.find("-----END PGP MESSAGE-----"), 25, "-----END PGP MESS");
    std::string damagedInside = ascii;
    damagedInside.replace(damagedInside.size() / 2, 8, "AAAAAAAA");
    struct Row {
        const char* name;
        std::string file;
        int gpgExit; // 0 opened, 1 opened with a BAD signature, 2 refused
        bool opens;
    } rows[] = {
        {"literal data", good, 0, true},
        {"compressed, zlib", message(zlib), 0, true},
        {"compressed, of a stream", message(zlibStream), 0, true},
        {"compression of an unknown algorithm", message(unknown), 2, false},
        {"zip cut short", message(cut(zip)), 2, false},
        {"zlib cut short", message(cut(zlib)), 2, false},
        {"bzip2 cut short", message(cut(bzip2)), 2, false},
        {"zlib of a stream cut short", message(cut(zlibStream)), 2, false},
        {"zlib of a long stream cut short", message(cut(longStream)), 2, false},
        {"literal data cut short", message(cut(literal)), 2, false},
        {"two literal data packets", message(literal + literal), 2, false},
        {"integrity check wrong", test::pgp::Message(literal, "fixture", test::pgp::Integrity::Bad), 2,
         false},
        {"no integrity check", test::pgp::Message(literal, "fixture", test::pgp::Integrity::None), 2, false},
        {"junk after the message", good + std::string("\0\x01junk", 6), 2, false},
        {"a marker packet first", test::pgp::Packet(10, "PGP") + good, 0, true},
        {"a message inside a message", message(good), 0, true},
        // gpg writes nothing and exits 0; an empty document saved over the file would lose it.
        {"no literal data", message(""), 0, false},
        {"BAD signature", message(forged), 1, true},
        {"armored", ascii, 0, true},
        {"armored, a damaged last line", badEnd, 0, true},
        {"armored, text after it", ascii + "and a reply below it\n", 0, true},
        {"armored, two messages", ascii + ascii, 2, false},
        {"armored, damaged inside", damagedInside, 2, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        test::WriteText(Path("crafted.gpg"), r.file);
        std::string out;
        const int exit = gpg.Gpg(
            "--pinentry-mode loopback --passphrase fixture --decrypt '" + Path("crafted.gpg") + "'", &out);
        EXPECT_EQ(exit, r.gpgExit) << gpg.LastError();
        ASSERT_TRUE(
            openpgp::LooksLikeOpenPgp(reinterpret_cast<const uint8_t*>(r.file.data()), r.file.size()));
        const Opened o = OpenFile(Path("crafted.gpg"), {"fixture", "fixture"});
        if (r.opens) {
            EXPECT_EQ(o.status, openpgp::Status::Ok);
            const bool forgery = std::string(r.name) == "BAD signature";
            std::string expected = text;
            if (forgery)
                expected[expected.find("line 200")] = 'L';
            EXPECT_EQ(o.text, expected);
            EXPECT_EQ(o.signature.kind == openpgp::Signature::Bad, forgery);
        } else {
            EXPECT_EQ(o.status, openpgp::Status::Damaged);
            EXPECT_EQ(o.text, "");
        }
    }
}

// A file for a key protected by a passphrase is the agent's to open, through the user's pinentry
// (here a scripted one that records each request): our prompt is never asked.
TEST_F(OpenPgp, AProtectedKeysPassphraseIsAskedByTheAgentsPinentry) {
    const std::string log = Path("pinentry.log"), pinentry = Path("pinentry.sh");
    test::WriteText(pinentry,
                    "#!/bin/sh\necho 'OK ready'\nwhile read -r cmd rest; do\n  echo \"$cmd\" >> '" + log +
                        "'\n  case \"$cmd\" in\n    GETPIN) echo 'D key pass'; echo OK ;;\n    BYE) echo OK; "
                        "exit 0 ;;\n    *) echo OK ;;\n  esac\ndone\n");
    ASSERT_EQ(::chmod(pinentry.c_str(), 0700), 0);
    test::WriteText(gpg.path() + "/gpg-agent.conf", "pinentry-program " + pinentry + "\n");
    ASSERT_EQ(std::system("gpgconf --reload gpg-agent >/dev/null 2>&1"), 0);
    gpg.Gpg("--pinentry-mode loopback --passphrase 'key pass' --quick-gen-key '" + GnupgHome::UserId("Dora") +
            "' future-default default never");
    ASSERT_EQ(gpg.Gpg("-e -r dora@example.org -o '" + Path("dora.gpg") + "' '" + Path("plain.txt") + "'"), 0);
    const Opened o = OpenFile(Path("dora.gpg"), {"not asked"});
    EXPECT_EQ(o.status, openpgp::Status::Ok);
    EXPECT_EQ(o.text, kText);
    EXPECT_EQ(o.asked, 0);
    EXPECT_NE(test::ReadText(log).find("GETPIN"), std::string::npos)
        << "the agent asked through the pinentry";
}

// A recipient key that is missing, expired or revoked stops the encryption before a byte is
// written, naming the key.
TEST_F(OpenPgp, AnUnusableRecipientKeyStopsBeforeAnyByte) {
    gpg.AddKey("Old", "1d", "--faked-system-time 20200101T000000");
    gpg.AddKey("Gone");
    const std::string gone = gpg.Fingerprint("Gone");
    std::string revocation = test::ReadText(gpg.path() + "/openpgp-revocs.d/" + gone + ".rev");
    const size_t guard = revocation.find(":-----BEGIN");
    ASSERT_NE(guard, std::string::npos);
    revocation.erase(guard, 1);
    test::WriteText(Path("gone.rev"), revocation);
    ASSERT_EQ(gpg.Gpg("--import '" + Path("gone.rev") + "'"), 0);
    struct Case {
        std::string key, says;
    } cases[] = {
        {"0123456789ABCDEF", "the key 0123456789ABCDEF is not in your keyring"},
        {gpg.Fingerprint("Old"), "has expired"},
        {gone, "is revoked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        RecordingSink sink;
        StringSource text(kText);
        std::string detail;
        const openpgp::SealedFor to = For(false, false, {gpg.SubkeyId("Alice"), c.key});
        EXPECT_EQ(openpgp::Seal(text, to, "", sink, &detail), openpgp::Status::KeyUnusable);
        EXPECT_NE(detail.find(c.says), std::string::npos) << detail;
        EXPECT_NE(detail.find(c.key), std::string::npos) << detail;
        EXPECT_EQ(sink.bytes, "");
    }
}

// Only encrypted messages are OpenPGP files here: a signed message, text, and binary files
// whose first byte has its top bit set as a packet's does, are not.
TEST_F(OpenPgp, RecognisesEncryptedMessagesOnly) {
    ASSERT_EQ(gpg.Gpg("-e -r alice@example.org -o '" + Path("bin.gpg") + "' '" + Path("plain.txt") + "'"), 0);
    ASSERT_EQ(gpg.Gpg("-a -e -r alice@example.org -o '" + Path("text.asc") + "' '" + Path("plain.txt") + "'"),
              0);
    ASSERT_EQ(
        gpg.Gpg("-a -s -u alice@example.org -o '" + Path("signed.asc") + "' '" + Path("plain.txt") + "'"), 0);
    struct Case {
        std::string bytes;
        bool is;
    } cases[] = {
        {test::ReadText(Path("bin.gpg")), true},
        {test::ReadText(Path("text.asc")), true},
        {"\n\n" + test::ReadText(Path("text.asc")) + "\n\n", true},
        // A text that quotes a message is a text: opened as the message, the rest would be lost.
        {"Some notes\n\n" + test::ReadText(Path("text.asc")), false},
        // A reply below a message opens as the message; the reply is kept for its Save.
        {test::ReadText(Path("text.asc")) + "and a reply below it\n", true},
        // Armor around no encrypted message is a text.
        {"-----BEGIN PGP MESSAGE-----\n\nno message at all, only words!\n-----END PGP MESSAGE-----\n", false},
        // Texts whose first letter's UTF-8 begins like a packet header.
        {"\xC3\x89tude de la langue fran\xC3\xA7"
         "aise et de ses accents\n",
         false},
        {"\xC3\x96lm\xC3\xBChle und so weiter in Deutschland\n", false},
        {"\xC3\x87"
         "a va bien, merci beaucoup pour tout\n",
         false},
        {test::ReadText(Path("signed.asc")), false},
        {kText, false},
        {std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) + std::string(200, '\0'), false},
        {std::string("\xff\xd8\xff\xe0\0\x10JFIF\0", 11) + std::string(200, '\x7f'), false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(openpgp::LooksLikeOpenPgp(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()),
                  c.is)
            << c.bytes.substr(0, 40);
}

// What a file is for, without opening it or asking anyone.
TEST_F(OpenPgp, DescribesAFileWithoutOpeningIt) {
    gpg.AddKey("Carol");
    ASSERT_EQ(gpg.Gpg("-e -r carol@example.org -r bob@example.org -o '" + Path("two.gpg") + "' '" +
                      Path("plain.txt") + "'"),
              0);
    ASSERT_EQ(gpg.Gpg("--delete-secret-keys " + gpg.Fingerprint("Carol")), 0);
    ASSERT_EQ(gpg.Gpg("--pinentry-mode loopback --passphrase p -c -o '" + Path("sym.gpg") + "' '" +
                      Path("plain.txt") + "'"),
              0);
    for (const char* name : {"two.gpg", "sym.gpg"}) {
        const std::string file = test::ReadText(Path(name));
        openpgp::SealedFor sealed;
        ASSERT_EQ(openpgp::Describe(reinterpret_cast<const uint8_t*>(file.data()), file.size(), sealed),
                  openpgp::Status::Ok)
            << name;
        std::vector<std::string> keys = sealed.keyIds;
        std::sort(keys.begin(), keys.end());
        std::vector<std::string> expected;
        if (std::string(name) == "two.gpg")
            expected = {gpg.SubkeyId("Bob"), gpg.SubkeyId("Carol")};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(keys, expected) << name;
        EXPECT_EQ(sealed.passphrase, std::string(name) == "sym.gpg") << name;
    }
}

TEST_F(OpenPgp, ListsTheKeysThatCanBeEncryptedTo) {
    gpg.AddKey("Old", "1d", "--faked-system-time 20200101T000000");
    std::vector<openpgp::PublicKey> keys;
    ASSERT_EQ(openpgp::ListPublicKeys(keys), openpgp::Status::Ok);
    std::vector<std::string> ids;
    for (const auto& k : keys) {
        ids.push_back(k.userId);
        EXPECT_TRUE(k.certified) << k.userId;
        EXPECT_EQ(k.fingerprint.size(), 40u);
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{GnupgHome::UserId("Alice"), GnupgHome::UserId("Bob")}));
}

} // namespace
} // namespace qv
