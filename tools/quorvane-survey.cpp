// quorvane-survey: reads a configuration folder as the agent does (host2pos.ini,
// FormPosTran.ini, login.ini, connections.ini), opens the ERP database, the back database
// and the front database of every terminal in MCH_ITEM, and tells what each holds: every
// table's row count and, with --rows N, its first N rows (text converted from Big5; card
// numbers, expiry dates and member identifiers masked, Masking.h). In every mode a value read
// from a database, a file or the command line is printed with its control characters escaped
// (printable(), Masking.h), so that it never makes a line of its own. Every mode only reads:
// its connections run read-only transactions and no after-open hook, so a control table the
// agent would create is reported as missing. With --pending it tells instead what waits
// (Pending.h), with --check whether a run can go through (Check.h). Usage: kUsage.

#include "app/ConfigFolder.h"
#include "app/ConnectionRegistry.h"
#include "app/IniFile.h"
#include "app/Roster.h"
#include "app/Settings.h"
#include "collect/EchoClient.h"
#include "db/CodePage.h"
#include "db/Databases.h"
#include "db/Error.h"
#include "db/Text.h"
#include "db/Params.h"
#include "db/RowSet.h"
#include "tools/Check.h"
#include "tools/Glyphs.h"
#include "tools/Masking.h"
#include "tools/Pending.h"
#include "tools/PendingMetrics.h"
#include "tools/Reconcile.h"
#include "tools/SampleStore.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;
using qv::base::Terminal;

