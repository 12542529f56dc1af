#include "textfile/charset.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "buffers/big_buffer.h"
#include "textfile/kept_bytes.h"
#include "textfile/utf8_dfa.h"

namespace qv {

namespace dfa = utf8dfa;

namespace {

// The unit the classic decoder gives a four-byte sequence, which it cannot hold.
constexpr char16_t kReplacement = 0xFFFD;

inline size_t Utf8Length(char16_t u) { return u < 0x80 ? 1 : u < 0x800 ? 2 : 3; }

// One step of the decoder at bytes[i]: returns the unit and moves i past what it took.
inline char16_t DecodeOne(const uint8_t* bytes, size_t inLen, size_t& i) {
    auto at = [&](size_t k) -> unsigned { return k < inLen ? bytes[k] : 0u; };
    unsigned b = bytes[i++];
    if (b < 0x80)
        return static_cast<char16_t>(b);
    if (b < 0xE0) {
        unsigned c = at(i++);
        return static_cast<char16_t>(((b & 0x1F) << 6) + (c & 0x7F));
    }
    if (b >= 0xF0 && b < 0xF8) {
        i += 3;
        return kReplacement;
    }
    unsigned c = at(i), d = at(i + 1);
    i += 2;
    return static_cast<char16_t>(((b & 0x0F) << 12) + ((c & 0x7F) << 6) + (d & 0x7F));
}

} // namespace

size_t MeasureUtf8(const char16_t* units, size_t count) {
    size_t sum = 0;
    for (size_t i = 0; i < count && units[i] != 0; ++i)
        sum += Utf8Length(units[i]);
    return sum;
}

void EncodeUtf8(const char16_t* units, size_t count, uint8_t* out, size_t outLen) {
    uint8_t* p = out;
    for (size_t i = 0; i < count && units[i] != 0; ++i)
        p = PutUtf8(units[i], p);
    out[outLen] = 0;
}

size_t CountUtf8Chars(const uint8_t* bytes, size_t count) {
    size_t n = 0;
    for (size_t i = 0; i < count; ++i)
        n += (bytes[i] < 0x80) | (bytes[i] > 0xC0);
    return n;
}

size_t DecodeUtf8(const uint8_t* bytes, size_t inLen, char16_t* out, size_t outCap) {
    size_t i = 0, k = 0;
    while (i < inLen && k < outCap)
        out[k++] = DecodeOne(bytes, inLen, i);
    return k;
}

namespace {

// Checks the characters that begin in [from, to), reading past to for the last one. Returns
// where the last one ends, or SIZE_MAX at the first fault; *high tells of any byte 80 or above.
size_t CheckUtf8(const uint8_t* bytes, size_t length, size_t from, size_t to, bool* high) {
    constexpr uint64_t kAccept = dfa::kAcceptShift;
    uint64_t state = kAccept;
    unsigned seen = 0;
    size_t i = from;
    while (i < to) {
        // Over ASCII eight bytes at a time between characters; never past to, where the other
        // half's characters begin.
        if (state == kAccept && i + 8 <= to) {
            const size_t n = dfa::AsciiInWord(bytes + i);
            i += n;
            if (n == 8)
                continue;
        }
        const size_t end = std::min(to, i + 32);
        for (; i < end; ++i) {
            seen |= bytes[i];
            state = (dfa::kTable[bytes[i]] >> state) & 63;
        }
        if (state == dfa::kError)
            return SIZE_MAX;
    }
    // The rest of the last character.
    for (; state != kAccept && state != dfa::kError && i < length; ++i) {
        seen |= bytes[i];
        state = (dfa::kTable[bytes[i]] >> state) & 63;
    }
    *high = *high || (seen & 0x80) != 0;
    return state == kAccept ? i : SIZE_MAX;
}

} // namespace

bool IsValidUtf8(const uint8_t* bytes, size_t length, bool* high) {
    bool unasked;
    if (!high)
        high = &unasked;
    // Large texts in two halves at once. The second starts at the first lead byte of its half,
    // and must start exactly where the first half's last character ended: a continuation byte
    // it skipped that no character of the first half took is a fault.
    constexpr size_t kTwoThreads = 16u << 20;
    const size_t half = length / 2;
    size_t ends[2] = {0, 0}, secondStart = half;
    bool highs[2] = {false, false};
    InTwoHalves(length, kTwoThreads, [&](size_t from, size_t to) {
        const int k = from != 0;
        size_t i = from;
        while (k && i < length && i < from + 4 && (bytes[i] & 0xC0) == 0x80)
            ++i;
        if (k)
            secondStart = i;
        ends[k] = CheckUtf8(bytes, length, i, to, &highs[k]);
    });
    *high = highs[0] || highs[1];
    if (ends[0] == SIZE_MAX || ends[1] == SIZE_MAX)
        return false;
    if (ends[0] >= length || length < kTwoThreads) // in one piece
        return ends[0] == length;
    return ends[0] == secondStart;
}

} // namespace qv

