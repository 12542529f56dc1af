// The settings reader and writer on any file: reading every key, writing some, saving, and
// reading the saved file back gives what was written.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "app/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Made once per process and kept, so each input overwrites the same q.ini instead of adding a
    // directory.
    static const std::string dir = [] {
        char tmpl[] = "/tmp/fuzz-ini.XXXXXX";
        return std::string(::mkdtemp(tmpl));
    }();
    const std::string path = dir + "/q.ini";
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0)
            std::abort();
    }
    qv::IniFile ini;
    ini.Load(path);
    (void)ini.ReadInteger("Form", "Top", 100);
    (void)ini.ReadBool("Menu", "StatusBar", true);
    (void)ini.ReadString("Menu", "Font-Name", "Courier New");
    // Each value differs from the default given when it is read back below (-7 against 0, false
    // against true, a font name against an empty string), so a lost key cannot pass for a kept
    // one.
    ini.WriteInteger("Form", "Left", -7);
    ini.WriteBool("Menu", "WordWrap", false);
    ini.WriteString("Menu", "Font-Name", "DejaVu Sans Mono");
    if (!ini.Save(path))
        return 0;
    qv::IniFile back;
    back.Load(path);
    if (back.ReadInteger("Form", "Left", 0) != -7 || back.ReadBool("Menu", "WordWrap", true) ||
        back.ReadString("Menu", "Font-Name", "") != "DejaVu Sans Mono")
        std::abort();
    // The whole input is tried as one number, NUL bytes included, because the length is passed
    // along.
    int value = 0;
    (void)qv::IniFile::ParseInteger(std::string(reinterpret_cast<const char*>(data), size), value);
    return 0;
}
