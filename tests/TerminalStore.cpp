/*
 * Sets up a store with one front database per terminal beside the back and ERP databases of its
 * base class, runs a collection on it and checks the outcome. Tests fill the fronts with sample
 * sales, call collect(), and then let expectBackMirrorsFronts() work out from the front tables
 * what the back should hold. Rows travel through these checks as maps from column name to text,
 * matched by key. storeRows() serves a stricter comparison, with the exact stored values of the
 * store's databases.
 */
#include "TerminalStore.h"

#include "collect/Transfer.h"
#include "db/Admin.h"
#include "db/Query.h"
#include "db/Text.h"
#include "tools/SampleStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>

namespace qv::test {

namespace {

// The file path used to create and drop a front. front() connects by the bare name POS_LOC
// instead, which the server has to resolve to this same file.
std::string posLoc(int instance) { return Bed::dataFolder(instance) + "/POS_LOC.fdb"; }

} // namespace

TerminalStore::TerminalStore(int count, int storeInstance, int firstTerminal)
    : AgentStore(storeInstance), terminals(count), firstTerminal_(firstTerminal)
{
    for (int t = 1; t <= terminals; ++t) {
        const std::string database = host(t) + ":" + posLoc(instance(t));
        // A database left by an earlier run goes first, so each terminal starts with nothing but
        // the schema.
        try {
            db::dropDatabase(database, "SYSDBA", Bed::password());
        } catch (const std::exception&) {
            // none there yet
        }
        db::createDatabase(database, "SYSDBA", Bed::password());
        db::Connection c = front(t);
        sample::applySchema(c, sample::defaultSiteFolder() / "front.sql");
    }
    prepareBack();
}

// Errors are swallowed for each terminal separately: a destructor must not throw, and one failed
// drop should not keep the others from being tried.
TerminalStore::~TerminalStore()
{
    for (int t = 1; t <= terminals; ++t) {
        try {
            db::dropDatabase(host(t) + ":" + posLoc(instance(t)), "SYSDBA", Bed::password());
        } catch (const std::exception&) {
        }
    }
}

db::Connection TerminalStore::front(int terminal) const
{
    db::Connection c("front");
    db::fillProfile(c.params(), host(terminal) + ":POS_LOC", Bed::password());
    return c;
}

void TerminalStore::fillSample(int terminal, int sales, int lines)
{
    sample::SampleOptions o;
    o.sales = sales;
    o.linesPerSale = lines;
    fillSample(terminal, o);
}

void TerminalStore::fillSample(int terminal, const sample::SampleOptions& options)
{
    db::Connection c = front(terminal);
    sample::fillFront(c, options, terminal);
}

// MCH_ITEM must exist when this is called, as Firebird's plain DROP TABLE fails otherwise. The
// length of hosts is taken as the number of terminals for the back sample, so it needs one entry
// per terminal.
void TerminalStore::prepareSamplePosting(const sample::SampleOptions& options, const std::vector<std::string>& hosts)
{
    db::Connection e = erp.connect();
    e.execute("DROP TABLE MCH_ITEM");
    sample::applySchema(e, sample::defaultSiteFolder() / "erp.sql");
    sample::fillErp(e, options, hosts);
    db::Connection b = back.connect();
    sample::fillBack(b, options, static_cast<int>(hosts.size()));
}

void TerminalStore::frontExec(int terminal, const std::string& sql)
{
    db::Connection c = front(terminal);
    c.execute(sql);
}

void TerminalStore::prepareBack()
{
    db::Connection b = back.connect();
    sample::applySchema(b, sample::defaultSiteFolder() / "back.sql");
    writeConfig();
    // The roster follows the terminal numbers, which start at 1: terminal 3 is hosts[2].
    std::vector<std::string> hosts;
    for (int t = 1; t <= terminals; ++t)
        hosts.push_back(host(t));
    makeRoster(hosts);
    setRunState("2");
}

void TerminalStore::collect(app::Agent& agent)
{
    // As the handshake leaves it: the back profile filled. A collection driven alone holds no
    // lease, so its connections go without the run's write gate.
    agent.databases().fillBack(display.posPath(), Bed::password());
    withoutWriteGate(agent);
    // The handler is called directly below, so the collection starts here without waiting for the
    // timer to come due.
    agent.timers().enable(app::Timers::Timer2);
    agent.Timer2Timer();
}

// Each line gets a newline, the last one too; a from at or past the end gives an empty string. A
// test can pass an earlier line count to see only what came later.
std::string joined(const std::vector<std::string>& lines, std::size_t from)
{
    std::string out;
    for (std::size_t i = from; i < lines.size(); ++i)
        out += lines[i] + "\n";
    return out;
}

bool contains(const std::string& haystack, const std::string& needle)
{
    return haystack.find(needle) != std::string::npos;
}

// The search moves on by one character, so overlapping matches count: "aa" is found twice in
// "aaa".
int count(const std::string& haystack, const std::string& needle)
{
    int n = 0;
    for (auto p = haystack.find(needle); p != std::string::npos; p = haystack.find(needle, p + 1))
        ++n;
    return n;
}

// Column names become upper case, so lookups do not depend on how the query spelled them. A null
// is stored as "<null>" to keep it apart from empty text; of two columns with one name, the later
// wins.
std::vector<Row> readRows(db::Connection& c, const std::string& sql)
{
    db::Query q(c);
    q.add(sql);
    q.open();
    std::vector<Row> rows;
    const db::RowSet& r = q.rows();
    for (; !q.eof(); q.next()) {
        Row row;
        for (std::size_t i = 0; i < r.fieldCount(); ++i)
            row[db::upperAscii(r.fieldName(i))] = q.field(i).isNull() ? "<null>" : q.field(i).asText();
        rows.push_back(std::move(row));
    }
    return rows;
}

// Takes the first column of the first row, so the query should be one that yields a row, such as a
// COUNT(*).
std::string scalar(db::Connection& c, const std::string& sql)
{
    db::Query q(c);
    q.add(sql);
    q.open();
    return q.field(std::size_t{0}).asText();
}

namespace {

// One stored value, told apart from every value of another kind or content.
std::string storedBytes(const db::Value& v)
{
    if (v.isNull())
        return "~";
    // The length in front keeps separators inside the text from being mistaken for the end of a
    // value: "a|b" becomes "t3:a|b". The text "~" becomes "t1:~" and so differs from a null.
    if (const db::Text* t = v.asTextValue())
        return "t" + std::to_string(t->bytes.size()) + ":" + t->bytes;
    // The scale is part of the result, so 150 units at scale 2 and 15 units at scale 1 differ
    // although both are 1.5.
    if (const db::Decimal* d = v.asDecimal())
        return "n" + std::to_string(d->units) + "e-" + std::to_string(d->scale);
    // Writes the bit pattern rather than rounded decimals, so even the smallest change shows; 1.0
    // becomes f3ff0000000000000.
    if (const double* f = v.asFloating()) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, f, sizeof bits);
        char hex[24];
        std::snprintf(hex, sizeof hex, "f%016llx", static_cast<unsigned long long>(bits));
        return hex;
    }
    const db::Moment* m = v.asMoment();
    return "m" + std::to_string(static_cast<int>(m->kind)) + "/" + std::to_string(m->days) + "/" +
           std::to_string(m->fraction);
}

} // namespace

