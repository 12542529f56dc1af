// The editor's arguments, read before anything needs a display.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_line.h"

namespace qv {
namespace {

TEST(CommandLine, OptionsAndTheDocument) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string document; // when the window opens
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
    };
    for (const Case& c : cases) {
        const std::string name = c.arguments.empty() ? "(none)" : c.arguments[0];
        const CommandLine r = ParseCommandLine(c.arguments);
        EXPECT_EQ(r.exitStatus, c.status) << name;
        EXPECT_EQ(r.err.rfind(c.errStart, 0), 0u) << name << ": " << r.err;
        EXPECT_EQ(r.err.empty(), std::string(c.errStart).empty()) << name;
        if (c.status < 0) {
            EXPECT_EQ(r.document, c.document) << name;
            EXPECT_EQ(r.hasDocument, !c.document.empty()) << name;
            EXPECT_TRUE(r.out.empty()) << name;
        }
        if (c.status == 0) {
            EXPECT_FALSE(r.out.empty()) << name;
        }
    }
    EXPECT_EQ(ParseCommandLine({"--help"}).out.rfind("usage: quillvane [--] [FILE]\n", 0), 0u);
    EXPECT_EQ(ParseCommandLine({"--version"}).out.rfind("quillvane ", 0), 0u);
}

} // namespace
} // namespace qv
