#pragma once

#include <array>
#include <cstdint>

namespace qv::utf8dfa {

// UTF-8 as a finite automaton whose next state is one table load and one shift a byte, with no
// branch on the byte: text in a script of two-byte letters, with a space between words, has a
// branch the processor cannot predict at every word. Each state is a shift of six bits; the
// table's entry for a byte holds, at each state's shift, the state that follows it.
enum State : unsigned { kError, kAccept, kTail1, kTail2, kTail3, kE0, kED, kF0, kF4, kStates };

constexpr std::array<uint64_t, 256> MakeTable() {
    std::array<uint64_t, 256> t{};
    auto set = [&t](unsigned from, unsigned lo, unsigned hi, unsigned to) {
        for (unsigned b = lo; b <= hi; ++b)
            t[b] |= static_cast<uint64_t>(to * 6) << (from * 6);
    };
    set(kAccept, 0x00, 0x7F, kAccept);
    set(kAccept, 0xC2, 0xDF, kTail1);
    set(kAccept, 0xE0, 0xE0, kE0);
    set(kAccept, 0xE1, 0xEC, kTail2);
    set(kAccept, 0xED, 0xED, kED);
    set(kAccept, 0xEE, 0xEF, kTail2);
    set(kAccept, 0xF0, 0xF0, kF0);
    set(kAccept, 0xF1, 0xF3, kTail3);
    set(kAccept, 0xF4, 0xF4, kF4);
    set(kTail1, 0x80, 0xBF, kAccept);
    set(kTail2, 0x80, 0xBF, kTail1);
    set(kTail3, 0x80, 0xBF, kTail2);
    set(kE0, 0xA0, 0xBF, kTail1); // no overlong three-byte form
    set(kED, 0x80, 0x9F, kTail1); // no surrogate
    set(kF0, 0x90, 0xBF, kTail2); // no overlong four-byte form
    set(kF4, 0x80, 0x8F, kTail2); // nothing above U+10FFFF
    return t;
}

inline constexpr std::array<uint64_t, 256> kTable = MakeTable();
inline constexpr uint64_t kAcceptShift = kAccept * 6;
inline constexpr uint64_t kErrorShift = kError * 6;

// The state after byte b, both as shifts.
inline uint64_t Next(uint64_t state, uint8_t b) {
    return (kTable[b] >> state) & 63;
}

// How many of the eight bytes at p, from the first, are ASCII: 8 when all of them are.
inline size_t AsciiInWord(const uint8_t* p) {
    uint64_t v;
    __builtin_memcpy(&v, p, 8);
    const uint64_t high = v & 0x8080808080808080ull;
    return high ? static_cast<size_t>(__builtin_ctzll(high)) >> 3 : 8;
}

} // namespace qv::utf8dfa
