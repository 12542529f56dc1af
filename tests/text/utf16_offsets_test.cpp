// Byte positions and UTF-16 offsets, against a plain count over the text.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "text/text_buffer.h"
#include "text/utf16_offsets.h"

namespace qv {
namespace {

// The UTF-16 units of each character of a document's text, by its bytes.
size_t UnitsOf(const std::string& ch) {
    const auto b = static_cast<uint8_t>(ch[0]);
    if (b < 0xF0)
        return 1;
    return b == 0xF4 && static_cast<uint8_t>(ch[1]) >= 0x90 ? 1 : 2;
}

// Long texts of ASCII, Cyrillic, CJK, emoji, CR LF, a byte unit and a surrogate unit, edited at
// random: every position converts both ways as the count says, before and after each edit.
TEST(Utf16Offsets, AgreeWithACountAfterEveryEdit) {
    const std::vector<std::string> pieces = {"a", "\xD0\x96", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "\r\n",
                                             "\xF4\x90\x83\xBF", "\xED\xA0\xBD", "\xF4\x8F\xBF\xBF"};
    std::mt19937 random(7);
    auto make = [&](size_t n) {
        std::string s;
        while (s.size() < n)
            s += pieces[random() % pieces.size()];
        return s;
    };
    TextBuffer buffer;
    buffer.SetText(make(200000), kBreakCRLF); // several blocks
    Utf16Offsets offsets(buffer);
    for (int round = 0; round < 6; ++round) {
        const std::string text = buffer.Text();
        std::vector<size_t> before(text.size() + 1, 0); // units before each character start
        size_t units = 0;
        for (size_t p = 0; p < text.size();) {
            size_t len = 1;
            while (p + len < text.size() && (static_cast<uint8_t>(text[p + len]) & 0xC0) == 0x80)
                ++len;
            before[p] = units;
            const size_t u = UnitsOf(text.substr(p, len));
            if (u == 2)
                before[p + 1] = units + 1; // the low half lies in the same character
            units += u;
            p += len;
        }
        before[text.size()] = units;
        for (size_t p = 0; p < text.size(); p += 1 + random() % 997) {
            if ((static_cast<uint8_t>(text[p]) & 0xC0) == 0x80 || (p > 0 && text[p - 1] == '\r'))
                continue;
            ASSERT_EQ(offsets.ToUtf16(p), before[p]) << "round " << round << " at " << p;
            ASSERT_EQ(offsets.ToByte(before[p]), p) << "round " << round << " at " << p;
        }
        ASSERT_EQ(offsets.ToUtf16(text.size()), units);
        ASSERT_EQ(offsets.ToByte(units), text.size());
        ASSERT_EQ(offsets.ToByte(units + 10), text.size());
        // An edit somewhere, and the offsets told.
        const size_t at = buffer.Snap(random() % text.size());
        buffer.SetSelection(at, buffer.Snap(std::min(text.size(), at + random() % 5000)));
        ASSERT_TRUE(buffer.ReplaceSelection(make(random() % 3000), true));
        offsets.Invalidate(at);
    }
}

} // namespace
} // namespace qv
