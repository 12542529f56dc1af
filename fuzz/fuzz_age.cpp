// The age reader on any bytes, with an identity that the seed files are sealed for: the armor,
// the header and, for a header that still opens, the payload. Every way of opening must agree,
// and a failure must release nothing. Then the bytes sealed as text must open to themselves.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "crypto/age.h"
#include "memory_sink.h"

namespace {

// The format's own example identities, X25519 and post-quantum; fuzz/run.sh seals the seeds for
// their public keys and for the SSH test key's.
const std::vector<qv::age::SecretKey>& Identities() {
    static const std::vector<qv::age::SecretKey> ids = [] {
        std::vector<qv::age::SecretKey> v;
        if (!qv::age::ParseIdentities(
                "AGE-SECRET-KEY-1GFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPQ4EGAEX\n"
                "AGE-SECRET-KEY-PQ-1XX76JRALNLXDMEW0CRK45QMCCH4X06SE84UN3VPM33W6HWDX0H3SK3ZQFR\n",
                v) ||
            v.size() != 2)
            std::abort();
        return v;
    }();
    return ids;
}

// The SSH test key, named by QV_FUZZ_SSH_KEY; none when it is not set.
const std::vector<qv::ssh::PrivateKey>& SshIdentities() {
    static const std::vector<qv::ssh::PrivateKey> keys = [] {
        std::vector<qv::ssh::PrivateKey> v;
        const char* path = std::getenv("QV_FUZZ_SSH_KEY");
        if (!path)
            return v;
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        qv::ssh::PrivateKey key;
        if (qv::ssh::ParsePrivateKey(text.str(), "", key) != qv::ssh::Status::Ok)
            std::abort();
        v.push_back(std::move(key));
        return v;
    }();
    return keys;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qv::age;
    // No passphrase: a file may ask for scrypt's work at 2^22, too slow to fuzz.
    Keys keys;
    keys.identities = &Identities();
    keys.sshIdentities = &SshIdentities();

    qv::SecureBuffer text;
    size_t textSize = 0;
    const Status st = Open(data, size, keys, text, textSize);
    if (st != Status::Ok && textSize != 0)
        std::abort();

    std::vector<uint8_t> inPlace(data, data + size);
    size_t inPlaceSize = 0;
    if (OpenInPlace(inPlace.data(), inPlace.size(), keys, inPlaceSize) != st)
        std::abort();
    if (st == Status::Ok &&
        (inPlaceSize != textSize || !std::equal(inPlace.begin(), inPlace.begin() + textSize, text.data())))
        std::abort();
    if (st != Status::Ok && !std::equal(inPlace.begin(), inPlace.end(), data) &&
        std::any_of(inPlace.begin(), inPlace.end(), [](uint8_t b) { return b != 0; }))
        std::abort(); // a failure in place left text behind

    for (bool checkFirst : {true, false}) {
        MemorySink sink;
        if (Open(data, size, keys, sink, checkFirst) != st)
            std::abort();
        if (st == Status::Ok &&
            (sink.data.size() != textSize || !std::equal(sink.data.begin(), sink.data.end(), text.data())))
            std::abort();
        if (st != Status::Ok && checkFirst && !sink.data.empty())
            std::abort();
    }

    Recipients to;
    PublicKey pub;
    if (!PublicOf(Identities()[0], pub))
        std::abort();
    // Sealed for each kind in turn: X25519, post-quantum, the SSH key.
    const int kind = size > 1 ? data[1] % 3 : 0;
    if (kind == 1) {
        HybridKey hybrid;
        if (!PublicOf(Identities()[1], hybrid))
            std::abort();
        to.hybridKeys = {hybrid};
    } else if (kind == 2 && !SshIdentities().empty()) {
        to.sshKeys = {SshIdentities()[0].pub};
    } else {
        to.keys = {pub};
    }
    to.armor = size > 0 && data[0] & 1;
    MemorySink sealed;
    if (Seal(data, size, to, sealed) != Status::Ok)
        std::abort();
    qv::SecureBuffer back;
    size_t backSize = 0;
    if (Open(sealed.data.data(), sealed.data.size(), keys, back, backSize) != Status::Ok ||
        backSize != size || (size && std::memcmp(back.data(), data, size) != 0))
        std::abort();
    return 0;
}
