#pragma once

#include "db/Params.h"
#include "db/WaitLimits.h"

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv::app {

// What start-up reads from host2pos.ini and FormPosTran.ini: a missing file or key gives the
// default. A file that is there and cannot be read throws UnreadableFile (IniFile.h), which
// stops the start: its defaults (the laxest login rules, the default front path) are not
// what the store set.
struct Settings {
    std::string posLoc;      // host2pos.ini [default] POS_LOC: the front database path (Ed_Loc)
    std::string locPassword; // host2pos.ini [default] LOC_PASSWORD
    // host2pos.ini [default] LOC_AUTH and LOC_WIRE_CRYPT: how the front password may travel.
    db::LoginRules locLogin;
    std::string source;      // FormPosTran.ini [Con] Source: the back database string (Ed_Pos)
    std::string tempid;      // FormPosTran.ini [Con] tempid: the fallback product code
};

Settings readSettings(const std::filesystem::path& folder);

// The front login rules of host2pos.ini's LOC_AUTH and LOC_WIRE_CRYPT values. A value that
// is none of those the keys know asks for more than it says: it is taken as the strictest
// (Srp alone, encryption required).
db::LoginRules loginRules(const std::string& auth, const std::string& wireCrypt);

class IniFile;

// A whole number of seconds from quorvane.ini's [agent] section: at least 1, else the
// fallback (a missing key, a fraction, a word, zero or less).
int agentSeconds(const IniFile& quorvaneIni, const char* key, int fallback);

// quorvane.ini [agent] LOCK_TIMEOUT and ANSWER_TIMEOUT, whole seconds of at least 1; a
// missing key or any other value gives the default.
// LOCK_TIMEOUT at or above ANSWER_TIMEOUT gives both defaults, with one line to diagnose.
// The terminals' front profile of these settings (POS_LOC, LOC_PASSWORD, the login rules).
db::FrontProfile frontProfile(const Settings& settings);

db::WaitLimits readWaitLimits(const std::filesystem::path& folder,
                              const std::function<void(const std::string&)>& diagnose = {});

// quorvane.ini [agent] METRICS_FILE: where the run writes its metrics, a relative path taken
// from the configuration folder; empty (no key, or an empty value) when it writes none, and
// when quorvane.ini cannot be read (the start stops on that file by itself).
std::filesystem::path readMetricsPath(const std::filesystem::path& folder);

// login.ini [login] password, read afresh on every run-state handshake (default empty).
// Throws UnreadableFile when login.ini is there and cannot be read.
std::string readBackPassword(const std::filesystem::path& folder);

// Single-terminal mode: the first argument (after the program name), lower-cased, is "a"
// or "-a". Further arguments are ignored.
bool singleTerminalMode(const std::vector<std::string>& arguments);

class StartupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The machine number from mch_no.txt: its first line with blanks and control characters
// trimmed from both ends; empty when the file does not exist. A file without any line
// throws StartupError, one that cannot be read UnreadableFile.
std::string readMachineNumber(const std::filesystem::path& folder);

} // namespace qv::app
