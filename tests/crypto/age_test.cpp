// The age format: round trips over the sizes where chunks begin and end, keys against the
// format's own example, damage anywhere releasing nothing, and the community test vectors
// (fetched by the test run into QV_CCTV_AGE, never kept in the tree).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <openssl/sha.h>
#include <zlib.h>

#include "crypto/age.h"
#include "crypto/age_internal.h"
#include "crypto/random.h"

namespace qv::age {
namespace {

struct Collect : ByteSink {
    std::vector<uint8_t> bytes;
    bool Write(const void* p, size_t n) override {
        bytes.insert(bytes.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
        return true;
    }
};

std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> v(n);
    uint32_t x = 5;
    for (auto& b : v)
        b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
    return v;
}

// A key pair, with what opening for its identity takes.
struct OneIdentity {
    OneIdentity() {
        SecretKey id;
        EXPECT_TRUE(GenerateIdentity(id, pub));
        ids.push_back(std::move(id));
        keys.identities = &ids;
    }
    OneIdentity(const OneIdentity&) = delete;
    std::vector<SecretKey> ids;
    PublicKey pub;
    Keys keys;
};

// A text given out in uneven pieces, never whole: sealing reads it as a stream.
class TrickleSource final : public Source {
public:
    explicit TrickleSource(const std::vector<uint8_t>& text) : text_(text) {}
    long Read(uint8_t* into, size_t n) override {
        n = std::min({n, text_.size() - at_, size_t{7777}});
        std::copy_n(text_.begin() + static_cast<std::ptrdiff_t>(at_), n, into);
        at_ += n;
        return static_cast<long>(n);
    }

private:
    const std::vector<uint8_t>& text_;
    size_t at_ = 0;
};

// Opens a file by every route: into a buffer of its own, where the file lies, and into a sink
// with and without checking every chunk first. All must agree on the outcome; a failed open
// gives no text, and the sink that checks first gets nothing.
Status OpenWith(const std::vector<uint8_t>& file, const Keys& keys, std::vector<uint8_t>& text) {
    SecureBuffer out;
    size_t n = 0;
    const Status st = Open(file.data(), file.size(), keys, out, n);
    text.assign(out.data(), out.data() + n);

    std::vector<uint8_t> inPlace = file;
    size_t m = 0;
    EXPECT_EQ(OpenInPlace(inPlace.data(), inPlace.size(), keys, m), st);
    EXPECT_TRUE(std::equal(text.begin(), text.end(), inPlace.begin(),
                           inPlace.begin() + static_cast<std::ptrdiff_t>(m)));
    const bool untouched = inPlace == file,
               wiped = std::all_of(inPlace.begin(), inPlace.end(), [](uint8_t b) { return b == 0; });
    EXPECT_TRUE(st == Status::Ok || untouched || wiped) << "a failed open in place leaves text behind";
    if (st == Status::Ok) {
        EXPECT_TRUE(std::all_of(inPlace.begin() + static_cast<std::ptrdiff_t>(m), inPlace.end(),
                                [](uint8_t b) { return b == 0; }));
    }

    for (bool checkFirst : {true, false}) {
        Collect sink;
        EXPECT_EQ(Open(file.data(), file.size(), keys, sink, checkFirst), st) << checkFirst;
        if (st == Status::Ok) {
            EXPECT_EQ(sink.bytes, text);
        } else if (checkFirst) {
            EXPECT_TRUE(sink.bytes.empty());
        }
    }
    return st;
}

TEST(Age, KeysAsTheFormatWritesThem) {
    std::vector<SecretKey> ids;
    ASSERT_TRUE(ParseIdentities(
        "# created: today\n\nAGE-SECRET-KEY-1GFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPQ4EGAEX\n",
        ids));
    ASSERT_EQ(ids.size(), 1u);
    PublicKey pub;
    ASSERT_TRUE(PublicOf(ids[0], pub));
    EXPECT_EQ(EncodeRecipient(pub), "age1zvkyg2lqzraa2lnjvqej32nkuu0ues2s82hzrye869xeexvn73equnujwj");
    EXPECT_EQ(EncodeIdentity(ids[0]),
              "AGE-SECRET-KEY-1GFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPQ4EGAEX");
    PublicKey back;
    EXPECT_TRUE(ParseRecipient("age1zvkyg2lqzraa2lnjvqej32nkuu0ues2s82hzrye869xeexvn73equnujwj", back));
    EXPECT_EQ(back, pub);
    const char* bad[] = {"age1zvkyg2lqzraa2lnjvqej32nkuu0ues2s82hzrye869xeexvn73equnujwk", // checksum
                         "AGE1ZVKYG2lqzraa2lnjvqej32nkuu0ues2s82hzrye869xeexvn73equnujwj", // mixed case
                         "age1qqqqqqqqqq", "agf1zvkyg2lqzraa2lnjvqej32nkuu0ues2s82hzrye869xeexvn73equnujwj"};
    for (const char* b : bad)
        EXPECT_FALSE(ParseRecipient(b, back)) << b;
    size_t line = 0;
    std::vector<SecretKey> none;
    EXPECT_FALSE(ParseIdentities("# fine\nnot a key\n", none, &line));
    EXPECT_EQ(line, 2u);
}

// Low-order points (zero, one, the points of order 8 and their twins) share the all-zero secret
// with every key: a file sealed for one could be opened by anyone.
TEST(Age, LowOrderRecipientsAreRefused) {
    const char* lowOrder[] = {
        "0000000000000000000000000000000000000000000000000000000000000000",
        "0100000000000000000000000000000000000000000000000000000000000000",
        "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
        "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
        "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    };
    for (const char* hex : lowOrder) {
        PublicKey key{};
        for (size_t i = 0; i < 32; ++i)
            key[i] = static_cast<uint8_t>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
        PublicKey back;
        EXPECT_FALSE(ParseRecipient(EncodeRecipient(key), back)) << hex;
        std::vector<PublicKey> keys;
        size_t line = 0;
        EXPECT_FALSE(ParseRecipients("# ok\n" + EncodeRecipient(key) + "\n", keys, &line)) << hex;
        EXPECT_EQ(line, 2u);
    }
}

// An identity of a kind this program does not use (a plugin's, a post-quantum one) is skipped and
// noted by its line; the file is refused only when nothing usable is left. Anything else that
// is no key, a broken X25519 key included, is still an error.
TEST(Age, IdentitiesOfOtherKindsAreSkipped) {
    const std::string ours = "AGE-SECRET-KEY-1GFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPQ4EGAEX";
    const std::vector<uint8_t> data(40, 7);
    const std::string plugin = internal::Bech32Encode("AGE-PLUGIN-YUBIKEY-", data.data(), data.size(), true);
    const std::string pq = internal::Bech32Encode("AGE-SECRET-KEY-PQ-", data.data(), 32, true);
    std::string broken = ours;
    broken.back() = broken.back() == 'X' ? 'Y' : 'X';
    struct Case {
        std::string file;
        bool ok;
        size_t keys;
        std::vector<size_t> skipped;
    } cases[] = {
        {"# mine\n" + ours + "\n", true, 1, {}},
        {plugin + "\n# then ours\n" + ours + "\n" + pq + "\n", true, 2, {1}},
        {plugin + "\n", true, 0, {1}},
        {"not a key\n" + ours + "\n", false, 0, {}},
        {broken + "\n", false, 0, {}},
        {ours + "\n" + internal::Bech32Encode("OTHER-", data.data(), 32, true) + "\n", false, 0, {}},
    };
    for (const Case& c : cases) {
        std::vector<SecretKey> ids;
        std::vector<size_t> skipped;
        ASSERT_EQ(ParseIdentities(c.file, ids, nullptr, &skipped), c.ok) << c.file;
        if (c.ok) {
            EXPECT_EQ(ids.size(), c.keys) << c.file;
            EXPECT_EQ(skipped, c.skipped) << c.file;
        }
        if (ids.size() == 2) {
            EXPECT_EQ(ids[0].kind, SecretKey::Kind::X25519);
            EXPECT_EQ(ids[1].kind, SecretKey::Kind::Hybrid);
            EXPECT_EQ(EncodeIdentity(ids[1]), pq) << "written back as it was read";
        }
    }
}

// A text sealed for post-quantum recipients opens with each one's identity and no other; a
// classic recipient or a passphrase beside them is refused, and nothing is written.
TEST(Age, PostQuantumRecipientsSealAndOpenAndAreNeverMixed) {
    SecretKey a, b, stranger;
    HybridKey ra, rb, rs;
    ASSERT_TRUE(GenerateHybridIdentity(a, ra) && GenerateHybridIdentity(b, rb) && GenerateHybridIdentity(stranger, rs));
    EXPECT_EQ(EncodeHybridRecipient(ra).rfind("age1pq1", 0), 0u);
    HybridKey parsed;
    ASSERT_TRUE(ParseHybridRecipient(EncodeHybridRecipient(ra), parsed));
    EXPECT_EQ(parsed, ra);
    EXPECT_EQ(RecipientOf(a), EncodeHybridRecipient(ra));
    Recipients to;
    ASSERT_TRUE(ParseRecipients(EncodeHybridRecipient(ra) + "\n# b\n" + EncodeHybridRecipient(rb) + "\n", to));
    ASSERT_EQ(to.hybridKeys.size(), 2u);
    const std::string text = "a note for decades";
    Collect sealed;
    ASSERT_EQ(Seal(reinterpret_cast<const uint8_t*>(text.data()), text.size(), to, sealed), Status::Ok);
    for (const auto& [who, opens] : {std::pair{&a, true}, std::pair{&b, true}, std::pair{&stranger, false}}) {
        std::vector<SecretKey> ids;
        ids.emplace_back(SecretKey::Kind::Hybrid);
        std::memcpy(ids[0].data(), who->data(), 32);
        Keys keys;
        keys.identities = &ids;
        SecureBuffer out;
        size_t size = 0;
        const Status st = Open(sealed.bytes.data(), sealed.bytes.size(), keys, out, size);
        EXPECT_EQ(st, opens ? Status::Ok : Status::NoMatch);
        if (opens) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), size), text);
        }
    }
    SecretKey classic;
    PublicKey rc;
    ASSERT_TRUE(GenerateIdentity(classic, rc));
    for (const bool passphrase : {false, true}) {
        Recipients mixed = to;
        if (passphrase) {
            mixed.usePassphrase = true;
            mixed.passphrase = "pass";
        } else {
            mixed.keys.push_back(rc);
        }
        Collect none;
        EXPECT_EQ(Seal(reinterpret_cast<const uint8_t*>(text.data()), text.size(), mixed, none), Status::Mixed);
        EXPECT_TRUE(none.bytes.empty());
    }
}

