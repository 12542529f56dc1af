// The text-to-integer conversion of go to line on any text: it never fails on a decimal it
// wrote itself, and what it accepts it reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "textfile/int_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    int32_t value = 0;
    if (qv::TextToInt32(text, value)) {
        int32_t again = 0;
        if (!qv::TextToInt32(std::to_string(value), again) || again != value)
            std::abort();
    }
    return 0;
}