namespace qv {

std::string SanitizeUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        size_t n = ValidSequenceAt(p + i, text.size() - i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text.data() + i, n);
            i += n;
        }
    }
    return out;
}

size_t ValidSequenceAt(const uint8_t* p, size_t n) {
    if (n == 0)
        return 0;
    const unsigned b = p[0];
    if (b < 0x80)
        return 1;
    size_t len;
    unsigned lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        lo = b == 0xE0 ? 0xA0 : 0x80;
        hi = b == 0xED ? 0x9F : 0xBF;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        lo = b == 0xF0 ? 0x90 : 0x80;
        hi = b == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (n < len || p[1] < lo || p[1] > hi)
        return 0;
    for (size_t k = 2; k < len; ++k)
        if ((p[k] & 0xC0) != 0x80)
            return 0;
    return len;
}

size_t Utf16ToUtf8(const uint8_t* body, size_t bytes, bool bigEndian, uint8_t* out) {
    const size_t units = bytes / 2;
    auto unitAt = [&](size_t u) -> char32_t {
        const uint8_t first = body[2 * u], second = body[2 * u + 1];
        return bigEndian ? char32_t(first << 8 | second) : char32_t(second << 8 | first);
    };
    uint8_t* w = out;
    for (size_t u = 0; u < units; ++u) {
        char32_t c = unitAt(u);
        if (c >= 0xD800 && c < 0xDC00 && u + 1 < units) {
            const char32_t next = unitAt(u + 1);
            if (next >= 0xDC00 && next < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
                ++u;
            }
        }
        w = PutCodePoint(c, w); // a lone half is kept as itself: a unit
    }
    if (bytes % 2)
        w = PutByteUnit(body[bytes - 1], w);
    return static_cast<size_t>(w - out);
}

size_t Utf8ToUtf16(const uint8_t* text, size_t length, bool bigEndian, uint8_t* out, size_t* used) {
    uint8_t* w = out;
    auto put = [&w, bigEndian](char32_t u) {
        if (bigEndian) {
            *w++ = static_cast<uint8_t>(u >> 8);
            *w++ = static_cast<uint8_t>(u);
        } else {
            *w++ = static_cast<uint8_t>(u);
            *w++ = static_cast<uint8_t>(u >> 8);
        }
    };
    size_t i = 0;
    while (i < length) {
        // Sixteen ASCII bytes at a time, most of most texts, each widened to its unit.
        uint64_t two[2];
        if (length - i >= 16 &&
            (std::memcpy(two, text + i, 16), ((two[0] | two[1]) & 0x8080808080808080u) == 0)) {
            for (size_t k = 0; k < 16; ++k) {
                w[2 * k + bigEndian] = text[i + k];
                w[2 * k + !bigEndian] = 0;
            }
            w += 32;
            i += 16;
            continue;
        }
        uint8_t byte;
        if (ByteUnitAt(text + i, length - i, byte)) {
            *w++ = byte; // an odd last byte, as it was
            i += 4;
            continue;
        }
        size_t n = 0;
        const char32_t c = CodePointAt(text + i, length - i, n);
        if (n == 0)
            break; // a character cut off at the end: the caller passes it again with the rest
        i += n;
        if (c >= 0x10000 && c < kByteUnitBase) {
            put(0xD800 + ((c - 0x10000) >> 10));
            put(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            put(c & 0xFFFF); // a surrogate unit is that unit again
        }
    }
    if (used)
        *used = i;
    return static_cast<size_t>(w - out);
}

} // namespace qv
