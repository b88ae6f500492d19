/*
 * Copies the new rows of a terminal's front tables into the back database with direct
 * client-library calls, adding the time of each step to the shared Steps. terminal() runs the
 * stages of each pass. stage() marks rows, reads them all into memory as text, then deletes, looks
 * up and inserts row by row, with a commit after each step. Statements are prepared once per back
 * table and kept by the collector, while their transactions come and go. Bound parameters point
 * into the caller's memory instead of copying it, so keys, texts and numbers must stay in place
 * until the execute returns.
 */
#include "bench/MinimalLoop.h"

#include "collect/Tables.h"
#include "collect/Transfer.h"
#include "db/NumberText.h"
#include "tools/Bed.h"

#include <strings.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace qv::bench {

namespace {

[[noreturn]] void iscFail(const ISC_STATUS* status, const std::string& what)
{
    std::string message = what;
    // fb_interpret moves this pointer on past each message it formats and returns 0 at the end of
    // the status vector. The copy leaves the caller's array as it was.
    const ISC_STATUS* p = status;
    char buf[1024];
    while (fb_interpret(buf, sizeof buf, &p) > 0)
        message += std::string(": ") + buf;
    throw std::runtime_error(message);
}

// A nonzero return counts as a failure, so fetch() has to sort out the code 100 of an exhausted
// cursor before it comes here.
void iscCheck(ISC_STATUS rc, const ISC_STATUS* status, const std::string& what)
{
    if (rc)
        iscFail(status, what);
}

template <typename T> std::string exactText(const XSQLVAR& v)
{
    // Exact numbers arrive as an integer with a scale of zero or below. A raw 12345 with sqlscale
    // -2 goes on as 12345 with 2 decimals, which is 123.45. The copy by memcpy avoids reading a
    // char buffer through a pointer of another type.
    T x;
    std::memcpy(&x, v.sqldata, sizeof x);
    return db::formatDecimal(x, -v.sqlscale);
}

// A fetched value as the copy takes it: null as empty text, exact numbers in their
// shortest decimal form.
std::string textOf(const XSQLVAR& v)
{
    // The low bit of sqltype says that the column can be null. Without it the indicator has no
    // meaning and is not looked at.
    if ((v.sqltype & 1) && *v.sqlind == -1)
        return {};
    switch (v.sqltype & ~1) {
    // A fixed-length text comes padded to its full length, and the blanks are kept.
    case SQL_TEXT:
        return std::string(v.sqldata, static_cast<std::size_t>(v.sqllen));
    // A varying text starts with its length in two bytes, and the characters follow.
    case SQL_VARYING: {
        short len;
        std::memcpy(&len, v.sqldata, sizeof len);
        return std::string(v.sqldata + sizeof len, static_cast<std::size_t>(len));
    }
    case SQL_SHORT:
        return exactText<short>(v);
    case SQL_LONG:
        return exactText<ISC_LONG>(v);
    case SQL_INT64:
        return exactText<ISC_INT64>(v);
    default:
        throw std::runtime_error("the minimal loop reads text and exact number columns only");
    }
}

// A copied column: its front and back names, and how the back takes it.
struct CopyColumn {
    const char* front;
    const char* back;
    collect::ColumnKind kind;
};

// The order of this list is used for the select list, the columns of the INSERT and its
// parameters, so position c means the same column in all three.
std::vector<CopyColumn> columnsOf(StageKind kind)
{
    using namespace collect;
    std::vector<CopyColumn> out;
    // Detail and card columns have one name on both sides and travel as text. Header columns alone
    // carry a second name and a kind.
    auto texts = [&out](const auto& names) {
        for (const char* c : names)
            out.push_back({c, c, ColumnKind::Text});
    };
    switch (kind) {
    case StageKind::Header:
        for (const HeaderColumn& c : kHeaderColumns)
            out.push_back({c.front, c.back, c.kind});
        break;
    case StageKind::Detail:
        texts(kDetailColumns);
        break;
    case StageKind::Card:
        texts(kCardColumns);
        break;
    }
    return out;
}

std::vector<const char*> keysOf(StageKind kind)
{
    using namespace collect;
    switch (kind) {
    case StageKind::Header:
        return {std::begin(kHeaderKey), std::end(kHeaderKey)};
    case StageKind::Detail:
        return {std::begin(kDetailKey), std::end(kDetailKey)};
    case StageKind::Card:
        return {std::begin(kCardKey), std::end(kCardKey)};
    }
    return {};
}

// " WHERE k1 = ? AND ...": a card's slip numbers (after the sale) compare with null as empty.
std::string keyCondition(StageKind kind)
{
    const std::vector<const char*> keys = keysOf(kind);
    std::string out;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::string k = keys[i];
        // textOf turns a null into empty text, and a plain k = '' never matches NULL, so without
        // the COALESCE a card row with a null slip number would be neither deleted nor found. Keys
        // 0 and 1 compare directly, keys from 2 on through COALESCE.
        out += (i ? " AND " : " WHERE ") +
               (kind == StageKind::Card && i >= 2 ? "COALESCE(" + k + ", '') = ?" : k + " = ?");
    }
    return out;
}

} // namespace

