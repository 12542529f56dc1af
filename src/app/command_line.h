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
    std::vector<std::string> others; // the documents after it, each for a window of its own
    std::vector<std::string> qt; // Qt's own options, with their values, for the application
};

// --help and --version print and exit 0; Qt's own options (-style, -platform, -reverse and the
// others Qt documents) go to Qt with their values; any other argument beginning with "-" is a
// usage error (exit 2), and so is a Qt option without its value; "--" ends the options. The
// first other argument names the document; the ones after it go to windows of their own.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

} // namespace qv
