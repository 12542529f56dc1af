// The editor's arguments, read before anything needs a display.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_line.h"

namespace qv {
namespace {

// Runs each argument list through ParseCommandLine and compares the exit status, the error text
// and the document; the checks after the loop cover the other files, the options kept for Qt and
// the texts of --help and --version.
TEST(CommandLine, OptionsAndTheDocument) {
    struct Case {
        std::vector<std::string> arguments;
        // -1 lets the start go on to the window. 0 and 2 are statuses to end with: 0 after --help
        // or --version, 2 after a mistake in the options.
        int status;
        std::string document; // when the window opens
        // How the error text begins; an empty string here stands for no error text at all.
        const char* errStart;
    } cases[] = {
        {{}, -1, "", ""},
        {{"notes.txt"}, -1, "notes.txt", ""},
        {{"a.txt", "b.txt"}, -1, "a.txt", ""},
        {{"--", "-file"}, -1, "-file", ""},
        {{"--", "--help"}, -1, "--help", ""},
        {{"notes.txt", "--", "x"}, -1, "notes.txt", ""},
        {{"--bogus"}, 2, "", "quillvane: unknown option '--bogus'\nusage: quillvane"},
        {{"notes.txt", "-x"}, 2, "", "quillvane: unknown option '-x'"},
        {{"-"}, 2, "", "quillvane: unknown option '-'"},
        {{"--help"}, 0, "", ""},
        {{"--version", "--bogus"}, 0, "", ""},
        {{"-style", "fusion", "notes.txt"}, -1, "notes.txt", ""},
        {{"-stylesheet=dark.qss", "notes.txt", "-reverse"}, -1, "notes.txt", ""},
        {{"-platform", "offscreen:fontengine=freetype", "-qwindowgeometry", "640x480", "n.txt"}, -1, "n.txt", ""},
        {{"-qwindowtitle", "-notes.txt"}, -1, "", ""}, // a value, even one beginning with "-"
        {{"-style"}, 2, "", "quillvane: option '-style' needs a value\nusage: quillvane"},
        {{"-style=", "n.txt"}, 2, "", "quillvane: unknown option '-style='"},
        {{"-stylesheets", "x"}, 2, "", "quillvane: unknown option '-stylesheets'"},
        {{"--", "-style", "fusion"}, -1, "-style", ""},
    };
    for (const Case& c : cases) {
        // Cases with the same first argument share this label, such as the three that begin with
        // "--".
        const std::string name = c.arguments.empty() ? "(none)" : c.arguments[0];
        const CommandLine r = ParseCommandLine(c.arguments);
        EXPECT_EQ(r.exitStatus, c.status) << name;
        // rfind from position 0 can match at the start alone, so this is a prefix test. An empty
        // prefix matches whatever err holds, which is why the next line checks that both are empty
        // together.
        EXPECT_EQ(r.err.rfind(c.errStart, 0), 0u) << name << ": " << r.err;
        EXPECT_EQ(r.err.empty(), std::string(c.errStart).empty()) << name;
        if (c.status < 0) {
            EXPECT_EQ(r.document, c.document) << name;
            // In the "-qwindowtitle" case the second argument is used up as the option's value, so
            // no document is left.
            EXPECT_EQ(r.hasDocument, !c.document.empty()) << name;
            EXPECT_TRUE(r.out.empty()) << name;
        }
        if (c.status == 0) {
            EXPECT_FALSE(r.out.empty()) << name;
        }
    }
    EXPECT_EQ(ParseCommandLine({"--help"}).out.rfind("usage: quillvane [QT-OPTION...] [--] [FILE...]\n", 0), 0u);
    // Every file after the first, for windows of their own, after "--" too.
    EXPECT_EQ(ParseCommandLine({"a.txt", "-reverse", "b.txt", "--", "-c.txt"}).others,
              (std::vector<std::string>{"b.txt", "-c.txt"}));
    // Qt gets its options with their values, in order, and nothing of the user's.
    EXPECT_EQ(ParseCommandLine({"-style", "fusion", "a.txt", "-reverse", "-stylesheet=d.qss", "b.txt"}).qt,
              (std::vector<std::string>{"-style", "fusion", "-reverse", "-stylesheet=d.qss"}));
    // Behind "--" even a name that Qt has as an option is a file, so Qt's list stays empty.
    EXPECT_EQ(ParseCommandLine({"a.txt", "--", "-reverse"}).qt, std::vector<std::string>{});
    EXPECT_EQ(ParseCommandLine({"--version"}).out.rfind("quillvane ", 0), 0u);
}

} // namespace
} // namespace qv
