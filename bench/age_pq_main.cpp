// What opening a small age file costs by its kind of key: X25519 beside post-quantum (ML-KEM-768
// with X25519) and SSH ed25519, each a whole open with the matching identity. Goal: the
// post-quantum one within 1 ms of the X25519 one.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "buffers/safe_file.h"
#include "crypto/age.h"

namespace {

struct Collect : qv::ByteSink {
    std::vector<uint8_t> bytes;
    bool Write(const void* p, size_t n) override {
        bytes.insert(bytes.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
        return true;
    }
};

double MicrosecondsPerOpen(const std::vector<uint8_t>& file, const qv::age::Keys& keys) {
    constexpr int kRounds = 300;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) {
        qv::SecureBuffer text;
        size_t size = 0;
        if (qv::age::Open(file.data(), file.size(), keys, text, size) != qv::age::Status::Ok)
            return -1;
    }
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
           kRounds;
}

} // namespace

int main() {
    using namespace qv::age;
    const std::string note = "a short private note\n";
    std::vector<SecretKey> classic(1), pq;
    pq.emplace_back(SecretKey::Kind::Hybrid);
    PublicKey pub;
    HybridKey hybrid;
    if (!GenerateIdentity(classic[0], pub) || !GenerateHybridIdentity(pq[0], hybrid))
        return 1;
    double figures[2];
    for (int kind = 0; kind < 2; ++kind) {
        Recipients to;
        if (kind == 0)
            to.keys = {pub};
        else
            to.hybridKeys = {hybrid};
        Collect file;
        if (Seal(reinterpret_cast<const uint8_t*>(note.data()), note.size(), to, file) != Status::Ok)
            return 1;
        Keys keys;
        keys.identities = kind == 0 ? &classic : &pq;
        figures[kind] = MicrosecondsPerOpen(file.bytes, keys);
    }
    std::printf(
        "open, X25519:       %8.0f us\nopen, post-quantum: %8.0f us (%+.0f us; goal: under 1000 more)\n",
        figures[0], figures[1], figures[1] - figures[0]);
    return figures[1] - figures[0] < 1000 ? 0 : 1;
}
