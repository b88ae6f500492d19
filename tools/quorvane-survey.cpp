// quorvane-survey: reads a configuration folder as the agent does (host2pos.ini,
// FormPosTran.ini, login.ini, connections.ini), opens the ERP database, the back database
// and the front database of every terminal in MCH_ITEM through the agent's connections,
// and tells what each holds: every table's row count and, with --rows N, its first N rows
// (text converted from Big5). Opening the ERP and back databases runs their after-open
// hooks, so missing control tables get created as on the agent's first run. Usage: kUsage.

#include "app/ConfigFolder.h"
#include "app/ConnectionRegistry.h"
#include "app/Roster.h"
#include "app/Settings.h"
#include "db/CodePage.h"
#include "db/Databases.h"
#include "db/Error.h"
#include "db/Text.h"
#include "tools/SampleStore.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;
using qv::base::Terminal;

namespace {

constexpr std::size_t kCellWidth = 20;  // terminal columns of the widest cell
constexpr std::size_t kLineWidth = 100; // columns of a printed row; wider tables go in blocks
constexpr std::string_view kIndent = "    ";

// The terminal columns of the UTF-8 character at s[i] (two for East Asian wide characters,
// which Big5 text is mostly made of); moves i past it.
std::size_t nextGlyph(std::string_view s, std::size_t& i)
{
    const auto lead = static_cast<unsigned char>(s[i]);
    const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? lead : lead & (0x3Fu >> (n - 1));
    for (std::size_t k = 1; k < n && i + k < s.size(); ++k)
        c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
    i = std::min(i + n, s.size());
    const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F) ||
                      (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                      (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6);
    return wide ? 2 : 1;
}

// A table cell: UTF-8 text and the terminal columns it takes.
struct Cell {
    std::string text;
    std::size_t width = 0;
    enum class Kind { Null, Number, Text } kind = Kind::Text; // a date counts as text
};

// UTF-8 text as one line of at most kCellWidth columns: control characters become blanks,
// trailing blanks go, and a longer text is cut with "…".
Cell fit(std::string text)
{
    std::replace_if(text.begin(), text.end(), [](char ch) { return ch >= 0 && ch < ' '; }, ' ');
    text.erase(text.find_last_not_of(' ') + 1);
    Cell cell;
    std::size_t cutBytes = 0, cutWidth = 0; // the longest start that leaves room for "…"
    for (std::size_t i = 0; i < text.size();) {
        cell.width += nextGlyph(text, i);
        if (cell.width < kCellWidth) {
            cutBytes = i;
            cutWidth = cell.width;
        }
    }
    if (cell.width > kCellWidth)
        return {text.substr(0, cutBytes) + "…", cutWidth + 1};
    cell.text = std::move(text);
    return cell;
}

// A value as a cell: "-" for null, text converted from Big5.
Cell cellOf(const qv::db::Value& v)
{
    Cell cell = fit(v.isNull() ? "-" : qv::db::toDisplayText(v.toText()));
    cell.kind = v.isNull() ? Cell::Kind::Null : v.isNumber() ? Cell::Kind::Number : Cell::Kind::Text;
    return cell;
}

// The first `limit` rows of the table, ordered by its first four columns that are not
// blobs, as aligned lines under their column names. Columns that do not fit in one line
// of kLineWidth go on in further blocks of the same rows. Throws db::Error.
void printRows(qv::db::Connection& c, const std::string& table, int limit)
{
    const qv::db::ResultData keys = c.select(
        "SELECT FIRST 4 TRIM(F.RDB$FIELD_NAME) FROM RDB$RELATION_FIELDS F "
        "JOIN RDB$FIELDS T ON T.RDB$FIELD_NAME = F.RDB$FIELD_SOURCE "
        "WHERE F.RDB$RELATION_NAME = ? AND T.RDB$FIELD_TYPE <> 261 ORDER BY F.RDB$FIELD_POSITION",
        {qv::db::Value::text(table)}); // field type 261: blob
    std::string order;
    for (const auto& key : keys.rows)
        order += (order.empty() ? " ORDER BY " : ", ") + key.at(0).toText();
    const qv::db::ResultData r = c.select("SELECT FIRST " + std::to_string(limit) + " * FROM " + table + order);

    // grid[0] holds the column names, grid[1..] the rows. A column of numbers (some maybe
    // null) aligns right, any other left.
    std::vector<std::vector<Cell>> grid(1);
    for (const qv::db::Column& col : r.columns)
        grid[0].push_back(fit(col.name));
    for (const auto& row : r.rows)
        std::ranges::transform(row, std::back_inserter(grid.emplace_back()), cellOf);
    std::vector<std::size_t> width(r.columns.size(), 0);
    std::vector<bool> rightAligned(r.columns.size(), false);
    for (std::size_t col = 0; col < width.size(); ++col) {
        bool number = false, text = false;
        for (std::size_t line = 0; line < grid.size(); ++line) {
            width[col] = std::max(width[col], grid[line][col].width);
            number = number || (line > 0 && grid[line][col].kind == Cell::Kind::Number);
            text = text || (line > 0 && grid[line][col].kind == Cell::Kind::Text);
        }
        rightAligned[col] = number && !text;
    }

    for (std::size_t first = 0; first < width.size();) {
        std::size_t end = first + 1, used = width[first];
        while (end < width.size() && used + 2 + width[end] <= kLineWidth - kIndent.size())
            used += 2 + width[end++];
        for (std::size_t line = 0; line < grid.size(); ++line) {
            std::string out(kIndent);
            for (std::size_t col = first; col < end; ++col) {
                const Cell& cell = grid[line][col];
                const std::string pad(width[col] - cell.width, ' ');
                out += (col > first ? "  " : "") +
                       (rightAligned[col] && line > 0 ? pad + cell.text : cell.text + pad);
            }
            out.erase(out.find_last_not_of(' ') + 1);
            std::cout << out << "\n";
        }
        first = end;
    }
}

void show(const std::string& title, qv::db::Connection& c, int rows,
          const std::vector<std::pair<std::string, std::string>>& samples)
{
    const std::vector<qv::sample::TableCount> tables = qv::sample::countRows(c); // opens, or throws
    std::cout << title << ": " << c.database() << "\n";
    for (const qv::sample::TableCount& t : tables) {
        std::cout << "  " << t.table << " " << t.rows << "\n";
        if (rows > 0 && t.rows > 0) {
            printRows(c, t.table, rows);
            std::cout << "\n";
        }
    }
    if (rows > 0) // the rows shown say more than one sample value
        return;
    for (const auto& [label, sql] : samples) {
        const qv::db::ResultData r = c.select(sql);
        if (!r.rows.empty())
            std::cout << "  " << label << ": " << qv::db::toDisplayText(r.rows.front().at(0).toText()) << "\n";
    }
}

constexpr const char* kUsage =
    "usage: quorvane-survey [--rows N] [--only erp|back|fronts] [FOLDER]\n"
    "  FOLDER       the agent's configuration (default $QUORVANE_HOME, else the program's folder)\n"
    "  --rows N     also print the first N rows of every table (default 0: counts only)\n"
    "  --only PART  survey only the ERP database, the back database or the terminals' fronts\n";

// Runs one part of the survey. A database error is told under the part's title and counted.
template <typename Work>
void surveyPart(const std::string& title, const qv::db::Connection& c, int& failures, Work&& work)
{
    try {
        work();
    } catch (const qv::db::Error& e) {
        std::cout << title << ": " << c.database() << "\n  cannot be read: " << e.what() << "\n\n";
        ++failures;
    }
}

} // namespace

