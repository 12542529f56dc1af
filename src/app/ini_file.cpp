/*
 * Holds a settings file as its plain lines and searches them afresh for every read and write; no
 * table of keys is kept beside them. A write replaces or inserts single lines, so comments,
 * unknown keys and the order of the rest survive from Load to Save. Numbers and booleans are
 * stored as text and go through ReadString and WriteString. Section and key names match without
 * regard to case, and the first match wins.
 */
#include "app/ini_file.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <ext/stdio_filebuf.h>
#include <fstream>
#include <istream>

#include "buffers/regular_file.h"
#include "buffers/safe_file.h"
#include "textfile/int_text.h"

namespace qv {

namespace {

// Carriage return counts as blank here, which keeps the CR that Load leaves on a line out of names
// and values.
std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos)
        return {};
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

// The casts matter: tolower is undefined for a negative char, which bytes above 127 can be.
bool SameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// "[name]" gives name; anything else is no header.
bool SectionName(const std::string& line, std::string& name) {
    // Blanks are dropped outside and inside the brackets, so " [ Form ] " names "Form"; "[]" is a
    // header with an empty name.
    std::string t = Trim(line);
    if (t.size() < 2 || t.front() != '[' || t.back() != ']')
        return false;
    name = Trim(t.substr(1, t.size() - 2));
    return true;
}

bool KeyAndValue(const std::string& line, std::string& key, std::string& value) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#')
        return false;
    // The first "=" divides the line, so a value may contain more of them: "a=b=c" gives key "a"
    // and value "b=c".
    size_t eq = t.find('=');
    if (eq == std::string::npos)
        return false;
    key = Trim(t.substr(0, eq));
    value = Trim(t.substr(eq + 1));
    return true;
}

} // namespace

void IniFile::Load(const std::string& path) {
    // Cleared before the file is opened, so after a failed open every read gives its default.
    lines_.clear();
    // Never waited on: a FIFO or a device in its place leaves the defaults, said once.
    const int fd = OpenRegularFile(path);
    if (fd < 0) {
        if (errno == EINVAL || errno == EISDIR)
            std::fprintf(stderr, "quillvane: the settings file %s is not a regular file; the defaults are used\n",
                         path.c_str());
        return;
    }
    // The buffer takes over the descriptor and closes it when it goes out of scope.
    __gnu_cxx::stdio_filebuf<char> file(fd, std::ios::in | std::ios::binary);
    std::istream in(&file);
    std::string line;
    while (std::getline(in, line))
        lines_.push_back(line); // a CR before the LF stays, and goes back out as it came
}

bool IniFile::Save(const std::string& path) const {
    SafeFileWriter out;
    if (!out.Open(path))
        return false;
    // Every line gets an LF, so a file whose last line had none gains one.
    for (const std::string& line : lines_)
        if (!out.Write(line.data(), line.size()) || !out.Write("\n", 1))
            return false;
    return out.Commit();
}

long long IniFile::FindSection(const std::string& section) const {
    std::string name;
    for (size_t i = 0; i < lines_.size(); ++i)
        if (SectionName(lines_[i], name) && SameText(name, section))
            return static_cast<long long>(i);
    return -1;
}

// s must be an index FindSection returned, not its -1. The search ends at the next header, so keys
// under a repeated section of the same name are not found.
long long IniFile::FindKey(long long s, const std::string& key) const {
    std::string name, k, v;
    for (size_t i = static_cast<size_t>(s) + 1; i < lines_.size(); ++i) {
        if (SectionName(lines_[i], name))
            break;
        if (KeyAndValue(lines_[i], k, v) && SameText(k, key))
            return static_cast<long long>(i);
    }
    return -1;
}

std::string IniFile::ReadString(const std::string& section, const std::string& key, const std::string& def) const {
    long long s = FindSection(section);
    long long at = s < 0 ? -1 : FindKey(s, key);
    if (at < 0)
        return def;
    std::string k, v;
    KeyAndValue(lines_[static_cast<size_t>(at)], k, v);
    // The limit counts bytes, not characters.
    if (v.size() > 2047)
        v.resize(2047);
    return v;
}

// On false, value is left as it was. The 0x prefix and a sign are alternatives: after a sign the
// digits are read in base 10.
bool IniFile::ParseInteger(const std::string& text, int& value) {
    std::string t = text;
    int base = 10;
    bool negative = false;
    size_t i = 0;
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        base = 16;
        i = 2;
    } else if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
        negative = t[0] == '-';
        i = 1;
    }
    // Refuses empty text and a sign without digits.
    if (i >= t.size())
        return false;
    long long v = 0;
    for (; i < t.size(); ++i) {
        char c = t[i];
        int d = DigitValue(c, base);
        if (d < 0)
            return false;
        // Checked after each digit, v is at most 4294967295 before the next step, so the
        // multiplication cannot overflow a long long.
        v = v * base + d;
        if (v > 0xFFFFFFFFLL)
            return false;
    }
    if (base == 16) { // eight hex digits may spell a negative number, as the colour numbers do
        // For example, 0xFFFFFFFF gives -1.
        value = static_cast<int>(static_cast<uint32_t>(v));
        return true;
    }
    if (negative)
        v = -v;
    // The loop lets through up to 4294967295, so the range of int is checked once the sign is
    // applied: -2147483648 passes, 2147483648 does not.
    if (v < INT_MIN || v > INT_MAX)
        return false;
    value = static_cast<int>(v);
    return true;
}

int IniFile::ReadInteger(const std::string& section, const std::string& key, int def) const {
    int v;
    // The empty default does not parse as a number, so a missing key, an empty value and a
    // malformed one all give def.
    return ParseInteger(ReadString(section, key, ""), v) ? v : def;
}

bool IniFile::ReadBool(const std::string& section, const std::string& key, bool def) const {
    // Any number but 0 is true; a word such as "true" is no number and gives def.
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void IniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
    const std::string line = key + "=" + value;
    long long s = FindSection(section);
    if (s < 0) {
        lines_.push_back("[" + section + "]");
        lines_.push_back(line);
        return;
    }
    long long at = FindKey(s, key);
    if (at >= 0) {
        std::string& old = lines_[static_cast<size_t>(at)];
        // The old line's ending is kept, so a file with CRLF endings does not get a bare LF where
        // a value changed.
        bool cr = !old.empty() && old.back() == '\r';
        old = cr ? line + "\r" : line;
        return;
    }
    // After the section's last key, so that blank lines and comments leading into the next
    // section stay with it.
    size_t end = static_cast<size_t>(s) + 1;
    std::string name, k, v;
    // With "[Menu]", "A=1", a blank line and "[Form]", a new key of Menu goes in at index 2,
    // before the blank line. A section without keys gets it right under its header.
    for (size_t i = end; i < lines_.size() && !SectionName(lines_[i], name); ++i)
        if (KeyAndValue(lines_[i], k, v))
            end = i + 1;
    lines_.insert(lines_.begin() + static_cast<long>(end), line);
}

void IniFile::WriteInteger(const std::string& section, const std::string& key, int value) {
    WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

} // namespace qv
