// What one wrong guess at a passphrase costs an attacker, for an ETXT file and for an age
// passphrase file as we seal it (scrypt at 2^18), measured the same way: each guess is a whole
// open of a small sealed file with a wrong passphrase, on one core, timed over enough guesses
// to last a second or more. Prints guesses a second for each and their ratio (goal: >= 5,000).
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "buffers/safe_file.h"
#include "buffers/text_stream.h"
#include "crypto/age.h"
#include "crypto/etxt.h"

namespace {

struct Collect final : qv::ByteSink {
    std::vector<uint8_t> bytes;
    bool Write(const void* p, size_t n) override {
        bytes.insert(bytes.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
        return true;
    }
};

// Guesses a second: guess(i) makes the i-th guess and says whether it was (wrongly) taken.
template <class F>
double GuessesPerSecond(double atLeastSeconds, F&& guess) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    long n = 0;
    double elapsed = 0;
    do {
        if (guess(n++)) {
            std::fprintf(stderr, "a wrong passphrase opened the file\n");
            std::exit(1);
        }
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < atLeastSeconds);
    return static_cast<double>(n) / elapsed;
}

} // namespace

int main() {
    const std::string text = "A note worth guessing at.\n";
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());

    Collect etxt;
    if (qv::WriteEtxt(etxt, "the right passphrase", "", bytes, text.size() + 1) != qv::EtxtStatus::Ok)
        return 1;
    const qv::EtxtHeader header = qv::ParseEtxtHeader(etxt.bytes.data(), etxt.bytes.size());
    const uint8_t* payload = etxt.bytes.data() + header.payloadOffset;
    const size_t payloadSize = etxt.bytes.size() - header.payloadOffset;
    const double etxtRate = GuessesPerSecond(2.0, [&](long i) {
        qv::TextStream out;
        const std::string wrong = "guess " + std::to_string(i);
        return qv::DecryptEtxtPayload(payload, payloadSize, wrong, "", out) == qv::EtxtStatus::Ok;
    });

    qv::age::Recipients to;
    to.usePassphrase = true;
    to.passphrase = "the right passphrase";
    Collect age;
    if (qv::age::Seal(bytes, text.size(), to, age) != qv::age::Status::Ok)
        return 1;
    const double ageRate = GuessesPerSecond(3.0, [&](long i) {
        const std::string wrong = "guess " + std::to_string(i);
        qv::age::Keys keys;
        keys.hasPassphrase = true;
        keys.passphrase = wrong;
        qv::SecureBuffer out;
        size_t n = 0;
        return qv::age::Open(age.bytes.data(), age.bytes.size(), keys, out, n) == qv::age::Status::Ok;
    });

    std::printf("%-44s %12s\n", "one wrong guess, one core", "guesses/s");
    std::printf("%-44s %12.1f\n", "ETXT passphrase", etxtRate);
    std::printf("%-44s %12.2f\n", "age passphrase (scrypt, work factor 2^18)", ageRate);
    std::printf("%-44s %12.0f (goal: >= 5000)\n", "cost of a guess, age / ETXT", etxtRate / ageRate);
    return 0;
}
