#pragma once

// The agent's configuration files for a store of the test bed or of the sample tool:
// host2pos.ini, FormPosTran.ini, login.ini and connections.ini, written as a store keeps
// them. Tests, benchmarks and the sample tool write them through this one writer.

#include "base/State.h"

#include <filesystem>
#include <string>
#include <vector>

namespace qv::sample {

struct AgentConfig {
    std::string erp;      // connections.ini's Database
    std::string back;     // FormPosTran.ini's Source; empty: FormPosTran.ini is left as it is
    std::string password; // SYSDBA's, for the ERP, the back and the fronts
    std::string fallbackProduct{base::kDefaultFallbackProduct};
};

struct WrittenFile {
    std::filesystem::path path;
    bool ownerOnly; // it holds the password: mode 600
};

// Writes the files into the folder (which must exist); a file that holds the password is
// readable by its owner only from before it holds it. Returns the files written, in order.
// Throws std::runtime_error naming a file that cannot be written.
std::vector<WrittenFile> writeAgentConfig(const std::filesystem::path& folder, const AgentConfig& config);

} // namespace qv::sample
