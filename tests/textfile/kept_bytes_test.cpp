// Bytes that do not decode: the rule that makes a text UTF-8 with some bad bytes, where those
// bytes are found, and how they become units in place.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "test_util.h"
#include "textfile/charset.h"
#include "textfile/file_state.h"
#include "textfile/kept_bytes.h"
#include "textfile/text_encoder.h"

namespace qv {
namespace {

using std::string_literals::operator""s;
using test::Unit;

const uint8_t* Bytes(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

// The definition, one byte at a time: a byte that begins no valid sequence is stray, unless it
// begins a sequence the end cuts short, whose bytes are cut off.
Utf8Reading ReadByByte(const std::string& s) {
    Utf8Reading r;
    for (size_t i = 0; i < s.size();) {
        const size_t n = ValidSequenceAt(Bytes(s) + i, s.size() - i);
        if (n > 1)
            ++r.characters;
        if (n > 0) {
            i += n;
            continue;
        }
        // A prefix of a valid sequence that runs into the end?
        bool prefix = false;
        for (const uint8_t c : {0x80, 0xA0, 0x90}) {
            std::string probe = s.substr(i) + std::string(4, static_cast<char>(c));
            const size_t len = ValidSequenceAt(Bytes(probe), probe.size());
            prefix =
                prefix || (len > s.size() - i && std::memcmp(probe.data(), s.data() + i, s.size() - i) == 0);
        }
        if (prefix) {
            for (size_t k = i; k < s.size(); ++k)
                r.positions.push_back(k);
            r.cutOff = s.size() - i;
            break;
        }
        ++r.stray;
        r.positions.push_back(i++);
    }
    return r;
}

TEST(Utf8Rule, UnitsAndTheRuleAtItsEdges) {
    struct {
        const char* name;
        std::string bytes;
        uint64_t characters, stray;
        size_t cutOff;
        bool utf8;
    } cases[] = {
        {"valid", "na\xC3\xAFve \xE6\x97\xA5", 2, 0, 0, true},
        {"one stray byte beside one character", "\xC3\xA9\xFF", 1, 1, 0, true},
        {"two stray bytes beside one character", "\xC3\xA9\xFF\xFE", 1, 2, 0, false},
        {"a stray continuation byte", "\x80\xC3\xA9", 1, 1, 0, true},
        {"a lead byte without its continuation", "\xE6x\xC3\xA9", 1, 1, 0, true},
        {"overlong forms are two stray bytes", "\xC0\xAF\xC3\xA9\xC3\xA9", 2, 2, 0, true},
        {"an encoded surrogate is three", "\xED\xA0\xBD\xC3\xA9\xC3\xA9\xC3\xA9", 3, 3, 0, true},
        {"above U+10FFFF", "\xF4\x90\x80\x80", 0, 4, 0, false},
        {"cut short by the end counts neither way", "caf\xC3\xA9\xE2\x82", 1, 0, 2, true},
        {"a cut-off end alone is no UTF-8", "caf\xE9", 0, 0, 1, false},
        {"8-bit text", "na\xEFve caf\xE9 \xE0 la", 0, 3, 0, false},
        {"ASCII holds no character beyond it", "plain", 0, 0, 0, false},
    };
    for (const auto& c : cases) {
        const Utf8Reading r = ReadUtf8(Bytes(c.bytes), c.bytes.size(), 100);
        EXPECT_EQ(r.characters, c.characters) << c.name;
        EXPECT_EQ(r.stray, c.stray) << c.name;
        EXPECT_EQ(r.cutOff, c.cutOff) << c.name;
        EXPECT_EQ(ReadsAsUtf8(r), c.utf8) << c.name;
        EXPECT_EQ(r.positions, ReadByByte(c.bytes).positions) << c.name;
    }
}

// Past the size where two threads read, with faults placed around the middle (a character
// across it, continuation bytes running over it, stray bytes on either side) and one cut short
// at the end: the halves join as one byte-by-byte reading would.
TEST(Utf8Rule, TwoHalvesReadAsOne) {
    const size_t size = (16u << 20) + 1000;
    std::mt19937 rng(5);
    const std::string pieces[] = {"a",    "\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x98\x80",
                                  "\x80", "\xFF",     "\xE6\x97",     " "};
    for (int round = 0; round < 6; ++round) {
        std::string s;
        s.reserve(size + 16);
        while (s.size() < size / 2 - 20)
            s += "text \xC3\xA9 ";
        while (s.size() < size / 2 + 20)
            s += pieces[rng() % 8];
        if (round % 2)
            s.insert(size / 2 - 2, "\x80\x80\x80\x80\x80\x80\x80"); // a run straddling the middle
        while (s.size() < size)
            s += "more \xD0\xB4 ";
        s += round % 3 ? "\xF0\x9F\x98" : "\xFF";
        const Utf8Reading r = ReadUtf8(Bytes(s), s.size(), 1000);
        const Utf8Reading expected = ReadByByte(s);
        EXPECT_EQ(r.characters, expected.characters) << round;
        EXPECT_EQ(r.stray, expected.stray) << round;
        EXPECT_EQ(r.cutOff, expected.cutOff) << round;
        EXPECT_TRUE(r.complete);
        EXPECT_EQ(r.positions, expected.positions) << round;
    }
}

// The counts' shortcut only ever says what reading the bytes through would say.
TEST(Utf8Rule, CountsRuleOutOnlyWhatReadingWould) {
    std::mt19937 rng(11);
    const std::string pieces[] = {"a",    "\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x98\x80",
                                  "\x80", "\xE9",     "\xFF",         "\xBB"};
    int ruledOut = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string s;
        for (size_t n = rng() % 12; n > 0; --n)
            s += pieces[rng() % 8];
        if (rng() % 4 == 0)
            s += "\xE6\x97"; // cut short at the end
        uint64_t leads = 0, continuations = 0;
        for (unsigned char c : s) {
            leads += c >= 0xC0;
            continuations += c >= 0x80 && c < 0xC0;
        }
        if (!CannotReadAsUtf8(leads, continuations))
            continue;
        ++ruledOut;
        ASSERT_FALSE(ReadsAsUtf8(ReadUtf8(Bytes(s), s.size(), 100))) << "round " << round;
    }
    EXPECT_GT(ruledOut, 1000) << "the shortcut decides often";
}

// Units in place and through a second block (when the positions were too many to note) give
// the same text, which holds nothing but valid UTF-8 and units, and writes back the same bytes.
TEST(KeptBytes, StrayBytesBecomeUnitsThatWriteBack) {
    const std::string bytes = "\xFF"
                              "caf\xC3\xA9 \x80\x80 \xE6x \xC0\xAF end \xF0\x9F\x98"s;
    const std::string text = Unit(0xFF) + "caf\xC3\xA9 " + Unit(0x80) + Unit(0x80) + " " + Unit(0xE6) + "x " +
                             Unit(0xC0) + Unit(0xAF) + " end " + Unit(0xF0) + Unit(0x9F) + Unit(0x98);
    for (size_t noted : {size_t{100}, size_t{2}}) {
        const Utf8Reading r = ReadUtf8(Bytes(bytes), bytes.size(), noted);
        EXPECT_EQ(r.complete, noted == 100);
        ByteBlock block;
        ASSERT_TRUE(block.Grow(bytes.size(), 0));
        std::memcpy(block.data(), bytes.data(), bytes.size());
        size_t size = bytes.size();
        ASSERT_TRUE(KeepStrayBytes(block, size, r));
        const std::string kept(reinterpret_cast<const char*>(block.data()), size);
        EXPECT_EQ(kept, text) << noted;
        EXPECT_TRUE(IsDocumentText(block.data(), size));
        TextEncoder encoder(SplitText::Of(kept), kEncUtf8N, nullptr, kBreakCRLF);
        std::string back;
        size_t n = 0;
        while (const uint8_t* piece = encoder.Next(n))
            back.append(reinterpret_cast<const char*>(piece), n);
        EXPECT_EQ(back, bytes);
    }
    EXPECT_FALSE(IsDocumentText(Bytes("\xFF"s), 1));
    EXPECT_TRUE(IsDocumentText(Bytes("\xED\xA0\xBD"s), 3)) << "a surrogate unit";
}

} // namespace
} // namespace qv
