// DDL scripts as isql takes them, split into statements and applied one by one.

#include "tools/SampleStore.h"

#include "db/Text.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qv::sample {

namespace {

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The words of a statement, upper-cased, blanks collapsed (for recognising SET TERM etc.).
std::vector<std::string> words(std::string_view s)
{
    std::vector<std::string> out;
    std::istringstream in{std::string(s)};
    for (std::string w; in >> w;)
        out.push_back(db::upperAscii(w));
    return out;
}

} // namespace

// --- schema -----------------------------------------------------------------------------

std::vector<std::string> splitStatements(std::string_view script)
{
    std::vector<std::string> out;
    std::string terminator = ";";
    std::string current;

    const auto finish = [&] {
        std::string stmt(db::trimmed(current));
        current.clear();
        if (stmt.empty())
            return;
        const std::vector<std::string> w = words(stmt);
        if (w.size() >= 2 && w[0] == "SET" && w[1] == "TERM") {
            // "SET TERM ^ ;" ends with the old terminator; the word after TERM is the new one.
            if (w.size() >= 3)
                terminator = w[2];
            return;
        }
        if (w.size() >= 2 && w[0] == "SET" && w[1] == "SQL")
            return; // SET SQL DIALECT n: every connection here speaks dialect 3
        if (w[0] == "COMMIT" && w.size() <= 2)
            return; // each statement commits on its own
        out.push_back(std::move(stmt));
    };

    std::size_t i = 0;
    while (i < script.size()) {
        const char c = script[i];
        if (c == '\'' || c == '"') {
            // Quoted text or name, with doubled quotes inside, taken whole.
            std::size_t end = i + 1;
            while (end < script.size()) {
                if (script[end] == c) {
                    if (end + 1 < script.size() && script[end + 1] == c) {
                        end += 2;
                        continue;
                    }
                    break;
                }
                ++end;
            }
            end = std::min(end + 1, script.size());
            current.append(script.substr(i, end - i));
            i = end;
        } else if (script.substr(i, 2) == "/*") {
            const std::size_t end = script.find("*/", i + 2);
            i = end == std::string_view::npos ? script.size() : end + 2;
            current += ' ';
        } else if (script.substr(i, 2) == "--") {
            const std::size_t end = script.find('\n', i);
            i = end == std::string_view::npos ? script.size() : end;
        } else if (script.substr(i, terminator.size()) == terminator) {
            i += terminator.size();
            finish();
        } else {
            current += c;
            ++i;
        }
    }
    finish();
    return out;
}

void applySchema(db::Connection& connection, const std::filesystem::path& ddlFile)
{
    for (const std::string& stmt : splitStatements(readFile(ddlFile)))
        connection.execute(stmt);
}

std::filesystem::path defaultSiteFolder()
{
    return QUORVANE_SITE_DIR;
}

} // namespace qv::sample
