#pragma once

// The agent's command line. A first argument "a" or "-a" (any case) selects single-terminal
// mode; any other word, and no argument, the normal mode (schedulers and shortcuts may pass
// one). "--help" or "-h", and "--version", anywhere on the line, ask for text instead of a
// run. Any other argument that starts with "-" is unknown: it is named in a warning and the
// run goes on in the mode the first argument gives.

#include <string>
#include <vector>

namespace qv::app {

struct CommandLine {
    enum class Action { Run, Help, Version };
    Action action = Action::Run;
    bool singleTerminal = false;
    // One line each (without "quorvane: "), for standard error; none for Help and Version.
    std::vector<std::string> warnings;
};

// The arguments after the program's name.
CommandLine readCommandLine(const std::vector<std::string>& arguments);

// The text --help prints, and the one --version prints; each ends with a line break.
std::string usageText();
std::string versionText();

} // namespace qv::app
