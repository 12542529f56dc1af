/*
 * Runs real ssh-keygen output through the OpenSSH key reader and checks the key derivation that
 * protected files rest on. Make builds a key in a temporary folder and hands back both halves as
 * text, which the tests pass to ParsePublicLine and ParsePrivateKey and compare by the key's wire
 * form. Tests that need the tool skip themselves where it is not installed; the bcrypt test does
 * without it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <openssl/evp.h>

#include "crypto/bcrypt_pbkdf.h"
#include "crypto/ssh_keys.h"
#include "test_util.h"

namespace qv {
namespace {

bool HaveSshKeygen() {
    return std::system("command -v ssh-keygen >/dev/null 2>&1") == 0;
}

// A key made by ssh-keygen: its private file and its public line.
struct MadeKey {
    std::string file, line;
};
MadeKey Make(const test::TempDir& dir, const std::string& name, const std::string& type,
             const std::string& pass) {
    // The passphrase is quoted so that 'correct horse' stays one argument; type is left bare so
    // that 'rsa -b 2048' splits into a type and its option. With /dev/null as input, a question
    // from the tool meets end of file instead of waiting.
    const std::string path = dir / name;
    const std::string cmd = "ssh-keygen -q -t " + type + " -N '" + pass + "' -C 'me@example.org' -f '" +
                            path + "' </dev/null >/dev/null 2>&1";
    // ASSERT_ cannot be used here: it returns without a value, and this function must give a
    // MadeKey.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return {test::ReadText(path), test::ReadText(path + ".pub")};
}

// ssh-keygen's keys, protected and not, of both kinds age uses: each opens with its passphrase
// alone, and its public line names the same key.
TEST(SshKeys, OpenSshKeysOfBothKindsOpenWithTheirPassphrase) {
    if (!HaveSshKeygen())
        GTEST_SKIP() << "ssh-keygen is not installed";
    test::TempDir dir;
    const struct {
        const char* type;
        const char* pass;
    } rows[] = {
        {"ed25519", ""}, {"ed25519", "correct horse"}, {"rsa -b 2048", ""}, {"rsa -b 3072", "battery"}};
    // Numbered names (k1, k2 and so on) keep ssh-keygen from meeting an existing file and asking
    // whether to overwrite it.
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.type) + (row.pass[0] ? ", protected" : ""));
        const MadeKey made = Make(dir, "k" + std::to_string(++n), row.type, row.pass);
        ASSERT_TRUE(ssh::IsPrivateKeyFile(made.file));
        EXPECT_EQ(ssh::IsEncrypted(made.file), row.pass[0] != 0);
        ssh::PublicKey pub;
        std::string why;
        ASSERT_TRUE(ssh::ParsePublicLine(made.line, pub, &why)) << why;
        ssh::PrivateKey key;
        if (row.pass[0]) {
            EXPECT_EQ(ssh::ParsePrivateKey(made.file, "", key), ssh::Status::NeedsPassphrase);
            ssh::PrivateKey wrong;
            EXPECT_EQ(ssh::ParsePrivateKey(made.file, "not it", wrong), ssh::Status::WrongPassphrase);
        }
        ASSERT_EQ(ssh::ParsePrivateKey(made.file, row.pass, key), ssh::Status::Ok);
        EXPECT_EQ(key.pub.wire, pub.wire) << "the file's key is the line's";
        EXPECT_EQ(key.pub.type == ssh::Type::Rsa, key.rsa != nullptr);
    }
}

TEST(SshKeys, PublicLinesAsAuthorizedKeysHoldThem) {
    test::TempDir dir;
    if (!HaveSshKeygen())
        GTEST_SKIP() << "ssh-keygen is not installed";
    const MadeKey ed = Make(dir, "ed", "ed25519", ""), weak = Make(dir, "weak", "rsa -b 1024", "");
    ssh::PublicKey key;
    std::string why;
    EXPECT_TRUE(ssh::ParsePublicLine("no-pty,command=\"x\" " + ed.line, key)) << "options before the key";
    EXPECT_FALSE(ssh::ParsePublicLine(weak.line, key, &why));
    EXPECT_NE(why.find("2048"), std::string::npos) << why;
    // 'ssh-ed25519 ' takes 12 characters, so index 20 lies in the base64. The change leaves valid
    // base64, but the type name inside no longer matches the one in front.
    std::string damaged = ed.line;
    damaged[20] = damaged[20] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(ssh::ParsePublicLine(damaged, key));
    EXPECT_FALSE(ssh::ParsePublicLine("ecdsa-sha2-nistp256 AAAAE2VjZHNh me", key));
    EXPECT_FALSE(ssh::ParsePublicLine("", key));
}

// bcrypt_pbkdf refuses what OpenSSH refuses, and its output depends on every input.
TEST(SshKeys, BcryptPbkdfDependsOnEveryInput) {
    // The array holds five bytes with its closing zero; the length 4 passed below leaves the zero
    // out.
    const uint8_t salt[] = "salt";
    uint8_t a[48], b[48], c[48], d[48];
    ASSERT_TRUE(BcryptPbkdf("password", salt, 4, 4, a, sizeof a));
    ASSERT_TRUE(BcryptPbkdf("password", salt, 4, 4, b, sizeof b));
    EXPECT_EQ(std::string(a, a + 48), std::string(b, b + 48));
    ASSERT_TRUE(BcryptPbkdf("passwore", salt, 4, 4, c, sizeof c));
    ASSERT_TRUE(BcryptPbkdf("password", salt, 4, 5, d, sizeof d));
    EXPECT_NE(std::string(a, a + 48), std::string(c, c + 48));
    EXPECT_NE(std::string(a, a + 48), std::string(d, d + 48));
    EXPECT_FALSE(BcryptPbkdf("password", salt, 4, 0, a, sizeof a)) << "no rounds";
    EXPECT_FALSE(BcryptPbkdf("password", salt, 0, 4, a, sizeof a)) << "no salt";
}

} // namespace
} // namespace qv
