// quorvane_bench_copy: copies sales headers from a front database to the back database
// with the transfer's per-row protocol, once through the database layer and once through
// a minimal loop written directly on the client library, and prints both speeds and
// their ratio.
//
//   quorvane_bench_copy [ROWS] [--rounds R] [--explain] [--only LOOP] [--forced-writes on|off]
//                       [--back I] [--front I] [--site DIR]
//
// ROWS (default 2000) rows are copied in every run. A round runs each loop once on a fresh
// back database; rounds start with a different loop in turn and the best run of each loop
// counts. --explain adds runs of the minimal loop with one of the layer's calls swapped in
// (and with all three), to show what each costs; --only runs a single loop (for profilers).
//
// The per-row protocol, for every row of one select on the front table:
//   1. delete the row's key in the back table, committed on its own;
//   2. look the key up with "select * ... where <key>", fetched in full, committed;
//   3. only when the look-up found nothing, insert the row, committed.
// The layer run builds the statements as the transfer does (values quoted into the SQL
// text, the look-up as an editable row set, the insert by append/post/apply). The minimal
// run prepares three statements with ? parameters once and per row only starts, executes
// and commits, in the same read-committed, waiting transactions.
//
// Needs the servers of scripts/fbbed on 127.0.0.1 (back) and 127.0.0.2 (front) (--back and
// --front name other instances, e.g. ones no one else uses while profiling); reads
// QUORVANE_BED and QUORVANE_BED_PASSWORD as scripts/fbbed does. Every back database is
// created fresh for its run and dropped afterwards, so all runs start from the same state.
// Forced writes are off unless asked for: with them, every commit waits for the disk.

#include "bench/MinimalLoop.h"
#include "db/Admin.h"
#include "db/Connection.h"
#include "db/Error.h"
#include "db/Params.h"
#include "db/Query.h"
#include "db/RowSet.h"
#include "db/SqlText.h"

#include <dirent.h>
#include <ibase.h>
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
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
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

// Processor time of this process (user and system), the client's own share of a run.
Clock::duration cpuTime()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const auto us = [](const timeval& t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    return std::chrono::duration_cast<Clock::duration>(us(u.ru_utime) + us(u.ru_stime));
}

// Processor time so far of the bed server of one instance (the firebird process whose
// FIREBIRD root is that instance's folder), or -1 when it cannot be read. Other users of
// the same server count too.
Clock::duration serverCpuTime(int instance)
{
    static std::string found;
    const std::string root = "FIREBIRD=" + bedRoot() + "/inst" + std::to_string(instance);
    auto readAll = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    };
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
    if (found.empty() || !matches(found)) {
        found.clear();
        if (DIR* d = opendir("/proc")) {
            while (dirent* e = readdir(d))
                if (std::isdigit(static_cast<unsigned char>(e->d_name[0])) && matches(e->d_name)) {
                    found = e->d_name;
                    break;
                }
            closedir(d);
        }
    }
    if (found.empty())
        return Clock::duration(-1);
    const std::string stat = readAll("/proc/" + found + "/stat");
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

long peakRssKiB()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

bool startsWithWord(const std::string& s, const char* word)
{
    const std::size_t n = std::strlen(word);
    if (s.size() <= n)
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::toupper(static_cast<unsigned char>(s[i])) != word[i])
            return false;
    return std::isspace(static_cast<unsigned char>(s[n])) != 0;
}

// ---- schema files ---------------------------------------------------------------------

// The statements of a DDL script: comments removed, split at semicolons outside quotes,
// isql's SET and COMMIT left out (every statement commits on its own here).
std::vector<std::string> ddlStatements(const std::string& text)
{
    std::vector<std::string> out;
    std::string current;
    auto flush = [&] {
        const auto b = current.find_first_not_of(" \t\r\n");
        const auto e = current.find_last_not_of(" \t\r\n");
        if (b != std::string::npos) {
            std::string s = current.substr(b, e - b + 1);
            if (!startsWithWord(s, "SET") && !startsWithWord(s + " ", "COMMIT"))
                out.push_back(std::move(s));
        }
        current.clear();
    };
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (c == '/' && next == '*') {
            const auto e = text.find("*/", i + 2);
            i = e == std::string::npos ? text.size() : e + 2;
            current += ' ';
        } else if (c == '-' && next == '-') {
            while (i < text.size() && text[i] != '\n')
                ++i;
        } else if (c == '\'' || c == '"') {
            // A doubled quote is two quoted pieces back to back; copying each is enough.
            const auto e = text.find(c, i + 1);
            const std::size_t end = e == std::string::npos ? text.size() : e + 1;
            current.append(text, i, end - i);
            i = end;
        } else if (c == ';') {
            flush();
            ++i;
        } else {
            current += c;
            ++i;
        }
    }
    flush();
    return out;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// ---- databases on the bed ---------------------------------------------------------------

