/*
 * Writes a store's ini files into one folder, each rendered as a whole string that replaces what
 * the file held. writeAgentConfig sends each file through its write lambda, which calls writeFile
 * and then records the path and whether the password is in it. An exception part way leaves the
 * files written before it in place.
 */
#include "tools/AgentConfig.h"

#include <fstream>
#include <stdexcept>

namespace qv::sample {

namespace {

void writeFile(const std::filesystem::path& path, const std::string& content, bool secret)
{
    namespace fs = std::filesystem;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (secret && out) // no moment with the password readable by others
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    out << content;
    // A failed open ends up here too, since a failed stream ignores output; the flush pushes out
    // buffered text so that a full disk shows now.
    if (!out.flush())
        throw std::runtime_error("cannot write " + path.string());
}

} // namespace

std::vector<WrittenFile> writeAgentConfig(const std::filesystem::path& folder, const AgentConfig& config)
{
    std::vector<WrittenFile> written;
    const auto write = [&](const char* name, const std::string& content, bool secret) {
        writeFile(folder / name, content, secret);
        written.push_back({folder / name, secret});
    };
    write("host2pos.ini", "[default]\nPOS_LOC=POS_LOC\nLOC_PASSWORD=" + config.password + "\n", true);
    // Without a back the result has three entries, not four.
    if (!config.back.empty())
        write("FormPosTran.ini", "[Con]\nSource=" + config.back + "\ntempid=" + config.fallbackProduct + "\n", false);
    write("login.ini", "[login]\npassword=" + config.password + "\n", true);
    write("connections.ini",
          "[Druvik]\n"
          "DriverName=Interbase\n"
          "Database=" +
              config.erp +
              "\n"
              "RoleName=RoleName\n"
              "User_Name=SYSDBA\n"
              "Password=" +
              config.password +
              "\n"
              "SQLDialect=3\n"
              "BlobSize=-1\n"
              "CommitRetain=False\n"
              "WaitOnLocks=True\n"
              "LocaleCode=0000\n"
              "Interbase TransIsolation=ReadCommited\n"
              "Trim Char=False\n",
          true);
    return written;
}

} // namespace qv::sample
