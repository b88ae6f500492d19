#include "app/Settings.h"

#include "app/IniFile.h"
#include "base/State.h"
#include "db/NumberText.h"
#include "db/Text.h"

namespace qv::app {

// LOC_AUTH: empty or "Any" offers what the client offers (Srp first, then the legacy login);
// otherwise a list of plugin names ("Srp", "Srp256, Srp"). LOC_WIRE_CRYPT: empty or
// "Enabled" is the client's default, "Required" and "Disabled" are passed on. A value that is
// none of these asks for more than it says, so it is taken as the strictest: Srp alone,
// encryption required.
db::LoginRules loginRules(const std::string& auth, const std::string& wireCrypt)
{
    db::LoginRules rules;
    if (!auth.empty() && !db::iequals(auth, "Any")) {
        const bool names = auth.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_, ") ==
                               std::string::npos &&
                           auth.find_first_not_of(", ") != std::string::npos;
        rules.authPlugins = names ? auth : "Srp";
    }
    if (db::iequals(wireCrypt, "Required") || db::iequals(wireCrypt, "Disabled"))
        rules.wireCrypt = db::iequals(wireCrypt, "Required") ? "Required" : "Disabled";
    else if (!wireCrypt.empty() && !db::iequals(wireCrypt, "Enabled"))
        rules.wireCrypt = "Required";
    return rules;
}

int agentSeconds(const IniFile& ini, const char* key, int fallback)
{
    const auto seconds = db::standardInteger(ini.read("agent", key, ""));
    return seconds && *seconds >= 1 ? *seconds : fallback;
}

Settings readSettings(const std::filesystem::path& folder)
{
    const IniFile host = IniFile::load(folder / "host2pos.ini");
    const IniFile tran = IniFile::load(folder / "FormPosTran.ini");
    Settings s;
    s.posLoc = host.read("default", "POS_LOC", "C:\\PROG\\DATA\\POS_LOC.GDB");
    s.locPassword = host.read("default", "LOC_PASSWORD", "");
    s.locLogin = loginRules(host.read("default", "LOC_AUTH", ""), host.read("default", "LOC_WIRE_CRYPT", ""));
    s.source = tran.read("Con", "Source", "");
    s.tempid = tran.read("Con", "tempid", base::kDefaultFallbackProduct);
    return s;
}

db::FrontProfile frontProfile(const Settings& settings)
{
    return {settings.posLoc, settings.locPassword, settings.locLogin};
}

db::WaitLimits readWaitLimits(const std::filesystem::path& folder, const std::function<void(const std::string&)>& diagnose)
{
    const IniFile ini = IniFile::load(folder / "quorvane.ini");
    const db::WaitLimits defaults;
    const db::WaitLimits read{agentSeconds(ini, "LOCK_TIMEOUT", defaults.lockSeconds),
                              agentSeconds(ini, "ANSWER_TIMEOUT", defaults.answerSeconds)};
    if (read.lockSeconds < read.answerSeconds)
        return read;
    // The watchdog would cut a statement that only waits for a lock, as if its server had
    // gone: the lock conflict that the rules of each step expect would never come.
    if (diagnose)
        diagnose("quorvane.ini [agent] LOCK_TIMEOUT (" + std::to_string(read.lockSeconds) +
                 ") must be below ANSWER_TIMEOUT (" + std::to_string(read.answerSeconds) + "); " +
                 std::to_string(defaults.lockSeconds) + " and " + std::to_string(defaults.answerSeconds) + " are used");
    return defaults;
}

std::filesystem::path readMetricsPath(const std::filesystem::path& folder)
{
    std::string value;
    try {
        value = db::trimmed(IniFile::load(folder / "quorvane.ini").read("agent", "METRICS_FILE", ""));
    } catch (const UnreadableFile&) {
        return {};
    }
    if (value.empty())
        return {};
    return folder / std::filesystem::path(value); // an absolute value stays as it is
}

std::string readBackPassword(const std::filesystem::path& folder)
{
    return IniFile::load(folder / "login.ini").read("login", "password", "");
}

bool singleTerminalMode(const std::vector<std::string>& arguments)
{
    if (arguments.empty())
        return false;
    const std::string& first = arguments.front();
    return db::iequals(first, "a") || db::iequals(first, "-a");
}

std::string readMachineNumber(const std::filesystem::path& folder)
{
    const std::optional<std::string> read = readConfigText(folder / "mch_no.txt");
    if (!read)
        return {};
    const std::string& text = *read;
    if (text.empty())
        throw StartupError("mch_no.txt has no lines");
    return std::string(db::trimmed(std::string_view(text).substr(0, text.find_first_of("\r\n"))));
}

} // namespace qv::app
