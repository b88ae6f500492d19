#pragma once

// Starting and stopping the bed's Firebird servers as root: the bed folder, checked from /
// and locked, its client folder, and each instance's folder, configuration, security
// database and server process (the layout is Bed's).

#include "tools/BedFolders.h"
#include "tools/BedProcesses.h"

#include <optional>
#include <string>
#include <vector>

namespace qv::sample {

// What a bed is run with: its folder (as Bed::rootOf makes it), SYSDBA's password and the
// port of every instance.
struct BedSettings {
    std::string root;
    std::string password;
    int port = 3057;
};

// The logins a started server offers: Srp (an encrypted wire), or only the legacy login.
enum class Login { srp, legacy };

// One bed, its folder checked and locked (a flock on the folder itself) for as long as the
// object lives. REQUIRES: root, with the firebird user and the server installed.
class BedServers {
public:
    // Seconds until a started server must accept a SYSDBA login.
    static constexpr int kStartSeconds = 20;
    // Seconds between SIGTERM and SIGKILL.
    static constexpr int kStopSeconds = 10;
    // Seconds to wait for the lock another run holds.
    static constexpr int kLockSeconds = 120;

    // The bed of settings, made (with the folders on the way) when create is true;
    // nothing when it does not exist and create is false. Throws BedError on a refusal or
    // when the lock is not had within kLockSeconds.
    static std::optional<BedServers> open(const BedSettings& settings, bool create);

    // Throws BedError when an instance of the bed runs on another port than the settings'.
    void checkPortUnchanged() const;
    // Writes the client folder: a process whose FIREBIRD names it reaches the bed's port.
    void prepareClient() const;
    // Starts instance i offering login unless a server of it already answers with that
    // configuration and password; any other server of it is restarted first. Throws
    // BedError when it does not answer within kStartSeconds (and stops it again).
    void startOne(int instance, Login login) const;
    // Stops instance i if it runs.
    void stopOne(int instance) const;
    // Stops every instance of the bed, also those whose folder is gone.
    void stopAll() const;

private:
    BedServers(BedSettings settings, Folder bed, Account firebird);

    // The text of the instance's firebird.conf.
    std::string serverConf(int instance, const std::string& root, Login login) const;
    // Links Firebird's plugins, messages and character sets into folder.
    void linkFirebirdFiles(const Folder& folder) const;
    // Makes the instance folder and its own folders, configuration, security database and
    // password; the server must not run. Returns the instance folder.
    Folder prepareRoot(int instance, Login login) const;
    void makeSecurityDb(const Folder& root, const Folder& tmp) const;
    void setPassword(const Folder& root, Login login) const;
    // Whether instance i accepts a SYSDBA login with the password on the bed's port.
    bool answers(int instance) const;
    // isql-fb as the firebird user with the environment of instance folder root.
    Command asFirebirdIn(const Folder& root, std::vector<std::string> argv) const;
    // The server processes of the instance at root (its folder, when there is one).
    std::vector<pid_t> rootPids(const Folder* folder, const std::string& root) const;
    void stopRoot(const Folder* folder, const std::string& root) const;

    BedSettings settings_;
    Folder bed_;
    Account firebird_;
};

} // namespace qv::sample