// Makes one string per row of each user table, views left out. Names in excluded must match the
// stored ones exactly, which are upper case for tables created without quotes.
std::vector<std::string> snapshot(db::Connection& c, const std::set<std::string>& excluded)
{
    // RDB$RELATION_NAME is padded with blanks; untrimmed, it would match no name in excluded.
    const db::ResultData tables = c.select("SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS "
                                           "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$VIEW_BLR IS NULL");
    std::vector<std::string> rows;
    for (const auto& t : tables.rows) {
        const std::string table = t.at(0).toText();
        if (excluded.count(table))
            continue;
        for (const auto& row : c.select("SELECT * FROM \"" + table + "\"").rows) {
            std::string line = table + "|";
            for (const db::Value& v : row)
                line += storedBytes(v) + "|";
            rows.push_back(std::move(line));
        }
    }
    // A query without ORDER BY promises no order, so sorting makes two snapshots comparable. Equal
    // rows are kept, so an extra duplicate still shows.
    std::sort(rows.begin(), rows.end());
    return rows;
}

namespace {

// Header columns compared as exact text; those in kNumberHeader are compared as numbers with a
// tolerance.
const char* const kTextHeader[] = {"SAL_DATE", "SAL_NO",   "MCH_NO",  "CO_NO",     "CO_CODE",   "SAL_TIME",
                                   "CST_NO",   "HU_PER",   "CLASS_NO", "MAN_CODE", "USE_TYPE",  "TAB_NO",
                                   "MAN_SALE", "VISA_NO",  "VISA_MODE", "DIS_NO",   "CR_FLAG",   "IC_CARD"};
const char* const kNumberHeader[] = {"SAL_AMT",   "DISCOUNT",  "DIS_TTT",   "REL_SAL",  "CASH",      "VISA",
                                     "DISROL",    "GIVE",      "PDCSHET",   "REL_RCV",  "CHANGE",    "I_POINT",
                                     "U_POINT",   "ICASH_GIVE", "DIS_PER",  "DIS_PRICE", "IC_AMT",   "N_RECAMT",
                                     "POINT_RATE", "POINT_CASH", "CONSUMER"};

// A missing column, a null and an empty text all come out empty, so the comparisons below treat
// them as equal.
std::string text(const Row& r, const char* column)
{
    auto it = r.find(column);
    return it == r.end() || it->second == "<null>" ? std::string() : it->second;
}

std::string key(const Row& r, const std::vector<const char*>& columns)
{
    // The databases compare text with trailing blanks ignored; so do keys here.
    std::string k;
    for (const char* c : columns) {
        std::string v = text(r, c);
        while (!v.empty() && v.back() == ' ')
            v.pop_back();
        // The bar after each part keeps neighbouring values apart: "1" and "23" give "1|23|",
        // while "12" and "3" give "12|3|".
        k += v + "|";
    }
    return k;
}

} // namespace