// ---- the attachment ---------------------------------------------------------------------

IscAttachment::IscAttachment(const std::string& database)
{
    // The parameter block is a version byte followed by items of tag, length byte and data. The
    // user name, for one, becomes its tag, the byte 6 and six letters. One length byte limits a
    // text to 255 bytes.
    std::string dpb(1, static_cast<char>(isc_dpb_version1));
    auto addText = [&dpb](char tag, const std::string& v) {
        dpb += tag;
        dpb += static_cast<char>(v.size());
        dpb += v;
    };
    addText(isc_dpb_user_name, "SYSDBA");
    addText(isc_dpb_password, sample::Bed::password());
    dpb += static_cast<char>(isc_dpb_sql_dialect);
    dpb += static_cast<char>(4);
    const std::int32_t dialect = 3;
    dpb.append(reinterpret_cast<const char*>(&dialect), sizeof dialect);
    ISC_STATUS_ARRAY st{};
    iscCheck(isc_attach_database(st, 0, database.c_str(), &db, static_cast<short>(dpb.size()), dpb.data()), st,
             "attach " + database);
    // Read committed with record versions reads the last committed version of a row while another
    // transaction is changing it. Wait makes a conflicting write wait for the other transaction
    // instead of failing at once.
    tpb_ = {static_cast<char>(isc_tpb_version3), static_cast<char>(isc_tpb_write),
            static_cast<char>(isc_tpb_read_committed), static_cast<char>(isc_tpb_rec_version),
            static_cast<char>(isc_tpb_wait)};
}

IscAttachment::~IscAttachment()
{
    // The status is dropped here, since a destructor must not throw.
    ISC_STATUS_ARRAY st{};
    if (db)
        isc_detach_database(st, &db);
}

void IscAttachment::start(isc_tr_handle& tr)
{
    ISC_STATUS_ARRAY st{};
    iscCheck(isc_start_transaction(st, &tr, 1, &db, static_cast<unsigned short>(tpb_.size()), tpb_.data()), st,
             "start transaction");
}

void IscAttachment::commit(isc_tr_handle& tr)
{
    ISC_STATUS_ARRAY st{};
    iscCheck(isc_commit_transaction(st, &tr), st, "commit");
    // stage() starts the same handle again for its next step, and the library accepts only a zero
    // handle for a new transaction.
    tr = 0;
}

void IscAttachment::executeCommitted(const std::string& sql)
{
    isc_tr_handle tr = 0;
    start(tr);
    ISC_STATUS_ARRAY st{};
    // Length 0 says that the text ends at its null byte, and 3 is the SQL dialect, the same as the
    // attachment's.
    iscCheck(isc_dsql_execute_immediate(st, &db, &tr, 0, sql.c_str(), 3, nullptr), st, sql);
    commit(tr);
}

