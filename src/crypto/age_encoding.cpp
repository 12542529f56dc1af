// The text encodings of the age format: its canonical unpadded base64, Bech32 for keys, and the
// armor's padded base64 between PEM lines.
#include <algorithm>
#include <cstring>

#include <openssl/crypto.h>

#include "crypto/age.h"
#include "crypto/age_internal.h"
#include "crypto/base64_value.h"

namespace qv::age {

using namespace internal;

namespace {

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr char kBech32[] = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

// Values Bech32 works on; a secret key passes through them, so they are wiped, and sized once
// so that no growth leaves a copy behind.
struct WipedBytes {
    std::vector<uint8_t> v;
    explicit WipedBytes(size_t room) { v.reserve(room); }
    ~WipedBytes() { OPENSSL_cleanse(v.data(), v.capacity()); }
};

uint32_t Polymod(const std::vector<uint8_t>& values) {
    constexpr uint32_t kGen[] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
    uint32_t chk = 1;
    for (uint8_t v : values) {
        const uint32_t top = chk >> 25;
        chk = (chk & 0x1ffffff) << 5 ^ v;
        for (int i = 0; i < 5; ++i)
            if ((top >> i) & 1)
                chk ^= kGen[i];
    }
    return chk;
}

void HrpExpand(std::string_view hrp, std::vector<uint8_t>& v) {
    for (char c : hrp)
        v.push_back(static_cast<uint8_t>(c) >> 5);
    v.push_back(0);
    for (char c : hrp)
        v.push_back(static_cast<uint8_t>(c) & 31);
}

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Go's unicode.IsSpace, over UTF-8: the characters the age tool drops after its armor. The
// length of the one at s, 0 when it is none.
size_t SpaceAt(std::string_view s) {
    const auto b = [&s](size_t i) { return i < s.size() ? static_cast<uint8_t>(s[i]) : 0; };
    switch (b(0)) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
        return 1;
    case 0xC2:
        return b(1) == 0x85 || b(1) == 0xA0 ? 2 : 0;
    case 0xE1:
        return b(1) == 0x9A && b(2) == 0x80 ? 3 : 0;
    case 0xE2:
        if (b(1) == 0x80)
            return (b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF ? 3 : 0;
        return b(1) == 0x81 && b(2) == 0x9F ? 3 : 0;
    case 0xE3:
        return b(1) == 0x80 && b(2) == 0x80 ? 3 : 0;
    }
    return 0;
}

// One line of s from at: up to its LF or the end, one CR before the LF dropped; at moves past it.
std::string_view NextLine(std::string_view s, size_t& at) {
    const size_t end = std::min(s.find('\n', at), s.size());
    std::string_view line = s.substr(at, end - at);
    at = end < s.size() ? end + 1 : end;
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

} // namespace

namespace internal {

std::string B64Encode(const uint8_t* p, size_t n, bool pad) {
    std::string out;
    out.reserve((n + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const uint32_t v = p[i] << 16 | p[i + 1] << 8 | p[i + 2];
        for (int s = 18; s >= 0; s -= 6)
            out += kB64[(v >> s) & 63];
    }
    if (n - i == 1) {
        const uint32_t v = p[i] << 16;
        out += kB64[(v >> 18) & 63];
        out += kB64[(v >> 12) & 63];
        if (pad)
            out += "==";
    } else if (n - i == 2) {
        const uint32_t v = p[i] << 16 | p[i + 1] << 8;
        out += kB64[(v >> 18) & 63];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        if (pad)
            out += '=';
    }
    return out;
}

// Unpadded, canonical: the bits a last partial group leaves over must be zero.
bool B64Decode(std::string_view s, std::vector<uint8_t>& out) {
    if (s.size() % 4 == 1)
        return false;
    out.clear();
    uint32_t acc = 0;
    int bits = 0;
    for (char c : s) {
        const int v = Base64Value(c);
        if (v < 0)
            return false;
        acc = acc << 6 | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(acc >> bits));
            acc &= (1u << bits) - 1;
        }
    }
    return acc == 0;
}
std::string Bech32Encode(std::string_view hrp, const uint8_t* data, size_t n, bool upper) {
    WipedBytes five(n * 8 / 5 + 1), values(hrp.size() * 2 + 1 + n * 8 / 5 + 1 + 6);
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < n; ++i) {
        acc = acc << 8 | data[i];
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            five.v.push_back(static_cast<uint8_t>((acc >> bits) & 31));
        }
    }
    if (bits > 0)
        five.v.push_back(static_cast<uint8_t>((acc << (5 - bits)) & 31));
    acc = 0;
    std::string lowerHrp(hrp);
    std::transform(lowerHrp.begin(), lowerHrp.end(), lowerHrp.begin(), Lower);
    HrpExpand(lowerHrp, values.v);
    values.v.insert(values.v.end(), five.v.begin(), five.v.end());
    values.v.insert(values.v.end(), 6, 0);
    const uint32_t mod = Polymod(values.v) ^ 1;
    std::string out;
    out.reserve(lowerHrp.size() + 1 + five.v.size() + 6);
    out = lowerHrp + "1";
    for (uint8_t v : five.v)
        out += kBech32[v];
    for (int i = 0; i < 6; ++i)
        out += kBech32[(mod >> (5 * (5 - i))) & 31];
    if (upper)
        std::transform(out.begin(), out.end(), out.begin(), Upper);
    return out;
}