// A repeated key is reported as a test failure, but the run goes on with the first row, since
// emplace does not overwrite. Without this report a row collected twice would vanish in the map.
std::map<std::string, Row> byKey(const std::vector<Row>& rows, const std::vector<const char*>& columns,
                                 const std::string& table)
{
    std::map<std::string, Row> out;
    for (const Row& r : rows)
        if (!out.emplace(key(r, columns), r).second)
            ADD_FAILURE() << table << " holds " << key(r, columns) << " twice";
    return out;
}

// Checks both ways: expected rows must be present with matching columns, and rows under other keys
// are failures. It reports every difference it meets instead of stopping at the first.
void compareRows(const std::map<std::string, Row>& expected, const std::map<std::string, Row>& actual,
                 const std::string& table, const std::vector<const char*>& texts,
                 const std::vector<const char*>& numbers)
{
    for (const auto& [k, want] : expected) {
        auto it = actual.find(k);
        if (it == actual.end()) {
            ADD_FAILURE() << table << " lacks " << k;
            continue;
        }
        for (const char* c : texts) {
            // A column the expected rows do not have is skipped, so one list can serve tables that
            // lack some of its columns.
            if (!want.count(c))
                continue;
            EXPECT_EQ(text(it->second, c), text(want, c)) << table << " " << k << " " << c;
        }
        for (const char* c : numbers) {
            if (!want.count(c))
                continue;
            // The front's raw text goes through the collection's own conversion, while the back's
            // value is read as a plain number, with empty as 0.
            const double w = collect::headerNumber(text(want, c), true);
            const double a = std::stod(text(it->second, c).empty() ? "0" : text(it->second, c));
            // The tolerance lets half a cent of rounding pass but not a whole one: 12.345 against
            // 12.34 passes, 12.35 against 12.34 fails.
            EXPECT_NEAR(a, w, 0.006) << table << " " << k << " " << c;
        }
    }
    for (const auto& [k, row] : actual)
        if (!expected.count(k))
            ADD_FAILURE() << table << " holds " << k << ", which is not expected";
}