namespace {

constexpr std::size_t kCellWidth = 20;  // terminal columns of the widest cell
constexpr std::size_t kLineWidth = 100; // columns of a printed row; wider tables go in blocks
constexpr std::string_view kIndent = "    ";

// A table cell: UTF-8 text and the terminal columns it takes.
struct Cell {
    std::string text;
    std::size_t width = 0;
    enum class Kind { Null, Number, Text } kind = Kind::Text; // a date counts as text
};

// UTF-8 text as one line of at most kCellWidth columns: control characters escaped
// (printable()), trailing blanks gone, and a longer text cut with "…".
Cell fit(const std::string& value)
{
    std::string text = qv::survey::printable(value);
    text.erase(text.find_last_not_of(' ') + 1);
    Cell cell;
    std::size_t cutBytes = 0, cutWidth = 0; // the longest start that leaves room for "…"
    for (std::size_t i = 0; i < text.size();) {
        cell.width += qv::survey::nextGlyph(text, i);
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

// A value of column as a cell: "-" for null, text converted from Big5 and masked.
Cell cellOf(const qv::db::Value& v, const std::string& column)
{
    Cell cell = fit(v.isNull() ? "-" : qv::db::toDisplayText(qv::survey::shownValue(column, v.toText())));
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
    for (const auto& row : r.rows) {
        std::vector<Cell>& line = grid.emplace_back();
        for (std::size_t col = 0; col < row.size(); ++col)
            line.push_back(cellOf(row[col], r.columns[col].name));
    }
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

// The tables of a database with their row counts (and rows), then the control tables the
// agent creates that are missing, then a sample value of each of samples.
void show(const std::string& title, qv::db::Connection& c, int rows,
          const std::vector<std::pair<std::string, std::string>>& samples,
          const std::vector<std::string_view>& agentCreates = {})
{
    const std::vector<qv::sample::TableCount> tables = qv::sample::countRows(c); // opens, or throws
    std::cout << qv::survey::printable(title) << ": " << qv::survey::printable(c.database()) << "\n";
    for (const qv::sample::TableCount& t : tables) {
        std::cout << "  " << qv::survey::printable(t.table) << " " << t.rows << "\n";
        if (rows > 0 && t.rows > 0) {
            printRows(c, t.table, rows);
            std::cout << "\n";
        }
    }
    for (const std::string_view table : agentCreates)
        if (std::ranges::none_of(tables, [&](const auto& t) { return qv::db::iequals(t.table, table); }))
            std::cout << "  " << table << " missing (the agent creates it when it first opens the database)\n";
    if (rows > 0) // the rows shown say more than one sample value
        return;
    for (const auto& [label, sql] : samples) {
        const qv::db::ResultData r = c.select(sql);
        if (!r.rows.empty())
            std::cout << "  " << label << ": " << qv::survey::printable(qv::db::toDisplayText(r.rows.front().at(0).toText()))
                      << "\n";
    }
}

constexpr const char* kUsage =
    "usage: quorvane-survey [--rows N] [--only erp|back|fronts] [FOLDER]\n"
    "       quorvane-survey --pending [--json | --metrics] [FOLDER]\n"
    "       quorvane-survey --reconcile [FROM[..TO]] [--json | --requeue] [FOLDER]\n"
    "       quorvane-survey --check [--json] [FOLDER]\n"
    "       quorvane-survey --help | --version\n"
    "  FOLDER       the agent's configuration (default $QUORVANE_HOME; else /etc/quorvane for an\n"
    "               installed survey, the program's own folder for one run from elsewhere)\n"
    "  --rows N     also print the first N rows of every table (default 0: counts only)\n"
    "  --only PART  survey only the ERP database, the back database or the terminals' fronts\n"
    "  --pending    what waits: per terminal the rows not yet collected and held back, in the back\n"
    "               and ERP databases the sales, side rows and costs waiting, held back or skipped,\n"
    "               with the oldest sale date of each; only reads (exit status 1 when the back or\n"
    "               ERP database or one of their tables could not be read)\n"
    "  --reconcile  each sale of the days FROM..TO (YYYY-MM-DD; default yesterday and today)\n"
    "               followed from the terminals through the back into the ERP database, and what\n"
    "               differs; only reads (exit status 1 incomplete, 3 a difference remains)\n"
    "  --requeue    with --reconcile: sends the sales marked posted but missing or different in\n"
    "               the ERP back to posting, under the store's run lease (6: refused, a run holds it)\n"
    "  --check      whether a run can go through: every configuration file, the ERP and back\n"
    "               databases, their tables and rights, each terminal; writes nothing (exit status\n"
    "               0 a run can go through, 1 it cannot)\n"
    "  --json       the same as one JSON object\n"
    "  --metrics    with --pending: the same in Prometheus's text format, for node_exporter's textfile\n"
    "               collector\n"
    "Exit status 2: a wrong command line, or a configuration folder that does not exist or cannot be\n"
    "read (nothing is surveyed).\n";

// A wrong command line: what is wrong and the usage on standard error, and the status to end
// with.
int wrongCommandLine(const std::string& what)
{
    std::cerr << "quorvane-survey: " << qv::survey::printable(what) << "\n" << kUsage;
    return 2;
}

// Runs one part of the survey. A database error is told under the part's title and counted.
template <typename Work>
void surveyPart(const std::string& title, const qv::db::Connection& c, int& failures, Work&& work)
{
    try {
        work();
    } catch (const qv::db::Error& e) {
        // The diagnostic leaves out every value a statement or message carried.
        std::cout << qv::survey::printable(title) << ": " << qv::survey::printable(c.database())
                  << "\n  cannot be read: " << qv::survey::printableDiagnostic(qv::db::diagnosticText(e)) << "\n\n";
        ++failures;
    }
}

// A connection that can change nothing: every transaction read-only, no after-open hook.
qv::db::Connection readingConnection(const std::string& name, qv::db::ParamList params)
{
    qv::db::Connection c(name);
    params.set("ReadOnly", "True");
    c.params() = std::move(params);
    return c;
}

} // namespace

int survey(int argc, char** argv)
{
    int rows = 0;
    bool pending = false, json = false, metrics = false, check = false;
    // --reconcile [FROM[..TO]] [--requeue]
    bool reconcile = false, requeue = false;
    std::optional<qv::survey::DayRange> days;
    std::string only;
    std::optional<std::string> folderArgument;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::string value = i + 1 < argc ? argv[i + 1] : "";
        if (arg == "-h" || arg == "--help") {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "--version") {
            std::cout << "quorvane-survey " << QUORVANE_VERSION << "\n";
            return 0;
        }
        if (arg == "--rows") {
            if (value.empty() || value.size() > 5 || value.find_first_not_of("0123456789") != std::string::npos)
                return wrongCommandLine("--rows takes a number of rows, 0 to 99999");
            rows = std::stoi(argv[++i]);
        } else if (arg == "--only") {
            if (value != "erp" && value != "back" && value != "fronts")
                return wrongCommandLine("--only takes erp, back or fronts");
            only = argv[++i];
        } else if (arg == "--pending")
            pending = true;
        else if (arg == "--check")
            check = true;
        else if (arg == "--reconcile") {
            reconcile = true;
            if (!value.empty() && value[0] >= '0' && value[0] <= '9') {
                days = qv::survey::parseDayRange(value);
                if (!days)
                    return wrongCommandLine("not a day or range of days (YYYY-MM-DD[..YYYY-MM-DD]): " + value);
                ++i;
            }
        } else if (arg == "--requeue")
            requeue = true;
        else if (arg == "--json")
            json = true;
        else if (arg == "--metrics")
            metrics = true;
        else if (arg.starts_with("-"))
            return wrongCommandLine("unknown option " + arg);
        else if (folderArgument)
            return wrongCommandLine("one configuration folder only, not both " + *folderArgument + " and " + arg);
        else
            folderArgument = arg;
    }
    if (check && (pending || reconcile || requeue || metrics || rows > 0 || !only.empty()))
        return wrongCommandLine("--check goes with --json alone");
    pending = pending || ((json || metrics) && !reconcile && !check);
    if ((pending && (rows > 0 || !only.empty() || reconcile || (json && metrics))) ||
        (reconcile && (rows > 0 || !only.empty() || metrics)) || (requeue && (!reconcile || json)))
        return wrongCommandLine("options that do not go together");
    const auto wanted = [&only](std::string_view part) { return only.empty() || only == part; };

    // A folder that is not there, or that this user may not read, is said so before anything
    // is read from it (its files would read as missing, and the databases as unnamed).
    fs::path folder;
    try {
        folder = folderArgument ? fs::path(*folderArgument) : qv::app::configFolder();
    } catch (const qv::app::ConfigFolderError& e) {
        std::cerr << "quorvane-survey: " << qv::survey::printable(e.what()) << "\n";
        return 2;
    }
    if (const std::optional<std::string> problem = qv::app::folderProblem(folder)) {
        std::cerr << "quorvane-survey: " << qv::survey::printable(*problem) << "\n";
        return 2;
    }
    if (check)
        return qv::survey::runCheck(folder, json, std::cout);
    qv::db::setWaitLimits(qv::app::readWaitLimits(folder));
    if (pending || reconcile) {
        // Without an echo socket every terminal's front is tried directly.
        std::optional<qv::collect::IcmpEchoClient> echo;
        if (const auto problem = qv::collect::echoSocketProblem())
            std::cerr << "quorvane-survey: terminals are not probed, their databases are opened directly: " << *problem
                      << "\n";
        else
            echo.emplace();
        if (reconcile) {
            qv::survey::ReconcileOptions options;
            options.range = days ? *days : qv::survey::yesterdayAndToday();
            options.echo = echo ? &*echo : nullptr;
            const qv::survey::ReconcileReport report = qv::survey::reconcile(folder, options);
            (json ? qv::survey::printReconcileJson : qv::survey::printReconcile)(report, std::cout);
            if (requeue)
                return qv::survey::requeue(folder, report, std::cout);
            return report.differs() ? 3 : report.complete() ? 0 : 1;
        }
        const qv::survey::PendingReport report = qv::survey::surveyPending(folder, echo ? &*echo : nullptr);
        (json      ? qv::survey::printPendingJson
         : metrics ? qv::survey::printPendingMetrics
                   : qv::survey::printPending)(report, std::cout);
        return report.incomplete() ? 1 : 0;
    }
    const qv::app::Settings settings = qv::app::readSettings(folder);
    if (only.empty())
        std::cout << "configuration: " << qv::survey::printable(fs::absolute(folder).string())
                  << "\nfront path (POS_LOC): " << qv::survey::printable(qv::db::toDisplayText(settings.posLoc))
                  << "\nfallback product (tempid): " << qv::survey::printable(qv::db::toDisplayText(settings.tempid))
                  << "\n\n";

    int failures = 0;

    std::vector<Terminal> roster;
    qv::db::Connection erp = readingConnection("SQLConnection1", qv::app::loadConnection(folder, "Druvik"));
    if (wanted("erp") || wanted("fronts"))
        surveyPart("ERP", erp, failures, [&] {
            erp.open();
            qv::db::RowSet machines(erp);
            roster = qv::app::readRoster(machines);
            if (!wanted("erp"))
                return;
            show("ERP", erp, rows,
                 {{"first product", "SELECT FIRST 1 PROD_ID || ' ' || PROD_NAME FROM PRODUCT ORDER BY PROD_ID"},
                  {"run state", "SELECT FIRST 1 STATE FROM TRAN_STATE"}},
                 {"TRAN_STATE", "CREDIT_CARD", "QUORVANE_LEASE"});
            std::cout << "  terminals:";
            for (const Terminal& t : roster)
                std::cout << " " << qv::survey::printable(t.display);
            std::cout << (roster.empty() ? " none\n\n" : "\n\n");
        });

    qv::db::ParamList backParams = qv::db::startupParams();
    qv::db::fillProfile(backParams, settings.source, qv::app::readBackPassword(folder));
    qv::db::Connection back = readingConnection("SQLCon_POS", std::move(backParams));
    if (wanted("back"))
        surveyPart("back", back, failures, [&] {
            back.open();
            show("back", back, rows,
                 {{"first sale line", "SELECT FIRST 1 SAL_NO || ' ' || PDC_NO || ' ' || CO_NAME FROM POS_MAST"},
                  {"first point-exchange line",
                   "SELECT FIRST 1 SAL_NO || ' ' || PDC_NO || ' ' || CO_NAME FROM POS_MAST_CHG"}},
                 {"CREDIT_CARD"});
            std::cout << "\n";
        });

    for (const Terminal& t : wanted("fronts") ? roster : std::vector<Terminal>{}) {
        qv::db::Connection front = readingConnection(
            "SQLCon_Loc", qv::db::frontParams(qv::db::trimmed(t.host), qv::app::frontProfile(settings)));
        surveyPart("front " + t.display, front, failures, [&] {
            show("front " + t.display, front, rows,
                 {{"first sale line",
                   "SELECT FIRST 1 SAL_NO || ' ' || PDC_NO || ' ' || CO_NAME FROM LOC_MAST ORDER BY SAL_NO, ORD_NO"}});
            std::cout << "\n";
        });
    }
    return failures ? 1 : 0;
}

int main(int argc, char** argv)
{
    try {
        return survey(argc, argv);
    } catch (const qv::app::UnreadableFile& e) {
        // A configuration file that is there and cannot be read is never taken for a missing one.
        std::cerr << "quorvane-survey: " << e.what() << "\n";
        return 1;
    }
}
