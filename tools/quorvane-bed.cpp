// quorvane-bed: starts and stops the private Firebird servers of the test bed as root
// (scripts/fbbed calls it for start, stop, start-one, start-legacy and stop-one). Every
// folder is reached from / through checked descriptors; scripts/fbbed.md tells the rules.
// Exits 0 when done, 1 on a refusal or failure (a line "fbbed: ..." on standard error),
// 2 on a usage error.

#include "tools/Bed.h"
#include "tools/BedServers.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

using namespace qv::sample;

namespace {

[[noreturn]] void usage()
{
    std::cerr << "usage: quorvane-bed start [N]          start instances 1..N (default 1) unless already answering\n"
                 "       quorvane-bed stop               stop every instance under $QUORVANE_BED\n"
                 "       quorvane-bed start-one I        start instance I unless already answering\n"
                 "       quorvane-bed start-legacy I     start instance I offering only the legacy login (no Srp)\n"
                 "       quorvane-bed stop-one I         stop instance I\n"
                 "settings: QUORVANE_BED (default /tmp/quorvane-bed), QUORVANE_BED_PASSWORD (default masterkey),\n"
                 "          QUORVANE_BED_PORT (default 3057)\n";
    std::exit(2);
}

// A number of 1..254 written plainly, as an instance number or count; throws BedError
// naming what otherwise.
int instanceNumber(const std::string& text, const std::string& what)
{
    static const std::regex plain("[1-9][0-9]{0,2}");
    if (!std::regex_match(text, plain) || std::stoi(text) > 254)
        throw BedError(what + " must be 1..254, got '" + text + "'");
    return std::stoi(text);
}

BedSettings settingsFromEnvironment()
{
    BedSettings s;
    const char* port = std::getenv("QUORVANE_BED_PORT");
    const std::string portText = port && *port ? port : "3057";
    static const std::regex portNumber("[1-9][0-9]{0,4}");
    if (!std::regex_match(portText, portNumber) || std::stoi(portText) > 65535)
        throw BedError("QUORVANE_BED_PORT must be a port number 1..65535, got '" + portText + "'");
    s.port = std::stoi(portText);
    s.root = Bed::root();
    if (s.root == "/")
        throw BedError("QUORVANE_BED must not be /");
    s.password = Bed::password();
    return s;
}

void needRoot()
{
    if (::geteuid() != 0)
        throw BedError("must run as root (servers run as user firebird)");
    Account::named("firebird");
    if (::access(kFirebirdServer, X_OK) != 0)
        throw BedError(std::string(kFirebirdServer) + " not found (is firebird3.0-server installed?)");
    if (findProgram("isql-fb").empty())
        throw BedError("isql-fb not found (is firebird3.0-utils installed?)");
}

void checkPassword(const std::string& password)
{
    if (password.empty())
        throw BedError("QUORVANE_BED_PASSWORD must not be empty");
    // isql-fb drops bytes >= 0x80 from its input and the password travels through it.
    for (char c : password)
        if (c < ' ' || c > '~')
            throw BedError("QUORVANE_BED_PASSWORD must be printable ASCII");
}

// Starts instances 1..count, or instance `first` alone with login.
void start(const BedSettings& settings, int first, int count, Login login)
{
    needRoot();
    checkPassword(settings.password);
    const auto bed = BedServers::open(settings, true);
    bed->checkPortUnchanged();
    bed->prepareClient();
    for (int i = first; i < first + count; ++i)
        bed->startOne(i, login);
}

int runCommand(const std::vector<std::string>& args)
{
    if (args.empty())
        usage();
    const std::string& command = args[0];
    const BedSettings settings = settingsFromEnvironment();
    if (command == "start" && args.size() <= 2) {
        start(settings, 1, instanceNumber(args.size() == 2 ? args[1] : "1", "instance count"), Login::srp);
    } else if ((command == "start-one" || command == "start-legacy") && args.size() == 2) {
        const int i = instanceNumber(args[1], "instance number");
        start(settings, i, 1, command == "start-one" ? Login::srp : Login::legacy);
    } else if (command == "stop-one" && args.size() == 2) {
        const int i = instanceNumber(args[1], "instance number");
        needRoot();
        if (const auto bed = BedServers::open(settings, false))
            bed->stopOne(i);
    } else if (command == "stop" && args.size() == 1) {
        needRoot();
        if (const auto bed = BedServers::open(settings, false))
            bed->stopAll();
    } else {
        usage();
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return runCommand(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        std::cerr << "fbbed: " << e.what() << "\n";
        return 1;
    }
}
