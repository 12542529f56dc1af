#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qv {

// The single-byte code page the editor's text is in, one of the Windows code pages of the
// user's language, chosen once at start. Bytes the code page leaves undefined stand for the
// character of the same number, so every byte survives a round trip. The rest of the program
// reaches the code page only through these functions.

struct CodePage {
    int number;
    char16_t unit[256];   // the character each byte stands for
    uint8_t upper[256];   // the byte of its upper case, or itself
    uint32_t word[8];     // bit b: byte b is a letter or a digit
};

// The code pages on offer.
std::span<const CodePage> CodePages();

// The code page in force (1252 until another is chosen).
const CodePage& CurrentCodePage();
// Makes the numbered code page the one in force; false, changing nothing, for one not on offer.
bool SetCodePage(int number);

// Which code page to use: the number in QUILLVANE_CODEPAGE when it names one on offer, else the
// language of the first non-empty of LC_ALL, LC_CTYPE and LANG. Null pointers count as unset.
int ChooseCodePage(const char* quillvaneCodePage, const char* lcAll, const char* lcCtype, const char* lang);

// The character a byte stands for.
inline char16_t CodePageToUnit(uint8_t byte) { return CurrentCodePage().unit[byte]; }

// The byte for a UTF-16 unit; '?' (the default character) for one the code page lacks.
uint8_t UnitToCodePage(char16_t unit);

inline uint8_t CodePageUpper(uint8_t byte) { return CurrentCodePage().upper[byte]; }

// Letters and digits of the code page make words.
inline bool IsWordByte(uint8_t byte) { return (CurrentCodePage().word[byte >> 5] >> (byte & 31)) & 1; }

constexpr uint8_t kDefaultChar = '?';

} // namespace qv
