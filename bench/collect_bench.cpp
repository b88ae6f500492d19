// quorvane_bench_collect: one collection cycle over a store of terminals, once through the
// agent (app::Agent's databases and collect::CollectionCycle) and once through a minimal
// loop written directly on the client library that does the same per-row work with the
// same commits; prints both speeds, their ratio, and how much memory the agent's cycle
// needs per collected row.
//
//   quorvane_bench_collect [SALES] [--lines L] [--terminals T] [--rounds R] [--void-every N]
//                          [--explain] [--only LOOP] [--back I] [--front I] [--site DIR]
//
// The store: a back and an ERP database on instance --back (default 1) of scripts/fbbed,
// the ERP's MCH_ITEM listing T (default 3) terminals, and terminal t's front database under
// the alias POS_LOC of instance --front + t - 1 (default 2, 3, 4), filled by
// sample::fillFront with SALES (default 2000) sales of L (default 5) lines, every sale paid
// with exactly one card (cardEvery 1, twoCardSales 0) and no point exchange. Voided sales
// (the second pass) are off unless --void-every N asks for every N-th sale voided. The
// front databases are the instances' POS_LOC files: they are replaced, so the instances
// must not be serving collection tests at the same time.
//
// A run starts from a fresh back database and fronts whose TRN_CODE marks are all reset
// to null, and collects every terminal once:
//   ours     app::Agent on a configuration folder of its own (FormCreate reads the roster),
//            databases().fillBack(...) as the run-state handshake does, then one
//            collect::CollectionCycle::run() with an echo client that always answers. The
//            agent's front connection closes itself when idle, so every front statement
//            attaches anew; the back connection creates CREDIT_CARD when it opens.
//   minimal  per terminal, per pass (LOC_MAIN/LOC_MAST, then LOC_MAID/LOC_MASD), per table
//            (header, detail, card): one UPDATE marking the new rows '*' (committed), one
//            select of the '*' rows, then per row: DELETE by key (committed; in the second
//            pass also from POS_MAIN and POS_MAST, each committed), the look-up SELECT by
//            key fetched in full (committed), the INSERT when the look-up found nothing
//            (committed); at the end of each pass the three UPDATEs marking 'Y'. Every
//            back statement is prepared once with ? parameters. Each front is attached
//            once; the back's CREDIT_CARD is made before the clock starts.
// --explain adds "ours+front-open": the agent's cycle with its front connection kept open
// between statements, which shows what attaching per statement costs.
//
// Rows are the front rows collected (headers + details + cards, marked 'Y' afterwards).
// A round runs each loop once; rounds start with a different loop in turn and the best run
// of each loop counts. Memory: before every run the heap's free memory goes back to the
// system (malloc_trim) and the peak resident size (getrusage ru_maxrss) is reset through
// /proc/self/clear_refs, so each run's growth of the peak over its starting size is its
// own; where that reset is refused only the first run's figure is exact. The largest
// growth of the agent's runs counts.
//
// Reads QUORVANE_BED and QUORVANE_BED_PASSWORD as scripts/fbbed does. Every back database
// is created for its run and dropped afterwards; the ERP and front databases are dropped
// at the end.

#include "app/Agent.h"
#include "base/Clock.h"
#include "base/Display.h"
#include "base/View.h"
#include "collect/CollectionCycle.h"
#include "collect/EchoClient.h"
#include "bench/MinimalLoop.h"
#include "db/Admin.h"
#include "db/Connection.h"
#include "db/Params.h"
#include "db/Value.h"
#include "tools/SampleStore.h"

#include <dirent.h>
#include <ibase.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace qv::bench;

using namespace qv;
using Clock = std::chrono::steady_clock;

