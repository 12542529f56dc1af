#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "buffers/big_buffer.h"
#include "buffers/split_text.h"

namespace qv {

// The legacy code page: how files that are not UTF-8 (8-bit text from other systems) are read
// and written. The single-byte code pages come from generated tables; the multi-byte ones (932,
// 936, 949, 950, or any name iconv knows) go through glibc's iconv. A byte that the code page
// leaves undefined or that begins no character of it is kept as a unit (kept_bytes.h), so every
// byte survives a round trip.
class LegacyCodePage {
public:
    // The number (0 for a code page known only by its iconv name) and the name the status bar
    // shows: "CP1251", "SHIFT_JIS", "GB18030"...
    int Number() const { return number_; }
    const std::string& Name() const { return name_; }
    bool SingleByte() const { return table_ != nullptr; }
    // For a single-byte page: whether the byte stands for a letter or digit of this page.
    bool IsLetter(uint8_t byte) const { return letters_[byte]; }

    // The bytes as a document's text into out (size bytes of it), which encodes back to the
    // same bytes. False, with out empty, when iconv has no such code page, or memory ran out
    // (*noMemory set then).
    bool Decode(const uint8_t* in, size_t length, ByteBlock& out, size_t& size, bool* noMemory = nullptr) const;
    bool Decode(std::string_view in, std::string& out) const;

    // How many characters of the document's text this code page cannot store (a byte unit is
    // its byte again; a surrogate unit fits no code page).
    size_t CountUnstorable(const SplitText& text) const;

    // A document's text into the code page, appended to out, a byte unit as its byte.
    // Characters it cannot store are left out and counted in *lost. Stops before a character
    // cut off at the end; *used gets the bytes read.
    void Encode(const uint8_t* text, size_t length, std::string& out, size_t* used = nullptr,
                size_t* lost = nullptr) const;
    // The same for a single-byte page, into room for length bytes (never more is needed);
    // returns the bytes written.
    size_t EncodeInto(const uint8_t* text, size_t length, uint8_t* out, size_t* used = nullptr,
                      size_t* lost = nullptr) const;

    // The code page for a number (1252, 932...) or a name iconv knows ("KOI8-R"); null for
    // neither.
    static const LegacyCodePage* Find(std::string_view numberOrName);
    // Western: what 8-bit text is read as where iconv lacks the code page in force.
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
    uint8_t utf8_[256][5] = {}; // each byte's character in UTF-8: its length, then room for four bytes
    bool letters_[256] = {};
};

} // namespace qv
