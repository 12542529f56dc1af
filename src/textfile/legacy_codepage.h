#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "textfile/big_buffer.h"
#include "textfile/split_text.h"

namespace qv {

// The legacy code page: how files that are not UTF-8 (8-bit text from other systems) are read
// and written. The single-byte code pages come from generated tables, in which a byte the
// code page leaves undefined stands for the character of the same number, so every byte
// survives a round trip. The multi-byte ones (932, 936, 949, 950, or any name iconv knows) go
// through glibc's iconv.
class LegacyCodePage {
public:
    // The number (0 for a code page known only by its iconv name) and the name the status bar
    // shows: "CP1251", "SHIFT_JIS", "GB18030"...
    int Number() const { return number_; }
    const std::string& Name() const { return name_; }
    bool SingleByte() const { return table_ != nullptr; }

    // The bytes as UTF-8 into out (size bytes of it). False, with out empty, when they are not
    // text in this code page or would not encode back to the same bytes, or memory ran out
    // (*noMemory set then).
    bool Decode(const uint8_t* in, size_t length, ByteBlock& out, size_t& size, bool* noMemory = nullptr) const;
    bool Decode(std::string_view in, std::string& out) const;

    // How many characters of the UTF-8 text this code page cannot store.
    size_t CountUnstorable(const SplitText& text) const;

    // UTF-8 into the code page, appended to out. Characters it cannot store are left out and
    // counted in *lost. Stops before a character cut off at the end; *used gets the bytes read.
    void Encode(const uint8_t* text, size_t length, std::string& out, size_t* used = nullptr,
                size_t* lost = nullptr) const;

    // The code page for a number (1252, 932...) or a name iconv knows ("KOI8-R"); null for
    // neither.
    static const LegacyCodePage* Find(std::string_view numberOrName);
    // Western, whose table maps every byte: what a file no other code page reads is read as.
    static const LegacyCodePage& Western();

    // The code page in force for this run, chosen at start (Western until then).
    static const LegacyCodePage& InForce();
    static void SetInForce(const LegacyCodePage& page);

    // Which code page to use: QUILLVANE_CODEPAGE when it names one, else the language of the
    // first non-empty of LC_ALL, LC_CTYPE and LANG. Null pointers count as unset.
    static const LegacyCodePage& Choose(const char* quillvaneCodePage, const char* lcAll, const char* lcCtype,
                                        const char* lang);

    LegacyCodePage(int number, std::string name, const char16_t* table, std::string iconvName);

private:
    int number_;
    std::string name_;
    const char16_t* table_;  // the character each byte stands for, for single-byte pages
    std::string iconvName_;  // for the others
    uint8_t utf8_[256][5] = {}; // room to copy four bytes at once // each byte's character in UTF-8: length, then the bytes
};

} // namespace qv
