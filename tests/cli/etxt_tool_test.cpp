#include <gtest/gtest.h>

#include <filesystem>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "buffers/text_stream.h"
#include "crypto/age.h"
#include "crypto/etxt.h"
#include "support/gnupg_home.h"
#include "support/openpgp_craft.h"
#include "test_util.h"

namespace qv {
namespace {

using test::DataPath;
using test::TempDir;

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

struct RunOptions {
    std::string stdinData;
    const char* passphraseOnFd3 = nullptr; // written to a pipe that the tool sees as descriptor 3
    long fileSizeLimit = -1;
};

RunOptions Stdin(std::string data) {
    RunOptions o;
    o.stdinData = std::move(data);
    return o;
}

RunOptions PassOnFd3(const char* pass) {
    RunOptions o;
    o.passphraseOnFd3 = pass;
    return o;
}

RunOptions FileSizeLimit(long bytes) {
    RunOptions o;
    o.fileSizeLimit = bytes;
    return o;
}

// Runs the real tool in a new session, so it has no terminal to ask on.
ToolRun RunTool(const std::vector<std::string>& args, const RunOptions& opt = {}) {
    TempDir io;
    test::WriteText(io / "in", opt.stdinData);
    test::WriteText(io / "pass", opt.passphraseOnFd3 ? opt.passphraseOnFd3 : "");
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        int in = ::open((io / "in").c_str(), O_RDONLY);
        int out = ::open((io / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = ::open((io / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, 0), ::dup2(out, 1), ::dup2(err, 2);
        if (opt.passphraseOnFd3)
            ::dup2(::open((io / "pass").c_str(), O_RDONLY), 3);
        if (opt.fileSizeLimit >= 0)
            test::LimitFileSize(static_cast<size_t>(opt.fileSizeLimit));
        std::vector<char*> argv{const_cast<char*>(QV_ETXT_TOOL)};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(QV_ETXT_TOOL, argv.data());
        ::_exit(127);
    }
    ToolRun r;
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = test::ReadText(io / "out");
    r.err = test::ReadText(io / "err");
    return r;
}

const std::string kPass = test::ReadText(DataPath("kat_passphrase.txt"));

TEST(EtxtTool, OpensTheKnownAnswerFiles) {
    TempDir dir;
    for (const test::KatFile& c : test::kKatFiles) {
        std::vector<std::string> args{"open"};
        if (c.key)
            args.insert(args.end(), {"--key-file", DataPath("kat_key_file.bin")});
        if (c.pass)
            args.insert(args.end(), {"--passphrase-fd", "3"});
        args.insert(args.end(), {DataPath(c.file), dir / "plain"});
        ToolRun r = RunTool(args, PassOnFd3(c.pass ? (kPass + "\r\n").c_str() : nullptr));
        EXPECT_EQ(r.status, 0) << c.file << ": " << r.err;
        EXPECT_EQ(test::ReadBytes(dir / "plain"), test::ReadBytes(DataPath("kat_plain.txt"))) << c.file;
    }
}

// A large input is digested by a second thread while it is read: the sealed file must be the
// one the library writes from the whole text, and open back to the input.
TEST(EtxtTool, SealThenOpenGivesTheInputBackByteForByte) {
    TempDir dir;
    test::WriteBytes(dir / "key", test::Pattern(5000));
    for (size_t size : {size_t{70000}, size_t{(12u << 20) + 12345}}) {
        test::Bytes input = test::Pattern(size, 4);
        input[10] = 0; // a NUL inside the input is kept
        test::WriteBytes(dir / "in", input);
        ToolRun seal =
            RunTool({"seal", "--key-file", dir / "key", "--passphrase-fd", "3", dir / "in", dir / "x.etxt"},
                    PassOnFd3("s3cret\n"));
        ASSERT_EQ(seal.status, 0) << seal.err;
        ASSERT_TRUE(WriteEtxtFile(dir / "expected.etxt", "s3cret", dir / "key",
                                  SplitText::Of(input.data(), input.size())));
        EXPECT_TRUE(test::ReadBytes(dir / "x.etxt") == test::ReadBytes(dir / "expected.etxt")) << size;
        ToolRun opened =
            RunTool({"open", "--key-file=" + (dir / "key"), "--passphrase-fd=3", dir / "x.etxt", "-"},
                    PassOnFd3("s3cret"));
        ASSERT_EQ(opened.status, 0) << opened.err;
        EXPECT_TRUE(test::ToBytes(opened.out) == input) << size;
    }
    ToolRun info = RunTool({"info", dir / "x.etxt"});
    EXPECT_EQ(info.status, 0);
    EXPECT_EQ(info.out,
              "format: ETXT\npassphrase: yes\nkey file: yes\nheader: 8 bytes\npayload: 12595274 bytes\n");
}

TEST(EtxtTool, StandardInputAndOutput) {
    ToolRun seal = RunTool({"seal", "-", "-"}, Stdin("from a pipe\n"));
    ASSERT_EQ(seal.status, 0) << seal.err;
    EXPECT_EQ(seal.out.substr(0, 6), std::string("ETXT\0\0", 6));
    ToolRun opened = RunTool({"open", "-", "-"}, Stdin(seal.out));
    ASSERT_EQ(opened.status, 0) << opened.err;
    EXPECT_EQ(opened.out, "from a pipe\n");

    ToolRun empty = RunTool({"seal", "-", "-"});
    EXPECT_EQ(empty.out, std::string("ETXT\0\0", 6));
    ToolRun openEmpty = RunTool({"open", "-", "-"}, Stdin(empty.out));
    EXPECT_EQ(openEmpty.status, 0);
    EXPECT_EQ(openEmpty.out, "");
}

TEST(EtxtTool, WrongKeyOrDamagedPayloadIsStatusOne) {
    TempDir dir;
    ToolRun wrong = RunTool({"open", "--passphrase-fd", "3", DataPath("kat_passphrase.etxt"), dir / "out"},
                            PassOnFd3("not it"));
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.err.find("kat_passphrase.etxt"), std::string::npos) << wrong.err;
    EXPECT_TRUE(dir.Names().empty());

    test::Bytes damaged = test::ReadBytes(DataPath("kat_none.etxt"));
    damaged[20] ^= 0x80;
    test::WriteBytes(dir / "damaged.etxt", damaged);
    EXPECT_EQ(RunTool({"open", dir / "damaged.etxt", dir / "out"}).status, 1);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"damaged.etxt"});
}

TEST(EtxtTool, EverythingElseIsStatusTwoWithAMessageNamingTheFile) {
    TempDir dir;
    test::WriteText(dir / "plain.txt", "just text");
    test::WriteBytes(dir / "key4096", test::Pattern(4096));
    struct {
        std::vector<std::string> args;
        const char* inMessage;
    } cases[] = {
        {{}, "no command"},
        {{"scramble", "a", "b"}, "unknown command"},
        {{"seal", "--passphrase", "secret", "a", "b"}, "never taken on the command line"},
        {{"seal", "only-one"}, "takes an input and an output"},
        {{"seal", "--passphrase-fd", "3", "--ask-passphrase", "a", "b"}, "exclude each other"},
        {{"open", "--ask-passphrase", "a", "b"}, "unknown option"},
        {{"open", dir / "missing", dir / "out"}, "missing"},
        {{"open", dir / "plain.txt", dir / "out"}, "plain.txt' is not an ETXT file"},
        {{"info", dir / "plain.txt"}, "plain.txt' is not an ETXT file"},
        {{"seal", "--key-file", dir / "key4096", dir / "plain.txt", dir / "out"}, "key4096"},
        {{"seal", dir / "plain.txt", dir / "no-folder/out"}, "no-folder/out"},
        {{"seal", dir.path(), dir / "out"}, "is a folder"},
        {{"open", DataPath("kat_keyfile.etxt"), dir / "out"}, "--key-file"},
        {{"open", "--key-file", dir / "missing-key", DataPath("kat_keyfile.etxt"), dir / "out"},
         "missing-key"},
        // Needs a passphrase, none given and no terminal to ask on.
        {{"open", DataPath("kat_passphrase.etxt"), dir / "out"}, "--passphrase-fd"},
        {{"seal", "--ask-passphrase", dir / "plain.txt", dir / "out"}, "no terminal"},
    };
    for (const auto& c : cases) {
        ToolRun r = RunTool(c.args);
        std::string shown;
        for (const auto& a : c.args)
            shown += a + " ";
        EXPECT_EQ(r.status, 2) << shown;
        EXPECT_NE(r.err.find(c.inMessage), std::string::npos) << shown << "\n" << r.err;
    }
    std::vector<std::string> left = dir.Names();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"key4096", "plain.txt"}));
}