// ---- statements -------------------------------------------------------------------------

void IscArea::resize(short n)
{
    // A statement without columns still needs a valid area, so there is room for at least one
    // variable.
    n = std::max<short>(n, 1);
    const std::size_t bytes = XSQLDA_LENGTH(static_cast<std::size_t>(n));
    // The storage is counted in units of the strictest alignment, rounded up, so that the cast to
    // XSQLDA is aligned. With units of 16 bytes, 100 bytes take (100 + 15) / 16 = 7 units.
    raw_.assign((bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t), std::max_align_t{});
    da()->version = SQLDA_VERSION1;
    // sqln is the room in the area; the library sets sqld to the number the statement needs.
    // Comparing the two shows whether a second describe is due.
    da()->sqln = n;
}

// Must follow a describe, which sets the lengths used here. The outer vectors get their final size
// first, so the pointers put into the area hold until the next resize or allocate.
void IscArea::allocate()
{
    const auto n = static_cast<std::size_t>(count());
    data_.assign(n, {});
    nulls_.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        XSQLVAR& v = var(i);
        const std::size_t size = static_cast<std::size_t>(v.sqllen) + sizeof(short); // room for a length
        // A sqllen of 10 gives 12 bytes; a sqllen of 2 gives 4, raised to 8.
        data_[i].assign(std::max<std::size_t>(size, 8), 0);
        v.sqldata = data_[i].data();
        v.sqlind = &nulls_[i];
    }
}

namespace {
// An execute only reads the indicators of its parameters, so all of them can share these two.
short notNull = 0;
short isNull = -1;
} // namespace

void bindParam(XSQLVAR& v, short type, std::size_t length, const void* data)
{
    // The added bit makes the library look at the indicator. Without it bindNull would have no
    // effect.
    v.sqltype = static_cast<short>(type | 1);
    v.sqlsubtype = 0;
    // The scale is cleared on each bind, so a caller binding a scaled number has to set it
    // afterwards.
    v.sqlscale = 0;
    v.sqllen = static_cast<short>(length);
    v.sqldata = static_cast<char*>(const_cast<void*>(data));
    v.sqlind = &notNull;
}

void bindNull(XSQLVAR& v)
{
    bindParam(v, SQL_TEXT, 0, "");
    v.sqlind = &isNull;
}

IscStatement::IscStatement(IscAttachment& a, isc_tr_handle& tr, const std::string& sql, short outGuess) : sql_(sql)
{
    ISC_STATUS_ARRAY st{};
    iscCheck(isc_dsql_allocate_statement(st, &a.db, &stmt_), st, "allocate");
    auto describe = [&](IscArea& area, short n, bool input) {
        area.resize(n);
        iscCheck(input ? isc_dsql_describe_bind(st, &stmt_, 1, area.da()) : isc_dsql_describe(st, &stmt_, 1, area.da()),
                 st, "describe " + sql);
    };
    // The prepare fills this area itself, so a guess that is large enough saves a round trip. A
    // DELETE has 0 columns and fits the default of 1.
    out.resize(outGuess);
    iscCheck(isc_dsql_prepare(st, &tr, &stmt_, 0, sql.c_str(), 3, out.da()), st, "prepare " + sql);
    // The count is passed by value, because resize clears the area it is read from.
    if (out.count() > out.da()->sqln)
        describe(out, out.count(), false);
    // Eight parameters are tried first. A statement with 20 reports sqld 20 against sqln 8, so the
    // area grows to 20 and is described again.
    describe(in, 8, true);
    if (in.count() > in.da()->sqln)
        describe(in, in.count(), true);
    for (std::size_t i = 0; i < static_cast<std::size_t>(in.count()); ++i)
        types_.push_back(in.var(i).sqltype);
    // Only the columns get buffers; parameters are pointed at the caller's values before each
    // execute.
    out.allocate();
}

