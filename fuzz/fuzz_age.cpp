// The age reader on any bytes, with an identity that the seed files are sealed for: the armor,
// the header and, for a header that still opens, the payload. Every way of opening must agree,
// and a failure must release nothing. Then the bytes sealed as text must open to themselves.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "crypto/age.h"
#include "memory_sink.h"

namespace {

// The format's own example identity; fuzz/run.sh seals the seeds for its public key.
const std::vector<qv::age::SecretKey>& Identities() {
    static const std::vector<qv::age::SecretKey> ids = [] {
        std::vector<qv::age::SecretKey> v;
        if (!qv::age::ParseIdentities("AGE-SECRET-KEY-1GFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPQ4EGAEX", v))
            std::abort();
        return v;
    }();
    return ids;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qv::age;
    // No passphrase: a file may ask for scrypt's work at 2^22, too slow to fuzz.
    Keys keys;
    keys.identities = &Identities();

    qv::SecureBuffer text;
    size_t textSize = 0;
    const Status st = Open(data, size, keys, text, textSize);
    if (st != Status::Ok && textSize != 0)
        std::abort();

    std::vector<uint8_t> inPlace(data, data + size);
    size_t inPlaceSize = 0;
    if (OpenInPlace(inPlace.data(), inPlace.size(), keys, inPlaceSize) != st)
        std::abort();
    if (st == Status::Ok && (inPlaceSize != textSize || !std::equal(inPlace.begin(), inPlace.begin() + textSize, text.data())))
        std::abort();
    if (st != Status::Ok && !std::equal(inPlace.begin(), inPlace.end(), data) &&
        std::any_of(inPlace.begin(), inPlace.end(), [](uint8_t b) { return b != 0; }))
        std::abort(); // a failure in place left text behind

    for (bool checkFirst : {true, false}) {
        MemorySink sink;
        if (Open(data, size, keys, sink, checkFirst) != st)
            std::abort();
        if (st == Status::Ok && (sink.data.size() != textSize || !std::equal(sink.data.begin(), sink.data.end(), text.data())))
            std::abort();
        if (st != Status::Ok && checkFirst && !sink.data.empty())
            std::abort();
    }

    Recipients to;
    PublicKey pub;
    if (!PublicOf(Identities()[0], pub))
        std::abort();
    to.keys = {pub};
    to.armor = size > 0 && data[0] & 1;
    MemorySink sealed;
    if (Seal(data, size, to, sealed) != Status::Ok)
        std::abort();
    qv::SecureBuffer back;
    size_t backSize = 0;
    if (Open(sealed.data.data(), sealed.data.size(), keys, back, backSize) != Status::Ok || backSize != size ||
        (size && std::memcmp(back.data(), data, size) != 0))
        std::abort();
    return 0;
}
