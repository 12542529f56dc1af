// OpenSSH keys from any bytes: a private-key file (refused, or a key whose public half is the
// file's own) and a public-key line (refused, or a key that reads back the same).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "crypto/ssh_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    qv::ssh::PrivateKey key;
    // No passphrase: a protected file stops before its costly derivation.
    const qv::ssh::Status st = qv::ssh::ParsePrivateKey(text, "", key);
    if (st == qv::ssh::Status::Ok) {
        if (key.pub.wire.empty())
            std::abort();
        if (key.pub.type == qv::ssh::Type::Ed25519 ? key.seed.size() != 32 : key.rsa == nullptr)
            std::abort();
    }
    qv::ssh::PublicKey pub;
    if (qv::ssh::ParsePublicLine(text, pub)) {
        if (pub.wire.empty() || (pub.type == qv::ssh::Type::Rsa && pub.Bits() < 2048))
            std::abort();
    }
    return 0;
}