// The tool never eats its input: the same file as input and output, by another name, a hard
// link or a redirection, is refused before anything is written, the file unchanged. A FIFO as
// a key file or identity file is refused at once, never waited on.
TEST(EtxtTool, NeverWritesOverItsInputNorWaitsOnAFifo) {
    TempDir dir;
    const std::string text = std::string(300000, 'x') + "end";
    test::WriteText(dir / "notes.txt", text);
    ASSERT_EQ(::link((dir / "notes.txt").c_str(), (dir / "link.txt").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    age::SecretKey secret;
    age::PublicKey pub;
    ASSERT_TRUE(age::GenerateIdentity(secret, pub));
    const std::string recipient = age::EncodeRecipient(pub);
    ASSERT_EQ(RunTool({"seal", "--age", "-r", recipient, dir / "notes.txt", dir / "notes.age"}).status, 0);
    struct {
        std::vector<std::string> args;
        const char* inMessage;
    } cases[] = {
        {{"seal", "--age", "-r", recipient, dir / "notes.txt", dir / "link.txt"}, "are the same file"},
        {{"seal", "--age", "-r", recipient, dir / "notes.txt", dir / "notes.txt"}, "are the same file"},
        {{"open", "-i", dir / "fifo", dir / "notes.age", dir / "out"}, "no age identity"},
        {{"seal", "--key-file", dir / "fifo", dir / "notes.txt", dir / "out"}, "fifo"},
    };
    for (const auto& c : cases) {
        ToolRun r = RunTool(c.args);
        EXPECT_EQ(r.status, 2) << c.args[0] << " " << c.args.back();
        EXPECT_NE(r.err.find(c.inMessage), std::string::npos) << r.err;
        EXPECT_EQ(test::ReadText(dir / "notes.txt"), text);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

// open into a file written in place (it has another link) checks every chunk first: a damaged
// end leaves the file as it was, with no plaintext in it.
TEST(EtxtTool, OpenIntoAnInPlaceTargetWritesNothingOfADamagedFile) {
    TempDir dir;
    age::SecretKey secret;
    age::PublicKey pub;
    ASSERT_TRUE(age::GenerateIdentity(secret, pub));
    test::WriteText(dir / "id.txt", age::EncodeIdentity(secret) + "\n");
    test::WriteBytes(dir / "text.bin", test::Pattern(300000));
    ASSERT_EQ(
        RunTool({"seal", "--age", "-r", age::EncodeRecipient(pub), dir / "text.bin", dir / "sealed.age"})
            .status,
        0);
    std::vector<uint8_t> sealed = test::ReadBytes(dir / "sealed.age");
    sealed[sealed.size() - 3] ^= 1;
    test::WriteBytes(dir / "sealed.age", sealed);
    test::WriteText(dir / "target.txt", "the target's own text");
    ASSERT_EQ(::link((dir / "target.txt").c_str(), (dir / "other-name.txt").c_str()), 0);
    const ToolRun r = RunTool({"open", "-i", dir / "id.txt", dir / "sealed.age", dir / "target.txt"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(test::ReadText(dir / "other-name.txt"), "the target's own text");
}

// ETXT takes a passphrase of at most 1023 bytes: a longer one is refused, never cut. age takes
// a long one whole, as the editor seals it.
TEST(EtxtTool, PassphraseLimitIsEtxtsAlone) {
    TempDir dir;
    test::WriteText(dir / "plain.txt", "just text");
    const std::string longer(1024, 'p'), longest(1023, 'p'), ageLong(3000, 'q');
    ToolRun r = RunTool({"seal", "--passphrase-fd", "3", dir / "plain.txt", dir / "a.etxt"},
                        PassOnFd3(longer.c_str()));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("longer than 1023 bytes"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "a.etxt"));
    EXPECT_EQ(RunTool({"seal", "--passphrase-fd", "3", dir / "plain.txt", dir / "a.etxt"},
                      PassOnFd3(longest.c_str()))
                  .status,
              0);
    EXPECT_EQ(RunTool({"open", "--passphrase-fd", "3", dir / "a.etxt", "-"}, PassOnFd3(longest.c_str())).out,
              std::string("just text"));
    EXPECT_EQ(RunTool({"seal", "--age", "--passphrase-fd", "3", dir / "plain.txt", dir / "a.age"},
                      PassOnFd3(ageLong.c_str()))
                  .status,
              0);
    EXPECT_EQ(RunTool({"open", "--passphrase-fd", "3", dir / "a.age", "-"}, PassOnFd3(ageLong.c_str())).out,
              "just text");
}

// open takes a key file of exactly 4096 bytes, which the cipher accepts; seal refuses it.
TEST(EtxtTool, OpenTakesAKeyFileOfExactly4096Bytes) {
    TempDir dir;
    test::WriteBytes(dir / "key", test::Pattern(4096));
    TextStream s;
    s.Write("short key", 9);
    ASSERT_TRUE(WriteEtxtFile(dir / "f.etxt", "", dir / "key", s));
    ToolRun r = RunTool({"open", "--key-file", dir / "key", dir / "f.etxt", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "short key");
}

// The large input is written from a second thread, whose failure must end the seal just the same.
TEST(EtxtTool, FailedWriteKeepsTheOldOutput) {
    struct {
        size_t input;
        long limit;
    } cases[] = {{200000, 65536}, {12u << 20, 5l << 20}};
    for (const auto& c : cases) {
        TempDir dir;
        test::WriteBytes(dir / "in", test::Pattern(c.input));
        test::WriteText(dir / "out.etxt", "previous");
        ToolRun r = RunTool({"seal", dir / "in", dir / "out.etxt"}, FileSizeLimit(c.limit));
        EXPECT_EQ(r.status, 2) << c.input;
        EXPECT_NE(r.err.find("out.etxt"), std::string::npos) << r.err;
        EXPECT_EQ(test::ReadText(dir / "out.etxt"), "previous");
        std::vector<std::string> left = dir.Names();
        EXPECT_EQ(left.size(), 2u) << c.input;
    }
}

// The passphrase leaves the tool's memory once the key is made: while the tool waits to write
// its output (a FIFO nobody reads yet), its memory holds no copy.
TEST(EtxtTool, PassphraseIsGoneWhileTheOutputIsWritten) {
    TempDir dir;
    const std::string pass = "scan-for-me-" + std::to_string(::getpid()) + "-passphrase";
    test::WriteText(dir / "plain", "some text to seal");
    test::WriteText(dir / "pass", pass + "\n");
    // The tool with the passphrase on descriptor 3, left running.
    auto start = [&](const char* command, const std::string& input, const std::string& output) {
        int fd = ::open((dir / "pass").c_str(), O_RDONLY);
        pid_t child = ::fork();
        if (child == 0) {
            ::dup2(fd, 3);
            ::execl(QV_ETXT_TOOL, QV_ETXT_TOOL, command, "--passphrase-fd", "3", input.c_str(),
                    output.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fd);
        return child;
    };
    int status = 0;
    ::waitpid(start("seal", dir / "plain", dir / "sealed"), &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(::mkfifo((dir / "out").c_str(), 0600), 0);
    const pid_t pid = start("open", dir / "sealed", dir / "out");
    // The tool now decrypts and waits for a reader of its output.
    auto occurrences = [&] {
        int found = 0;
        std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
        int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY);
        if (mem < 0)
            return -1;
        std::string line;
        while (std::getline(maps, line)) {
            unsigned long from = 0, to = 0;
            char perms[5] = {};
            // Skip what is not readable and the sanitizers' huge reserved shadow areas.
            if (std::sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, perms) != 3 || perms[0] != 'r' ||
                to - from > (1ul << 30))
                continue;
            std::vector<char> region(to - from);
            ssize_t n = ::pread(mem, region.data(), region.size(), static_cast<off_t>(from));
            if (n <= 0)
                continue;
            for (auto it = region.begin();
                 (it = std::search(it, region.begin() + n, pass.begin(), pass.end())) != region.begin() + n;
                 ++it)
                ++found;
        }
        ::close(mem);
        return found;
    };
    // Until the tool sits in the open of its output, waiting for a reader.
    auto inOpen = [&] {
        std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
        long number = -1;
        return (syscall >> number) && number == SYS_openat;
    };
    for (int i = 0; i < 200 && !inOpen() && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    bool waiting = inOpen();
    int found = waiting ? occurrences() : -2;
    int reader = ::open((dir / "out").c_str(), O_RDONLY | O_NONBLOCK); // lets the tool go on
    ::waitpid(pid, &status, 0);
    if (reader >= 0)
        ::close(reader);
    ASSERT_TRUE(waiting) << "the tool must wait for the FIFO's reader, not replace the FIFO";
    EXPECT_EQ(found, 0) << "copies of the passphrase in the tool's memory while it writes";
}

// OpenPGP against gpg in a scratch home: what gpg writes opens (a passphrase from the
// descriptor, a key's file by the agent), what the tool seals opens in gpg for the same keys or
// passphrase, and info names them.
TEST(EtxtTool, OpenPgpBothWaysWithGpg) {
    TempDir dir;
    test::GnupgHome gpg;
    const std::string text = "line one\nline two \xC3\xA9\n";
    test::WriteText(dir / "plain", text);
    ASSERT_EQ(gpg.Gpg("--pinentry-mode loopback --passphrase 'two words' -c -o '" + (dir / "sym.gpg") +
                      "' '" + (dir / "plain") + "'"),
              0);
    ASSERT_EQ(gpg.Gpg("-a -e -r alice@example.org -r bob@example.org -o '" + (dir / "keys.asc") + "' '" +
                      (dir / "plain") + "'"),
              0);
    ToolRun sym = RunTool({"open", "--passphrase-fd", "3", dir / "sym.gpg", "-"}, PassOnFd3("two words\n"));
    EXPECT_EQ(sym.status, 0) << sym.err;
    EXPECT_EQ(sym.out, text);
    ToolRun keys = RunTool({"open", dir / "keys.asc", dir / "out"});
    EXPECT_EQ(keys.status, 0) << keys.err;
    EXPECT_EQ(test::ReadText(dir / "out"), text);

    ToolRun info = RunTool({"info", dir / "sym.gpg"});
    EXPECT_EQ(info.out, "format: OpenPGP\npassphrase: yes\n");
    info = RunTool({"info", dir / "keys.asc"});
    EXPECT_NE(info.out.find("format: OpenPGP (armored)\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("recipient: " + gpg.SubkeyId("Bob") + " " + test::GnupgHome::UserId("Bob")),
              std::string::npos)
        << info.out;

    ToolRun seal = RunTool(
        {"seal", "--openpgp", "-r", "bob@example.org", "--armor", "-", dir / "for-bob.asc"}, Stdin(text));
    ASSERT_EQ(seal.status, 0) << seal.err;
    std::string out, packets;
    EXPECT_EQ(gpg.Gpg("-d '" + (dir / "for-bob.asc") + "'", &out), 0);
    EXPECT_EQ(out, text);
    gpg.Gpg("--list-packets '" + (dir / "for-bob.asc") + "'", &packets);
    EXPECT_NE(packets.find("keyid " + gpg.SubkeyId("Bob")), std::string::npos);
    EXPECT_EQ(packets.find("keyid " + gpg.SubkeyId("Alice")), std::string::npos);
    seal = RunTool({"seal", "--openpgp", "--passphrase-fd", "3", dir / "plain", dir / "ours.gpg"},
                   PassOnFd3("pw\n"));
    ASSERT_EQ(seal.status, 0) << seal.err;
    EXPECT_EQ(gpg.Gpg("--pinentry-mode loopback --passphrase pw -d '" + (dir / "ours.gpg") + "'", &out), 0);
    EXPECT_EQ(out, text);
}

// A wrong passphrase, or a file for a key whose secret the keyring lacks, is status 1 with
// nothing written; a recipient that is no usable key is status 2, and no file appears.
TEST(EtxtTool, OpenPgpRefusalsWriteNothing) {
    TempDir dir;
    test::GnupgHome gpg({"Alice"});
    test::WriteText(dir / "plain", "secret");
    ASSERT_EQ(gpg.Gpg("--pinentry-mode loopback --passphrase right -c -o '" + (dir / "sym.gpg") + "' '" +
                      (dir / "plain") + "'"),
              0);
    ToolRun wrong =
        RunTool({"open", "--passphrase-fd", "3", dir / "sym.gpg", dir / "out"}, PassOnFd3("wrong\n"));
    EXPECT_EQ(wrong.status, 1) << wrong.err;
    EXPECT_NE(wrong.err.find("wrong passphrase"), std::string::npos) << wrong.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));

    gpg.AddKey("Carol");
    ASSERT_EQ(gpg.Gpg("-e -r carol@example.org -o '" + (dir / "carol.gpg") + "' '" + (dir / "plain") + "'"),
              0);
    ASSERT_EQ(gpg.Gpg("--delete-secret-keys " + gpg.Fingerprint("Carol")), 0);
    ToolRun noKey = RunTool({"open", dir / "carol.gpg", "-"});
    EXPECT_EQ(noKey.status, 1) << noKey.err;
    EXPECT_EQ(noKey.out, "");

    ToolRun nobody = RunTool({"seal", "--openpgp", "-r", "nobody@example.org", dir / "plain", dir / "x.gpg"});
    EXPECT_EQ(nobody.status, 2);
    EXPECT_NE(nobody.err.find("nobody@example.org"), std::string::npos) << nobody.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "x.gpg"));
    EXPECT_EQ(RunTool({"seal", "--openpgp", dir / "plain", dir / "x.gpg"}).status, 2)
        << "neither keys nor passphrase";

    // Inside a valid integrity check: compressed data cut short is damaged, status 1 and no
    // text; a BAD signature writes the text, as gpg does, and is status 1, as gpg's.
    test::WriteText(dir / "long", std::string(30000, 'w'));
    std::string zlib, forged;
    ASSERT_EQ(gpg.Gpg("--store --compress-algo zlib -o - '" + (dir / "long") + "'", &zlib), 0);
    ASSERT_EQ(gpg.Gpg("-s -z 0 -o - '" + (dir / "plain") + "'", &forged), 0);
    forged[forged.find("secret")] = 'S';
    test::WriteText(dir / "cut.gpg", test::pgp::Message(zlib.substr(0, zlib.size() / 2), "right"));
    test::WriteText(dir / "forged.gpg", test::pgp::Message(forged, "right"));
    ToolRun cut = RunTool({"open", "--passphrase-fd", "3", dir / "cut.gpg", "-"}, PassOnFd3("right\n"));
    EXPECT_EQ(cut.status, 1) << cut.err;
    EXPECT_EQ(cut.out, "");
    EXPECT_NE(cut.err.find("damaged"), std::string::npos) << cut.err;
    ToolRun bad = RunTool({"open", "--passphrase-fd", "3", dir / "forged.gpg", "-"}, PassOnFd3("right\n"));
    EXPECT_EQ(bad.status, 1) << bad.err;
    EXPECT_EQ(bad.out, "Secret");
    EXPECT_NE(bad.err.find("BAD signature from " + test::GnupgHome::UserId("Alice")), std::string::npos)
        << bad.err;
}

} // namespace
} // namespace qv
