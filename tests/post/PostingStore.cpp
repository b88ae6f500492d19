/*
 * Builds the two scratch databases that posting tests work on, fills them with sales, runs the
 * posting code against them and reads the results back as text. Tables must exist before rows are
 * added, so the constructor creates them and then makes the first connections. The readers open
 * their own connection for each call, so they see committed work rather than the state of the
 * run's connections. Log text and progress changes outlive a restart, while connections and agent
 * state do not.
 */
#include "post/PostingStore.h"

#include "TerminalStore.h"
#include "collect/Transfer.h"
#include "db/CodePage.h"
#include "db/NumberText.h"
#include "db/SqlText.h"

#include <algorithm>

namespace qv::test {

const char* name(ErpTypes types) { return types == ErpTypes::Site ? "site types" : "other types"; }

// GoogleTest finds this by argument-dependent lookup when a comparison fails; a change {1, 4, 3}
// prints as "bar 1 3/4".
void PrintTo(const ProgressView::Change& c, std::ostream* os)
{
    *os << "bar " << c.bar << " " << c.position << "/" << c.maximum;
}

std::string quoted(const std::string& bytes) { return std::string("'").append(db::sqlQuote(bytes)).append("'"); }
// Conversion comes before quoting, so the quoting works on the bytes the database will receive.
std::string big5(const std::string& utf8) { return quoted(db::toDatabaseText(utf8)); }

// Site types demand an exact match. Other types may hold the same value in another form, so
// trailing spaces are ignored ("01  " matches "01") and two texts that both parse as equal numbers
// match.
bool stored(ErpTypes types, const std::string& actual, const std::string& expected)
{
    if (actual == expected)
        return true;
    if (types == ErpTypes::Site)
        return false;
    const auto unpadded = [](std::string s) {
        while (!s.empty() && s.back() == ' ')
            s.pop_back();
        return s;
    };
    if (unpadded(actual) == unpadded(expected))
        return true;
    const auto a = db::parseNumber(actual);
    const auto e = db::parseNumber(expected);
    return a && e && *a == *e;
}

namespace {

// Overrides win over defaults: a column already present keeps its place and takes the new literal,
// an unknown one is appended. ORD_NO given as '002' replaces '001', while CST_NO joins a header's
// list as an extra column. Literals go into the statement as they stand, so text values must bring
// their own quotes.
void insert(ScratchDatabase& database, const std::string& table, Literals values, const Literals& overrides)
{
    for (const auto& [column, literal] : overrides) {
        auto it = std::find_if(values.begin(), values.end(), [&](const auto& v) { return v.first == column; });
        if (it != values.end())
            it->second = literal;
        else
            values.emplace_back(column, literal);
    }
    std::string columns, literals;
    for (const auto& [column, literal] : values) {
        columns += (columns.empty() ? "" : ",") + column;
        literals += (literals.empty() ? "" : ",") + literal;
    }
    database.exec("INSERT INTO " + table + " (" + columns + ") VALUES (" + literals + ")");
}

} // namespace

void insertRow(ScratchDatabase& database, const std::string& table, const Literals& defaults, const Literals& values)
{
    insert(database, table, defaults, values);
}

// Only the ERP schema depends on the types; the back schema is the same for both.
void makePostingTables(ScratchDatabase& erp, ScratchDatabase& back, ErpTypes types)
{
    const std::filesystem::path site = sample::defaultSiteFolder();
    db::Connection b = back.connect();
    sample::applySchema(b, site / "back.sql");
    db::Connection e = erp.connect();
    sample::applySchema(e, types == ErpTypes::Site
                               ? site / "erp.sql"
                               : std::filesystem::path(QUORVANE_SOURCE_DIR) / "tests/post/erp_typed.sql");
    sample::fillErp(e, sample::SampleOptions{}, {Bed::host(2), Bed::host(3)});
}

PostingStore::PostingStore(ErpTypes t) : types(t)
{
    makePostingTables(erp, back, t);
    restart();
}

// Replacing the connections also drops any statement observer a test put on them, so a refused
// statement works again. Rows, log, clock and progress changes stay.
void PostingStore::restart()
{
    dbs = std::make_unique<db::Databases>([p = erp.profile()] { return p; });
    dbs->fillBack(back.database(), Bed::password());
    state = base::AgentState{};
}

void PostingStore::run(std::vector<post::PostingRun::Stage> afterCardLinkage)
{
    post::PostingRun(*dbs, context(), std::move(afterCardLinkage)).SpeedButton1Click();
}

// The date is in the Republic of China calendar: year 113 is 113 + 1911 = 2024, which is how the
// ERP side shows it. TRAN_CODE has no default here, so a header starts unmarked unless the caller
// sets it.
void addHeader(ScratchDatabase& back, const std::string& table, const std::string& saleNo, const Literals& values)
{
    insert(back, table,
           {{"SAL_DATE", "'113/03/15'"}, {"SAL_NO", quoted(saleNo)}, {"MCH_NO", "'01'"}, {"SAL_TIME", "'09:30:00'"},
            {"SAL_AMT", "100"}, {"DISCOUNT", "0"}, {"DIS_TTT", "0"}, {"REL_SAL", "100"}, {"CASH", "100"},
            {"VISA", "0"}, {"DISROL", "0"}, {"PDCSHET", "0"}, {"REL_RCV", "100"}, {"CHANGE", "0"}},
           values);
}

// The defaults agree with each other, 2 x 30 = 60, but the header's amount of 100 is not adjusted
// to them. A second line for one sale needs its own ORD_NO.
void addLine(ScratchDatabase& back, const std::string& table, const std::string& saleNo, const Literals& values)
{
    insert(back, table,
           {{"SAL_DATE", "'113/03/15'"}, {"SAL_NO", quoted(saleNo)}, {"ORD_NO", "'001'"}, {"PDC_NO", "'4710012'"},
            {"SAL_QTY", "'2'"}, {"U_PRICE", "'30'"}, {"AMT", "'60'"}, {"SAL_CODE", big5("銷")}, {"PAK_QTY", "'1'"},
            {"ORG_QTY", "'2'"}, {"TAX_KIND", "'1'"}},
           values);
}

void PostingStore::fillSampleSales(const sample::SampleOptions& options, int terminals)
{
    ScratchDatabase front(1, "pfront");
    {
        // All terminals share this one front database, so its schema is applied once. The block
        // closes both filling connections before collecting starts.
        db::Connection f = front.connect();
        sample::applySchema(f, sample::defaultSiteFolder() / "front.sql");
        for (int t = 1; t <= terminals; ++t)
            sample::fillFront(f, options, t);
        db::Connection b = back.connect();
        sample::fillBack(b, options, terminals);
    }
    // Separate connections keep the store's own ones untouched for the run under test.
    db::Databases collecting([p = erp.profile()] { return p; });
    collecting.fillBack(back.database(), Bed::password());
    collecting.SQLCon_Loc.params() = front.profile();
    const collect::CopyStatements copying = collect::CollectionStatements(collecting).copy;
    collect::StageContext stage{display};
    collect::copySales(stage, copying);
    collecting.SQLCon_Loc.close();
    // The check precedes clearing the log because the exception carries the log's text.
    if (stage.failed || stage.heldBack != 0)
        throw std::runtime_error("collecting the sample sales failed:\n" + log());
    display.clearLog();
}

std::vector<std::map<std::string, std::string>> PostingStore::erpRows(const std::string& sql)
{
    db::Connection c = erp.connect();
    return readRows(c, sql);
}

std::vector<std::map<std::string, std::string>> PostingStore::backRows(const std::string& sql)
{
    db::Connection c = back.connect();
    return readRows(c, sql);
}

std::string PostingStore::erpScalar(const std::string& sql)
{
    db::Connection c = erp.connect();
    return scalar(c, sql);
}

std::string PostingStore::backScalar(const std::string& sql)
{
    db::Connection c = back.connect();
    return scalar(c, sql);
}

// Rows are sorted within each table, so two snapshots compare equal whatever order the database
// returns. Brackets keep an empty text, "[]", apart from "<null>".
std::vector<std::string> PostingStore::erpSnapshot()
{
    db::Connection c = erp.connect();
    std::vector<std::string> out;
    for (const char* table : {"POS_MASTER", "POS_SUB", "POS_MASTERD", "POS_SUBD", "POSCHANGE_MASTER", "POSCHANGE_SUB",
                              "MEMPOINT_USED"}) {
        std::vector<std::string> rows;
        for (const auto& row : c.select(std::string("SELECT * FROM ") + table).rows) {
            std::string line = std::string(table) + ":";
            for (const db::Value& v : row)
                line.append(v.isNull() ? std::string("<null>|") : std::string("[").append(v.toText()).append("]|"));
            rows.push_back(std::move(line));
        }
        std::sort(rows.begin(), rows.end());
        out.insert(out.end(), rows.begin(), rows.end());
    }
    return out;
}

// Pass the line count taken before a run to get only that run's lines; a start at or past the end
// gives empty text.
std::string PostingStore::log(std::size_t from) const
{
    std::string out;
    const auto& lines = display.log();
    for (std::size_t i = from; i < lines.size(); ++i)
        out += lines[i] + "\n";
    return out;
}

} // namespace qv::test
