#pragma once

#include <cstddef>
#include <cstdint>

namespace qv {

// The 8-bit code page the editor's text is in: Windows-1252. Its five undefined bytes (81, 8D,
// 8F, 90, 9D) stand for the control characters of the same number, so every byte survives a
// round trip. The rest of the program reaches the code page only through these functions.

// The character a byte stands for.
char16_t CodePageToUnit(uint8_t byte);

// The byte for a UTF-16 unit; '?' (the default character) for one the code page lacks.
uint8_t UnitToCodePage(char16_t unit);

constexpr uint8_t kDefaultChar = '?';

} // namespace qv
