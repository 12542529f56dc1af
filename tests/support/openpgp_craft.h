#pragma once

#include <cstdint>
#include <string>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

// OpenPGP messages made by hand, for what gpg never writes itself: any inner packets (damaged
// compression, two literals, nothing) inside a valid integrity check. A passphrase's session-key
// packet (v4, AES-128, iterated and salted SHA-256 S2K) and its encrypted data (RFC 4880 5.3,
// 5.13, 5.14).
namespace qv::test::pgp {

inline std::string Packet(int tag, const std::string& body) {
    std::string h(1, static_cast<char>(0xC0 | tag));
    const size_t n = body.size();
    if (n < 192) {
        h += static_cast<char>(n);
    } else if (n < 8384) {
        h += static_cast<char>(((n - 192) >> 8) + 192);
        h += static_cast<char>((n - 192) & 0xFF);
    } else {
        h += '\xFF';
        for (int s = 24; s >= 0; s -= 8)
            h += static_cast<char>((n >> s) & 0xFF);
    }
    return h + body;
}

inline std::string Cfb(const uint8_t key[16], const uint8_t iv[16], const std::string& in) {
    std::string out(in.size(), '\0');
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    int n = 0;
    EVP_EncryptInit_ex(c, EVP_aes_128_cfb128(), nullptr, key, iv);
    EVP_EncryptUpdate(c, reinterpret_cast<uint8_t*>(out.data()), &n,
                      reinterpret_cast<const uint8_t*>(in.data()), static_cast<int>(in.size()));
    EVP_CIPHER_CTX_free(c);
    return out;
}

enum class Integrity { Good, Bad, None };

// A message a passphrase opens, around inner packets.
inline std::string Message(const std::string& inner, const std::string& passphrase,
                           Integrity integrity = Integrity::Good) {
    uint8_t salt[8], prefix[18], key[16];
    RAND_bytes(salt, sizeof salt);
    RAND_bytes(prefix, 16);
    prefix[16] = prefix[14], prefix[17] = prefix[15];
    std::string hashed;
    const std::string seed = std::string(reinterpret_cast<char*>(salt), 8) + passphrase;
    while (hashed.size() < 1024)
        hashed += seed;
    hashed.resize(std::max<size_t>(1024, seed.size()));
    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const uint8_t*>(hashed.data()), hashed.size(), digest);
    std::copy_n(digest, 16, key);
    const std::string esk =
        Packet(3, std::string("\x04\x07\x03\x08", 4) + std::string(reinterpret_cast<char*>(salt), 8) +
                      std::string(1, '\0'));
    const uint8_t zero[16] = {};
    const std::string pre(reinterpret_cast<char*>(prefix), 18);
    if (integrity == Integrity::None) { // the old encrypted data packet: CFB resynchronised after the prefix
        const std::string head = Cfb(key, zero, pre);
        return esk + Packet(9, head + Cfb(key, reinterpret_cast<const uint8_t*>(head.data()) + 2, inner));
    }
    std::string plain = pre + inner + "\xD3\x14";
    uint8_t mdc[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const uint8_t*>(plain.data()), plain.size(), mdc);
    if (integrity == Integrity::Bad)
        mdc[0] ^= 1;
    plain.append(reinterpret_cast<char*>(mdc), sizeof mdc);
    return esk + Packet(18, "\x01" + Cfb(key, zero, plain));
}

// A literal data packet of binary data, no name, no date.
inline std::string Literal(const std::string& data) {
    return Packet(11, std::string("b\0\0\0\0\0", 6) + data);
}

} // namespace qv::test::pgp