// Every draw of key material checks the generator: a failure seals nothing, whichever draw it
// hits (the ephemeral key, the file key, the salt, the payload nonce).
bool FailingGenerator32(uint8_t* out, size_t n) {
    if (n == 32)
        return false;
    std::fill_n(out, n, uint8_t{1});
    return true;
}
bool FailingGenerator16(uint8_t* out, size_t n) {
    if (n == 16)
        return false;
    std::fill_n(out, n, uint8_t{1});
    return true;
}

TEST(Age, AFailingGeneratorSealsNothing) {
    OneIdentity to;
    const std::vector<uint8_t> text = Pattern(1000);
    Recipients byKey, byPassphrase;
    byKey.keys.push_back(to.pub);
    byPassphrase.usePassphrase = true;
    byPassphrase.passphrase = "pass";
    byPassphrase.workFactor = 10;
    struct Case {
        RandomSource generator;
        const Recipients* recipients;
    } cases[] = {
        {FailingGenerator32, &byKey}, {FailingGenerator16, &byKey}, {FailingGenerator16, &byPassphrase}};
    for (const Case& c : cases) {
        ReplaceRandomSourceForTest(c.generator);
        Collect out;
        const Status st = Seal(text.data(), text.size(), *c.recipients, out);
        ReplaceRandomSourceForTest(nullptr);
        EXPECT_EQ(st, Status::NoRandom);
        EXPECT_TRUE(out.bytes.empty());
    }
    // Sealing again draws a fresh payload nonce.
    Collect first;
    SealedFor sealed;
    TrickleSource source(text), again(text);
    ASSERT_EQ(Seal(source, byKey, first, &sealed), Status::Ok);
    ReplaceRandomSourceForTest(FailingGenerator16);
    Collect second;
    const Status st = SealAgain(again, sealed, second);
    ReplaceRandomSourceForTest(nullptr);
    EXPECT_EQ(st, Status::NoRandom);
    EXPECT_TRUE(second.bytes.empty());
}

