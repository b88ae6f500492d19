/*
 * Turns the program's arguments into an action, a mode and a list of warnings, and holds the text
 * for --help and --version. readCommandLine first looks through the whole line for a request for
 * text, and only when there is none does it work out the mode and name unknown options. Nothing is
 * printed here; the caller gets the text and the warnings to write.
 */
#include "app/CommandLine.h"

#include "app/Settings.h"

namespace qv::app {

CommandLine readCommandLine(const std::vector<std::string>& arguments)
{
    CommandLine line;
    // Asking for help never starts a run, wherever it stands.
    for (const std::string& a : arguments) {
        // Help overrides a version request found earlier, while --version counts only if nothing
        // was asked for yet, so both orders of the two end in Help.
        if (a == "--help" || a == "-h")
            line.action = CommandLine::Action::Help;
        else if (a == "--version" && line.action == CommandLine::Action::Run)
            line.action = CommandLine::Action::Version;
    }
    if (line.action != CommandLine::Action::Run)
        return line;
    line.singleTerminal = singleTerminalMode(arguments);
    const char* mode = line.singleTerminal ? "single-terminal mode" : "the normal mode";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        // A first -a starts with a dash but has already set the mode, so it is passed over; in
        // second place it gets a warning. Words without a dash are ignored silently.
        if (a.empty() || a.front() != '-' || (i == 0 && line.singleTerminal))
            continue;
        // The argument is the operator's own text: its control characters are not written.
        std::string shown;
        // The cast keeps bytes from 0x80 up, as in UTF-8 text, from comparing as negative where
        // char is signed; a tab becomes ?.
        for (const char ch : a)
            shown += static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f ? '?' : ch;
        line.warnings.push_back("unknown option " + shown + " ignored" +
                                (singleTerminalMode({a}) ? " (a or -a counts only as the first argument)" : "") +
                                "; the run goes on in " + mode + " (quorvane --help lists the options)");
    }
    return line;
}

std::string usageText()
{
    return "Usage: quorvane [a | -a | WORD]\n"
           "       quorvane --help | -h | --version\n"
           "\n"
           "One transfer run of the store: claims the run state in the ERP database, collects the\n"
           "new sales of every terminal that answers into the back database, posts them into the\n"
           "ERP database, gives the run state back and exits.\n"
           "\n"
           "  a, -a         single-terminal mode (any case): the local machine 127.0.0.1 alone\n"
           "  WORD          any other word: the normal mode, every terminal of MCH_ITEM\n"
           "  -h, --help    prints this text and exits; nothing starts, no database is opened\n"
           "  --version     prints the version and exits\n"
           "\n"
           "The configuration folder is the executable's own, or QUORVANE_HOME. Without a display\n"
           "(DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM unset) the agent runs with Qt's offscreen\n"
           "platform, without a window or tray icon. Exit status 0 only for a run that went\n"
           "through its whole cycle (or that the run state refused); quorvane(1) lists the others.\n";
}

std::string versionText() { return std::string("quorvane ") + QUORVANE_VERSION + "\n"; }

} // namespace qv::app