// Run this after a collection has finished: it first requires the front rows to be marked done,
// then compares the back with all terminals' rows taken together. Two terminals sharing a SAL_DATE
// and SAL_NO would therefore be reported as a duplicate.
void expectBackMirrorsFronts(TerminalStore& store)
{
    std::vector<Row> main, maid, mast, masd, cards;
    for (int t = 1; t <= store.terminals; ++t) {
        db::Connection f = store.front(t);
        // IS DISTINCT FROM also counts rows whose TRN_CODE is null, which a plain <> would pass
        // over.
        for (const char* table : {"LOC_MAIN", "LOC_MAID", "LOC_MAST", "LOC_MASD", "CREDIT_CARD"})
            EXPECT_EQ(scalar(f, std::string("SELECT COUNT(*) FROM ") + table +
                                    " WHERE TRN_CODE IS DISTINCT FROM 'Y'"),
                      "0")
                << "terminal " << t << " " << table << " has rows not marked done";
        auto append = [&](std::vector<Row>& to, const char* sql) {
            for (auto& r : readRows(f, sql))
                to.push_back(std::move(r));
        };
        append(main, "SELECT * FROM LOC_MAIN");
        append(maid, "SELECT * FROM LOC_MAID");
        append(mast, "SELECT * FROM LOC_MAST");
        append(masd, "SELECT * FROM LOC_MASD");
        append(cards, "SELECT * FROM CREDIT_CARD");
    }
    // A sale with a header in LOC_MAID counts as voided. Its rows in LOC_MAIN and LOC_MAST are
    // taken out of what is expected, so finding them in POS_MAIN or POS_MAST is a failure.
    std::set<std::string> voided;
    for (const Row& r : maid)
        voided.insert(key(r, {"SAL_DATE", "SAL_NO"}));
    std::vector<Row> liveMain, liveMast;
    for (const Row& r : main)
        if (!voided.count(key(r, {"SAL_DATE", "SAL_NO"})))
            liveMain.push_back(r);
    for (const Row& r : mast)
        if (!voided.count(key(r, {"SAL_DATE", "SAL_NO"})))
            liveMast.push_back(r);

    db::Connection b = store.back.connect();
    const std::vector<const char*> headerTexts(std::begin(kTextHeader), std::end(kTextHeader));
    const std::vector<const char*> headerNumbers(std::begin(kNumberHeader), std::end(kNumberHeader));
    const std::vector<const char*> details(std::begin(collect::kDetailColumns), std::end(collect::kDetailColumns));
    const std::vector<const char*> cardColumns(std::begin(collect::kCardColumns), std::end(collect::kCardColumns));
    compareRows(byKey(liveMain, {"SAL_DATE", "SAL_NO"}, "front LOC_MAIN"),
                byKey(readRows(b, "SELECT * FROM POS_MAIN"), {"SAL_DATE", "SAL_NO"}, "POS_MAIN"), "POS_MAIN",
                headerTexts, headerNumbers);
    compareRows(byKey(maid, {"SAL_DATE", "SAL_NO"}, "front LOC_MAID"),
                byKey(readRows(b, "SELECT * FROM POS_MAID"), {"SAL_DATE", "SAL_NO"}, "POS_MAID"), "POS_MAID",
                headerTexts, headerNumbers);
    compareRows(byKey(liveMast, {"SAL_DATE", "SAL_NO", "ORD_NO"}, "front LOC_MAST"),
                byKey(readRows(b, "SELECT * FROM POS_MAST"), {"SAL_DATE", "SAL_NO", "ORD_NO"}, "POS_MAST"), "POS_MAST",
                details, {});
    // Unlike the LOC_MAST details, these are not filtered: each LOC_MASD row is expected in the
    // back.
    compareRows(byKey(masd, {"SAL_DATE", "SAL_NO", "ORD_NO"}, "front LOC_MASD"),
                byKey(readRows(b, "SELECT * FROM POS_MASD"), {"SAL_DATE", "SAL_NO", "ORD_NO"}, "POS_MASD"), "POS_MASD",
                details, {});
    // Card rows are expected for voided sales too. One sale may have several, so receipt and
    // approval number are part of the key.
    compareRows(byKey(cards, {"SAL_DATE", "SAL_NO", "RECEIPT_NO", "APPROVAL_NO"}, "front CREDIT_CARD"),
                byKey(readRows(b, "SELECT * FROM CREDIT_CARD"), {"SAL_DATE", "SAL_NO", "RECEIPT_NO", "APPROVAL_NO"},
                      "CREDIT_CARD"),
                "CREDIT_CARD", cardColumns, {});
}

// The order is fixed: ERP first, back second, then the terminals, so terminal t is at index t + 1
// and three terminals give five entries. Leaving out QUORVANE_LEASE keeps changes to that table
// from making two results differ.
std::vector<std::vector<std::string>> storeRows(TerminalStore& store)
{
    std::vector<std::vector<std::string>> out;
    db::Connection erp = store.erp.connect();
    out.push_back(snapshot(erp, {"QUORVANE_LEASE"}));
    db::Connection back = store.back.connect();
    out.push_back(snapshot(back));
    for (int t = 1; t <= store.terminals; ++t) {
        db::Connection front = store.front(t);
        out.push_back(snapshot(front));
    }
    return out;
}

} // namespace qv::test