// The armor exactly as strict as the age tool (answers taken from age 1.1.1): no padded or blank
// line, LF or CR LF, and after the end line at most 1023 bytes that are all white space. White
// space before the begin line is taken, as the format's test vectors say (the age tool's own
// check of a file's first bytes refuses it), within the same limit.
TEST(Age, ArmorWhitespaceAsTheAgeToolTakesIt) {
    OneIdentity to;
    Recipients r;
    r.keys.push_back(to.pub);
    r.armor = true;
    const std::vector<uint8_t> text = Pattern(200);
    Collect sealed;
    ASSERT_EQ(Seal(text.data(), text.size(), r, sealed), Status::Ok);
    const std::string armored(sealed.bytes.begin(), sealed.bytes.end());
    const size_t secondLine = armored.find('\n') + 1;
    const size_t endLine = armored.rfind("-----END");
    auto crlf = [](std::string s) {
        std::string out;
        for (char c : s)
            out += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return out;
    };
    struct Case {
        const char* what;
        std::string file;
        bool opens;
    } cases[] = {
        {"as written", armored, true},
        {"CR LF breaks", crlf(armored), true},
        {"no final break", armored.substr(0, armored.size() - 1), true},
        {"end line then CR", armored.substr(0, armored.size() - 1) + "\r", true},
        {"small trailing space", armored + " \n\n\t \v\f", true},
        {"1023 trailing spaces", armored + std::string(1023, ' '), true},
        {"1024 trailing spaces", armored + std::string(1024, ' '), false},
        {"no-break and ideographic spaces", armored + "\xc2\xa0\xe3\x80\x80\xe2\x80\xa8", true},
        {"zero-width space", armored + "\xe2\x80\x8b", false},
        {"white space cut off at the end", armored + "\xe2\x80", false},
        {"trailing NUL", armored + std::string(1, '\0'), false},
        {"trailing letter", armored + "x", false},
        {"leading white space", "\n\r \t\n" + armored, true},
        {"1024 leading spaces", std::string(1024, ' ') + armored, false},
        {"leading letter", "x\n" + armored, false},
        {"space after the begin line",
         armored.substr(0, secondLine - 1) + " " + armored.substr(secondLine - 1), false},
        {"space before a line", armored.substr(0, secondLine) + " " + armored.substr(secondLine), false},
        {"space after the end line", armored.substr(0, armored.size() - 1) + " \n", false},
        {"space before the end line", armored.substr(0, endLine) + " " + armored.substr(endLine), false},
        {"blank line before the end", armored.substr(0, endLine) + "\n" + armored.substr(endLine), false},
        {"two CRs", armored.substr(0, secondLine - 1) + "\r\r" + armored.substr(secondLine - 1), false},
    };
    // Bytes that only begin like white space are no armor, wherever they are cut off.
    for (std::string cut : {"\xe2\x80", "\xe2", "\xc2", "\xe3\x80", "\xe1\x9a"})
        EXPECT_FALSE(IsArmored(reinterpret_cast<const uint8_t*>(cut.data()), cut.size()));
    for (const Case& c : cases) {
        std::vector<uint8_t> file(c.file.begin(), c.file.end()), opened;
        const Status st = OpenWith(file, to.keys, opened);
        EXPECT_EQ(st == Status::Ok, c.opens) << c.what << ": " << Describe(st);
        if (c.opens) {
            EXPECT_EQ(opened, text) << c.what;
        }
    }
}

