#pragma once

#include <string>
#include <vector>

namespace qv {

// What the editor's arguments ask for, before anything needs a display.
struct CommandLine {
    int exitStatus = -1;  // 0 or 2: print and exit with it; -1: open the window
    std::string out, err; // what to print on standard output and standard error
    std::string document; // the first argument that is no option, if any
    bool hasDocument = false;
};

// --help and --version print and exit 0; any other argument beginning with "-" is a usage
// error (exit 2); "--" ends the options. The first other argument names the document; the
// ones after it are left alone.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

} // namespace qv
