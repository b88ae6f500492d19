/*
 * Runs a bed of Firebird servers as root, one folder and one server process per instance, with the
 * servers themselves running as the firebird user. open() hands out the object only once the bed
 * folder is held under an exclusive flock, and the object keeps that descriptor, so its methods
 * count on no other locked run working in the same folder. A start judges what is already running,
 * has prepareRoot write configuration, security database and password while no server of the
 * instance runs, then spawns the server and polls it with real logins. Stopping finds servers by
 * the FIREBIRD root seen in /proc, with the pid file as a second source. The environment built by
 * asFirebirdIn ties this together: it points the programs at the instance folder and is also what
 * the search recognises.
 */
#include "tools/BedServers.h"

#include "tools/Bed.h"

#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

namespace qv::sample {

namespace {

using Clock = std::chrono::steady_clock;
// The pause between two tries, both for the bed's lock and for a started server's first answer.
constexpr auto kPoll = std::chrono::milliseconds(100);
constexpr int kAnswerSeconds = 5; // one login try
// makeSecurityDb builds from this script first; the system's database below is copied only when
// the script cannot be read or the build fails.
constexpr const char* kSecuritySql = "/usr/share/firebird/3.0/security.sql";
constexpr const char* kSystemSecurityDb = "/var/lib/firebird/3.0/system/security3.fdb";
// The Debian build writes its log here whatever FIREBIRD points to; for diagnostics only.
constexpr const char* kSystemLog = "/var/log/firebird/firebird3.0.log";
// What the tool links from Firebird's library folder into every FIREBIRD root.
const char* const kFirebirdFiles[] = {"plugins", "intl", "lib", "UDF", "firebird.msg"};

// For the bed folder and the client and instance folders directly in it; kWayFolder is for the
// folders that lead to the bed.
const Trust kRootsFolder{0, std::nullopt, false};
const Trust kWayFolder{0, std::nullopt, true};

// The same text serves the client folder and every instance folder. Firebird itself expands
// $(dir_plugins) when it reads the file.
constexpr const char* kPluginsConf = "Plugin = UDR {\n"
                                     "\tModule = $(dir_plugins)/udr_engine\n"
                                     "\tConfig = UDR_config\n"
                                     "}\n"
                                     "\n"
                                     "Config = UDR_config {\n"
                                     "\tpath = $(dir_plugins)/udr\n"
                                     "}\n";

// The name of folder path inside folder parent, which holds it directly (Bed's layout).
std::string nameIn(const std::string& parent, const std::string& path)
{
    // With parent "/bed", "/bed/i1" gives "i1". "/bed/" is too short, "/bedx/i1" fails the prefix
    // because the slash is compared too, and "/bed/i1/data" has a further slash.
    if (path.size() <= parent.size() + 1 || path.compare(0, parent.size() + 1, parent + "/") != 0 ||
        path.find('/', parent.size() + 1) != std::string::npos)
        throw BedError(path + " does not lie directly in " + parent);
    return path.substr(parent.size() + 1);
}

// Makes an SQL string literal with each quote doubled: it's becomes 'it''s'. Without this, a
// password or path with a quote would end its literal early in the scripts fed to isql-fb.
std::string sqlQuote(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// Removes line ends at the end only; blanks stay.
std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// The last count lines of text, each ending in a newline.
std::string lastLines(const std::string& text, size_t count)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    std::string out;
    // The size is compared before subtracting because size_t would wrap: 25 lines with count 20
    // start at index 5, 3 lines start at 0.
    for (size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
        out += lines[i] + "\n";
    return out;
}

// The bytes of path from offset to its end, or "" when it cannot be opened. With an offset taken
// earlier by sizeOf, this is what was appended since.
std::string fileFrom(const std::string& path, std::streamoff offset)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "";
    in.seekg(offset);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Opening at the end makes the position the size. A file that cannot be opened counts as 0, so a
// log created later is read from its start.
std::streamoff sizeOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return in ? static_cast<std::streamoff>(in.tellg()) : 0;
}

// Firebird 3's library folder (plugins, intl, ...).
std::string firebirdLibDir()
{
    std::string found;
    glob_t g{};
    // A folder counts only when it holds the engine plugin, so an incomplete one is passed over.
    // The path without an architecture folder is tried last.
    if (::glob("/usr/lib/*/firebird/3.0", GLOB_ONLYDIR, nullptr, &g) == 0)
        for (size_t i = 0; i < g.gl_pathc && found.empty(); ++i)
            if (::access((std::string(g.gl_pathv[i]) + "/plugins/libEngine12.so").c_str(), F_OK) == 0)
                found = g.gl_pathv[i];
    ::globfree(&g);
    if (found.empty() && ::access("/usr/lib/firebird/3.0/plugins/libEngine12.so", F_OK) == 0)
        found = "/usr/lib/firebird/3.0";
    if (found.empty())
        throw BedError("Firebird 3 plugin folder not found under /usr/lib/*/firebird/3.0");
    return found;
}

// Sorting comes first because std::unique drops only neighbouring equals: {7, 3, 7} becomes {3,
// 7}. The callers join pids from several sources, so the same server can turn up twice.
std::vector<pid_t> sortedUnique(std::vector<pid_t> pids)
{
    std::sort(pids.begin(), pids.end());
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
    return pids;
}

} // namespace

std::optional<BedServers> BedServers::open(const BedSettings& settings, bool create)
{
    // Looked up first, so that a missing firebird user throws before any folder is made.
    Account firebird = Account::named("firebird");
    const std::string& root = settings.root;
    // "/srv/bed" splits into "/srv" and "bed"; for "/bed" the slash is at 0, and the parent must
    // be "/" rather than an empty path.
    const size_t slash = root.rfind('/');
    const std::string parentPath = slash == 0 ? "/" : root.substr(0, slash);
    const std::string name = root.substr(slash + 1);
    auto parent = Folder::openWay(parentPath, kWayFolder, create);
    if (!parent)
        return std::nullopt;
    std::optional<Folder> bed;
    if (create)
        bed.emplace(parent->makeChild(name, 0755, kRootsFolder));
    else
        bed = parent->openChild(name, kRootsFolder);
    if (!bed)
        return std::nullopt;
    const auto deadline = Clock::now() + std::chrono::seconds(kLockSeconds);
    // The non-blocking form is polled because a blocking flock has no time limit. The lock belongs
    // to the open folder, so it lasts as long as the descriptor moved into the returned object.
    while (::flock(bed->fd(), LOCK_EX | LOCK_NB) != 0) {
        if (Clock::now() >= deadline)
            throw BedError("timed out waiting for another fbbed run on " + root);
        std::this_thread::sleep_for(kPoll);
    }
    return BedServers(settings, std::move(*bed), std::move(firebird));
}

BedServers::BedServers(BedSettings settings, Folder bed, Account firebird)
    : settings_(std::move(settings)), bed_(std::move(bed)), firebird_(std::move(firebird))
{
}

void BedServers::checkPortUnchanged() const
{
    // Matches the line exactly as serverConf writes it; the two have to change together.
    static const std::regex portLine("^RemoteServicePort = ([0-9]*)$");
    for (pid_t pid : bedPids(settings_.root)) {
        const std::string root = serverRootOf(pid);
        std::optional<std::string> conf;
        try {
            if (auto folder = bed_.openChild(nameIn(settings_.root, root), kRootsFolder))
                conf = folder->readFile("firebird.conf");
        } catch (const BedError&) {
            // A server that ended since bedPids looked has the root "", for which nameIn throws.
            // It is passed over, as is a folder that is refused.
            continue;
        }
        if (!conf)
            continue;
        std::istringstream lines(*conf);
        std::string line;
        std::smatch m;
        while (std::getline(lines, line)) {
            if (!std::regex_match(line, m, portLine))
                continue;
            if (!m[1].str().empty() && m[1].str() != std::to_string(settings_.port))
                throw BedError("instance " + std::to_string(*Bed::instanceOf(root, settings_.root)) + " under " +
                               settings_.root + " runs on port " + m[1].str() +
                               "; stop the bed (fbbed stop) before changing QUORVANE_BED_PORT to " +
                               std::to_string(settings_.port));
            break;
        }
    }
}

void BedServers::linkFirebirdFiles(const Folder& folder) const
{
    const std::string lib = firebirdLibDir();
    for (const char* name : kFirebirdFiles) {
        // A name the installation lacks gets no link, instead of one that leads nowhere.
        const std::string target = lib + "/" + name;
        if (::access(target.c_str(), F_OK) == 0)
            folder.putLink(target, name);
    }
}

// answers() runs isql-fb with FIREBIRD set to this folder, and startOne does not write it, so this
// belongs before the first start.
void BedServers::prepareClient() const
{
    const std::string path = Bed::clientFolder(settings_.root);
    const Folder client = bed_.makeChild(nameIn(settings_.root, path), 0755, kRootsFolder);
    linkFirebirdFiles(client);
    const std::string port = std::to_string(settings_.port);
    client.putFile("firebird.conf",
                   "# Written by scripts/fbbed: the client side of the bed. Processes with FIREBIRD=" + path +
                       "\n# reach the bed's instances on port " + port + ".\nRemoteServicePort = " + port + "\n",
                   0644);
    client.putFile("plugins.conf", kPluginsConf, 0644);
}

// startOne compares this text with the file on disk to decide whether a running server may stay.
// It must therefore depend on the settings, instance and login alone: a time stamp in it would
// restart the server at every start.
std::string BedServers::serverConf(int instance, const std::string& root, Login login) const
{
    // Legacy_Auth yields no key to encrypt the wire with, so WireCrypt is disabled for it.
    // AuthServer and UserManager change together, since each plugin keeps its own accounts.
    const bool legacy = login == Login::legacy;
    return "# Written by scripts/fbbed at every start; edits are lost.\n"
           "RemoteBindAddress = " +
           Bed::host(instance) + "\nRemoteServicePort = " + std::to_string(settings_.port) +
           "\nServerMode = Super\nSecurityDatabase = " + root +
           "/security3.fdb\nAuthServer = " + (legacy ? "Legacy_Auth" : "Srp") +
           "\nUserManager = " + (legacy ? "Legacy_UserManager" : "Srp") +
           "\nWireCrypt = " + (legacy ? "Disabled" : "Enabled") + "\nTempDirectories = " + root +
           "/tmp\nDatabaseAccess = Full\nRemoteAccess = true\n";
}

// The command borrows root's descriptor and a pointer to firebird_, so it must not outlive either.
Command BedServers::asFirebirdIn(const Folder& root, std::vector<std::string> argv) const
{
    Command c;
    c.argv = std::move(argv);
    const std::string& r = root.path();
    // FIREBIRD selects the instance's configuration and is also the value serverPids looks for.
    // Lock and temporary files stay inside the instance, so that instances do not share them.
    c.env = {
        std::string("PATH=") + kCleanPath, "LANG=C.UTF-8", "HOME=" + r, "FIREBIRD=" + r, "FIREBIRD_LOCK=" + r + "/lock",
        "FIREBIRD_TMP=" + r + "/tmp"};
    c.cwd = root.fd();
    c.as = &firebird_;
    return c;
}

bool BedServers::answers(int instance) const
{
    Command c;
    c.argv = {findProgram("isql-fb"), "-q",
              Bed::host(instance) + "/" + std::to_string(settings_.port) + ":security.db"};
    // The password goes in the environment because a process's arguments can be read by other
    // users.
    c.env = {std::string("PATH=") + kCleanPath, "FIREBIRD=" + Bed::clientFolder(settings_.root), "ISC_USER=SYSDBA",
             "ISC_PASSWORD=" + settings_.password};
    c.input = "select 1 from rdb$database;\n";
    // A hung server costs one try at most this long: isql-fb is then killed, and its status -1
    // counts as no answer.
    c.timeoutSeconds = kAnswerSeconds;
    return run(c).status == 0;
}

void BedServers::makeSecurityDb(const Folder& root, const Folder& tmp) const
{
    const std::string name = "security3.fdb";
    // An existing database is kept with its accounts; setPassword brings SYSDBA's password up to
    // date afterwards.
    if (auto st = root.entry(name); st && S_ISREG(st->st_mode))
        return;
    root.remove(name);
    if (::access(kSecuritySql, R_OK) == 0) {
        // Built by the firebird user inside a folder it may write to, then moved into place.
        const std::string fresh = "security3.fdb.new";
        // A file left by a build that broke off would make "create database" fail.
        tmp.remove(fresh);
        // With -b isql-fb stops at the first error and ends with a failure status, so status 0
        // stands for the whole script.
        Command c = asFirebirdIn(root, {findProgram("isql-fb"), "-q", "-b"});
        c.input = "create database " + sqlQuote(tmp.pathOf(fresh)) + " page_size 8192;\ninput " +
                  sqlQuote(kSecuritySql) + ";\ncommit;\n";
        const Outcome built = run(c);
        if (built.status == 0) {
            root.moveHere(tmp, fresh, name);
            // The type is looked at after the move, because in tmp the firebird user could still
            // change what the name stands for.
            const auto st = root.entry(name);
            if (!st)
                throw BedError(root.pathOf(name) + " was not made");
            if (!S_ISREG(st->st_mode))
                refuse(root.pathOf(name), "it is a " + typeName(*st) + ", not a database file");
            return;
        }
        tmp.remove(fresh);
        std::cerr << "fbbed: building the security database from " << kSecuritySql << " failed, copying "
                  << kSystemSecurityDb << " instead:\n"
                  << trimmed(built.output) << "\n";
    }
    std::ifstream system(kSystemSecurityDb, std::ios::binary);
    if (!system)
        throw BedError(std::string("neither ") + kSecuritySql + " nor " + kSystemSecurityDb + " is usable");
    // Copied by root inside the instance folder, where nobody else can put anything.
    const std::string copy{std::istreambuf_iterator<char>(system), std::istreambuf_iterator<char>()};
    // Given to the firebird user, since the server runs as that user and has to write to it.
    root.putFile(name, copy, 0660, firebird_.uid, firebird_.gid);
}

void BedServers::setPassword(const Folder& root, Login login) const
{
    // security.db without a host is the alias in the instance's databases.conf, so isql-fb opens
    // the file itself and needs neither a server nor the old password. That file must be written
    // before this runs.
    Command c = asFirebirdIn(root, {findProgram("isql-fb"), "-q", "-b", "-user", "SYSDBA", "security.db"});
    // "create or alter" serves both a fresh database without SYSDBA and a kept one with an older
    // password. The plugin has to be the one serverConf names for this login.
    c.input = "create or alter user SYSDBA password " + sqlQuote(settings_.password) + " using plugin " +
              (login == Login::legacy ? "Legacy_UserManager" : "Srp") + ";\ncommit;\n";
    const Outcome set = run(c);
    if (set.status != 0)
        throw BedError("setting the SYSDBA password in " + root.pathOf("security3.fdb") + " failed:\n" +
                       trimmed(set.output));
}

Folder BedServers::prepareRoot(int instance, Login login) const
{
    const std::string path = Bed::folder(instance, settings_.root);
    Folder root = bed_.makeChild(nameIn(settings_.root, path), 0755, kRootsFolder);
    // The server writes to lock, tmp and data, so these carry the firebird user's ids; the
    // instance folder and its configuration stay root's.
    const Trust firebird{firebird_.uid, firebird_.gid, false};
    const Folder lock = root.makeChild("lock", 0770, firebird);
    const Folder tmp = root.makeChild("tmp", 0770, firebird);
    const Folder data = root.makeChild(nameIn(path, Bed::dataFolder(instance, settings_.root)), 0775, firebird);
    linkFirebirdFiles(root);
    root.putFile("firebird.conf", serverConf(instance, path, login), 0644);
    root.putFile("databases.conf",
                 "# Written by scripts/fbbed at every start; edits are lost.\nsecurity.db = " + path +
                     "/security3.fdb\nPOS_LOC = " + data.pathOf("POS_LOC.fdb") + "\n",
                 0644);
    root.putFile("plugins.conf", kPluginsConf, 0644);
    // Tested as the firebird user with full paths, so every parent folder counts. Coming before
    // the database steps, it names the cause where isql-fb would merely fail.
    if (run(asFirebirdIn(root, {findProgram("test"), "-w", data.path(), "-a", "-w", lock.path()})).status != 0)
        throw BedError("user " + firebird_.name + " cannot reach " + path +
                       " (check the permissions of its parent folders)");
    makeSecurityDb(root, tmp);
    setPassword(root, login);
    return root;
}

std::vector<pid_t> BedServers::rootPids(const Folder* folder, const std::string& root) const
{
    std::vector<pid_t> pids = serverPids(root);
    if (folder)
        if (auto text = folder->readFile("firebird.pid")) {
            // At most nine digits are accepted, so std::stoi cannot overflow: 999999999 fits an
            // int, 9999999999 does not.
            const std::string recorded = trimmed(*text);
            // The recorded pid only while it still is that server: pids get reused.
            if (!recorded.empty() && recorded.size() < 10 &&
                std::all_of(recorded.begin(), recorded.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                serverRootOf(std::stoi(recorded)) == root)
                pids.push_back(std::stoi(recorded));
        }
    return sortedUnique(pids);
}

// folder is null when the instance has none. The pid file goes only after stopPids has returned;
// when a server survives, the exception leaves the file in place.
void BedServers::stopRoot(const Folder* folder, const std::string& root) const
{
    stopPids(root, rootPids(folder, root), kStopSeconds);
    if (folder)
        folder->remove("firebird.pid");
}

void BedServers::startOne(int instance, Login login) const
{
    const std::string path = Bed::folder(instance, settings_.root);
    const std::string addr = Bed::host(instance);
    const std::string port = std::to_string(settings_.port);
    {
        const std::optional<Folder> existing = bed_.openChild(nameIn(settings_.root, path), kRootsFolder);
        const Folder* folder = existing ? &*existing : nullptr;
        if (const auto running = serverPids(path); !running.empty()) {
            // The text comparison catches another port or login, and the login catches another
            // password or a hung server. A missing firebird.conf equals no text, so it leads to a
            // restart too.
            if (folder && folder->readFile("firebird.conf") == serverConf(instance, path, login) && answers(instance)) {
                folder->putFile("firebird.pid", std::to_string(running.front()) + "\n", 0644);
                return;
            }
            // Running with another configuration (port, login), another password, or hung.
            stopRoot(folder, path);
        }
    }
    // The instance's own server is gone by now, so whatever accepts here is foreign. Without this
    // test the login poll below could be talking to that process.
    if (portOpen(addr, settings_.port))
        throw BedError(addr + ":" + port + " is already in use by a process that is not instance " +
                       std::to_string(instance) + " under " + settings_.root +
                       " (QUORVANE_BED_PORT chooses another port)");
    const Folder root = prepareRoot(instance, login);
    // The server's output is appended to a regular file of ours; anything else there goes.
    if (auto st = root.entry("server.out"); st && !S_ISREG(st->st_mode))
        root.remove("server.out");
    // O_APPEND keeps the output of earlier starts, so the lines quoted after a failure can include
    // older ones.
    const int out = ::openat(root.fd(), "server.out", O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out < 0)
        throw BedError("could not open " + root.pathOf("server.out"));
    // Taken before the start, so that a failure quotes only what the log gained since.
    const std::streamoff logSize = sizeOf(kSystemLog);
    pid_t child = -1;
    // Our descriptor is closed whether spawn throws or not; a started server has its own copy.
    try {
        child = spawn(asFirebirdIn(root, {kFirebirdServer}), out);
    } catch (...) {
        ::close(out);
        throw;
    }
    ::close(out);
    // Checked only after a login try, which may itself take kAnswerSeconds: a try begun just
    // before 20 s can end near 25 s.
    const auto deadline = Clock::now() + std::chrono::seconds(kStartSeconds);
    for (;;) {
        std::this_thread::sleep_for(kPoll);
        if (answers(instance))
            break;
        std::string why;
        // The start has failed early only when /proc shows no server with this root and the child
        // has ended.
        if (serverPids(path).empty() && !alive(child))
            why = "server process exited";
        else if (Clock::now() >= deadline)
            why = "no SYSDBA login within " + std::to_string(kStartSeconds) + "s";
        else
            continue;
        // Stopped before the output is read, so a failed start leaves no server behind and its
        // last words are in the files.
        stopRoot(&root, path);
        std::string message = "instance " + std::to_string(instance) + " (" + addr + ":" + port + ", " + path +
                              ") failed to start: " + why + "\n";
        if (auto text = root.readFile("server.out"); text && !text->empty())
            message += lastLines(*text, 20);
        message += lastLines(fileFrom(kSystemLog, logSize), 20);
        throw BedError(trimmed(message));
    }
    // The login shows that something answers at the address; this shows that it is the server of
    // this instance, and gives the pid to record.
    const auto running = serverPids(path);
    if (running.empty())
        throw BedError("instance " + std::to_string(instance) + " answers but its server process is not found");
    root.putFile("firebird.pid", std::to_string(running.front()) + "\n", 0644);
}

// Works through the instance's folder; servers whose folder is gone are found by stopAll.
void BedServers::stopOne(int instance) const
{
    const std::string path = Bed::folder(instance, settings_.root);
    if (const auto folder = bed_.openChild(nameIn(settings_.root, path), kRootsFolder))
        stopRoot(&*folder, path);
}

void BedServers::stopAll() const
{
    std::vector<std::string> names;
    // Opened anew because fdopendir takes the descriptor over and closedir closes it, while bed_'s
    // own carries the lock.
    const int listing = ::openat(bed_.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!dir) {
        if (listing >= 0)
            ::close(listing);
        throw BedError("could not read " + settings_.root);
    }
    while (const dirent* e = ::readdir(dir))
        if (Bed::instanceOf(bed_.pathOf(e->d_name), settings_.root))
            names.emplace_back(e->d_name);
    ::closedir(dir);
    // Only real folders of ours: nothing is removed through a link.
    std::vector<Folder> roots;
    // bedPids finds servers even when their folder is gone, and rootPids adds the recorded ones;
    // sortedUnique then drops those found both ways.
    std::vector<pid_t> pids = bedPids(settings_.root);
    for (const std::string& name : names)
        if (auto folder = bed_.openChild(name, kRootsFolder)) {
            const std::vector<pid_t> own = rootPids(&*folder, folder->path());
            pids.insert(pids.end(), own.begin(), own.end());
            roots.push_back(std::move(*folder));
        }
    // All at once: a server takes about two seconds to shut down.
    stopPids(settings_.root, sortedUnique(pids), kStopSeconds);
    // Reached only when no server survived, since stopPids throws otherwise.
    for (const Folder& root : roots)
        root.remove("firebird.pid");
}

} // namespace qv::sample
