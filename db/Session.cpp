#include "db/Session.h"

#include "db/Admin.h"
#include "db/Error.h"
#include "db/NumberText.h"

#include <ibase.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <list>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace qv::db {

namespace {

constexpr int kConnectTimeoutSeconds = 15;
constexpr std::size_t kPreparedCacheSize = 64;
// Room for the columns of a select before it is described; wider selects are described
// a second time.
constexpr short kColumnsAtFirst = 64;

bool iequals(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

bool isLostCode(ISC_STATUS code)
{
    switch (code) {
    case isc_network_error:
    case isc_net_read_err:
    case isc_net_write_err:
    case isc_lost_db_connection:
    case isc_conn_lost:
    case isc_shutdown:
    case isc_att_shutdown:
    case isc_bad_db_handle:
        return true;
    default:
        return false;
    }
}

bool isLockCode(ISC_STATUS code)
{
    return code == isc_lock_conflict || code == isc_deadlock || code == isc_update_conflict;
}

// Turns a failed status vector into the matching exception. The one place where client
// status becomes an exception.
[[noreturn]] void raise(const ISC_STATUS* status, const std::string& database, const std::string& sql)
{
    std::string message;
    const ISC_STATUS* p = status;
    char buf[1024];
    while (fb_interpret(buf, sizeof buf, &p) > 0) {
        if (!message.empty())
            message += "; ";
        message += buf;
    }
    const long code = status[1];
    const int sqlCode = static_cast<int>(isc_sqlcode(status));
    bool lost = false, lock = false;
    // Every GDS code of the vector counts: the first is often a generic one.
    for (const ISC_STATUS* s = status; *s != isc_arg_end;) {
        const ISC_STATUS kind = s[0];
        if (kind == isc_arg_gds) {
            lost = lost || isLostCode(s[1]);
            lock = lock || isLockCode(s[1]);
        }
        if (kind == isc_arg_cstring)
            s += 3;
        else
            s += 2;
    }
    if (lost)
        throw ConnectionLost(database, code, sqlCode, message, sql);
    if (lock)
        throw LockConflict(database, code, sqlCode, message, sql);
    throw DbError(database, code, sqlCode, message, sql);
}


// Descriptor area with buffers for every variable.
class Sqlda {
public:
    explicit Sqlda(short n = 1) { resize(n); }

    void resize(short n)
    {
        raw_.assign(XSQLDA_LENGTH(std::max<short>(n, 1)), 0);
        da()->version = SQLDA_VERSION1;
        da()->sqln = std::max<short>(n, 1);
    }
    XSQLDA* da() { return reinterpret_cast<XSQLDA*>(raw_.data()); }
    short count() { return da()->sqld; }
    XSQLVAR& var(short i) { return da()->sqlvar[i]; }

    // Gives every described variable a buffer of its described size.
    void allocate()
    {
        const short n = count();
        data_.assign(static_cast<std::size_t>(n), {});
        nulls_.assign(static_cast<std::size_t>(n), 0);
        for (short i = 0; i < n; ++i) {
            XSQLVAR& v = var(i);
            std::size_t size = v.sqllen;
            if ((v.sqltype & ~1) == SQL_VARYING)
                size += sizeof(short);
            data_[i].assign(std::max<std::size_t>(size, 8), 0);
            v.sqldata = data_[i].data();
            v.sqlind = &nulls_[i];
        }
    }

    // Points variable i at a value of our own, in the type we send.
    void bind(short i, short type, short scale, std::string bytes, bool isNull)
    {
        XSQLVAR& v = var(i);
        data_[i] = std::vector<char>(bytes.begin(), bytes.end());
        if (data_[i].empty())
            data_[i].push_back(0);
        v.sqltype = static_cast<short>(type | 1);
        v.sqlscale = scale;
        v.sqlsubtype = 0;
        v.sqllen = static_cast<short>(bytes.size());
        v.sqldata = data_[i].data();
        nulls_[i] = isNull ? -1 : 0;
        v.sqlind = &nulls_[i];
    }

private:
    std::vector<char> raw_;
    std::vector<std::vector<char>> data_;
    std::vector<short> nulls_;
};

template <typename T>
std::string bytesOf(T v)
{
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

bool isTextType(short type) { return type == SQL_TEXT || type == SQL_VARYING; }

// The client library catches SIGINT and SIGTERM and shuts every attachment down before the
// program's own handler runs, so a program closing on SIGTERM could no longer reach its
// databases on the way out (the run state would stay claimed). The layer vetoes shutdowns
// for a signal; the program decides how it ends, and a shutdown at exit still happens.
int vetoSignalShutdown(const int reason, const int, void*) { return reason == fb_shutrsn_signal ? 1 : 0; }

void keepConnectionsOnSignals()
{
    static std::once_flag once;
    std::call_once(once, [] {
        ISC_STATUS_ARRAY st{};
        fb_shutdown_callback(st, vetoSignalShutdown, fb_shut_confirmation, nullptr);
    });
}

} // namespace

struct Session::Impl {
    AttachOptions options;
    isc_db_handle db = 0;
    std::string tpb;

    struct Prepared {
        isc_stmt_handle stmt = 0;
        Sqlda in;
        Sqlda out;
    };
    std::unordered_map<std::string, std::unique_ptr<Prepared>> cache;
    std::list<std::string> cacheOrder;
    std::unordered_set<std::string> unliftable;

    [[noreturn]] void fail(const ISC_STATUS* st, const std::string& sql) { raise(st, options.database, sql); }

    // A transaction of one statement: committed by commit(), rolled back otherwise.
    class Tx {
    public:
        Tx(Impl& s, const std::string& sql) : s_(s), sql_(sql)
        {
            ISC_STATUS_ARRAY st{};
            if (isc_start_transaction(st, &tr, 1, &s_.db, static_cast<unsigned short>(s_.tpb.size()), s_.tpb.data()))
                s_.fail(st, sql_);
        }
        ~Tx()
        {
            if (tr) {
                ISC_STATUS_ARRAY st{};
                isc_rollback_transaction(st, &tr);
            }
        }
        Tx(const Tx&) = delete;
        Tx& operator=(const Tx&) = delete;
        void commit()
        {
            ISC_STATUS_ARRAY st{};
            if (isc_commit_transaction(st, &tr))
                s_.fail(st, sql_);
            tr = 0;
        }
        isc_tr_handle tr = 0;

    private:
        Impl& s_;
        const std::string& sql_;
    };

    // Converts each value to what the described input variables take and binds it.
    void bindParams(Sqlda& in, const std::vector<Value>& params, const std::string& sql)
    {
        if (static_cast<std::size_t>(in.count()) != params.size())
            throw DbError(options.database, 0, 0,
                          "the statement takes " + std::to_string(in.count()) + " parameters, " +
                              std::to_string(params.size()) + " were given",
                          sql);
        in.allocate();
        for (short i = 0; i < in.count(); ++i) {
            const Value& v = params[static_cast<std::size_t>(i)];
            const short target = static_cast<short>(in.var(i).sqltype & ~1);
            if (v.isNull()) {
                in.bind(i, target == SQL_BLOB ? SQL_TEXT : target, in.var(i).sqlscale, std::string(), true);
                in.var(i).sqltype = static_cast<short>(SQL_TEXT | 1);
                in.var(i).sqllen = 0;
            } else if (const Text* t = v.asTextValue()) {
                in.bind(i, SQL_TEXT, 0, t->bytes, false);
            } else if (const Decimal* d = v.asDecimal()) {
                if (isTextType(target) || target == SQL_BLOB)
                    in.bind(i, SQL_TEXT, 0, v.toText(), false);
                else
                    in.bind(i, SQL_INT64, static_cast<short>(-d->scale), bytesOf<ISC_INT64>(d->units), false);
            } else if (const double* f = v.asFloating()) {
                if (isTextType(target) || target == SQL_BLOB)
                    in.bind(i, SQL_TEXT, 0, v.toText(), false);
                else
                    in.bind(i, SQL_DOUBLE, 0, bytesOf<double>(*f), false);
            } else if (const Moment* m = v.asMoment()) {
                switch (m->kind) {
                case Moment::Kind::Date: in.bind(i, SQL_TYPE_DATE, 0, bytesOf<ISC_DATE>(m->days), false); break;
                case Moment::Kind::Time: in.bind(i, SQL_TYPE_TIME, 0, bytesOf<ISC_TIME>(m->fraction), false); break;
                case Moment::Kind::Timestamp:
                    in.bind(i, SQL_TIMESTAMP, 0, bytesOf<ISC_TIMESTAMP>(ISC_TIMESTAMP{m->days, m->fraction}), false);
                    break;
                }
            }
        }
    }

    std::string readBlob(isc_tr_handle& tr, ISC_QUAD id, const std::string& sql)
    {
        ISC_STATUS_ARRAY st{};
        isc_blob_handle blob = 0;
        if (isc_open_blob2(st, &db, &tr, &blob, &id, 0, nullptr))
            fail(st, sql);
        std::string out;
        char buf[16384];
        for (;;) {
            unsigned short got = 0;
            ISC_STATUS rc = isc_get_segment(st, &blob, &got, sizeof buf, buf);
            if (rc != 0 && rc != isc_segment) {
                if (rc == isc_segstr_eof)
                    break;
                ISC_STATUS_ARRAY st2{};
                isc_close_blob(st2, &blob);
                fail(st, sql);
            }
            out.append(buf, got);
        }
        isc_close_blob(st, &blob);
        return out;
    }

    Value readVar(XSQLVAR& v, isc_tr_handle& tr, const std::string& sql)
    {
        if ((v.sqltype & 1) && *v.sqlind == -1)
            return {};
        const char* p = v.sqldata;
        switch (v.sqltype & ~1) {
        case SQL_TEXT: return Value::text(std::string(p, static_cast<std::size_t>(v.sqllen)));
        case SQL_VARYING: {
            short len;
            std::memcpy(&len, p, sizeof len);
            return Value::text(std::string(p + sizeof len, static_cast<std::size_t>(len)));
        }
        case SQL_SHORT: {
            short x;
            std::memcpy(&x, p, sizeof x);
            return Value::decimal(x, -v.sqlscale);
        }
        case SQL_LONG: {
            ISC_LONG x;
            std::memcpy(&x, p, sizeof x);
            return Value::decimal(x, -v.sqlscale);
        }
        case SQL_INT64: {
            ISC_INT64 x;
            std::memcpy(&x, p, sizeof x);
            return Value::decimal(x, -v.sqlscale);
        }
        case SQL_FLOAT: {
            float x;
            std::memcpy(&x, p, sizeof x);
            return Value::floating(x);
        }
        case SQL_DOUBLE:
        case SQL_D_FLOAT: {
            double x;
            std::memcpy(&x, p, sizeof x);
            return Value::floating(x);
        }
        case SQL_TYPE_DATE: {
            ISC_DATE x;
            std::memcpy(&x, p, sizeof x);
            return Value::moment({Moment::Kind::Date, x, 0});
        }
        case SQL_TYPE_TIME: {
            ISC_TIME x;
            std::memcpy(&x, p, sizeof x);
            return Value::moment({Moment::Kind::Time, 0, x});
        }
        case SQL_TIMESTAMP: {
            ISC_TIMESTAMP x;
            std::memcpy(&x, p, sizeof x);
            return Value::moment({Moment::Kind::Timestamp, x.timestamp_date, x.timestamp_time});
        }
        case SQL_BOOLEAN: return Value::integer(*reinterpret_cast<const unsigned char*>(p) ? 1 : 0);
        case SQL_BLOB: {
            ISC_QUAD id;
            std::memcpy(&id, p, sizeof id);
            return Value::text(readBlob(tr, id, sql));
        }
        default: return {};
        }
    }

    // Prepares sql into stmt with its output described; returns false on failure with
    // st filled.
    bool prepare(ISC_STATUS* st, isc_tr_handle& tr, isc_stmt_handle& stmt, Sqlda& out, const std::string& sql)
    {
        if (isc_dsql_allocate_statement(st, &db, &stmt))
            return false;
        if (isc_dsql_prepare(st, &tr, &stmt, 0, sql.c_str(), static_cast<unsigned short>(options.dialect), out.da()))
            return false;
        if (out.count() > out.da()->sqln) {
            out.resize(out.count());
            if (isc_dsql_describe(st, &stmt, 1, out.da()))
                return false;
        }
        return true;
    }

    static void drop(isc_stmt_handle& stmt)
    {
        if (stmt) {
            ISC_STATUS_ARRAY st{};
            isc_dsql_free_statement(st, &stmt, DSQL_drop);
            stmt = 0;
        }
    }

    void describeInput(isc_stmt_handle& stmt, Sqlda& in, const std::string& sql)
    {
        ISC_STATUS_ARRAY st{};
        in.resize(8);
        if (isc_dsql_describe_bind(st, &stmt, 1, in.da()))
            fail(st, sql);
        if (in.count() > in.da()->sqln) {
            in.resize(in.count());
            if (isc_dsql_describe_bind(st, &stmt, 1, in.da()))
                fail(st, sql);
        }
    }

    // Column descriptions of a described select, without the row key when it carries one.
    static std::vector<Column> columnsOf(Sqlda& out, short visible)
    {
        std::vector<Column> columns;
        for (short i = 0; i < visible; ++i) {
            XSQLVAR& v = out.var(i);
            Column c;
            c.name.assign(v.aliasname, static_cast<std::size_t>(v.aliasname_length));
            c.relation.assign(v.relname, static_cast<std::size_t>(v.relname_length));
            c.sqlType = static_cast<short>(v.sqltype & ~1);
            c.scale = v.sqlscale;
            c.length = v.sqllen;
            c.subType = v.sqlsubtype;
            columns.push_back(std::move(c));
        }
        return columns;
    }

    // Executes a prepared select and fetches every row; the cursor is closed, the
    // statement kept.
    ResultData fetchAll(Tx& tx, isc_stmt_handle& stmt, Sqlda& out, Sqlda* in, bool hasKeys, const std::string& sql)
    {
        ISC_STATUS_ARRAY st{};
        out.allocate();
        if (isc_dsql_execute(st, &tx.tr, &stmt, 1, in ? in->da() : nullptr))
            fail(st, sql);
        ResultData result;
        const short visible = static_cast<short>(out.count() - (hasKeys ? 1 : 0));
        result.columns = columnsOf(out, visible);
        for (;;) {
            ISC_STATUS rc = isc_dsql_fetch(st, &stmt, 1, out.da());
            if (rc == 100)
                break;
            if (rc)
                fail(st, sql);
            std::vector<Value> row;
            row.reserve(static_cast<std::size_t>(visible));
            for (short i = 0; i < visible; ++i)
                row.push_back(readVar(out.var(i), tx.tr, sql));
            result.rows.push_back(std::move(row));
            if (hasKeys) {
                XSQLVAR& k = out.var(visible);
                result.rowKeys.emplace_back(k.sqldata, static_cast<std::size_t>(k.sqllen));
            }
        }
        if (isc_dsql_free_statement(st, &stmt, DSQL_close))
            fail(st, sql);
        return result;
    }

    // A select through the statement cache; sql is the text as the caller gave it, for
    // messages.
    ResultData selectPrepared(const std::string& text, const std::vector<Value>& params, bool hasKeys,
                              const std::string& sql)
    {
        Tx tx(*this, sql);
        Prepared& p = prepared(text, tx.tr, sql);
        bindParams(p.in, params, sql);
        ResultData result = fetchAll(tx, p.stmt, p.out, p.in.count() ? &p.in : nullptr, hasKeys, sql);
        tx.commit();
        return result;
    }

    // A select prepared for this call alone.
    ResultData selectOnce(const std::string& sql, bool withRowKeys)
    {
        const std::string keyed = withRowKeys ? withRowKey(sql) : std::string();
        Tx tx(*this, sql);
        ISC_STATUS_ARRAY st{};
        isc_stmt_handle stmt = 0;
        struct Guard {
            isc_stmt_handle& s;
            ~Guard() { drop(s); }
        } guard{stmt};
        Sqlda out(kColumnsAtFirst);
        bool hasKeys = false;
        if (!keyed.empty() && prepare(st, tx.tr, stmt, out, keyed)) {
            hasKeys = true;
        } else {
            // Without a row key the statement as given decides.
            drop(stmt);
            std::fill(std::begin(st), std::end(st), 0);
            out = Sqlda(kColumnsAtFirst);
            if (!prepare(st, tx.tr, stmt, out, sql))
                fail(st, sql);
        }
        ResultData result = fetchAll(tx, stmt, out, nullptr, hasKeys, sql);
        tx.commit();
        return result;
    }

    // Selects run through the statement cache: the values the caller placed into the
    // text as quoted comparisons become parameters, so the same select for every row is
    // prepared once. Whenever that form cannot be prepared or fails, the text as given runs,
    // so the result is always the one the text itself gives.
    ResultData select(const std::string& sql, const std::vector<Value>& params, bool withRowKeys)
    {
        const std::string keyed = withRowKeys ? withRowKey(sql) : std::string();
        const std::string& base = keyed.empty() ? sql : keyed;
        if (!params.empty())
            return selectPrepared(base, params, !keyed.empty(), sql);
        if (auto lifted = liftComparedValues(base); lifted && !unliftable.count(lifted->text)) {
            try {
                return selectPrepared(lifted->text, lifted->values, !keyed.empty(), sql);
            } catch (const ConnectionLost&) {
                throw;
            } catch (const DbError&) {
                // Run as given below: it gives the result, or the failure, of the text itself.
            }
        }
        return selectOnce(sql, withRowKeys);
    }

    void clearCache()
    {
        for (auto& [text, p] : cache)
            drop(p->stmt);
        cache.clear();
        cacheOrder.clear();
    }

    void execute(const std::string& sql)
    {
        if (changesMetadata(sql)) {
            // Prepared statements hold their tables; a change of the schema wants them free.
            clearCache();
        } else if (auto lifted = liftComparedValues(sql); lifted && !unliftable.count(lifted->text)) {
            try {
                executePrepared(lifted->text, lifted->values, false, sql);
                return;
            } catch (const ConnectionLost&) {
                throw;
            } catch (const DbError&) {
                // Its own transaction was rolled back; the text as given runs below.
            }
        }
        Tx tx(*this, sql);
        ISC_STATUS_ARRAY st{};
        if (isc_dsql_execute_immediate(st, &db, &tx.tr, 0, sql.c_str(), static_cast<unsigned short>(options.dialect),
                                       nullptr))
            fail(st, sql);
        tx.commit();
    }

    // The cached statement of text, prepared now when it is new. A text that does not
    // prepare is remembered, so it is not tried again.
    Prepared& prepared(const std::string& text, isc_tr_handle& tr, const std::string& sql)
    {
        if (auto it = cache.find(text); it != cache.end())
            return *it->second;
        if (cache.size() >= kPreparedCacheSize) {
            drop(cache[cacheOrder.front()]->stmt);
            cache.erase(cacheOrder.front());
            cacheOrder.pop_front();
        }
        auto p = std::make_unique<Prepared>();
        p->out = Sqlda(kColumnsAtFirst);
        ISC_STATUS_ARRAY st{};
        if (!prepare(st, tr, p->stmt, p->out, text)) {
            ISC_STATUS_ARRAY copy;
            std::copy(std::begin(st), std::end(st), std::begin(copy));
            drop(p->stmt);
            if (!isLostCode(copy[1]))
                unliftable.insert(text);
            fail(copy, sql);
        }
        describeInput(p->stmt, p->in, sql);
        cacheOrder.push_back(text);
        return *cache.emplace(text, std::move(p)).first->second;
    }

    long affectedRows(isc_stmt_handle& stmt, const std::string& sql)
    {
        ISC_STATUS_ARRAY st{};
        const char items[] = {isc_info_sql_records};
        char buf[128];
        if (isc_dsql_sql_info(st, &stmt, sizeof items, items, sizeof buf, buf))
            fail(st, sql);
        long total = 0;
        if (buf[0] != isc_info_sql_records)
            return 0;
        const char* p = buf + 3;
        const char* end = buf + sizeof buf;
        while (p + 3 <= end && *p != isc_info_end) {
            const char item = *p++;
            const short len = static_cast<short>(isc_vax_integer(p, 2));
            p += 2;
            if (len < 0 || p + len > end)
                break;
            const long count = isc_vax_integer(p, len);
            p += len;
            if (item == isc_info_req_insert_count || item == isc_info_req_update_count ||
                item == isc_info_req_delete_count)
                total += count;
        }
        return total;
    }

    // Executes a cached statement; counts the rows it changed only when asked (the count
    // costs a round trip).
    long executePrepared(const std::string& text, const std::vector<Value>& params, bool countRows,
                         const std::string& sql)
    {
        Tx tx(*this, sql);
        Prepared& p = prepared(text, tx.tr, sql);
        bindParams(p.in, params, sql);
        ISC_STATUS_ARRAY st{};
        if (isc_dsql_execute(st, &tx.tr, &p.stmt, 1, p.in.count() ? p.in.da() : nullptr))
            fail(st, sql);
        const long affected = countRows ? affectedRows(p.stmt, sql) : -1;
        tx.commit();
        return affected;
    }

    long executeWith(const std::string& sql, const std::vector<Value>& params, bool countRows)
    {
        return executePrepared(sql, params, countRows, sql);
    }

    ~Impl()
    {
        clearCache();
        if (db) {
            ISC_STATUS_ARRAY st{};
            isc_detach_database(st, &db);
        }
    }
};

AttachOptions attachOptions(const ParamList& params)
{
    AttachOptions o;
    o.database = params.get("Database").value_or("");
    o.user = params.get("User_Name").value_or("");
    o.password = params.get("Password").value_or("");
    o.role = params.get("RoleName").value_or("");
    o.charset = params.get("ServerCharSet").value_or("");
    o.dialect = params.get("SQLDialect").value_or("3") == "1" ? 1 : 3;
    o.waitOnLocks = !iequals(params.get("WaitOnLocks").value_or("True"), "False");
    const std::string isolation = params.get("Interbase TransIsolation").value_or("ReadCommited");
    o.readCommitted = !iequals(isolation, "RepeatableRead") && !iequals(isolation, "DirtyRead");
    return o;
}

std::unique_ptr<Session> Session::attach(const AttachOptions& options)
{
    keepConnectionsOnSignals();
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    std::string dpb(1, static_cast<char>(isc_dpb_version1));
    auto addText = [&dpb](char tag, const std::string& v) {
        if (v.empty())
            return;
        dpb += tag;
        dpb += static_cast<char>(std::min<std::size_t>(v.size(), 255));
        dpb.append(v, 0, 255);
    };
    auto addInt = [&dpb](char tag, int v) {
        dpb += tag;
        dpb += static_cast<char>(4);
        dpb += bytesOf<std::int32_t>(v); // little-endian, as the client expects
    };
    addText(isc_dpb_user_name, options.user);
    addText(isc_dpb_password, options.password);
    addText(isc_dpb_sql_role_name, options.role);
    addText(isc_dpb_lc_ctype, options.charset);
    addInt(isc_dpb_sql_dialect, options.dialect);
    addInt(isc_dpb_connect_timeout, kConnectTimeoutSeconds);

    ISC_STATUS_ARRAY st{};
    if (options.database.empty())
        throw DbError("", 0, 0, "no database is named in the connection parameters", "");
    if (isc_attach_database(st, 0, options.database.c_str(), &impl->db, static_cast<short>(dpb.size()), dpb.data()))
        raise(st, options.database, "");

    impl->tpb = {static_cast<char>(isc_tpb_version3), static_cast<char>(isc_tpb_write)};
    if (options.readCommitted) {
        impl->tpb += static_cast<char>(isc_tpb_read_committed);
        impl->tpb += static_cast<char>(isc_tpb_rec_version);
    } else {
        impl->tpb += static_cast<char>(isc_tpb_concurrency);
    }
    impl->tpb += static_cast<char>(options.waitOnLocks ? isc_tpb_wait : isc_tpb_nowait);
    return std::unique_ptr<Session>(new Session(std::move(impl)));
}

Session::Session(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Session::~Session() = default;

void Session::execute(const std::string& sql) { impl_->execute(sql); }

ResultData Session::select(const std::string& sql, const std::vector<Value>& params, bool withRowKeys)
{
    return impl_->select(sql, params, withRowKeys);
}

long Session::executeWith(const std::string& sql, const std::vector<Value>& params, bool countRows)
{
    return impl_->executeWith(sql, params, countRows);
}

} // namespace qv::db

// --- database administration ------------------------------------------------------------


namespace qv::db {

void createDatabase(const std::string& database, const std::string& user, const std::string& password,
                    int pageSize, bool forcedWrites)
{
    auto q = [](const std::string& v) {
        std::string out;
        for (char c : v) {
            out += c;
            if (c == '\'')
                out += '\'';
        }
        return "'" + out + "'";
    };
    keepConnectionsOnSignals();
    std::string sql = "CREATE DATABASE " + q(database) + " USER " + q(user) + " PASSWORD " + q(password) +
                      " PAGE_SIZE " + std::to_string(pageSize) + " DEFAULT CHARACTER SET NONE";
    ISC_STATUS_ARRAY st{};
    isc_db_handle db = 0;
    isc_tr_handle tr = 0;
    if (isc_dsql_execute_immediate(st, &db, &tr, 0, sql.c_str(), 3, nullptr))
        raise(st, database, "CREATE DATABASE " + q(database)); // the password stays out of the message
    isc_detach_database(st, &db);
    if (forcedWrites)
        return;
    // Throwaway databases skip the wait for the disk at every commit.
    std::string dpb(1, static_cast<char>(isc_dpb_version1));
    for (auto [tag, v] : {std::pair<char, const std::string*>{isc_dpb_user_name, &user}, {isc_dpb_password, &password}})
        if (!v->empty()) {
            dpb += tag;
            dpb += static_cast<char>(v->size());
            dpb += *v;
        }
    dpb += static_cast<char>(isc_dpb_force_write);
    dpb += static_cast<char>(1);
    dpb += static_cast<char>(0);
    if (isc_attach_database(st, 0, database.c_str(), &db, static_cast<short>(dpb.size()), dpb.data()))
        raise(st, database, "");
    isc_detach_database(st, &db);
}

void dropDatabase(const std::string& database, const std::string& user, const std::string& password)
{
    AttachOptions o;
    o.database = database;
    o.user = user;
    o.password = password;
    auto s = Session::attach(o);
    ISC_STATUS_ARRAY st{};
    if (isc_drop_database(st, &s->impl_->db))
        raise(st, database, "");
    s->impl_->db = 0;
}

} // namespace qv::db