IscStatement::~IscStatement()
{
    ISC_STATUS_ARRAY st{};
    isc_dsql_free_statement(st, &stmt_, DSQL_drop);
}

// n may be smaller than the list: the deletes of a whole sale take just the first two values of a
// longer key.
void IscStatement::bindTexts(const std::vector<const std::string*>& values, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        bindParam(in.var(i), SQL_TEXT, values[i]->size(), values[i]->data());
}

void IscStatement::execute(isc_tr_handle& tr)
{
    ISC_STATUS_ARRAY st{};
    iscCheck(isc_dsql_execute(st, &tr, &stmt_, 1, in.count() ? in.da() : nullptr), st, sql_);
}

bool IscStatement::fetch()
{
    ISC_STATUS_ARRAY st{};
    // The code 100 means that no row is left. Closing the cursor then makes the statement ready
    // for its next execute.
    const ISC_STATUS rc = isc_dsql_fetch(st, &stmt_, 1, out.da());
    if (rc != 100)
        iscCheck(rc, st, "fetch " + sql_);
    else
        iscCheck(isc_dsql_free_statement(st, &stmt_, DSQL_close), st, "close " + sql_);
    return rc != 100;
}

struct MinimalCollector::BackStatements {
    std::unique_ptr<Statement> del, look, ins;
};

// ---- the stages -------------------------------------------------------------------------

MinimalCollector::MinimalCollector(IscAttachment& back, Steps& steps) : back_(back), steps_(steps) {}

// Defined here, where BackStatements is complete, as its unique_ptr needs the full type to delete
// it.
MinimalCollector::~MinimalCollector() = default;

// The cache goes by table name alone, so a table must come with the same kind each time. The card
// table, used in both passes, is prepared once.
MinimalCollector::BackStatements& MinimalCollector::statements(StageKind kind, const std::string& table)
{
    std::unique_ptr<BackStatements>& s = statements_[table];
    if (s)
        return *s;
    std::string cols, marks;
    for (const CopyColumn& c : columnsOf(kind)) {
        cols += (cols.empty() ? "" : ", ") + std::string(c.back);
        marks += marks.empty() ? "?" : ", ?";
    }
    isc_tr_handle tr = 0;
    back_.start(tr);
    s = std::make_unique<BackStatements>();
    s->del = std::make_unique<Statement>(back_, tr, "DELETE FROM " + table + keyCondition(kind));
    s->look = std::make_unique<Statement>(back_, tr, "SELECT * FROM " + table + keyCondition(kind), 48);
    s->ins = std::make_unique<Statement>(back_, tr, "INSERT INTO " + table + " (" + cols + ") VALUES (" + marks + ")");
    // A prepared statement outlives the transaction it was prepared in, so each later execute can
    // bring its own.
    back_.commit(tr);
    return *s;
}

MinimalCollector::Statement& MinimalCollector::saleDelete(const std::string& table)
{
    std::unique_ptr<Statement>& s = saleDeletes_[table];
    if (!s) {
        isc_tr_handle tr = 0;
        back_.start(tr);
        // The header's key names the sale and not a single line, so on the detail table one
        // execute removes all lines of the sale.
        s = std::make_unique<Statement>(back_, tr, "DELETE FROM " + table + keyCondition(StageKind::Header));
        back_.commit(tr);
    }
    return *s;
}

void MinimalCollector::terminal(IscAttachment& front)
{
    using namespace collect;
    for (const PassTables& p : kPasses) {
        stage(front, StageKind::Header, p.frontHeader, p.backHeader, p.pass == Pass::Second);
        stage(front, StageKind::Detail, p.frontDetail, p.backDetail, false);
        stage(front, StageKind::Card, kCardTable, kCardTable, false);
        const auto t0 = Clock::now();
        // Rows that came in after the marking are not '*' and wait for a later stage. The cards
        // are 'Y' after the first pass, so the second pass's card stage takes only newer ones.
        for (const char* table : {kCardTable, p.frontHeader, p.frontDetail})
            front.executeCommitted(std::string("UPDATE ") + table + " SET TRN_CODE = 'Y' WHERE TRN_CODE = '*'");
        steps_.done += Clock::now() - t0;
    }
}