double secondsOf(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

std::string envOr(const char* name, const char* fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

std::string bedRoot()
{
    return envOr("QUORVANE_BED", "/tmp/quorvane-bed");
}
std::string bedPassword()
{
    return envOr("QUORVANE_BED_PASSWORD", "masterkey");
}
std::string hostOf(int instance)
{
    return "127.0.0." + std::to_string(instance);
}
std::string dataFolder(int instance)
{
    return bedRoot() + "/inst" + std::to_string(instance) + "/data";
}

// ---- what a run costs ---------------------------------------------------------------

// Processor time of this process (user and system).
Clock::duration cpuTime()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const auto us = [](const timeval& t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    return std::chrono::duration_cast<Clock::duration>(us(u.ru_utime) + us(u.ru_stime));
}

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Processor time so far of the bed server of one instance (the firebird process whose
// FIREBIRD root is that instance's folder), or -1 when it cannot be read. Other users of
// the same server count too.
Clock::duration serverCpuTime(int instance)
{
    static std::map<int, std::string> found;
    const std::string root = "FIREBIRD=" + bedRoot() + "/inst" + std::to_string(instance);
    auto matches = [&](const std::string& pid) {
        const std::string env = readAll("/proc/" + pid + "/environ");
        for (std::size_t b = 0; b < env.size();) {
            const std::size_t e = std::min(env.find('\0', b), env.size());
            if (env.compare(b, e - b, root) == 0)
                return readAll("/proc/" + pid + "/comm") == "firebird\n";
            b = e + 1;
        }
        return false;
    };
    std::string& pid = found[instance];
    if (pid.empty() || !matches(pid)) {
        pid.clear();
        if (DIR* d = opendir("/proc")) {
            while (dirent* e = readdir(d))
                if (std::isdigit(static_cast<unsigned char>(e->d_name[0])) && matches(e->d_name)) {
                    pid = e->d_name;
                    break;
                }
            closedir(d);
        }
    }
    if (pid.empty())
        return Clock::duration(-1);
    const std::string stat = readAll("/proc/" + pid + "/stat");
    const auto paren = stat.rfind(')');
    if (paren == std::string::npos)
        return Clock::duration(-1);
    std::istringstream fields(stat.substr(paren + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) // state .. cmajflt: fields 3 to 13
        fields >> skip;
    long long utime = 0, stime = 0;
    fields >> utime >> stime;
    const double tick = 1.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(utime + stime) * tick));
}

Clock::duration serversCpuTime(const std::vector<int>& instances)
{
    Clock::duration sum{};
    for (int i : instances) {
        const auto t = serverCpuTime(i);
        if (t.count() < 0)
            return Clock::duration(-1);
        sum += t;
    }
    return sum;
}

long peakRssKiB()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Hands the heap's free memory back to the system, so that the resident size is what is
// in use, then sets the peak resident size back to it; false when the system refuses.
bool resetPeakRss()
{
    malloc_trim(0);
    std::ofstream f("/proc/self/clear_refs");
    if (!f)
        return false;
    f << "5";
    f.flush();
    return static_cast<bool>(f);
}

// ---- databases on the bed ---------------------------------------------------------------

db::Connection connectTo(const std::string& database, const char* name = "bench")
{
    db::Connection c(name);
    db::fillProfile(c.params(), database, bedPassword());
    return c;
}

void dropQuietly(const std::string& database)
{
    try {
        db::dropDatabase(database, "SYSDBA", bedPassword());
    } catch (const std::exception&) {
        // none there
    }
}

// A database created through the server of one bed instance, dropped at the end.
class BedDatabase {
public:
    // A file of our own in the instance's data folder.
    BedDatabase(int instance, const std::string& tag)
        : BedDatabase(instance, dataFolder(instance) + "/bench-collect-" + tag + "-" + std::to_string(::getpid()) +
                                    ".fdb",
                      "")
    {
    }
    // The file at path, replaced when it exists; connect() goes through alias when given.
    BedDatabase(int instance, const std::string& path, const std::string& alias)
        : database_(hostOf(instance) + ":" + path),
          connectString_(alias.empty() ? database_ : hostOf(instance) + ":" + alias)
    {
        if (std::filesystem::exists(path))
            dropQuietly(database_);
        try {
            db::createDatabase(database_, "SYSDBA", bedPassword());
        } catch (const std::exception& e) {
            throw std::runtime_error(std::string(e.what()) + "\n(are the bed servers running? scripts/fbbed start 4)");
        }
    }
    ~BedDatabase()
    {
        try {
            db::dropDatabase(database_, "SYSDBA", bedPassword());
        } catch (const std::exception& e) {
            std::cerr << "note: could not drop " << database_ << ": " << e.what() << "\n";
        }
    }
    BedDatabase(const BedDatabase&) = delete;
    BedDatabase& operator=(const BedDatabase&) = delete;

    // host:path, as created.
    const std::string& database() const noexcept { return database_; }
    // What the agent and the loops connect to (host:alias for the fronts).
    const std::string& connectString() const noexcept { return connectString_; }
    db::Connection connect(const char* name = "bench") const { return connectTo(connectString_, name); }
    void applySchema(const std::filesystem::path& file) const
    {
        db::Connection c = connect("ddl");
        sample::applySchema(c, file);
    }

private:
    std::string database_;
    std::string connectString_;
};

std::int64_t scalarInt(db::Connection& c, const std::string& sql)
{
    return c.select(sql).rows.at(0).at(0).toInt();
}

// ---- the tables of a collection ----------------------------------------------------------

enum class Kind { Header, Detail, Card };

// A copied column: its front and back names, and whether the back takes it as a number.
struct CopyColumn {
    const char* front;
    const char* back;
    bool number;
};

// The header columns, as the header stage copies them (amounts and points as numbers).
const CopyColumn kHeader[] = {
    {"SAL_DATE", "SAL_DATE", false},     {"SAL_NO", "SAL_NO", false},         {"MCH_NO", "MCH_NO", false},
    {"CO_NO", "CO_NO", false},           {"CO_CODE", "CO_CODE", false},       {"SAL_TIME", "SAL_TIME", false},
    {"CST_NO", "CST_NO", false},         {"HU_PER", "HU_PER", false},         {"CLASS_NO", "CLASS_NO", false},
    {"MAN_CODE", "MAN_CODE", false},     {"SAL_AMT", "SAL_AMT", true},        {"DISCOUNT", "DISCOUNT", true},
    {"DIS_TTT", "DIS_TTT", true},        {"REL_SAL", "REL_SAL", true},        {"CASH", "CASH", true},
    {"VISA", "VISA", true},              {"DISROL", "DISROL", true},          {"GIVE", "GIVE", true},
    {"PDCSHET", "PDCSHET", true},        {"REL_RCV", "REL_RCV", true},        {"CHANGE", "CHANGE", true},
    {"USE_TYPE", "USE_TYPE", false},     {"TAB_NO", "TAB_NO", false},         {"I_POINT", "I_POINT", true},
    {"U_POINT", "U_POINT", true},        {"MAN_SALE", "MAN_SALE", false},     {"ICASH_GIVE", "ICASH_GIVE", true},
    {"VISA_NO", "VISA_NO", false},       {"DIS_PER", "DIS_PER", true},        {"VISA_MODE", "VISA_MODE", false},
    {"DIS_NO", "DIS_NO", false},         {"DIS_PRICE", "DIS_PRICE", true},    {"CR_FLAG", "CR_FLAG", false},
    {"IC_CARD", "IC_CARD", false},       {"IC_AMT", "IC_AMT", true},          {"N_RECAMT", "N_RECAMT", true},
    {"POINT_RATE", "POINT_RATE", true},  {"POINT_CASH", "POINT_CASH", true},  {"CONSUMER", "CONSUMER", true},
};

// The detail and card columns: same names front and back, all copied as text.
const char* const kDetail[] = {
    "SAL_DATE",  "SAL_NO",    "ORD_NO",    "PDC_NO",    "CO_NAME",    "SAL_QTY",   "U_PRICE",   "PER",
    "PER_AMT",   "SAL_CODE",  "V_CODE",    "AMT",       "TASTE",      "TEMP_NO",   "BAR_CODE",  "BAT_CODE",
    "V_BAR_CODE", "V_PDC_NO", "PAK_QTY",   "ORG_QTY",   "ORG_PRICE",  "TAX_KIND",  "DIS_PER",   "DIS_AMT",
    "TTT_AMT",   "TTT_AMT_N", "DIS_SHARE", "TTT_SHARE", "RDD_PRICE",  "TEMPPRODID", "TBAR_CODE", "BILLID_NO",
    "ORD_NO_MAIN",
};
const char* const kCard[] = {
    "SAL_DATE",    "SAL_NO",      "CARD_BANK",     "MCH_NO",        "INV_NO",          "MAN_CODE",
    "CLASS_NO",    "TRANS_TYPE",  "HOST_ID",       "RECEIPT_NO",    "CARD_NO",         "CARD_EXPIRE_DATE",
    "TRANS_AMOUNT", "TRANS_DATE", "TRANS_TIME",    "APPROVAL_NO",   "REBATE_POINT",    "ECR_RESPONSE_CODE",
    "ECR_TERMINAL_ID", "REAL_AMOUNT", "REBATE_AMOUNT", "ORDER_NO",  "RESERVE1",        "RESERVE2",
};

std::vector<CopyColumn> columnsOf(Kind kind)
{
    std::vector<CopyColumn> out;
    if (kind == Kind::Header)
        out.assign(std::begin(kHeader), std::end(kHeader));
    else if (kind == Kind::Detail)
        for (const char* c : kDetail)
            out.push_back({c, c, false});
    else
        for (const char* c : kCard)
            out.push_back({c, c, false});
    return out;
}

// The key columns of a table kind; the card's slip numbers compare with null as empty.
std::vector<const char*> keysOf(Kind kind)
{
    switch (kind) {
    case Kind::Header: return {"SAL_DATE", "SAL_NO"};
    case Kind::Detail: return {"SAL_DATE", "SAL_NO", "ORD_NO"};
    case Kind::Card: return {"SAL_DATE", "SAL_NO", "RECEIPT_NO", "APPROVAL_NO"};
    }
    return {};
}

std::string keyCondition(Kind kind)
{
    std::string out;
    for (const char* k : keysOf(kind)) {
        const bool slip =
            kind == Kind::Card && (std::strcmp(k, "RECEIPT_NO") == 0 || std::strcmp(k, "APPROVAL_NO") == 0);
        out += out.empty() ? " WHERE " : " AND ";
        out += slip ? "COALESCE(" + std::string(k) + ", '') = ?" : std::string(k) + " = ?";
    }
    return out;
}

struct PassTables {
    const char* frontHeader;
    const char* backHeader;
    const char* frontDetail;
    const char* backDetail;
};
const PassTables kPasses[] = {
    {"LOC_MAIN", "POS_MAIN", "LOC_MAST", "POS_MAST"},
    {"LOC_MAID", "POS_MAID", "LOC_MASD", "POS_MASD"},
};

const char* const kFrontTables[] = {"LOC_MAIN", "LOC_MAST", "CREDIT_CARD", "LOC_MAID", "LOC_MASD"};
const char* const kBackTables[] = {"POS_MAIN", "POS_MAST", "CREDIT_CARD", "POS_MAID", "POS_MASD"};

std::string backOrder(const std::string& table)
{
    if (table == "CREDIT_CARD")
        return "SAL_DATE, SAL_NO, RECEIPT_NO, APPROVAL_NO";
    if (table == "POS_MAST" || table == "POS_MASD")
        return "SAL_DATE, SAL_NO, ORD_NO";
    return "SAL_DATE, SAL_NO";
}

// ---- the minimal loop on the client library ----------------------------------------------


// units * 10^-scale without the scale's trailing zeros (12.50 gives 12.5).
std::string decimalText(std::int64_t units, int scale)
{
    const bool negative = units < 0;
    std::string digits =
        std::to_string(negative ? 0 - static_cast<std::uint64_t>(units) : static_cast<std::uint64_t>(units));
    if (scale > 0) {
        if (digits.size() <= static_cast<std::size_t>(scale))
            digits.insert(0, static_cast<std::size_t>(scale) + 1 - digits.size(), '0');
        digits.insert(digits.size() - static_cast<std::size_t>(scale), 1, '.');
        while (digits.back() == '0')
            digits.pop_back();
        if (digits.back() == '.')
            digits.pop_back();
    }
    return negative && digits != "0" ? "-" + digits : digits;
}

// A front value as the copy takes it: null as empty text, exact numbers in their shortest
// decimal form.
std::string textOf(XSQLVAR& v)
{
    if ((v.sqltype & 1) && *v.sqlind == -1)
        return {};
    const int scale = -v.sqlscale;
    switch (v.sqltype & ~1) {
    case SQL_TEXT: return std::string(v.sqldata, static_cast<std::size_t>(v.sqllen));
    case SQL_VARYING: {
        short len;
        std::memcpy(&len, v.sqldata, sizeof len);
        return std::string(v.sqldata + sizeof len, static_cast<std::size_t>(len));
    }
    case SQL_SHORT: {
        short x;
        std::memcpy(&x, v.sqldata, sizeof x);
        return decimalText(x, scale);
    }
    case SQL_LONG: {
        ISC_LONG x;
        std::memcpy(&x, v.sqldata, sizeof x);
        return decimalText(x, scale);
    }
    case SQL_INT64: {
        ISC_INT64 x;
        std::memcpy(&x, v.sqldata, sizeof x);
        return decimalText(x, scale);
    }
    default: throw std::runtime_error("the minimal loop reads text and exact number columns only");
    }
}

// A header amount as a number: blanks around ignored; empty text or text that is not a
// number gives 0.
double numberOf(const std::string& text)
{
    std::size_t b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ')
        --e;
    if (b == e)
        return 0;
    const std::string t = text.substr(b, e - b);
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    return end == t.c_str() + t.size() ? v : 0;
}

class IscAttachment {
public:
    explicit IscAttachment(const std::string& database)
    {
        std::string dpb(1, static_cast<char>(isc_dpb_version1));
        auto addText = [&dpb](char tag, const std::string& v) {
            dpb += tag;
            dpb += static_cast<char>(v.size());
            dpb += v;
        };
        addText(isc_dpb_user_name, "SYSDBA");
        addText(isc_dpb_password, bedPassword());
        dpb += static_cast<char>(isc_dpb_sql_dialect);
        dpb += static_cast<char>(4);
        const std::int32_t dialect = 3;
        dpb.append(reinterpret_cast<const char*>(&dialect), sizeof dialect);
        ISC_STATUS_ARRAY st{};
        iscCheck(isc_attach_database(st, 0, database.c_str(), &db, static_cast<short>(dpb.size()), dpb.data()), st,
                 "attach " + database);
        // The layer's transactions: write, read committed (record versions), wait.
        tpb = {static_cast<char>(isc_tpb_version3), static_cast<char>(isc_tpb_write),
               static_cast<char>(isc_tpb_read_committed), static_cast<char>(isc_tpb_rec_version),
               static_cast<char>(isc_tpb_wait)};
    }
    ~IscAttachment()
    {
        ISC_STATUS_ARRAY st{};
        if (db)
            isc_detach_database(st, &db);
    }
    IscAttachment(const IscAttachment&) = delete;
    IscAttachment& operator=(const IscAttachment&) = delete;

    void start(isc_tr_handle& tr)
    {
        ISC_STATUS_ARRAY st{};
        iscCheck(isc_start_transaction(st, &tr, 1, &db, static_cast<unsigned short>(tpb.size()), tpb.data()), st,
                 "start transaction");
    }
    void commit(isc_tr_handle& tr)
    {
        ISC_STATUS_ARRAY st{};
        iscCheck(isc_commit_transaction(st, &tr), st, "commit");
        tr = 0;
    }
    // One statement without parameters in a transaction of its own, committed.
    void executeCommitted(const std::string& sql)
    {
        isc_tr_handle tr = 0;
        start(tr);
        ISC_STATUS_ARRAY st{};
        iscCheck(isc_dsql_execute_immediate(st, &db, &tr, 0, sql.c_str(), 3, nullptr), st, sql);
        commit(tr);
    }

    isc_db_handle db = 0;
    std::string tpb;
};

class IscStatement {
public:
    IscStatement() = default;
    ~IscStatement() { drop(); }
    IscStatement(const IscStatement&) = delete;
    IscStatement& operator=(const IscStatement&) = delete;

    void prepare(IscAttachment& a, isc_tr_handle& tr, const std::string& sql, short outGuess = 1)
    {
        ISC_STATUS_ARRAY st{};
        sql_ = sql;
        iscCheck(isc_dsql_allocate_statement(st, &a.db, &stmt), st, "allocate");
        out.resize(outGuess);
        iscCheck(isc_dsql_prepare(st, &tr, &stmt, 0, sql.c_str(), 3, out.da()), st, "prepare " + sql);
        if (out.count() > out.da()->sqln) {
            out.resize(out.count());
            iscCheck(isc_dsql_describe(st, &stmt, 1, out.da()), st, "describe " + sql);
        }
        in.resize(8);
        iscCheck(isc_dsql_describe_bind(st, &stmt, 1, in.da()), st, "describe input " + sql);
        if (in.count() > in.da()->sqln) {
            in.resize(in.count());
            iscCheck(isc_dsql_describe_bind(st, &stmt, 1, in.da()), st, "describe input " + sql);
        }
        out.allocate();
    }
    void drop() noexcept
    {
        if (stmt) {
            ISC_STATUS_ARRAY st{};
            isc_dsql_free_statement(st, &stmt, DSQL_drop);
            stmt = 0;
        }
    }
    // Binds the first n texts to the parameters, in order.
    void bindKeys(const std::vector<const std::string*>& values, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i)
            bindText(in.var(static_cast<short>(i)), *values[i]);
    }
    // Executes a statement without result rows in the transaction.
    void execute(isc_tr_handle& tr)
    {
        ISC_STATUS_ARRAY st{};
        iscCheck(isc_dsql_execute(st, &tr, &stmt, 1, in.count() ? in.da() : nullptr), st, sql_);
    }
    // Executes a select and fetches every row; returns their number. The cursor is closed.
    long fetchAll(isc_tr_handle& tr)
    {
        ISC_STATUS_ARRAY st{};
        iscCheck(isc_dsql_execute(st, &tr, &stmt, 1, in.count() ? in.da() : nullptr), st, sql_);
        long rows = 0;
        ISC_STATUS rc;
        while ((rc = isc_dsql_fetch(st, &stmt, 1, out.da())) == 0)
            ++rows;
        if (rc != 100)
            iscFail(st, "fetch " + sql_);
        iscCheck(isc_dsql_free_statement(st, &stmt, DSQL_close), st, "close " + sql_);
        return rows;
    }

    isc_stmt_handle stmt = 0;
    Xsqlda in;
    Xsqlda out;

private:
    std::string sql_;
};

// Wall time of the minimal loop's steps.
struct Steps {
    Clock::duration attach{}, mark{}, read{}, del{}, look{}, ins{}, done{};
};

// The back statements of one table kind into one back table, prepared once.
struct BackStatements {
    IscStatement del, look, ins;
};

class MinimalCollector {
public:
    MinimalCollector(IscAttachment& back, Steps& steps) : back_(back), steps_(steps)
    {
        isc_tr_handle tr = 0;
        back_.start(tr);
        for (const PassTables& p : kPasses) {
            prepareTable(tr, Kind::Header, p.backHeader);
            prepareTable(tr, Kind::Detail, p.backDetail);
        }
        prepareTable(tr, Kind::Card, "CREDIT_CARD");
        // The second pass's deletes of the voided sale from the first pass's tables.
        deleteMain_.prepare(back_, tr, "DELETE FROM POS_MAIN" + keyCondition(Kind::Header));
        deleteMast_.prepare(back_, tr, "DELETE FROM POS_MAST" + keyCondition(Kind::Header));
        back_.commit(tr);
    }

    // One terminal: both passes, each ending with the done marks.
    void terminal(IscAttachment& front)
    {
        for (std::size_t pass = 0; pass < 2; ++pass) {
            const PassTables& p = kPasses[pass];
            stage(front, Kind::Header, p.frontHeader, p.backHeader, pass == 1);
            stage(front, Kind::Detail, p.frontDetail, p.backDetail, false);
            stage(front, Kind::Card, "CREDIT_CARD", "CREDIT_CARD", false);
            const auto t0 = Clock::now();
            for (const char* table : {"CREDIT_CARD", p.frontHeader, p.frontDetail})
                front.executeCommitted(std::string("UPDATE ") + table + " SET TRN_CODE = 'Y' WHERE TRN_CODE = '*'");
            steps_.done += Clock::now() - t0;
        }
    }

private:
    void prepareTable(isc_tr_handle& tr, Kind kind, const std::string& table)
    {
        auto s = std::make_unique<BackStatements>();
        std::string cols, marks;
        for (const CopyColumn& c : columnsOf(kind)) {
            cols += (cols.empty() ? "" : ", ") + std::string(c.back);
            marks += marks.empty() ? "?" : ", ?";
        }
        s->del.prepare(back_, tr, "DELETE FROM " + table + keyCondition(kind));
        s->look.prepare(back_, tr, "SELECT * FROM " + table + keyCondition(kind), 48);
        s->ins.prepare(back_, tr, "INSERT INTO " + table + " (" + cols + ") VALUES (" + marks + ")");
        statements_[table] = std::move(s);
    }

    // Marks the new rows of a front table, reads the marked ones and copies each.
    void stage(IscAttachment& front, Kind kind, const std::string& frontTable, const std::string& backTable,
               bool deleteVoided)
    {
        const std::vector<CopyColumn> columns = columnsOf(kind);
        auto t = Clock::now();
        front.executeCommitted("UPDATE " + frontTable + " SET TRN_CODE = '*' WHERE TRN_CODE IS NULL OR TRN_CODE = ''");
        auto t1 = Clock::now();
        steps_.mark += t1 - t;

        // The marked rows, in one select.
        std::vector<std::vector<std::string>> rows;
        {
            std::string list;
            for (const CopyColumn& c : columns)
                list += (list.empty() ? "" : ", ") + std::string(c.front);
            isc_tr_handle tr = 0;
            front.start(tr);
            IscStatement select;
            select.prepare(front, tr, "SELECT " + list + " FROM " + frontTable + " WHERE TRN_CODE = '*'",
                           static_cast<short>(columns.size()));
            ISC_STATUS_ARRAY st{};
            iscCheck(isc_dsql_execute(st, &tr, &select.stmt, 1, nullptr), st, "select " + frontTable);
            for (;;) {
                const ISC_STATUS rc = isc_dsql_fetch(st, &select.stmt, 1, select.out.da());
                if (rc == 100)
                    break;
                iscCheck(rc, st, "fetch " + frontTable);
                std::vector<std::string> row;
                row.reserve(columns.size());
                for (short i = 0; i < select.out.count(); ++i)
                    row.push_back(textOf(select.out.var(i)));
                rows.push_back(std::move(row));
            }
            select.drop();
            front.commit(tr);
        }
        t = Clock::now();
        steps_.read += t - t1;

        std::vector<std::size_t> keyAt;
        for (const char* k : keysOf(kind))
            for (std::size_t i = 0; i < columns.size(); ++i)
                if (std::strcmp(columns[i].front, k) == 0)
                    keyAt.push_back(i);
        BackStatements& s = *statements_.at(backTable);
        std::vector<double> numbers(columns.size());
        std::vector<const std::string*> key(keyAt.size());
        for (const auto& row : rows) {
            for (std::size_t k = 0; k < keyAt.size(); ++k)
                key[k] = &row[keyAt[k]];
            isc_tr_handle tr = 0;
            auto deleteIn = [&](IscStatement& del, std::size_t keys) {
                back_.start(tr);
                del.bindKeys(key, keys);
                del.execute(tr);
                back_.commit(tr);
            };
            deleteIn(s.del, key.size());
            if (deleteVoided) {
                deleteIn(deleteMain_, 2);
                deleteIn(deleteMast_, 2);
            }
            t1 = Clock::now();
            steps_.del += t1 - t;

            back_.start(tr);
            s.look.bindKeys(key, key.size());
            const long found = s.look.fetchAll(tr);
            back_.commit(tr);
            const auto t2 = Clock::now();
            steps_.look += t2 - t1;

            if (found == 0) {
                for (std::size_t c = 0; c < columns.size(); ++c) {
                    XSQLVAR& v = s.ins.in.var(static_cast<short>(c));
                    if (columns[c].number) {
                        numbers[c] = numberOf(row[c]);
                        bindDouble(v, numbers[c]);
                    } else {
                        bindText(v, row[c]);
                    }
                }
                back_.start(tr);
                s.ins.execute(tr);
                back_.commit(tr);
            }
            t = Clock::now();
            steps_.ins += t - t2;
        }
    }

    IscAttachment& back_;
    Steps& steps_;
    std::map<std::string, std::unique_ptr<BackStatements>> statements_;
    IscStatement deleteMain_, deleteMast_;
};

// ---- the agent's side --------------------------------------------------------------------

// An echo client that answers every request at once.
class AlwaysAnswers : public collect::EchoClient {
public:
    collect::EchoReply ping(const std::string& host, int) override
    {
        collect::EchoReply r;
        r.answered = true;
        r.sequence = ++sequence_;
        r.source = host;
        r.bytes = 60;
        r.ttl = 64;
        return r;
    }

private:
    std::uint16_t sequence_ = 0;
};

// What happens on the agent's front connection during a cycle, stamped.
struct FrontEvent {
    enum Kind { Visit, Statement, Attach } kind;
    bool select;
    Clock::time_point at;
};

// A view that stamps every terminal checked as reachable: the visit opens the terminal's
// front connection right after.
class VisitStamps : public base::NullView {
public:
    explicit VisitStamps(std::vector<FrontEvent>& events) : events_(&events) {}
    void checkChanged(int, bool checked) override
    {
        if (checked)
            events_->push_back({FrontEvent::Visit, false, Clock::now()});
    }

private:
    std::vector<FrontEvent>* events_;
};

// ---- one run --------------------------------------------------------------------------

// What the back database holds after a run: rows and a checksum (FNV-1a over the text of
// every column in key order, a null apart from the empty text) per table.
struct Digest {
    std::vector<long> rows;
    std::vector<std::uint64_t> sums;
    bool operator==(const Digest&) const = default;
    long total() const
    {
        long n = 0;
        for (long r : rows)
            n += r;
        return n;
    }
    std::uint64_t combined() const
    {
        std::uint64_t h = 0xcbf29ce484222325ULL;
        for (std::uint64_t s : sums)
            h = (h ^ s) * 0x100000001b3ULL;
        return h;
    }
};

Digest digestBack(const BedDatabase& back)
{
    Digest d;
    db::Connection c = back.connect("verify");
    for (const char* table : kBackTables) {
        const db::ResultData data =
            c.select(std::string("SELECT * FROM ") + table + " ORDER BY " + backOrder(table));
        std::uint64_t h = 0xcbf29ce484222325ULL;
        auto add = [&h](unsigned char b) {
            h ^= b;
            h *= 0x100000001b3ULL;
        };
        for (const auto& row : data.rows) {
            for (const db::Value& v : row) {
                if (v.isNull())
                    add(0);
                for (unsigned char b : v.toText())
                    add(b);
                add(0x1f);
            }
            add(0x1e);
        }
        d.rows.push_back(static_cast<long>(data.rows.size()));
        d.sums.push_back(h);
    }
    return d;
}

struct Run {
    std::string loop;
    long rows = 0; // front rows marked 'Y' by the run
    Clock::duration total{};
    Clock::duration cpu{};       // this process
    Clock::duration backCpu{};   // the back instance's server, negative when unknown
    Clock::duration frontCpu{};  // the front instances' servers together, negative when unknown
    long rssStartKiB = 0;        // resident size when the run began
    long rssPeakKiB = 0;         // peak resident size during the run
    bool rssOwn = false;         // the peak was reset before the run
    Steps steps;                 // minimal loop only
    // The agent's cycle only, from its front connection: how often it attached, how long
    // the attaches that a statement waited for took (timedAttaches of them), and how long
    // the statements other than the selects took with their detaches.
    long frontAttaches = 0;
    long timedAttaches = 0;
    Clock::duration attachTime{};
    Clock::duration frontStatements{};
    Digest digest;

    double seconds() const { return secondsOf(total); }
    double rowsPerSecond() const { return seconds() > 0 ? static_cast<double>(rows) / seconds() : 0; }
    double microsPerRow(Clock::duration d) const
    {
        return rows && d.count() >= 0 ? secondsOf(d) * 1e6 / static_cast<double>(rows) : -1;
    }
    long growthKiB() const { return std::max(0L, rssPeakKiB - rssStartKiB); }
    double growthPerRow() const { return rows ? static_cast<double>(growthKiB()) * 1024.0 / static_cast<double>(rows) : 0; }
};

// Clocks of one run: wall, this process, and the servers.
class Meter {
public:
    Meter(int backInstance, std::vector<int> frontInstances)
        : backInstance_(backInstance), frontInstances_(std::move(frontInstances))
    {
    }
    void start(Run& r)
    {
        r.rssOwn = resetPeakRss();
        r.rssStartKiB = peakRssKiB();
        back0_ = serverCpuTime(backInstance_);
        front0_ = serversCpuTime(frontInstances_);
        cpu0_ = cpuTime();
        t0_ = Clock::now();
    }
    void stop(Run& r)
    {
        r.total = Clock::now() - t0_;
        r.cpu = cpuTime() - cpu0_;
        r.rssPeakKiB = peakRssKiB();
        const auto back = serverCpuTime(backInstance_);
        const auto front = serversCpuTime(frontInstances_);
        r.backCpu = back0_.count() < 0 || back.count() < 0 ? Clock::duration(-1) : back - back0_;
        r.frontCpu = front0_.count() < 0 || front.count() < 0 ? Clock::duration(-1) : front - front0_;
    }

private:
    int backInstance_;
    std::vector<int> frontInstances_;
    Clock::duration back0_{}, front0_{}, cpu0_{};
    Clock::time_point t0_{};
};

// ---- driver ---------------------------------------------------------------------------

struct Options {
    int sales = 2000;
    int lines = 5;
    int terminals = 3;
    int rounds = 2;
    int voidEvery = 0;
    bool explain = false;
    std::string only; // one loop alone (for profilers)
    int backInstance = 1;
    int frontInstance = 2;
    std::filesystem::path site = sample::defaultSiteFolder();
};

[[noreturn]] void usage()
{
    std::cerr << "usage: quorvane_bench_collect [SALES] [--lines L] [--terminals T] [--rounds R] [--void-every N]\n"
                 "                              [--explain] [--only LOOP] [--back I] [--front I] [--site DIR]\n"
                 "  LOOP: ours, minimal, ours+front-open\n";
    std::exit(2);
}

Options parseOptions(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usage();
            return argv[++i];
        };
        auto number = [&](int low, int high) {
            const std::string v = value();
            if (v.empty() || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
                v.size() > 7)
                usage();
            const int n = std::atoi(v.c_str());
            if (n < low || n > high)
                usage();
            return n;
        };
        if (a == "--lines")
            o.lines = number(1, 999);
        else if (a == "--terminals")
            o.terminals = number(1, 50);
        else if (a == "--rounds")
            o.rounds = number(1, 100);
        else if (a == "--void-every")
            o.voidEvery = number(0, 1000000);
        else if (a == "--explain")
            o.explain = true;
        else if (a == "--only")
            o.only = value();
        else if (a == "--back")
            o.backInstance = number(1, 254);
        else if (a == "--front")
            o.frontInstance = number(1, 254);
        else if (a == "--site")
            o.site = value();
        else if (!a.empty() && std::all_of(a.begin(), a.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                 a.size() <= 7)
            o.sales = std::atoi(a.c_str());
        else
            usage();
    }
    if (o.sales < 1 || o.frontInstance + o.terminals - 1 > 254)
        usage();
    if (o.backInstance >= o.frontInstance && o.backInstance < o.frontInstance + o.terminals) {
        std::cerr << "quorvane_bench_collect: the back instance must not serve a front\n";
        std::exit(2);
    }
    return o;
}

