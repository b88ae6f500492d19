// DDL scripts as isql takes them, split into statements and applied one by one.

#include "tools/SampleStore.h"

#include "db/SqlScanner.h"
#include "db/Text.h"

#include <algorithm>
#include <fstream>
#include <optional>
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

    // Quoted texts and names go whole, a block comment becomes a blank, a line comment goes;
    // the terminator counts anywhere else.
    std::size_t resume = 0; // the bytes before it ended a statement
    db::SqlScanner scanner(script);
    while (const std::optional<db::SqlSpan> span = scanner.next()) {
        if (span->end() <= resume)
            continue;
        switch (span->kind) {
        case db::SqlSpanKind::QuotedValue:
        case db::SqlSpanKind::QuotedName:
            current.append(span->text);
            break;
        case db::SqlSpanKind::BlockComment:
            current += ' ';
            break;
        case db::SqlSpanKind::LineComment:
            break;
        default:
            for (std::size_t at = std::max(span->begin, resume); at < span->end(); ++at) {
                if (script.substr(at, terminator.size()) == terminator) {
                    resume = at + terminator.size();
                    at = resume - 1;
                    finish();
                } else {
                    current += script[at];
                }
            }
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