int main(int argc, char** argv)
{
    int rows = 0;
    std::string only;
    std::string folderArgument;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::string value = i + 1 < argc ? argv[i + 1] : "";
        if (arg == "-h" || arg == "--help") {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "--rows" && !value.empty() && value.size() < 6 &&
            value.find_first_not_of("0123456789") == std::string::npos)
            rows = std::stoi(argv[++i]);
        else if (arg == "--only" && (value == "erp" || value == "back" || value == "fronts"))
            only = argv[++i];
        else if (!arg.starts_with("-") && folderArgument.empty())
            folderArgument = arg;
        else {
            std::cerr << kUsage;
            return 2;
        }
    }
    const auto wanted = [&only](std::string_view part) { return only.empty() || only == part; };

    fs::path folder;
    try {
        folder = folderArgument.empty() ? qv::app::configFolder() : fs::path(folderArgument);
    } catch (const qv::app::ConfigFolderError& e) {
        std::cerr << "quorvane-survey: " << e.what() << "\n";
        return 2;
    }
    const qv::app::Settings settings = qv::app::readSettings(folder);
    if (only.empty())
        std::cout << "configuration: " << fs::absolute(folder).string()
                  << "\nfront path (POS_LOC): " << qv::db::toDisplayText(settings.posLoc)
                  << "\nfallback product (tempid): " << qv::db::toDisplayText(settings.tempid) << "\n\n";

    qv::db::Databases dbs([folder] { return qv::app::loadConnection(folder, "Druvik"); });
    int failures = 0;

    std::vector<Terminal> roster;
    if (wanted("erp") || wanted("fronts"))
        surveyPart("ERP", dbs.SQLConnection1, failures, [&] {
            dbs.SQLConnection1.open();
            roster = qv::app::readRoster(dbs.ClientDataSet1);
            if (!wanted("erp"))
                return;
            show("ERP", dbs.SQLConnection1, rows,
                 {{"first product", "SELECT FIRST 1 PROD_ID || ' ' || PROD_NAME FROM PRODUCT ORDER BY PROD_ID"},
                  {"run state", "SELECT FIRST 1 STATE FROM TRAN_STATE"}});
            std::cout << "  terminals:";
            for (const Terminal& t : roster)
                std::cout << " " << t.display;
            std::cout << (roster.empty() ? " none\n\n" : "\n\n");
        });

    if (wanted("back"))
        surveyPart("back", dbs.SQLCon_POS, failures, [&] {
            dbs.fillBack(settings.source, qv::app::readBackPassword(folder));
            dbs.SQLCon_POS.open();
            show("back", dbs.SQLCon_POS, rows,
                 {{"first sale line", "SELECT FIRST 1 SAL_NO || ' ' || PDC_NO || ' ' || CO_NAME FROM POS_MAST"},
                  {"first point-exchange line",
                   "SELECT FIRST 1 SAL_NO || ' ' || PDC_NO || ' ' || CO_NAME FROM POS_MAST_CHG"}});
            std::cout << "\n";
        });

    for (const Terminal& t : wanted("fronts") ? roster : std::vector<Terminal>{})
        surveyPart("front " + t.display, dbs.SQLCon_Loc, failures, [&] {
            dbs.fillFront(qv::db::trimmed(t.host), settings.posLoc, settings.locPassword);
            show("front " + t.display, dbs.SQLCon_Loc, rows,
                 {{"first sale line",
                   "SELECT FIRST 1 SAL_NO || ' ' || PDC_NO || ' ' || CO_NAME FROM LOC_MAST ORDER BY SAL_NO, ORD_NO"}});
            std::cout << "\n";
        });
    return failures ? 1 : 0;
}