class Bench {
public:
    explicit Bench(const Options& o)
        : options_(o), frontInstances_(frontInstancesOf(o)), meter_(o.backInstance, frontInstances_)
    {
    }

    ~Bench()
    {
        std::error_code ignored;
        if (!folder_.empty())
            std::filesystem::remove_all(folder_, ignored);
    }
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    sample::SampleOptions sampleOptions() const
    {
        sample::SampleOptions s;
        s.sales = options_.sales;
        s.linesPerSale = options_.lines;
        s.cardEvery = 1;
        s.twoCardSales = 0;
        s.voidEvery = options_.voidEvery;
        s.exchangeEvery = 0;
        return s;
    }

    void setUp()
    {
        const auto t0 = Clock::now();
        // The fronts, filled side by side.
        for (int instance : frontInstances_)
            fronts_.push_back(
                std::make_unique<BedDatabase>(instance, dataFolder(instance) + "/POS_LOC.fdb", "POS_LOC"));
        std::vector<std::exception_ptr> failures(fronts_.size());
        std::vector<std::thread> workers;
        for (std::size_t k = 0; k < fronts_.size(); ++k)
            workers.emplace_back([&, k] {
                try {
                    fronts_[k]->applySchema(options_.site / "front.sql");
                    db::Connection c = fronts_[k]->connect("fill");
                    sample::fillFront(c, sampleOptions(), static_cast<int>(k) + 1);
                } catch (...) {
                    failures[k] = std::current_exception();
                }
            });
        for (std::thread& w : workers)
            w.join();
        for (const std::exception_ptr& f : failures)
            if (f)
                std::rethrow_exception(f);

        // The ERP database with the roster.
        erp_ = std::make_unique<BedDatabase>(options_.backInstance, "erp");
        erp_->applySchema(options_.site / "erp.sql");
        {
            db::Connection c = erp_->connect("roster");
            for (std::size_t k = 0; k < fronts_.size(); ++k)
                c.executeWith("INSERT INTO MCH_ITEM (MCH_NO, MCH_IP, STOCK_ID) VALUES (?, ?, ?)",
                              {db::Value::text(sample::machineNo(static_cast<int>(k) + 1)),
                               db::Value::text(hostOf(frontInstances_[k])), db::Value::text("S1")});
        }

        // The agent's configuration folder.
        folder_ = std::filesystem::temp_directory_path() / ("qv-bench-collect-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        write("host2pos.ini", "[default]\nPOS_LOC=POS_LOC\nLOC_PASSWORD=" + bedPassword() + "\n");
        write("login.ini", "[login]\npassword=" + bedPassword() + "\n");
        write("connections.ini", "[Druvik]\nDriverName=Interbase\nDatabase=" + erp_->database() +
                                     "\nRoleName=RoleName\nUser_Name=SYSDBA\nPassword=" + bedPassword() +
                                     "\nSQLDialect=3\n");

        // What the fronts hold.
        frontRows_.assign(std::size(kFrontTables), 0);
        for (const auto& f : fronts_) {
            db::Connection c = f->connect("count");
            for (std::size_t i = 0; i < std::size(kFrontTables); ++i) {
                const long n = static_cast<long>(scalarInt(c, std::string("SELECT COUNT(*) FROM ") + kFrontTables[i]));
                frontRows_[i] += n;
                // The largest set one stage holds in memory.
                largestStage_ = std::max(largestStage_, n);
            }
        }
        std::printf("store   back and ERP on %s, fronts at POS_LOC on", hostOf(options_.backInstance).c_str());
        for (int i : frontInstances_)
            std::printf(" %s", hostOf(i).c_str());
        std::printf(" (filled in %.1f s)\n", secondsOf(Clock::now() - t0));
        std::printf("sample  %d sales x %d lines per terminal; cardEvery=1 twoCardSales=0 voidEvery=%d exchangeEvery=0\n",
                    options_.sales, options_.lines, options_.voidEvery);
        std::printf("fronts ");
        for (std::size_t i = 0; i < std::size(kFrontTables); ++i)
            std::printf(" %s %ld", kFrontTables[i], frontRows_[i]);
        std::printf("  = %ld rows to collect\n", totalFrontRows());
        // POS_MAIN, POS_MAST, CREDIT_CARD, POS_MAID, POS_MASD: a voided sale leaves the first two.
        expected_ = {frontRows_[0] - frontRows_[3], frontRows_[1] - frontRows_[4], frontRows_[2], frontRows_[3],
                     frontRows_[4]};
        measureAttach();
        std::printf("\n");
    }

    long totalFrontRows() const
    {
        long n = 0;
        for (long r : frontRows_)
            n += r;
        return n;
    }
    long largestStage() const { return largestStage_; }
    const std::vector<long>& expected() const { return expected_; }
    double attachMs() const { return attachMs_; }

    // The agent's cycle; with frontOpen its front connection stays open between statements.
    Run ours(bool frontOpen)
    {
        BedDatabase back(options_.backInstance, "back" + std::to_string(backs_++));
        back.applySchema(options_.site / "back.sql");
        resetFronts();
        write("FormPosTran.ini", "[Con]\nSource=" + back.database() + "\ntempid=2999\n");

        Run r;
        r.loop = frontOpen ? "ours+front-open" : "ours";
        {
            // Every terminal visited, every statement on the front connection and every
            // attach of it, stamped (the cycle sets neither connection hook itself).
            std::vector<FrontEvent> events;
            events.reserve(static_cast<std::size_t>(40 * options_.terminals));
            VisitStamps view(events);
            base::Display display(view, nullptr);
            base::SystemClock clock;
            AlwaysAnswers echo;
            app::Agent agent(folder_, {}, clock, display, std::chrono::milliseconds(6000));
            if (!agent.FormCreate())
                throw std::runtime_error("the agent's start-up failed (ERP " + erp_->database() + ")");
            if (agent.state().roster.size() != fronts_.size())
                throw std::runtime_error("the roster lists " + std::to_string(agent.state().roster.size()) +
                                         " terminals");
            // As the run-state handshake leaves it.
            agent.databases().fillBack(display.posPath(), bedPassword());
            if (frontOpen)
                agent.databases().SQLCon_Loc.setCloseWhenIdle(false);
            collect::CollectionCycle cycle(agent.databases(), display, agent.state(), clock, echo);

            db::Connection& front = agent.databases().SQLCon_Loc;
            front.setStatementObserver([&events](const std::string& sql) {
                const std::size_t b = sql.find_first_not_of(" \t\r\n");
                const bool select = b != std::string::npos && sql.size() - b >= 6 &&
                                    std::equal(sql.begin() + static_cast<std::ptrdiff_t>(b),
                                               sql.begin() + static_cast<std::ptrdiff_t>(b + 6), "SELECT",
                                               [](char x, char y) { return std::toupper(static_cast<unsigned char>(x)) == y; });
                events.push_back({FrontEvent::Statement, select, Clock::now()});
            });
            front.setAfterOpen([&events](db::Connection&) { events.push_back({FrontEvent::Attach, false, Clock::now()}); });

            meter_.start(r);
            cycle.run();
            const auto end = Clock::now();
            meter_.stop(r);
            front.setStatementObserver({});
            front.setAfterOpen({});
            splitFrontTime(events, end, r);

            for (const std::string& line : display.log())
                if (line.find("失敗") != std::string::npos) {
                    std::string all;
                    for (const std::string& l : display.log())
                        all += "\n  " + l;
                    throw std::runtime_error("the cycle logged a failure:" + all);
                }
        }
        return finish(back, r);
    }

    Run minimal()
    {
        BedDatabase back(options_.backInstance, "back" + std::to_string(backs_++));
        back.applySchema(options_.site / "back.sql");
        back.applySchema(options_.site / "back_card.sql");
        resetFronts();

        Run r;
        r.loop = "minimal";
        meter_.start(r);
        {
            auto t = Clock::now();
            IscAttachment backAttachment(back.database());
            r.steps.attach += Clock::now() - t;
            MinimalCollector collector(backAttachment, r.steps);
            for (const auto& f : fronts_) {
                t = Clock::now();
                IscAttachment front(f->connectString());
                r.steps.attach += Clock::now() - t;
                collector.terminal(front);
            }
        }
        meter_.stop(r);
        return finish(back, r);
    }

    // An attach right after a statement or a terminal's check mark is waited for by it
    // (the visit opens the front connection right after checking its terminal); a
    // statement other than a select lasts, with its detach, until the next event (the
    // selects are followed by the writing of the back rows).
    static void splitFrontTime(const std::vector<FrontEvent>& events, Clock::time_point end, Run& r)
    {
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (events[i].kind == FrontEvent::Attach) {
                ++r.frontAttaches;
                continue;
            }
            std::size_t own = i;
            if (i + 1 < events.size() && events[i + 1].kind == FrontEvent::Attach) {
                ++r.timedAttaches;
                r.attachTime += events[i + 1].at - events[i].at;
                own = i + 1;
            }
            if (events[i].kind == FrontEvent::Statement && !events[i].select)
                r.frontStatements += (own + 1 < events.size() ? events[own + 1].at : end) - events[own].at;
        }
    }