// Sizes around the 64 KiB chunks, for a passphrase and for two public keys, binary and armored.
TEST(Age, SealsAndOpensEverySizeForEachKindOfRecipient) {
    SecretKey a, b;
    PublicKey pa, pb;
    EXPECT_TRUE(GenerateIdentity(a, pa));
    EXPECT_TRUE(GenerateIdentity(b, pb));
    std::vector<SecretKey> onlyB;
    onlyB.push_back(std::move(b));
    // Sealing reads a stream in slices of 1, 2, 4... up to 128 chunks: texts that end where a
    // slice does, and one byte more.
    for (size_t size : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{65537}, size_t{3 * 65536},
                        size_t{3 * 65536 + 5}, size_t{128 * 65536}, size_t{128 * 65536 + 1}}) {
        const std::vector<uint8_t> text = Pattern(size);
        for (int kind = 0; kind < 2; ++kind) {
            for (bool armor : {false, true}) {
                Recipients to;
                to.armor = armor;
                Keys keys;
                if (kind == 0) {
                    to.usePassphrase = true;
                    to.passphrase = "correct horse";
                    to.workFactor = 10; // quick here; the editor and the tool seal with 18
                    keys.hasPassphrase = true;
                    keys.passphrase = "correct horse";
                } else {
                    to.keys = {pa, pb};
                    keys.identities = &onlyB;
                }
                Collect file, streamed;
                ASSERT_EQ(Seal(text.data(), text.size(), to, file), Status::Ok);
                TrickleSource source(text);
                ASSERT_EQ(Seal(source, to, streamed), Status::Ok);
                EXPECT_EQ(IsArmored(file.bytes.data(), file.bytes.size()), armor);
                EXPECT_TRUE(LooksLikeAge(file.bytes.data(), file.bytes.size()));
                std::vector<uint8_t> back;
                ASSERT_EQ(OpenWith(file.bytes, keys, back), Status::Ok)
                    << size << " " << kind << " " << armor;
                EXPECT_EQ(back, text) << size;
                ASSERT_EQ(OpenWith(streamed.bytes, keys, back), Status::Ok)
                    << size << " " << kind << " " << armor;
                EXPECT_EQ(back, text) << size;
                Keys wrong;
                wrong.hasPassphrase = true;
                wrong.passphrase = "wrong horse";
                EXPECT_EQ(OpenWith(file.bytes, wrong, back), Status::NoMatch);
                EXPECT_TRUE(back.empty());
            }
        }
    }
}

