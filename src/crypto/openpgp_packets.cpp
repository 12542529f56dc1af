/*
 * Finds out what an OpenPGP message is encrypted for by walking its leading packets, and takes
 * apart the ASCII armor around one, without decrypting anything. ReadSessionKeys expects binary
 * packets, so armored input has to go through Dearmor first. Dearmor and AfterArmor both locate
 * the message with BeginOf, which accepts only white space before the BEGIN line. The functions
 * share no state, and each stops quietly at input it can't follow, returning what it has so far.
 */
#include "crypto/openpgp_packets.h"

#include <string_view>

#include "crypto/base64_value.h"

namespace qv::openpgp::packets {

namespace {

constexpr std::string_view kBegin = "-----BEGIN PGP MESSAGE-----", kEnd = "-----END PGP MESSAGE-----";

bool IsWhite(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

struct Header {
    size_t tag = 0, size = 0, length = 0; // size: the header's own bytes
};

// A packet's header with a definite length (RFC 4880 4.2); false where the bytes end first or
// the length is partial or indeterminate, which only data packets may have.
bool ReadHeader(const uint8_t* b, size_t n, Header& h) {
    // Both length branches read b[1], so two bytes are the least that will do; the top bit is set
    // in every packet's first byte.
    if (n < 2 || !(b[0] & 0x80))
        return false;
    if (b[0] & 0x40) { // new format
        h.tag = b[0] & 0x3F;
        if (b[1] < 192) {
            h.size = 2, h.length = b[1];
        } else if (b[1] < 224) {
            if (n < 3)
                return false;
            // Two-byte lengths carry on where one byte stops: 192, 0 gives 192, and 193, 10 gives
            // 256 + 10 + 192 = 458.
            h.size = 3, h.length = (size_t{b[1]} - 192) * 256 + b[2] + 192;
        } else if (b[1] == 255) {
            if (n < 6)
                return false;
            h.size = 6, h.length = size_t{b[2]} << 24 | size_t{b[3]} << 16 | size_t{b[4]} << 8 | b[5];
        } else {
            return false;
        }
        return true;
    }
    h.tag = (b[0] >> 2) & 0x0F;
    // The low two bits choose the width of the length field; 3 means indeterminate and becomes 0,
    // refused below. For 0x85 the tag is 1 and the length takes two bytes.
    const size_t bytes = (b[0] & 3) == 0 ? 1 : (b[0] & 3) == 1 ? 2 : (b[0] & 3) == 2 ? 4 : 0;
    if (bytes == 0 || n < 1 + bytes)
        return false;
    h.size = 1 + bytes;
    h.length = 0;
    for (size_t i = 0; i < bytes; ++i)
        h.length = h.length << 8 | b[1 + i];
    return true;
}

std::string Hex(const uint8_t* b, size_t n) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[b[i] >> 4];
        s += digits[b[i] & 15];
    }
    return s;
}

// Where the armored message's first line begins, or npos.
size_t BeginOf(const uint8_t* b, size_t n) {
    size_t i = 0;
    while (i < n && IsWhite(b[i]))
        ++i;
    const std::string_view s(reinterpret_cast<const char*>(b) + i, n - i);
    return s.starts_with(kBegin) ? i : std::string_view::npos;
}

} // namespace

SessionKeys ReadSessionKeys(const uint8_t* b, size_t n) {
    SessionKeys keys;
    size_t at = 0, markers = 0;
    Header h;
    while (at < n && ReadHeader(b + at, n - at, h)) {
        const uint8_t* body = b + at + h.size;
        // Can't wrap: ReadHeader succeeds only when the whole header lies within the bytes left.
        const size_t have = n - at - h.size;
        // The count rises only for marker packets, and a fifth one falls through to the final else
        // and ends the walk.
        if (h.tag == 10 && markers++ < 4) { // a marker packet: "PGP", for old readers to skip
            if (h.length != 3 ||
                (have >= 3 && std::string_view(reinterpret_cast<const char*>(body), 3) != "PGP"))
                break;
        } else if (h.tag == 1 || h.tag == 3) {
            if (have == 0)
                break;
            const uint8_t version = body[0];
            const bool known = h.tag == 1 ? version == 3 || version == 6 : version >= 4 && version <= 6;
            const size_t least = h.tag == 1 ? 10 : 4;
            // The limits apply to the declared length, not to the bytes at hand, so a packet cut
            // off by the end of the buffer can still count.
            if (!known || h.length < least || h.length > 8192)
                break;
            keys.valid = true;
            if (h.tag == 3) {
                ++keys.passphrases;
            } else if (version == 3 && have >= 9) {
                // In version 3 the eight bytes after the version are the key id; sixteen zero
                // digits mean the recipient is hidden, so it is counted instead of listed.
                const std::string id = Hex(body + 1, 8);
                if (id == std::string(16, '0'))
                    ++keys.hidden;
                else
                    keys.keyIds.push_back(id);
            }
        } else {
            break;
        }
        // Tested only after the packet is counted, so a truncated last one still sets valid; it
        // also keeps at from passing n.
        if (h.length > have)
            break;
        at += h.size + h.length;
    }
    return keys;
}

std::vector<uint8_t> Dearmor(const uint8_t* b, size_t n, size_t most) {
    std::vector<uint8_t> out;
    size_t i = BeginOf(b, n);
    if (i == std::string_view::npos)
        return out;
    i += kBegin.size();
    // The armor's header lines ("Key: value") end at the first empty line.
    auto lineEnd = [&](size_t from) {
        while (from < n && b[from] != '\n')
            ++from;
        return from;
    };
    // Without a newline lineEnd returns n, so line becomes n + 1 and both loops below are skipped.
    size_t line = lineEnd(i) + 1;
    for (size_t end; line < n; line = end + 1) {
        end = lineEnd(line);
        const std::string_view text(reinterpret_cast<const char*>(b) + line, end - line);
        if (text.find(':') == std::string_view::npos)
            break;
    }
    uint32_t bits = 0;
    int have = 0;
    for (size_t k = line; k < n && out.size() < most; ++k) {
        const bool lineStart = k == line || b[k - 1] == '\n';
        if (lineStart && (b[k] == '=' || b[k] == '-')) // the checksum line, or the last line
            break;
        const int v = Base64Value(static_cast<char>(b[k]));
        if (v < 0)
            continue;
        bits = bits << 6 | static_cast<uint32_t>(v);
        // Six bits come in per character and a byte leaves once eight are held: have goes 6, 12 to
        // 4, 10 to 2, 8 to 0, so four characters give three bytes.
        if ((have += 6) >= 8) {
            have -= 8;
            out.push_back(static_cast<uint8_t>(bits >> have));
        }
    }
    return out;
}

std::string AfterArmor(const uint8_t* b, size_t n) {
    const std::string_view s(reinterpret_cast<const char*>(b), n);
    const size_t begin = BeginOf(b, n);
    if (begin == std::string_view::npos)
        return {};
    const size_t end = s.find(kEnd, begin);
    if (end == std::string_view::npos)
        return {};
    size_t after = s.find('\n', end);
    after = after == std::string_view::npos ? n : after + 1;
    // A tail of nothing but white space counts as none; otherwise it is returned whole, its
    // leading blank lines included.
    for (size_t k = after; k < n; ++k)
        if (!IsWhite(b[k]))
            return std::string(s.substr(after));
    return {};
}

} // namespace qv::openpgp::packets