    void tearDown()
    {
        erp_.reset();
        fronts_.clear();
    }

private:
    void write(const std::string& name, const std::string& text)
    {
        std::ofstream(folder_ / name, std::ios::binary) << text;
    }

    // Every front row new again, and the old record versions cleaned up before the clock runs.
    void resetFronts()
    {
        for (const auto& f : fronts_) {
            db::Connection c = f->connect("reset");
            for (const char* table : kFrontTables)
                c.execute(std::string("UPDATE ") + table + " SET TRN_CODE = NULL");
            for (const char* table : kFrontTables)
                scalarInt(c, std::string("SELECT COUNT(*) FROM ") + table);
        }
    }

    Run finish(const BedDatabase& back, Run& r)
    {
        long marked = 0;
        for (const auto& f : fronts_) {
            db::Connection c = f->connect("count");
            for (const char* table : kFrontTables)
                marked += static_cast<long>(
                    scalarInt(c, std::string("SELECT COUNT(*) FROM ") + table + " WHERE TRN_CODE = 'Y'"));
        }
        r.rows = marked;
        r.digest = digestBack(back);
        return r;
    }

    // What one attach of the agent's idle-closing front connection costs: open, one
    // statement, close, as the cycle does for every front statement; once alone, as in the
    // cycle, where the server then opens the database anew every time, and once while a
    // second attachment keeps the database open.
    void measureAttach()
    {
        constexpr int kTimes = 20;
        db::Connection c = fronts_.front()->connect("attach");
        c.setCloseWhenIdle(true);
        auto each = [&] {
            c.select("SELECT 1 FROM RDB$DATABASE"); // warm
            const auto t0 = Clock::now();
            for (int i = 0; i < kTimes; ++i)
                c.select("SELECT 1 FROM RDB$DATABASE");
            return secondsOf(Clock::now() - t0) * 1e3 / kTimes;
        };
        attachMs_ = each();
        double heldMs = 0;
        {
            db::Connection holder = fronts_.front()->connect("holder");
            holder.open();
            heldMs = each();
        }
        // Per terminal and pass: three stages of a mark and a select, then three done marks;
        // the first statement of a terminal uses the attachment its visit opened.
        const int perCycle = options_.terminals * 18;
        std::printf("front   attach + one statement + detach: %.2f ms (%.2f ms while another attachment keeps the\n"
                    "        database open); the agent's cycle attaches %d times (18 per terminal): ~%.2f s\n",
                    attachMs_, heldMs, perCycle, attachMs_ * perCycle / 1e3);
    }