// With hundreds of recipients the header outgrows a chunk, and opening in place must still not
// write the second half's text over chunks the first half has yet to read.
TEST(Age, AHeaderLongerThanAChunkOpensInPlace) {
    const OneIdentity me;
    Recipients to;
    for (int i = 0; i < 800; ++i) {
        SecretKey other;
        PublicKey otherPub;
        EXPECT_TRUE(GenerateIdentity(other, otherPub));
        to.keys.push_back(otherPub);
    }
    to.keys.push_back(me.pub);
    const std::vector<uint8_t> text = Pattern(64 * 65536 + 3);
    Collect file;
    ASSERT_EQ(Seal(text.data(), text.size(), to, file), Status::Ok);
    Header header;
    ASSERT_EQ(ParseHeader(file.bytes.data(), file.bytes.size(), header), Status::Ok);
    ASSERT_GT(header.length, 65536u);
    std::vector<uint8_t> back;
    ASSERT_EQ(OpenWith(file.bytes, me.keys, back), Status::Ok);
    EXPECT_EQ(back, text);
}

// A change anywhere in a sealed file is found, and no text is given out.
TEST(Age, DamageAnywhereReleasesNothing) {
    const OneIdentity me;
    Recipients to;
    to.keys = {me.pub};
    const std::vector<uint8_t> text = Pattern(3 * 65536 + 100);
    Collect file;
    ASSERT_EQ(Seal(text.data(), text.size(), to, file), Status::Ok);
    Header header;
    ASSERT_EQ(ParseHeader(file.bytes.data(), file.bytes.size(), header), Status::Ok);
    const Keys& keys = me.keys;
    const size_t mac = header.length - 10, nonce = header.length + 3, firstChunk = header.length + 16 + 100,
                 lastChunk = file.bytes.size() - 5;
    for (size_t at : {mac, nonce, firstChunk, lastChunk}) {
        std::vector<uint8_t> damaged = file.bytes;
        damaged[at] ^= 0x01;
        std::vector<uint8_t> back;
        EXPECT_NE(OpenWith(damaged, keys, back), Status::Ok) << at;
        EXPECT_TRUE(back.empty()) << at;
    }
    // Cut after a whole chunk, or with a chunk dropped: the final chunk is missing.
    for (size_t cut : {header.length + 16 + 65536 + 16, file.bytes.size() - 100 - 16}) {
        std::vector<uint8_t> shorter(file.bytes.begin(),
                                     file.bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        std::vector<uint8_t> back;
        EXPECT_EQ(OpenWith(shorter, keys, back), Status::Damaged) << cut;
    }
}

// A passphrase file that asks for more work than 2^22 is refused before any of it is done; 2^22
// itself is worked (here by a stand-in that records what it was asked). One row a factor.
TEST(Age, TheWorkFactorCapIsAsTheAgeTools) {
    Recipients to;
    to.usePassphrase = true;
    to.passphrase = "pass";
    to.workFactor = 10;
    Collect file;
    ASSERT_EQ(Seal(reinterpret_cast<const uint8_t*>("text"), 4, to, file), Status::Ok);
    const std::string sealed(file.bytes.begin(), file.bytes.end());
    const size_t line = sealed.find("-> scrypt "), factor = sealed.find(" 10\n", line);
    ASSERT_NE(factor, std::string::npos);
    const struct {
        const char* factor;
        bool worked;
    } rows[] = {{"22", true}, {"23", false}, {"30", false}, {"99", false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.factor);
        std::string crafted = sealed;
        crafted.replace(factor + 1, 2, r.factor);
        std::vector<int> asked;
        Keys keys;
        keys.hasPassphrase = true;
        keys.passphrase = "pass";
        keys.derive = [&asked](std::string_view, const uint8_t*, int workFactor, uint8_t out[32]) {
            asked.push_back(workFactor);
            std::fill_n(out, 32, 0);
            return true;
        };
        Collect sink;
        const Status st =
            Open(reinterpret_cast<const uint8_t*>(crafted.data()), crafted.size(), keys, sink, true);
        if (r.worked) {
            EXPECT_TRUE(st == Status::WorkNeedsMemory || asked == std::vector<int>{22}) << Describe(st);
        } else {
            EXPECT_EQ(st, Status::TooCostly);
            EXPECT_TRUE(asked.empty()) << "no work done";
        }
        EXPECT_TRUE(sink.bytes.empty());
    }
}

// A stream opened with every tag checked first gives out nothing when a chunk past the first
// slice of chunks is damaged; without that check the first slice would already be out.
TEST(Age, TheStreamingOpenChecksEveryChunkBeforeTheFirstByte) {
    const OneIdentity me;
    Recipients to;
    to.keys = {me.pub};
    const std::vector<uint8_t> text = Pattern(200 * 65536 + 7);
    Collect file;
    ASSERT_EQ(Seal(text.data(), text.size(), to, file), Status::Ok);
    for (const size_t from :
         {size_t{5}, size_t{50 * 65536 + 20}}) { // in the last chunk; in one of the second slice
        std::vector<uint8_t> damaged = file.bytes;
        damaged[damaged.size() - from] ^= 0x40;
        Collect checked, unchecked;
        EXPECT_EQ(Open(damaged.data(), damaged.size(), me.keys, checked, true), Status::Damaged) << from;
        EXPECT_TRUE(checked.bytes.empty()) << from;
        EXPECT_EQ(Open(damaged.data(), damaged.size(), me.keys, unchecked, false), Status::Damaged) << from;
        EXPECT_FALSE(unchecked.bytes.empty()) << "the case tells the two ways apart";
    }
}

// --- The community test vectors, as the npm package cctv-age ships them: each a base64 string
// in index.js after a "// ../testdata/NAME" line.

std::vector<uint8_t> Base64Padded(const std::string& s) {
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : s) {
        int v = c >= 'A' && c <= 'Z'   ? c - 'A'
                : c >= 'a' && c <= 'z' ? c - 'a' + 26
                : c >= '0' && c <= '9' ? c - '0' + 52
                : c == '+'             ? 62
                : c == '/'             ? 63
                                       : -1;
        if (v < 0)
            continue;
        acc = acc << 6 | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(acc >> bits));
        }
    }
    return out;
}

