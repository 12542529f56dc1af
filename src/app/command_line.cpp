/*
 * Sorts the program's arguments into a CommandLine in one pass from left to right, printing
 * nothing itself. Qt's options are matched against three fixed lists and copied through in their
 * order, a value right behind its option. Help, version and usage errors fill in the text and the
 * exit status and end the pass at once, so the first of them decides the outcome. What is left
 * over names documents.
 */
#include "app/command_line.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "quillvane_version.h"

namespace qv {

namespace {

const char kHelp[] =
    "usage: quillvane [QT-OPTION...] [--] [FILE...]\n"
    "A plain-text editor that also keeps text in encrypted ETXT and age files.\n"
    "FILE is opened as the window first shows; each further FILE opens in a window of its own.\n"
    "A name that does not exist yet gives an empty document of that name, which the first Save\n"
    "creates. After --, a name beginning with - is a file too.\n"
    "\n"
    "  --help      show this help and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "Qt's own options reach Qt: -style STYLE, -stylesheet FILE, -platform NAME[:OPTIONS],\n"
    "-platformpluginpath PATH, -platformtheme NAME, -plugin NAME, -qwindowgeometry GEOMETRY,\n"
    "-qwindowicon ICON, -qwindowtitle TITLE, -session SESSION, -display DISPLAY, -geometry\n"
    "GEOMETRY, -reverse, -widgetcount, and -style=STYLE, -stylesheet=FILE, -qmljsdebugger=PORT.\n"
    "\n"
    "Text is held as UTF-8. Files of 8-bit text are read and saved through a legacy code page:\n"
    "the one QUILLVANE_CODEPAGE names (874, 932, 936, 949, 950, 1250 to 1258, or a name iconv\n"
    "knows), else the one of the locale's language. Settings are kept in quillvane.ini\n"
    "beside the program when its folder is writable, else in $XDG_CONFIG_HOME/quillvane/.\n";

const char kUsage[] = "usage: quillvane [--help] [--version] [QT-OPTION...] [--] [FILE...]\n";

// Qt's documented options: those followed by a value, those that stand alone, and those that
// carry theirs after "=".
constexpr std::string_view kQtWithValue[] = {"-style",         "-stylesheet",     "-platform",    "-platformpluginpath",
                                             "-platformtheme", "-plugin",         "-qwindowgeometry", "-qwindowicon",
                                             "-qwindowtitle",  "-session",        "-display",     "-geometry"};
constexpr std::string_view kQtAlone[] = {"-reverse", "-widgetcount"};
constexpr std::string_view kQtJoined[] = {"-style=", "-stylesheet=", "-qmljsdebugger="};

// The array is taken by reference so that its length is deduced. Only a whole argument matches,
// never a beginning of one.
template <size_t N>
bool In(const std::string_view (&list)[N], std::string_view a) {
    return std::find(std::begin(list), std::end(list), a) != std::end(list);
}

} // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine c;
    bool options = true;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        // Something must follow the "=": "-style=fusion" is joined, while a bare "-style=" is not
        // and ends as an unknown option.
        const bool joined = std::any_of(std::begin(kQtJoined), std::end(kQtJoined), [&a](std::string_view o) {
            return a.size() > o.size() && a.compare(0, o.size(), o) == 0;
        });
        if (options && (joined || In(kQtAlone, a))) {
            c.qt.push_back(a);
        } else if (options && In(kQtWithValue, a)) {
            // The next argument is taken as the value whatever it looks like, so in "-style
            // --help" the second word goes to Qt and no help is shown.
            if (i + 1 == arguments.size()) {
                c.exitStatus = 2;
                c.err = "quillvane: option '" + a + "' needs a value\n" + kUsage;
                return c;
            }
            c.qt.push_back(a);
            c.qt.push_back(arguments[++i]);
        } else if (options && a == "--") {
            // Every option test above and below asks for this flag, so from here on even a second
            // "--" is a document name.
            options = false;
        } else if (options && a == "--help") {
            c.exitStatus = 0;
            c.out = kHelp;
            return c;
        } else if (options && a == "--version") {
            c.exitStatus = 0;
            c.out = "quillvane " QV_VERSION "\n";
            // This test must stay behind the known options, which begin with "-" too. A lone "-"
            // is refused here, while an empty argument passes on as a document name.
            return c;
        } else if (options && !a.empty() && a[0] == '-') {
            c.exitStatus = 2;
            c.err = "quillvane: unknown option '" + a + "'\n" + kUsage;
            return c;
        } else if (!c.hasDocument) {
            // The flag, not an empty name, tells whether a document was given, since an empty
            // argument also counts as one.
            c.document = a;
            c.hasDocument = true;
        } else {
            c.others.push_back(a);
        }
    }
    return c;
}

} // namespace qv