    static std::vector<int> frontInstancesOf(const Options& o)
    {
        std::vector<int> out;
        for (int t = 1; t <= o.terminals; ++t)
            out.push_back(o.frontInstance + t - 1);
        return out;
    }

    Options options_;
    std::vector<int> frontInstances_;
    Meter meter_;
    std::vector<std::unique_ptr<BedDatabase>> fronts_;
    std::unique_ptr<BedDatabase> erp_;
    std::filesystem::path folder_;
    std::vector<long> frontRows_;
    std::vector<long> expected_;
    long largestStage_ = 0;
    double attachMs_ = 0;
    int backs_ = 0;
};

std::string micros(const Run& r, Clock::duration d)
{
    const double v = r.microsPerRow(d);
    if (v < 0)
        return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

void printHeader()
{
    std::printf("%-4s %-16s %7s %8s %9s %8s %8s %8s %10s %9s %6s\n", "run", "loop", "rows", "seconds", "rows/s",
                "cpu us", "back us", "front us", "grow KiB", "B/row", "own");
}

void printRun(int n, const Run& r)
{
    std::printf("%-4d %-16s %7ld %8.3f %9.1f %8s %8s %8s %10ld %9.1f %6s\n", n, r.loop.c_str(), r.rows, r.seconds(),
                r.rowsPerSecond(), micros(r, r.cpu).c_str(), micros(r, r.backCpu).c_str(),
                micros(r, r.frontCpu).c_str(), r.growthKiB(), r.growthPerRow(), r.rssOwn || n == 1 ? "yes" : "no");
    std::fflush(stdout);
}

const Run* best(const std::vector<Run>& runs, const std::string& loop)
{
    const Run* b = nullptr;
    for (const Run& r : runs)
        if (r.loop == loop && (!b || r.rowsPerSecond() > b->rowsPerSecond()))
            b = &r;
    return b;
}

// The run of a loop with the largest memory growth among its runs whose peak was their
// own (smallest when largest is false).
const Run* byGrowth(const std::vector<Run>& runs, const std::string& loop, bool largest)
{
    const Run* b = nullptr;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Run& r = runs[i];
        if (r.loop == loop && (r.rssOwn || i == 0) &&
            (!b || (largest ? r.growthKiB() > b->growthKiB() : r.growthKiB() < b->growthKiB())))
            b = &r;
    }
    return b;
}

} // namespace