// A database created through the server of one bed instance, dropped at the end.
class BedDatabase {
public:
    BedDatabase(int instance, const std::string& tag)
    {
        path_ = bedRoot() + "/inst" + std::to_string(instance) + "/data/bench-" + tag + "-" +
                std::to_string(::getpid()) + ".fdb";
        database_ = "127.0.0." + std::to_string(instance) + ":" + path_;
        try {
            db::createDatabase(database_, "SYSDBA", bedPassword());
        } catch (const std::exception& e) {
            throw std::runtime_error(std::string(e.what()) + "\n(are the bed servers running? scripts/fbbed start 2)");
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

    const std::string& database() const noexcept { return database_; }

    db::Connection connect(const char* name) const
    {
        db::Connection c(name);
        db::fillProfile(c.params(), database_, bedPassword());
        return c;
    }

    void applyScript(const std::string& file) const
    {
        db::Connection c = connect("ddl");
        for (const std::string& sql : ddlStatements(readFile(file)))
            c.execute(sql);
    }

private:
    std::string path_;
    std::string database_;
};

// Firebird's type numbers in RDB$FIELDS.
constexpr int kTypeChar = 14;
constexpr int kTypeVarchar = 37;

struct ColumnInfo {
    std::string name;
    int type = 0;
    int length = 0; // characters for text
    bool isText() const noexcept { return type == kTypeChar || type == kTypeVarchar; }
};

std::vector<ColumnInfo> tableColumns(const BedDatabase& d, const std::string& table)
{
    db::Connection c = d.connect("schema");
    const db::ResultData data = c.select(
        "select trim(rf.RDB$FIELD_NAME), f.RDB$FIELD_TYPE, coalesce(f.RDB$CHARACTER_LENGTH, f.RDB$FIELD_LENGTH) "
        "from RDB$RELATION_FIELDS rf join RDB$FIELDS f on f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE "
        "where rf.RDB$RELATION_NAME = ? order by rf.RDB$FIELD_POSITION",
        {db::Value::text(table)});
    std::vector<ColumnInfo> out;
    for (const auto& row : data.rows)
        out.push_back({row[0].toText(), static_cast<int>(row[1].toInt()), static_cast<int>(row[2].toInt())});
    if (out.empty())
        throw std::runtime_error("table " + table + " not found in " + d.database());
    return out;
}

// ---- what is copied -------------------------------------------------------------------

const char* const kSourceTable = "LOC_MAIN";
const char* const kTargetTable = "POS_MAIN";

// A target column set from a source column: a number column by setDouble from the source
// text, any other by setText.
struct CopyColumn {
    std::string target;
    std::string source;
    bool number = false;
};

struct Plan {
    std::vector<ColumnInfo> sourceColumns;
    std::vector<CopyColumn> columns;
};

Plan makePlan(std::vector<ColumnInfo> source, const std::vector<ColumnInfo>& target)
{
    Plan p;
    p.sourceColumns = std::move(source);
    for (const ColumnInfo& t : target) {
        const std::string from = t.name == "TRAN_CODE" ? "TRN_CODE" : t.name;
        auto s = std::find_if(p.sourceColumns.begin(), p.sourceColumns.end(),
                              [&](const ColumnInfo& c) { return c.name == from; });
        if (s == p.sourceColumns.end())
            continue; // a back column the front does not have stays unset
        if (!s->isText())
            throw std::runtime_error(std::string(kSourceTable) + "." + s->name + " is not a text column");
        p.columns.push_back({t.name, from, !t.isText()});
    }
    for (const char* key : {"SAL_DATE", "SAL_NO"})
        if (std::none_of(p.columns.begin(), p.columns.end(), [&](const CopyColumn& c) { return c.target == key; }))
            throw std::runtime_error(std::string("no key column ") + key);
    return p;
}

std::uint64_t mix(std::uint64_t x)
{
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// The values of source row i, in the order of the source columns: realistic keys (ROC
// dates, nine-digit sale numbers), amounts as decimal text for the columns that are
// numbers in the back, other text of varying length with some nulls and some Big5 bytes.
std::vector<db::Value> sourceRow(long i, const Plan& plan)
{
    std::vector<db::Value> row;
    const long day = i / 250;
    for (std::size_t k = 0; k < plan.sourceColumns.size(); ++k) {
        const ColumnInfo& c = plan.sourceColumns[k];
        const std::uint64_t h = mix(static_cast<std::uint64_t>(i) * 1000 + k);
        char buf[64];
        if (c.name == "SAL_DATE") {
            std::snprintf(buf, sizeof buf, "%03ld/%02ld/%02ld", 113 + day / 336, 1 + day / 28 % 12, 1 + day % 28);
            row.push_back(db::Value::text(buf));
            continue;
        }
        if (c.name == "SAL_NO") {
            std::snprintf(buf, sizeof buf, "%09ld", i + 1);
            row.push_back(db::Value::text(std::string(buf).substr(0, static_cast<std::size_t>(c.length))));
            continue;
        }
        auto copied = std::find_if(plan.columns.begin(), plan.columns.end(),
                                   [&](const CopyColumn& cc) { return cc.source == c.name; });
        if (copied != plan.columns.end() && copied->number) {
            const int digits = std::min(c.length, 7);
            if (digits >= 4) {
                std::uint64_t scale = 1;
                for (int d = 0; d < digits - 3; ++d)
                    scale *= 10;
                std::snprintf(buf, sizeof buf, "%" PRIu64 ".%02" PRIu64, h % scale, (h >> 20) % 100);
            } else {
                std::uint64_t scale = 1;
                for (int d = 0; d < digits; ++d)
                    scale *= 10;
                std::snprintf(buf, sizeof buf, "%" PRIu64, h % scale);
            }
            row.push_back(db::Value::text(buf));
            continue;
        }
        if (h % 9 == 0) {
            row.emplace_back(); // null
            continue;
        }
        static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ0123456789 -./'";
        const std::size_t max = static_cast<std::size_t>(std::min(c.length, 14));
        const std::size_t len = 1 + (h >> 8) % max;
        std::string text;
        if (len >= 4 && (h >> 16) % 5 == 0)
            text = "\xA4\xA4"; // a Big5 character: the text travels as bytes
        while (text.size() < len)
            text += alphabet[(h >> (text.size() % 48)) % (sizeof alphabet - 1)];
        row.push_back(db::Value::text(text));
    }
    return row;
}

void fillSource(const BedDatabase& source, const Plan& plan, long rows)
{
    db::Connection c = source.connect("fill");
    std::string cols, marks;
    for (const ColumnInfo& col : plan.sourceColumns) {
        cols += (cols.empty() ? "" : ", ") + col.name;
        marks += marks.empty() ? "?" : ", ?";
    }
    const std::string sql = std::string("INSERT INTO ") + kSourceTable + " (" + cols + ") VALUES (" + marks + ")";
    for (long i = 0; i < rows; ++i)
        c.executeWith(sql, sourceRow(i, plan));
}

// ---- one run --------------------------------------------------------------------------

struct Run {
    std::string loop;
    long rows = 0;
    long inserted = 0;
    Clock::duration total{}, read{}, del{}, look{}, ins{};
    Clock::duration cpu{};       // the client's processor time during the run
    Clock::duration serverCpu{}; // the target server's, negative when unknown
    std::size_t targetRows = 0;
    std::uint64_t checksum = 0;
    long rssAfterKiB = 0;

    double seconds() const { return secondsOf(total); }
    double rowsPerSecond() const { return seconds() > 0 ? static_cast<double>(rows) / seconds() : 0; }
    double microsPerRow(Clock::duration d) const { return rows ? secondsOf(d) * 1e6 / static_cast<double>(rows) : 0; }
};

// The transfer's way, through Connection, Query and RowSet. The connections are open.
// (Never inlined, so that a profiler can collect exactly the copy.)
[[gnu::noinline]] Run copyWithLayer(db::Connection& front, db::Connection& back, const Plan& plan)
{
    Run r;
    r.loop = "layer";
    const auto cpu0 = cpuTime();
    const auto start = Clock::now();
    db::Query src(front);
    src.add(std::string("select * from ") + kSourceTable);
    src.open();
    auto t = Clock::now();
    r.read = t - start;

    db::Query del(back);
    db::RowSet look(back);
    for (; !src.eof(); src.next()) {
        const std::string date = db::sqlQuote(src.field("SAL_DATE").asText());
        const std::string no = db::sqlQuote(src.field("SAL_NO").asText());
        del.clear();
        del.add("Delete From POS_MAIN");
        del.add(" Where Sal_Date ='" + date + "'");
        del.add(" And   Sal_NO   ='" + no + "'");
        del.execute();
        const auto t1 = Clock::now();
        r.del += t1 - t;

        std::string lookup = "select * from POS_MAIN Where Sal_Date ='";
        lookup.append(date).append("' And   Sal_NO   ='").append(no).append("'");
        look.setCommandText(std::move(lookup));
        look.open();
        const auto t2 = Clock::now();
        r.look += t2 - t1;

        if (look.count() == 0) {
            look.append();
            for (const CopyColumn& c : plan.columns) {
                const db::Field f = src.field(c.source);
                if (c.number)
                    look.setDouble(c.target, f.asDouble());
                else
                    look.setText(c.target, f.asText());
            }
            look.post();
            if (look.apply() != 0)
                throw std::runtime_error("the back refused the row of the look-up: " + look.commandText());
            ++r.inserted;
        }
        t = Clock::now();
        r.ins += t - t2;
        ++r.rows;
    }
    r.total = t - start;
    r.cpu = cpuTime() - cpu0;
    return r;
}

// ---- the minimal loop on the client library ----------------------------------------------


std::string textOf(XSQLVAR& v)
{
    if ((v.sqltype & 1) && *v.sqlind == -1)
        return {};
    switch (v.sqltype & ~1) {
    case SQL_TEXT:
        return std::string(v.sqldata, static_cast<std::size_t>(v.sqllen));
    case SQL_VARYING: {
        short len;
        std::memcpy(&len, v.sqldata, sizeof len);
        return std::string(v.sqldata + sizeof len, static_cast<std::size_t>(len));
    }
    default:
        throw std::runtime_error("the minimal loop reads text columns only");
    }
}

class IscAttachment {
public:
    explicit IscAttachment(const std::string& database, int forcedWrites = -1) : database_(database)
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
        if (forcedWrites >= 0) {
            dpb += static_cast<char>(isc_dpb_force_write);
            dpb += static_cast<char>(1);
            dpb += static_cast<char>(forcedWrites);
        }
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

    isc_db_handle db = 0;
    std::string tpb;

private:
    std::string database_;
};

class IscStatement {
public:
    IscStatement() = default;
    ~IscStatement() { drop(); }
    IscStatement(const IscStatement&) = delete;
    IscStatement& operator=(const IscStatement&) = delete;

    void prepare(IscAttachment& a, isc_tr_handle& tr, const std::string& sql, short outGuess = 1,
                 bool describeInput = true)
    {
        ISC_STATUS_ARRAY st{};
        iscCheck(isc_dsql_allocate_statement(st, &a.db, &stmt), st, "allocate");
        out.resize(outGuess);
        iscCheck(isc_dsql_prepare(st, &tr, &stmt, 0, sql.c_str(), 3, out.da()), st, "prepare " + sql);
        if (out.count() > out.da()->sqln) {
            out.resize(out.count());
            iscCheck(isc_dsql_describe(st, &stmt, 1, out.da()), st, "describe " + sql);
        }
        if (describeInput) {
            in.resize(8);
            iscCheck(isc_dsql_describe_bind(st, &stmt, 1, in.da()), st, "describe input " + sql);
            if (in.count() > in.da()->sqln) {
                in.resize(in.count());
                iscCheck(isc_dsql_describe_bind(st, &stmt, 1, in.da()), st, "describe input " + sql);
            }
        }
    }
    void drop() noexcept
    {
        if (stmt) {
            ISC_STATUS_ARRAY st{};
            isc_dsql_free_statement(st, &stmt, DSQL_drop);
            stmt = 0;
        }
    }

    isc_stmt_handle stmt = 0;
    Xsqlda in;
    Xsqlda out;
};

// Ways of the minimal loop that take one of the layer's calls instead of the minimal one,
// to tell where the layer's time goes.
struct Variant {
    const char* name = "minimal";
    bool immediateDelete = false; // delete text with the values in it, execute immediate
    bool lookupPerRow = false;    // look-up text with the values and the row key, prepared per row
    bool insertCount = false;     // rows-affected request after the insert
};

// The attachments are made.
[[gnu::noinline]] Run copyMinimal(IscAttachment& front, IscAttachment& back, const Plan& plan, const Variant& variant)
{
    ISC_STATUS_ARRAY st{};

    Run r;
    r.loop = variant.name;
    const auto cpu0 = cpuTime();
    const auto start = Clock::now();

    // The source rows, in one select.
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> rows;
    {
        isc_tr_handle tr = 0;
        front.start(tr);
        IscStatement s;
        s.prepare(front, tr, std::string("select * from ") + kSourceTable, 1, false);
        s.out.allocate();
        for (short i = 0; i < s.out.count(); ++i)
            names.emplace_back(s.out.var(i).aliasname, static_cast<std::size_t>(s.out.var(i).aliasname_length));
        iscCheck(isc_dsql_execute(st, &tr, &s.stmt, 1, nullptr), st, "execute source select");
        for (;;) {
            const ISC_STATUS rc = isc_dsql_fetch(st, &s.stmt, 1, s.out.da());
            if (rc == 100)
                break;
            iscCheck(rc, st, "fetch source");
            std::vector<std::string> row;
            row.reserve(static_cast<std::size_t>(s.out.count()));
            for (short i = 0; i < s.out.count(); ++i)
                row.push_back(textOf(s.out.var(i)));
            rows.push_back(std::move(row));
        }
        s.drop();
        front.commit(tr);
    }
    auto indexOf = [&](const std::string& n) {
        auto it = std::find(names.begin(), names.end(), n);
        if (it == names.end())
            throw std::runtime_error("source column " + n + " missing");
        return static_cast<std::size_t>(it - names.begin());
    };
    const std::size_t dateIx = indexOf("SAL_DATE");
    const std::size_t noIx = indexOf("SAL_NO");
    std::vector<std::size_t> from;
    std::string cols, marks;
    for (const CopyColumn& c : plan.columns) {
        from.push_back(indexOf(c.source));
        cols += (cols.empty() ? "" : ", ") + c.target;
        marks += marks.empty() ? "?" : ", ?";
    }
    auto t = Clock::now();
    r.read = t - start;

    // The three statements, prepared once.
    IscStatement del, sel, ins;
    {
        isc_tr_handle tr = 0;
        back.start(tr);
        if (!variant.immediateDelete)
            del.prepare(back, tr, "Delete From POS_MAIN Where Sal_Date = ? And Sal_NO = ?");
        if (!variant.lookupPerRow)
            sel.prepare(back, tr, "select * from POS_MAIN Where Sal_Date = ? And Sal_NO = ?");
        ins.prepare(back, tr, std::string("insert into ") + kTargetTable + " (" + cols + ") values (" + marks + ")");
        back.commit(tr);
    }
    sel.out.allocate();
    if (static_cast<std::size_t>(ins.in.count()) != plan.columns.size())
        throw std::runtime_error("insert parameters do not match the columns");
    std::vector<double> numbers(plan.columns.size());

    for (const auto& row : rows) {
        const std::string& date = row[dateIx];
        const std::string& no = row[noIx];
        isc_tr_handle tr = 0;

        back.start(tr);
        if (variant.immediateDelete) {
            const std::string sql = "Delete From POS_MAIN\r\n Where Sal_Date ='" + db::sqlQuote(date) +
                                    "'\r\n And   Sal_NO   ='" + db::sqlQuote(no) + "'";
            iscCheck(isc_dsql_execute_immediate(st, &back.db, &tr, 0, sql.c_str(), 3, nullptr), st, "delete");
        } else {
            bindText(del.in.var(0), date);
            bindText(del.in.var(1), no);
            iscCheck(isc_dsql_execute(st, &tr, &del.stmt, 1, del.in.da()), st, "delete");
        }
        back.commit(tr);
        const auto t1 = Clock::now();
        r.del += t1 - t;

        long found = 0;
        back.start(tr);
        if (variant.lookupPerRow) {
            IscStatement once;
            once.prepare(back, tr,
                         "select POS_MAIN.*, POS_MAIN.RDB$DB_KEY from POS_MAIN Where Sal_Date ='" + db::sqlQuote(date) +
                             "' And   Sal_NO   ='" + db::sqlQuote(no) + "'",
                         16, false);
            once.out.allocate();
            iscCheck(isc_dsql_execute(st, &tr, &once.stmt, 1, nullptr), st, "look-up");
            ISC_STATUS rc;
            while ((rc = isc_dsql_fetch(st, &once.stmt, 1, once.out.da())) == 0)
                ++found;
            if (rc != 100)
                iscFail(st, "fetch look-up");
            once.drop();
        } else {
            bindText(sel.in.var(0), date);
            bindText(sel.in.var(1), no);
            iscCheck(isc_dsql_execute(st, &tr, &sel.stmt, 1, sel.in.da()), st, "look-up");
            ISC_STATUS rc;
            while ((rc = isc_dsql_fetch(st, &sel.stmt, 1, sel.out.da())) == 0)
                ++found;
            if (rc != 100)
                iscFail(st, "fetch look-up");
            iscCheck(isc_dsql_free_statement(st, &sel.stmt, DSQL_close), st, "close look-up");
        }
        back.commit(tr);
        const auto t2 = Clock::now();
        r.look += t2 - t1;

        if (found == 0) {
            for (std::size_t k = 0; k < plan.columns.size(); ++k) {
                XSQLVAR& v = ins.in.var(static_cast<short>(k));
                const std::string& text = row[from[k]];
                if (plan.columns[k].number) {
                    numbers[k] = std::strtod(text.c_str(), nullptr);
                    bindDouble(v, numbers[k]);
                } else {
                    bindText(v, text);
                }
            }
            back.start(tr);
            iscCheck(isc_dsql_execute(st, &tr, &ins.stmt, 1, ins.in.da()), st, "insert");
            if (variant.insertCount) {
                const char items[] = {isc_info_sql_records};
                char buf[128];
                iscCheck(isc_dsql_sql_info(st, &ins.stmt, sizeof items, items, sizeof buf, buf), st, "row count");
            }
            back.commit(tr);
            ++r.inserted;
        }
        t = Clock::now();
        r.ins += t - t2;
        ++r.rows;
    }
    r.total = t - start;
    r.cpu = cpuTime() - cpu0;
    return r;
}

// ---- verification ---------------------------------------------------------------------

// Row count and a checksum (FNV-1a) of the text of every column of the back table, in
// key order; a null counts apart from the empty text.
void digestTarget(const BedDatabase& target, Run& r)
{
    db::Connection c = target.connect("verify");
    const db::ResultData data = c.select(std::string("select * from ") + kTargetTable + " order by SAL_DATE, SAL_NO");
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
    r.targetRows = data.rows.size();
    r.checksum = h;
}

// ---- driver ---------------------------------------------------------------------------

struct Options {
    long rows = 2000;
    int rounds = 2;
    bool explain = false;
    std::string only; // one loop alone (for profilers): layer, minimal or a variant name
    // Off by default: with them on, every commit waits for the disk, which both loops pay
    // alike and which hides the difference between them (and varies with the disk).
    int forcedWrites = 0;
    int backInstance = 1;
    int frontInstance = 2;
    std::string site = QUORVANE_SOURCE_DIR "/site";
};

[[noreturn]] void usage()
{
    std::cerr << "usage: quorvane_bench_copy [ROWS] [--rounds R] [--explain] [--only LOOP]\n"
                 "                           [--forced-writes on|off] [--back I] [--front I] [--site DIR]\n"
                 "  LOOP: layer, minimal, min+immediate-delete, min+lookup-per-row, min+insert-count, min+all-three\n";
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
        if (a == "--rounds") {
            o.rounds = std::atoi(value().c_str());
        } else if (a == "--only") {
            o.only = value();
        } else if (a == "--explain") {
            o.explain = true;
        } else if (a == "--forced-writes") {
            const std::string v = value();
            if (v != "on" && v != "off")
                usage();
            o.forcedWrites = v == "on" ? 1 : 0;
        } else if (a == "--back" || a == "--front") {
            const int n = std::atoi(value().c_str());
            if (n < 1 || n > 254)
                usage();
            (a == "--back" ? o.backInstance : o.frontInstance) = n;
        } else if (a == "--site") {
            o.site = value();
        } else if (!a.empty() && std::isdigit(static_cast<unsigned char>(a[0]))) {
            o.rows = std::atol(a.c_str());
        } else {
            usage();
        }
    }
    if (o.rows < 1 || o.rounds < 1)
        usage();
    return o;
}

class Bench {
public:
    explicit Bench(const Options& o) : options_(o) {}

    void setUp()
    {
        source_ = std::make_unique<BedDatabase>(options_.frontInstance, "front");
        source_->applyScript(options_.site + "/front.sql");
        setForcedWrites(*source_);
        auto probe = makeTarget();
        plan_ = makePlan(tableColumns(*source_, kSourceTable), tableColumns(*probe, kTargetTable));
        const auto t0 = Clock::now();
        fillSource(*source_, plan_, options_.rows);
        std::printf("source  %s: %ld rows of %zu columns filled in %.2f s\n", source_->database().c_str(),
                    options_.rows, plan_.sourceColumns.size(), secondsOf(Clock::now() - t0));
        std::printf("target  127.0.0.%d %s, fresh database per run; %zu columns set per row (%zu by setDouble)\n",
                    options_.backInstance, kTargetTable, plan_.columns.size(),
                    static_cast<std::size_t>(std::count_if(plan_.columns.begin(), plan_.columns.end(),
                                                           [](const CopyColumn& c) { return c.number; })));
        std::printf("forced writes: %s\n\n", options_.forcedWrites ? "on" : "off");
    }

    Run layer()
    {
        auto target = makeTarget();
        Run r;
        {
            db::Connection front = source_->connect("front");
            db::Connection back = target->connect("back");
            front.open();
            back.open();
            const auto server0 = serverCpuTime(options_.backInstance);
            r = copyWithLayer(front, back, plan_);
            r.serverCpu = serverCpuSince(server0);
        }
        return finish(*target, r);
    }

    Run minimal(const Variant& v)
    {
        auto target = makeTarget();
        Run r;
        {
            IscAttachment front(source_->database());
            IscAttachment back(target->database());
            const auto server0 = serverCpuTime(options_.backInstance);
            r = copyMinimal(front, back, plan_, v);
            r.serverCpu = serverCpuSince(server0);
        }
        return finish(*target, r);
    }

    void tearDown() { source_.reset(); }

private:
    std::unique_ptr<BedDatabase> makeTarget()
    {
        auto t = std::make_unique<BedDatabase>(options_.backInstance, "back" + std::to_string(targets_++));
        t->applyScript(options_.site + "/back.sql");
        setForcedWrites(*t);
        return t;
    }

    Clock::duration serverCpuSince(Clock::duration before)
    {
        const auto now = serverCpuTime(options_.backInstance);
        return before.count() < 0 || now.count() < 0 ? Clock::duration(-1) : now - before;
    }

    // Forced writes are a database setting; an attachment asking for them sets them.
    void setForcedWrites(const BedDatabase& d) const
    {
        if (options_.forcedWrites >= 0)
            IscAttachment setting(d.database(), options_.forcedWrites);
    }

    Run finish(const BedDatabase& target, Run& r)
    {
        digestTarget(target, r);
        r.rssAfterKiB = peakRssKiB();
        return r;
    }

    Options options_;
    std::unique_ptr<BedDatabase> source_;
    Plan plan_;
    int targets_ = 0;
};

std::string serverText(const Run& r)
{
    if (r.serverCpu.count() < 0)
        return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", r.microsPerRow(r.serverCpu));
    return buf;
}

void printHeader()
{
    std::printf("%-4s %-22s %7s %9s %9s %8s %9s %9s %9s %8s %8s %9s\n", "run", "loop", "rows", "seconds", "rows/s",
                "read ms", "delete us", "lookup us", "insert us", "cpu us", "srv us", "peak MiB");
}

void printRun(int n, const Run& r)
{
    std::printf("%-4d %-22s %7ld %9.3f %9.1f %8.1f %9.1f %9.1f %9.1f %8.1f %8s %9.1f\n", n, r.loop.c_str(), r.rows,
                r.seconds(), r.rowsPerSecond(), secondsOf(r.read) * 1e3, r.microsPerRow(r.del), r.microsPerRow(r.look),
                r.microsPerRow(r.ins), r.microsPerRow(r.cpu), serverText(r).c_str(),
                static_cast<double>(r.rssAfterKiB) / 1024.0);
    std::fflush(stdout);
}

const Run& best(const std::vector<Run>& runs, const std::string& loop)
{
    const Run* b = nullptr;
    for (const Run& r : runs)
        if (r.loop == loop && (!b || r.rowsPerSecond() > b->rowsPerSecond()))
            b = &r;
    if (!b)
        throw std::logic_error("no run of " + loop);
    return *b;
}

} // namespace

int main(int argc, char** argv)
{
    const Options options = parseOptions(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::vector<Variant> variants = {
        {"minimal", false, false, false},           {"min+immediate-delete", true, false, false},
        {"min+lookup-per-row", false, true, false}, {"min+insert-count", false, false, true},
        {"min+all-three", true, true, true},
    };
    // The loops of one round: the layer and the minimal loop, with --explain also the
    // minimal loop with each of the layer's calls; --only one of them.
    std::vector<std::string> loops = {"layer", "minimal"};
    if (options.explain)
        for (std::size_t k = 1; k < variants.size(); ++k)
            loops.emplace_back(variants[k].name);
    if (!options.only.empty()) {
        if (options.only != "layer" &&
            std::none_of(variants.begin(), variants.end(), [&](const Variant& v) { return options.only == v.name; }))
            usage();
        loops = {options.only};
    }
    try {
        std::printf("quorvane_bench_copy: %ld rows, rounds: %d, %s -> %s, bed %s\n", options.rows, options.rounds,
                    kSourceTable, kTargetTable, bedRoot().c_str());
        Bench bench(options);
        bench.setUp();

        std::vector<Run> runs;
        printHeader();
        // Each round starts one loop later than the one before, so that warm-up and
        // drift favour no loop.
        for (int round = 0; round < options.rounds; ++round) {
            for (std::size_t k = 0; k < loops.size(); ++k) {
                const std::string& loop = loops[(k + static_cast<std::size_t>(round)) % loops.size()];
                if (loop == "layer") {
                    runs.push_back(bench.layer());
                } else {
                    runs.push_back(bench.minimal(*std::find_if(variants.begin(), variants.end(),
                                                               [&](const Variant& v) { return loop == v.name; })));
                }
                printRun(static_cast<int>(runs.size()), runs.back());
            }
        }
        bench.tearDown();

        bool same = true;
        for (const Run& r : runs)
            same = same && r.targetRows == static_cast<std::size_t>(options.rows) && r.inserted == options.rows &&
                   r.checksum == runs.front().checksum;
        const long peak = peakRssKiB();

        std::printf("\nbest run of each loop (rounds: %d)\n", options.rounds);
        std::printf("  %-22s %7s %9s %9s %10s %9s %9s %9s %8s %8s\n", "loop", "rows", "seconds", "rows/s", "us/row",
                    "delete us", "lookup us", "insert us", "cpu us", "srv us");
        for (const std::string& loop : loops) {
            const Run& b = best(runs, loop);
            std::printf("  %-22s %7ld %9.3f %9.1f %10.1f %9.1f %9.1f %9.1f %8.1f %8s\n", b.loop.c_str(), b.rows,
                        b.seconds(), b.rowsPerSecond(), b.microsPerRow(b.total), b.microsPerRow(b.del),
                        b.microsPerRow(b.look), b.microsPerRow(b.ins), b.microsPerRow(b.cpu), serverText(b).c_str());
        }
        double ratio = 0;
        if (options.only.empty()) {
            const Run& l = best(runs, "layer");
            const Run& m = best(runs, "minimal");
            ratio = l.rowsPerSecond() / m.rowsPerSecond();
            std::printf("  ratio layer/minimal  %.3f (goal 0.8: %s)\n", ratio, ratio >= 0.8 ? "met" : "NOT met");
            if (options.explain) {
                std::printf("\nextra time per row over the best minimal run\n");
                for (const std::string& loop : loops)
                    if (loop != "minimal") {
                        const Run& b = best(runs, loop);
                        std::printf("  %-22s %+9.1f us/row\n", loop.c_str(),
                                    b.microsPerRow(b.total) - m.microsPerRow(m.total));
                    }
            }
        }
        std::printf("\n(delete/lookup/insert us: wall time per row of each step; cpu us: this process's processor\n"
                    " time per row; srv us: the back server's processor time per row, shared with anything\n"
                    " else it serves at the time)\n");
        std::printf("\nverify: %zu target rows, checksum %016" PRIx64 ", %s in all %zu runs\n", runs.front().targetRows,
                    runs.front().checksum, same ? "equal" : "DIFFERENT", runs.size());
        std::printf("peak resident memory: %.1f MiB\n\n", static_cast<double>(peak) / 1024.0);
        if (options.only.empty()) {
            const Run& l = best(runs, "layer");
            const Run& m = best(runs, "minimal");
            std::printf("RESULT rows=%ld layer_s=%.3f layer_rps=%.1f minimal_s=%.3f minimal_rps=%.1f ratio=%.3f "
                        "peak_rss_kib=%ld verified=%d\n",
                        options.rows, l.seconds(), l.rowsPerSecond(), m.seconds(), m.rowsPerSecond(), ratio, peak,
                        same ? 1 : 0);
        } else {
            const Run& b = best(runs, options.only);
            std::printf("RESULT rows=%ld loop=%s seconds=%.3f rps=%.1f peak_rss_kib=%ld verified=%d\n", options.rows,
                        options.only.c_str(), b.seconds(), b.rowsPerSecond(), peak, same ? 1 : 0);
        }
        return same ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quorvane_bench_copy: %s\n", e.what());
        return 1;
    }
}
