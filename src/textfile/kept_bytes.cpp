#include "textfile/kept_bytes.h"

#include <algorithm>
#include <cstring>

#include "textfile/charset.h"
#include "textfile/utf8_dfa.h"

namespace qv {

namespace dfa = utf8dfa;

bool IsDocumentText(const uint8_t* bytes, size_t length) {
    for (size_t i = 0; i < length;) {
        uint8_t b;
        char16_t u;
        size_t n = ValidSequenceAt(bytes + i, length - i);
        if (n == 0)
            n = ByteUnitAt(bytes + i, length - i, b);
        if (n == 0)
            n = SurrogateUnitAt(bytes + i, length - i, u);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

namespace {

// What one stretch of the bytes read as.
struct Stretch {
    uint64_t characters = 0, stray = 0;
    size_t cutOff = 0;
    size_t end = 0; // where its last sequence ends: at or a little past the stretch's end
    std::vector<size_t> positions;
    bool complete = true;
};

class Reader {
public:
    Reader(const uint8_t* bytes, size_t length, size_t maxPositions, Stretch& out)
        : b_(bytes), length_(length), max_(maxPositions), out_(out) {}

    // Reads the characters that begin in [from, to), from a character's first byte.
    void Read(size_t from, size_t to) {
        // Blocks of 32 go through the automaton without a branch, counting lead bytes as
        // characters: at a block's start in the accepting state every lead before it began a
        // character that ended. Only a block that fails is read again byte by byte, from the
        // last such start.
        constexpr size_t kBlock = 32;
        uint64_t state = dfa::kAcceptShift;
        uint64_t leads = 0, leadsAtBoundary = 0;
        size_t boundary = from, i = from;
        while (i + kBlock <= to) {
            if (state == dfa::kAcceptShift) {
                boundary = i;
                leadsAtBoundary = leads;
                const size_t ascii = dfa::AsciiInWord(b_ + i);
                i += ascii;
                if (ascii == 8)
                    continue;
                boundary = i;
                if (i + kBlock > to)
                    break;
            }
            const size_t end = i + kBlock;
            for (; i < end; ++i) {
                state = dfa::Next(state, b_[i]);
                leads += b_[i] >= 0xC0;
            }
            if (state == dfa::kErrorShift) {
                out_.characters += leadsAtBoundary;
                leads = leadsAtBoundary = 0;
                i = Slow(boundary, end);
                state = dfa::kAcceptShift;
            }
        }
        if (state != dfa::kAcceptShift) {
            i = boundary;
            leads = leadsAtBoundary;
        }
        out_.characters += leads;
        out_.end = Slow(i, to);
    }

private:
    void Note(size_t position) {
        if (!out_.complete)
            return;
        if (out_.positions.size() >= max_) {
            out_.complete = false;
            out_.positions.clear();
            out_.positions.shrink_to_fit();
            return;
        }
        out_.positions.push_back(position);
    }

    // Byte by byte from a character's first byte until past target in the accepting state.
    // A sequence that fails leaves its first byte stray and is read again from the next byte;
    // one that the end of the bytes cuts short leaves all its bytes cut off.
    size_t Slow(size_t i, size_t target) {
        uint64_t state = dfa::kAcceptShift;
        size_t start = i;
        while (state != dfa::kAcceptShift || i < target) {
            if (i == length_) {
                out_.cutOff = i - start;
                for (size_t k = start; k < i; ++k)
                    Note(k);
                return i;
            }
            const uint64_t next = dfa::Next(state, b_[i]);
            if (next == dfa::kErrorShift) {
                ++out_.stray;
                Note(start);
                i = start + 1;
                start = i;
                state = dfa::kAcceptShift;
                continue;
            }
            ++i;
            if (next == dfa::kAcceptShift) {
                out_.characters += state != dfa::kAcceptShift;
                start = i;
            }
            state = next;
        }
        return i;
    }

    const uint8_t* b_;
    size_t length_, max_;
    Stretch& out_;
};

} // namespace

Utf8Reading ReadUtf8(const uint8_t* bytes, size_t length, size_t maxPositions) {
    // The second half starts at the first byte after the middle that can begin a character;
    // the continuation bytes between the end of the first half's last character and there
    // belong to no character.
    constexpr size_t kTwoThreads = 16u << 20;
    const size_t half = length >= kTwoThreads ? length / 2 : length;
    size_t second = half;
    while (second < length && second < half + 4 && !IsLeadByte(bytes[second]))
        ++second;
    Stretch parts[2];
    InTwoHalves(length, kTwoThreads, [&](size_t from, size_t to) {
        if (from == 0)
            Reader(bytes, length, maxPositions, parts[0]).Read(0, std::min(to, half));
        if (to == length && second < length)
            Reader(bytes, length, maxPositions, parts[1]).Read(second, length);
    });
    Utf8Reading r;
    r.characters = parts[0].characters + parts[1].characters;
    r.stray = parts[0].stray + parts[1].stray;
    r.cutOff = parts[0].cutOff + parts[1].cutOff;
    const size_t between = second > parts[0].end ? second - parts[0].end : 0;
    r.stray += between;
    const size_t noted = parts[0].positions.size() + between + parts[1].positions.size();
    r.complete = parts[0].complete && parts[1].complete && noted <= maxPositions;
    if (r.complete) {
        r.positions = std::move(parts[0].positions);
        r.positions.reserve(noted);
        for (size_t k = parts[0].end; k < second; ++k)
            r.positions.push_back(k);
        r.positions.insert(r.positions.end(), parts[1].positions.begin(), parts[1].positions.end());
    }
    return r;
}

bool KeepStrayBytes(ByteBlock& block, size_t& size, const Utf8Reading& reading) {
    const size_t units = static_cast<size_t>(reading.stray) + reading.cutOff;
    if (units == 0)
        return true;
    if (reading.complete) {
        // In place from the back: each run between two stray bytes moves once.
        if (!block.Grow(size + 3 * units, size))
            return false;
        uint8_t* p = block.data();
        size_t r = size, w = size + 3 * units;
        for (size_t k = reading.positions.size(); k-- > 0;) {
            const size_t at = reading.positions[k];
            const uint8_t b = p[at];
            const size_t run = r - (at + 1);
            w -= run;
            std::memmove(p + w, p + at + 1, run);
            w -= 4;
            PutByteUnit(b, p + w);
            r = at;
        }
        size += 3 * units;
        return true;
    }
    // Too many to note: read once more into a new block.
    ByteBlock out;
    out.AllowDisk(block.DiskFolder());
    if (!out.Grow(size + 3 * units, 0))
        return false;
    const uint8_t* in = block.data();
    uint8_t* w = out.data();
    for (size_t i = 0; i < size;) {
        const size_t n = ValidSequenceAt(in + i, size - i);
        if (n == 0) {
            w = PutByteUnit(in[i++], w);
        } else {
            std::memcpy(w, in + i, n);
            w += n;
            i += n;
        }
    }
    block.Wipe(0, size);
    block = std::move(out);
    size = static_cast<size_t>(w - block.data());
    return true;
}

} // namespace qv