bool Inflate(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return false;
    z.next_in = const_cast<uint8_t*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    uint8_t buf[65536];
    int r;
    do {
        z.next_out = buf;
        z.avail_out = sizeof buf;
        r = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
    } while (r == Z_OK);
    inflateEnd(&z);
    return r == Z_STREAM_END;
}

std::string Sha256Hex(const uint8_t* p, size_t n) {
    uint8_t d[32];
    SHA256(p, n, d);
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (uint8_t b : d)
        s += {hex[b >> 4], hex[b & 15]};
    return s;
}

TEST(Age, CommunityTestVectors) {
    const char* path = std::getenv("QV_CCTV_AGE");
    if (!path || !*path)
        GTEST_SKIP() << "QV_CCTV_AGE names no copy of the cctv-age package's index.js";
    std::ifstream in(path);
    ASSERT_TRUE(in) << path;
    std::stringstream all;
    all << in.rdbuf();
    const std::string js = all.str();
    int checked = 0, skipped = 0;
    for (size_t at = 0; (at = js.find("// ../testdata/", at)) != std::string::npos;) {
        const size_t nameEnd = js.find('\n', at);
        const std::string name = js.substr(at + 15, nameEnd - at - 15);
        const size_t open = js.find("__toBinary(\"", nameEnd);
        const size_t close = js.find('"', open + 12);
        ASSERT_NE(close, std::string::npos) << name;
        at = close;
        const std::vector<uint8_t> vector = Base64Padded(js.substr(open + 12, close - open - 12));
        // The vector: "key: value" lines, an empty line, then the file.
        std::multimap<std::string, std::string> fields;
        size_t p = 0;
        while (p < vector.size() && vector[p] != '\n') {
            size_t end = p;
            while (end < vector.size() && vector[end] != '\n')
                ++end;
            const std::string line(vector.begin() + static_cast<std::ptrdiff_t>(p),
                                   vector.begin() + static_cast<std::ptrdiff_t>(end));
            const size_t colon = line.find(": ");
            fields.emplace(line.substr(0, colon), line.substr(colon + 2));
            p = end + 1;
        }
        std::vector<uint8_t> file(vector.begin() + static_cast<std::ptrdiff_t>(p + 1), vector.end());
        if (fields.count("compressed")) {
            std::vector<uint8_t> inflated;
            ASSERT_TRUE(Inflate(file, inflated)) << name;
            file.swap(inflated);
        }
        // Only what this program speaks: X25519 and hybrid identities, passphrases and armor.
        std::string identities;
        bool foreign = false;
        for (auto [k, v] = fields.equal_range("identity"); k != v; ++k) {
            identities += k->second + "\n";
            foreign |=
                k->second.rfind("AGE-SECRET-KEY-1", 0) != 0 && k->second.rfind("AGE-SECRET-KEY-PQ-1", 0) != 0;
        }
        if (foreign) {
            ++skipped;
            continue;
        }
        std::vector<SecretKey> ids;
        ASSERT_TRUE(ParseIdentities(identities, ids)) << name;
        std::vector<std::string> passphrases;
        for (auto [k, v] = fields.equal_range("passphrase"); k != v; ++k)
            passphrases.push_back(k->second);
        if (passphrases.empty())
            passphrases.push_back("");
        Status status = Status::NoMatch;
        SecureBuffer text;
        size_t textSize = 0;
        for (const std::string& pass : passphrases) {
            Keys keys;
            keys.identities = &ids;
            keys.hasPassphrase = !pass.empty();
            keys.passphrase = pass;
            status = Open(file.data(), file.size(), keys, text, textSize);
            if (status != Status::NoMatch)
                break;
        }
        const std::string expect = fields.find("expect")->second;
        if (expect == "success") {
            ASSERT_EQ(status, Status::Ok) << name << ": " << Describe(status);
            EXPECT_EQ(Sha256Hex(text.data(), textSize), fields.find("payload")->second) << name;
        } else if (expect == "no match") {
            EXPECT_EQ(status, Status::NoMatch) << name << ": " << Describe(status);
        } else {
            // header, HMAC, payload and armor failures: refused, and nothing released; a work
            // factor beyond the limit is refused as a header this program does not accept
            const bool refused = status == Status::Damaged || status == Status::NotAge ||
                                 (status == Status::TooCostly && expect == "header failure");
            EXPECT_TRUE(refused) << name << " (" << expect << "): " << Describe(status);
            EXPECT_EQ(textSize, 0u) << name;
        }
        ++checked;
    }
    EXPECT_GT(checked, 100) << "the package's vectors were not found";
    std::printf("%d vectors checked, %d for identities of other kinds left out\n", checked, skipped);
}

} // namespace
} // namespace qv::age
