#pragma once

#include <string>
#include <vector>

namespace qv {

// A settings file in the INI form, kept as its lines so that writing a key changes that one
// line (or adds one) and leaves every other line, comments included, as it was. Sections and
// keys match without regard to case. Qt's QSettings rewrites the whole file in its own form,
// which would lose the user's other lines.
class IniFile {
public:
    // A missing or unreadable file reads as empty.
    void Load(const std::string& path);
    // Replaces the file only when the new one is complete; false when it cannot be written.
    bool Save(const std::string& path) const;

    // A missing key gives the default; text is cut at 2047 characters.
    std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
    // Decimal, or hexadecimal after "0x" or "0X" when the value is longer than two characters;
    // anything else, or a number out of range, gives the default.
    int ReadInteger(const std::string& section, const std::string& key, int def) const;
    // An integer: any non-zero one is true.
    bool ReadBool(const std::string& section, const std::string& key, bool def) const;

    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, int value);
    void WriteBool(const std::string& section, const std::string& key, bool value);

    const std::vector<std::string>& Lines() const { return lines_; }

    static bool ParseInteger(const std::string& text, int& value);

private:
    // The line of the section's header, or -1.
    long long FindSection(const std::string& section) const;
    // The line holding the key in the section whose header is at line s, or -1.
    long long FindKey(long long s, const std::string& key) const;

    std::vector<std::string> lines_;
};

} // namespace qv