int main(int argc, char** argv)
{
    const Options options = parseOptions(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<std::string> loops = {"ours", "minimal"};
    if (options.explain)
        loops.emplace_back("ours+front-open");
    if (!options.only.empty()) {
        if (std::find(loops.begin(), loops.end(), options.only) == loops.end() && options.only != "ours+front-open")
            usage();
        loops = {options.only};
    }
    try {
        std::printf("quorvane_bench_collect: %d sales x %d lines x %d terminals, rounds: %d, bed %s\n", options.sales,
                    options.lines, options.terminals, options.rounds, bedRoot().c_str());
        Bench bench(options);
        bench.setUp();

        std::vector<Run> runs;
        printHeader();
        // Each round starts one loop later than the one before, so that warm-up and drift
        // favour no loop. The first run is the agent's, while the process is still small.
        for (int round = 0; round < options.rounds; ++round) {
            for (std::size_t k = 0; k < loops.size(); ++k) {
                const std::string& loop = loops[(k + static_cast<std::size_t>(round)) % loops.size()];
                if (loop == "minimal")
                    runs.push_back(bench.minimal());
                else
                    runs.push_back(bench.ours(loop == "ours+front-open"));
                printRun(static_cast<int>(runs.size()), runs.back());
            }
        }
        bench.tearDown();

        const long expectedRows = bench.totalFrontRows();
        bool same = true;
        for (const Run& r : runs)
            same = same && r.rows == expectedRows && r.digest == runs.front().digest &&
                   r.digest.rows == bench.expected();
        const long peak = peakRssKiB();

        std::printf("\nbest run of each loop (rounds: %d)\n", options.rounds);
        std::printf("  %-16s %7s %8s %9s %8s %8s %8s %8s\n", "loop", "rows", "seconds", "rows/s", "us/row", "cpu us",
                    "back us", "front us");
        for (const std::string& loop : loops) {
            const Run& b = *best(runs, loop);
            std::printf("  %-16s %7ld %8.3f %9.1f %8s %8s %8s %8s\n", loop.c_str(), b.rows, b.seconds(),
                        b.rowsPerSecond(), micros(b, b.total).c_str(), micros(b, b.cpu).c_str(),
                        micros(b, b.backCpu).c_str(), micros(b, b.frontCpu).c_str());
        }
        for (const char* loop : {"ours", "ours+front-open"})
            if (const Run* b = best(runs, loop)) {
                const Run* m0 = best(runs, "minimal");
                std::printf("  %s: %ld front attaches (%ld timed): %.0f ms (%.1f ms each);\n"
                            "    its marks and done marks with their detaches: %.0f ms",
                            loop, b->frontAttaches, b->timedAttaches, secondsOf(b->attachTime) * 1e3,
                            b->timedAttaches ? secondsOf(b->attachTime) * 1e3 / static_cast<double>(b->timedAttaches)
                                             : 0.0,
                            secondsOf(b->frontStatements) * 1e3);
                if (m0)
                    std::printf(" (minimal's: %.0f ms)", secondsOf(m0->steps.mark + m0->steps.done) * 1e3);
                std::printf("\n");
            }
        if (const Run* m = best(runs, "minimal")) {
            const Steps& s = m->steps;
            std::printf("  minimal's steps, ms: attach %.0f, mark %.0f, read %.0f, delete %.0f, look-up %.0f, "
                        "insert %.0f, done %.0f\n",
                        secondsOf(s.attach) * 1e3, secondsOf(s.mark) * 1e3, secondsOf(s.read) * 1e3,
                        secondsOf(s.del) * 1e3, secondsOf(s.look) * 1e3, secondsOf(s.ins) * 1e3,
                        secondsOf(s.done) * 1e3);
        }
        double ratio = 0;
        const Run* o = best(runs, "ours");
        const Run* m = best(runs, "minimal");
        if (o && m) {
            ratio = o->rowsPerSecond() / m->rowsPerSecond();
            std::printf("  ratio ours/minimal  %.3f (goal 0.8: %s)\n", ratio, ratio >= 0.8 ? "met" : "NOT met");
            if (const Run* open = best(runs, "ours+front-open"))
                std::printf("  front kept open: %+.1f us/row against ours (the attaches per front statement)\n",
                            open->microsPerRow(open->total) - o->microsPerRow(o->total));
        }
        std::printf("\n(cpu us: this process's processor time per row; back us / front us: the back server's and\n"
                    " the front servers' processor time per row, shared with anything else they serve. Our cycle\n"
                    " attaches to the front for every front statement, as the agent must: its front connection\n"
                    " closes when idle; the minimal loop attaches to each front once.)\n");

        // The largest growth of our runs counts; the first run also pays for what the
        // process sets up once (the client library, the first statements).
        const Run* lean = o ? byGrowth(runs, "ours", true) : nullptr;
        if (lean) {
            const Run* least = byGrowth(runs, "ours", false);
            std::printf("\nmemory of our cycle: peak grew %ld KiB over %ld KiB at its start (least of its runs: %ld KiB)\n"
                        "  = %.0f bytes per collected row (goal < 1024: %s);\n"
                        "  the largest stage holds %ld rows at once: %.0f bytes per held row\n",
                        lean->growthKiB(), lean->rssStartKiB, least->growthKiB(), lean->growthPerRow(),
                        lean->growthPerRow() < 1024 ? "met" : "NOT met", bench.largestStage(),
                        bench.largestStage() ? static_cast<double>(lean->growthKiB()) * 1024.0 /
                                                   static_cast<double>(bench.largestStage())
                                             : 0.0);
            if (const Run* mm = byGrowth(runs, "minimal", true))
                std::printf("  (the minimal loop, which holds the rows of a stage as plain texts: %ld KiB, %.0f bytes "
                            "per collected row)\n",
                            mm->growthKiB(), mm->growthPerRow());
        }
        const Digest& d = runs.front().digest;
        std::printf("\nverify: back");
        for (std::size_t i = 0; i < std::size(kBackTables); ++i)
            std::printf(" %s %ld", kBackTables[i], d.rows[i]);
        std::printf(", checksum %016" PRIx64 ", %ld front rows marked; %s in all %zu runs\n", d.combined(),
                    runs.front().rows, same ? "equal and as expected" : "DIFFERENT", runs.size());
        std::printf("peak resident memory of the process: %.1f MiB\n\n", static_cast<double>(peak) / 1024.0);

        if (o && m) {
            std::printf("RESULT sales=%d lines=%d terminals=%d rows=%ld ours_s=%.3f ours_rps=%.1f minimal_s=%.3f "
                        "minimal_rps=%.1f ratio=%.3f rss_growth_kib=%ld bytes_per_row=%.0f peak_rss_kib=%ld "
                        "verified=%d\n",
                        options.sales, options.lines, options.terminals, expectedRows, o->seconds(),
                        o->rowsPerSecond(), m->seconds(), m->rowsPerSecond(), ratio, lean ? lean->growthKiB() : 0,
                        lean ? lean->growthPerRow() : 0.0, peak, same ? 1 : 0);
        } else {
            const Run& b = *best(runs, loops.front());
            std::printf("RESULT sales=%d lines=%d terminals=%d rows=%ld loop=%s seconds=%.3f rps=%.1f "
                        "rss_growth_kib=%ld bytes_per_row=%.0f peak_rss_kib=%ld verified=%d\n",
                        options.sales, options.lines, options.terminals, expectedRows, b.loop.c_str(), b.seconds(),
                        b.rowsPerSecond(), b.growthKiB(), b.growthPerRow(), peak, same ? 1 : 0);
        }
        return same ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quorvane_bench_collect: %s\n", e.what());
        return 1;
    }
}
