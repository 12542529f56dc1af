/*
 * Runs TextToInt32 over a table of strings, checking whether each is accepted and, if so, which
 * number is stored.
 */
#include <gtest/gtest.h>

#include "textfile/int_text.h"

namespace qv {
namespace {

// Hexadecimal may fill all 32 bits, so $FFFFFFFF is -1, while decimal 2147483648 is out of range.
TEST(TextToInt32, Table) {
    struct {
        const char* text;
        bool ok;
        int32_t value;
    } cases[] = {
        {"12", true, 12},        {" 12", true, 12},   {"12 ", false, 0},      {"", false, 0},
        {" ", false, 0},         {"abc", false, 0},   {"$A", true, 10},       {"0xA", true, 10},
        {"0XA", true, 10},       {"xa", true, 10},    {"Xff", true, 255},     {"$", false, 0},
        {"0x", false, 0},        {"-$A", false, 0},   {"-5", true, -5},       {"+5", true, 5},
        {"-", false, 0},         {"0", true, 0},      {"2147483647", true, 2147483647},
        {"2147483648", false, 0}, {"-2147483648", true, INT32_MIN}, {"-2147483649", false, 0},
        {"$FFFFFFFF", true, -1}, {"$100000000", false, 0}, {"99999999999999999999", false, 0},
        {"1 2", false, 0},       {"\t1", false, 0},   {"1.0", false, 0},
    };
    for (const auto& c : cases) {
        // A start value found in no row exposes a call that succeeds without storing, even for
        // "0".
        int32_t v = 12345;
        EXPECT_EQ(TextToInt32(c.text, v), c.ok) << "'" << c.text << "'";
        // A refused text promises nothing about v, so the zeros in those rows are never compared.
        if (c.ok) {
            EXPECT_EQ(v, c.value) << "'" << c.text << "'";
        }
    }
}

} // namespace
} // namespace qv