// Rows still '*' from a run that broke off are read again along with the new ones. Deleting by key
// before inserting keeps such a repeat from doubling rows, and of two front rows with one key the
// later one read wins.
void MinimalCollector::stage(IscAttachment& front, StageKind kind, const std::string& frontTable,
                             const std::string& backTable, bool deleteVoided)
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
        {
            // The inner block drops the statement before the commit. All rows are in memory by
            // then, so no front transaction stays open during the work on the back.
            Statement select(front, tr, "SELECT " + list + " FROM " + frontTable + " WHERE TRN_CODE = '*'",
                             static_cast<short>(columns.size()));
            select.execute(tr);
            while (select.fetch()) {
                rows.emplace_back().reserve(columns.size());
                for (std::size_t i = 0; i < columns.size(); ++i)
                    rows.back().push_back(textOf(select.out.var(i)));
            }
        }
        front.commit(tr);
    }
    t = Clock::now();
    steps_.read += t - t1;

    // Positions of the key columns in key order, to match the marks of keyCondition. With columns
    // A, B, C and the key C, A this gives 2, 0.
    std::vector<std::size_t> keyAt;
    for (const char* k : keysOf(kind))
        for (std::size_t i = 0; i < columns.size(); ++i)
            if (strcasecmp(columns[i].front, k) == 0)
                keyAt.push_back(i);
    BackStatements& s = statements(kind, backTable);
    std::vector<Statement*> voidedDeletes;
    if (deleteVoided)
        voidedDeletes = {&saleDelete(collect::kPasses[0].backHeader), &saleDelete(collect::kPasses[0].backDetail)};
    // Sized once before the loop, since the INSERT's parameters point at its elements.
    std::vector<double> numbers(columns.size());
    std::vector<const std::string*> key(keyAt.size());
    for (const auto& row : rows) {
        for (std::size_t k = 0; k < keyAt.size(); ++k)
            key[k] = &row[keyAt[k]];
        isc_tr_handle tr = 0;
        auto deleteIn = [&](Statement& del, std::size_t keys) {
            back_.start(tr);
            del.bindTexts(key, keys);
            del.execute(tr);
            back_.commit(tr);
        };
        deleteIn(*s.del, key.size());
        for (Statement* d : voidedDeletes)
            deleteIn(*d, 2);
        t1 = Clock::now();
        steps_.del += t1 - t;

        back_.start(tr);
        s.look->bindTexts(key, key.size());
        s.look->execute(tr);
        // The delete of this key has just been committed, so a row is normally found only if
        // another program wrote it in between. That row then stays and the front row is not
        // inserted.
        long found = 0;
        while (s.look->fetch())
            ++found;
        back_.commit(tr);
        const auto t2 = Clock::now();
        steps_.look += t2 - t1;

        if (found == 0) {
            for (std::size_t c = 0; c < columns.size(); ++c) {
                XSQLVAR& v = s.ins->in.var(c);
                if (columns[c].kind == collect::ColumnKind::Text) {
                    bindParam(v, SQL_TEXT, row[c].size(), row[c].data());
                } else {
                    // The number is stored before it is bound, because the parameter keeps only
                    // its address.
                    numbers[c] = collect::headerNumber(row[c], columns[c].kind == collect::ColumnKind::TrimmedNumber);
                    bindParam(v, SQL_DOUBLE, sizeof(double), &numbers[c]);
                }
            }
            back_.start(tr);
            s.ins->execute(tr);
            back_.commit(tr);
        }
        // The next row's delete is timed from here. For the first row the time runs from the end
        // of the read and so includes preparing the statements.
        t = Clock::now();
        steps_.ins += t - t2;
    }
}

} // namespace qv::bench
