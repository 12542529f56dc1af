#include "app/command_line.h"

#include "quillvane_version.h"

namespace qv {

namespace {

const char kHelp[] =
    "usage: quillvane [--] [FILE]\n"
    "A plain-text editor that also keeps text in encrypted ETXT files.\n"
    "FILE is opened as the window first shows; a name that does not exist yet gives an empty\n"
    "document of that name, which the first Save creates. After --, a name beginning with -\n"
    "is a file too.\n"
    "\n"
    "  --help      show this help and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "Text is held as UTF-8. Files of 8-bit text are read and saved through a legacy code page:\n"
    "the one QUILLVANE_CODEPAGE names (874, 932, 936, 949, 950, 1250 to 1258, or a name iconv\n"
    "knows), else the one of the locale's language. Settings are kept in quillvane.ini\n"
    "beside the program when its folder is writable, else in $XDG_CONFIG_HOME/quillvane/.\n";

const char kUsage[] = "usage: quillvane [--help] [--version] [--] [FILE]\n";

} // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine c;
    bool options = true;
    for (const std::string& a : arguments) {
        if (options && a == "--") {
            options = false;
        } else if (options && a == "--help") {
            c.exitStatus = 0;
            c.out = kHelp;
            return c;
        } else if (options && a == "--version") {
            c.exitStatus = 0;
            c.out = "quillvane " QV_VERSION "\n";
            return c;
        } else if (options && !a.empty() && a[0] == '-') {
            c.exitStatus = 2;
            c.err = "quillvane: unknown option '" + a + "'\n" + kUsage;
            return c;
        } else if (!c.hasDocument) {
            c.document = a;
            c.hasDocument = true;
        }
    }
    return c;
}

} // namespace qv