bool Bech32Decode(std::string_view s, std::string* hrpOut, std::vector<uint8_t>& data) {
    bool lower = false, upper = false;
    for (char c : s) {
        if (c < 33 || c > 126)
            return false;
        lower |= c >= 'a' && c <= 'z';
        upper |= c >= 'A' && c <= 'Z';
    }
    const size_t sep = s.rfind('1');
    if ((lower && upper) || sep == std::string_view::npos || sep == 0 || sep + 7 > s.size())
        return false;
    std::string hrp(s.substr(0, sep));
    std::transform(hrp.begin(), hrp.end(), hrp.begin(), Lower);
    WipedBytes values(hrp.size() * 2 + 1 + s.size()), five(s.size());
    HrpExpand(hrp, values.v);
    for (size_t i = sep + 1; i < s.size(); ++i) {
        const char* at = std::strchr(kBech32, Lower(s[i]));
        if (!at || !*at)
            return false;
        five.v.push_back(static_cast<uint8_t>(at - kBech32));
    }
    values.v.insert(values.v.end(), five.v.begin(), five.v.end());
    if (Polymod(values.v) != 1)
        return false;
    five.v.resize(five.v.size() - 6);
    OPENSSL_cleanse(data.data(), data.capacity());
    data.clear();
    data.reserve(five.v.size() * 5 / 8 + 1); // grown once: no copy of a key is left behind
    uint32_t acc = 0;
    int bits = 0;
    for (uint8_t v : five.v) {
        acc = acc << 5 | v;
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            data.push_back(static_cast<uint8_t>(acc >> bits));
        }
    }
    const bool canonical = bits < 5 && (acc & ((1u << bits) - 1)) == 0;
    acc = 0;
    if (hrpOut)
        *hrpOut = hrp;
    return canonical;
}

bool Bech32Decode(std::string_view s, std::string_view hrp, std::vector<uint8_t>& data) {
    std::string got;
    std::string want(hrp);
    std::transform(want.begin(), want.end(), want.begin(), Lower);
    return Bech32Decode(s, &got, data) && got == want;
}

} // namespace internal

namespace {

constexpr size_t kMaxSpace = 1023; // white space the armor may have before and after it

// Where the armor begins: after white space of at most kMaxSpace bytes; npos when it does not.
size_t ArmorStart(std::string_view s) {
    size_t at = 0;
    for (size_t n; at <= kMaxSpace && (n = SpaceAt(s.substr(at))) != 0;)
        at += n;
    return at <= kMaxSpace && s.substr(at).starts_with(kArmorBegin) ? at : std::string_view::npos;
}

} // namespace

bool IsArmored(const uint8_t* bytes, size_t size) {
    return ArmorStart(std::string_view(reinterpret_cast<const char*>(bytes), size)) != std::string_view::npos;
}

// As strict as the format's reference: no blank or padded line, lines of 64 columns but the last,
// LF or CR LF breaks, and before the begin line and after the end line at most 1023 bytes each,
// all white space.
Status Dearmor(const uint8_t* bytes, size_t size, std::vector<uint8_t>& binary) {
    const std::string_view s(reinterpret_cast<const char*>(bytes), size);
    size_t at = ArmorStart(s);
    if (at == std::string_view::npos || NextLine(s, at) != kArmorBegin)
        return Status::Damaged;
    std::string body;
    body.reserve(size);
    for (bool shortSeen = false;;) {
        if (at >= s.size())
            return Status::Damaged; // no end line
        const std::string_view line = NextLine(s, at);
        if (line == kArmorEnd)
            break;
        if (shortSeen || line.empty() || line.size() > 64)
            return Status::Damaged;
        shortSeen = line.size() < 64;
        body += line;
    }
    if (body.empty() || s.size() - at > kMaxSpace)
        return Status::Damaged;
    for (size_t n; at < s.size(); at += n)
        if ((n = SpaceAt(s.substr(at))) == 0)
            return Status::Damaged;
    if (body.size() % 4 != 0)
        return Status::Damaged;
    size_t pad = 0;
    while (pad < 2 && body[body.size() - 1 - pad] == '=')
        ++pad;
    const std::string_view data(body.data(), body.size() - pad);
    if (data.find('=') != std::string_view::npos || (pad > 0 && data.size() % 4 != 4 - pad))
        return Status::Damaged;
    return B64Decode(data, binary) ? Status::Ok : Status::Damaged;
}

namespace internal {

std::string Armor(const uint8_t* binary, size_t size) {
    const std::string b64 = B64Encode(binary, size, true);
    std::string out;
    out.reserve(b64.size() + b64.size() / 64 + kArmorBegin.size() + kArmorEnd.size() + 4);
    out.append(kArmorBegin).append("\n");
    for (size_t at = 0; at < b64.size(); at += 64)
        out.append(b64, at, 64).append("\n");
    out.append(kArmorEnd).append("\n");
    return out;
}

} // namespace internal

} // namespace qv::age
