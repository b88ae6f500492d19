#include "db/Session.h"

#include "db/ClientStatus.h"
#include "db/Error.h"
#include "db/StatementCache.h"
#include "db/StatementText.h"
#include "db/Text.h"
#include "db/Variables.h"
#include "db/WaitLimits.h"
#include "db/Watchdog.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>

namespace qv::db {

namespace {

// Numbers of cursors, unique in the process so that a cursor of a session that is gone is
// never taken for one of a later session.
std::atomic<std::uint64_t> lastCursor{0};

// A cursor reads in a read-only snapshot: its rows are those of the moment it opened, however
// long the reading takes and whatever the attachment's other statements change meanwhile.
constexpr char kCursorTpb[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_concurrency, isc_tpb_nowait};

// Statement texts travel as C strings: a zero byte in one (a value that holds one) would cut
// it short there.
bool holdsZeroByte(const std::string& text) { return text.find('\0') != std::string::npos; }

// Column descriptions of a described select, without the row key when it carries one.
std::vector<Column> columnsOf(Sqlda& out, short visible)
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

} // namespace

struct Session::Impl {
    // One open cursor: its transaction, and its statement (dropped first).
    struct Cursor {
        std::string sql;
        std::vector<Value> params;
        Transaction tr;
        Prepared p;
        short visible = 0;
        bool executing = false; // executed and not closed since
    };

    // Declared in this order so that the cursors and the kept statements go before the
    // attachment, and the attachment before its watch.
    AttachOptions options;
    Watch watch;
    Attachment db;
    std::string tpb; // a statement's transaction that waits the whole lock time-out
    StatementCache cache;
    std::map<std::uint64_t, std::unique_ptr<Cursor>> cursors;
    WriteGate gate;

    Impl(AttachOptions o, Attachment a)
        : options(std::move(o)), watch(a.get(), answerLimitOf(options)), db(std::move(a)),
          cache(db.get(), options.dialect, options.database)
    {
        tpb = transactionBlock(waitLimits().lockSeconds);
    }

    // The parameters of a statement's transaction that waits at most lockSeconds for a lock.
    std::string transactionBlock(int lockSeconds) const
    {
        std::string block = {static_cast<char>(isc_tpb_version3),
                             static_cast<char>(options.readOnly ? isc_tpb_read : isc_tpb_write)};
        if (options.readCommitted) {
            block += static_cast<char>(isc_tpb_read_committed);
            block += static_cast<char>(isc_tpb_rec_version);
        } else {
            block += static_cast<char>(isc_tpb_concurrency);
        }
        if (options.autoCommit)
            block += static_cast<char>(isc_tpb_autocommit);
        block += static_cast<char>(options.waitOnLocks ? isc_tpb_wait : isc_tpb_nowait);
        if (options.waitOnLocks) {
            block += static_cast<char>(isc_tpb_lock_timeout);
            appendInt32(block, static_cast<std::uint32_t>(std::max(lockSeconds, 1)));
        }
        return block;
    }

    // The window of a write that begins now: none without a gate. Throws WriteRefused when
    // the window has ended.
    std::optional<WriteWindow> beginWrite(const std::string& sql)
    {
        if (!gate)
            return std::nullopt;
        const WriteWindow window = gate();
        if (window.until <= bootNow())
            throw WriteRefused(options.database, sql);
        return window;
    }

    // A write's cap: the end of its window, followed as the window moves on. None for a
    // statement outside the gate.
    Watch::Capped capOf(const std::optional<WriteWindow>& window)
    {
        return window ? Watch::Capped(watch, window->until.count(), &gate) : Watch::Capped(watch, Watch::kNoCap);
    }

    // The kept statements are dropped and the attachment detached under the watch, so that
    // a server that stopped answering cannot hold the detach.
    ~Impl() { watch.arm(); }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    [[noreturn]] void fail(const ISC_STATUS* st, const std::string& sql) { raise(st, options.database, sql); }

    // A text that cannot be sent whole fails before anything is sent.
    void sendable(const std::string& text, const std::string& sql)
    {
        if (holdsZeroByte(text))
            refuse(options.database, "a value holds a zero byte, which the text of a statement cannot carry", sql);
    }

    // Runs one operation of the session; once the watch has cut the attachment, whatever
    // failed in it (a statement, a prepare, a blob) fails as NoAnswer.
    template <typename F>
    auto watched(F&& work)
    {
        try {
            return work();
        } catch (const NoAnswer&) {
            throw;
        } catch (const DbError& e) {
            if (!watch.cut())
                throw;
            if (watch.cutAtCap())
                throw WriteRefused(e.database(), e.sql());
            throw NoAnswer(e.database(), e.code(), e.sqlCode(),
                           "no answer from the server within " + limitText(watch.limit()) +
                               "; the attachment was cut (" + e.message() + ")",
                           e.sql());
        }
    }

    // The transaction of one statement: committed by commit(), rolled back otherwise. Its
    // lock wait is the lock time-out's, whatever window a write has: a write still waiting
    // when its window ends is cut by the watch instead. A write's commit (window set) asks the
    // gate again and is cut the window's commit bound after the end of the window then in
    // force; a commit cut so may have been committed.
    class Tx {
    public:
        Tx(Impl& s, const std::string& sql, const std::optional<WriteWindow>& window = std::nullopt)
            : s_(s), sql_(sql), gated_(window.has_value())
        {
            ISC_STATUS_ARRAY st{};
            if (isc_start_transaction(st, &tr_.get(), 1, &s_.db.get(), static_cast<unsigned short>(s_.tpb.size()),
                                      s_.tpb.data()))
                s_.fail(st, sql_);
        }
        isc_tr_handle& handle() noexcept { return tr_.get(); }
        StatementSite site() noexcept { return {s_.db.get(), tr_.get(), s_.options.database, sql_}; }
        void commit()
        {
            if (!gated_) {
                ISC_STATUS_ARRAY st{};
                if (isc_commit_transaction(st, &tr_.get()))
                    s_.fail(st, sql_);
                return;
            }
            const WriteWindow window = s_.gate();
            if (window.until <= bootNow())
                throw WriteRefused(s_.options.database, sql_); // rolled back on the way out
            const Watch::Capped capped(s_.watch, (window.until + window.commitBound).count(), &s_.gate, true);
            ISC_STATUS_ARRAY st{};
            if (isc_commit_transaction(st, &tr_.get())) {
                if (s_.watch.cutAtCap())
                    throw WriteRefused(s_.options.database, sql_, true);
                s_.fail(st, sql_);
            }
        }

    private:
        Impl& s_;
        const std::string& sql_;
        bool gated_;
        Transaction tr_;
    };

    // Executes a prepared select (bound to its input when withInput) and fetches every
    // row; the cursor is closed, the statement kept.
    ResultData fetchAll(Tx& tx, Prepared& p, bool withInput, bool hasKeys, const std::string& sql)
    {
        ISC_STATUS_ARRAY st{};
        p.out.allocate();
        if (isc_dsql_execute(st, &tx.handle(), &p.stmt.get(), 1, withInput ? p.in.da() : nullptr))
            fail(st, sql);
        ResultData result;
        const short visible = static_cast<short>(p.out.count() - (hasKeys ? 1 : 0));
        result.columns = columnsOf(p.out, visible);
        const StatementSite site = tx.site();
        for (;;) {
            const ISC_STATUS rc = isc_dsql_fetch(st, &p.stmt.get(), 1, p.out.da());
            if (rc == 100)
                break;
            if (rc)
                fail(st, sql);
            std::vector<Value> row;
            row.reserve(static_cast<std::size_t>(visible));
            for (short i = 0; i < visible; ++i)
                row.push_back(readVar(p.out.var(i), site));
            result.rows.push_back(std::move(row));
            if (hasKeys) {
                XSQLVAR& k = p.out.var(visible);
                result.rowKeys.emplace_back(k.sqldata, static_cast<std::size_t>(k.sqllen));
            }
            watch.arm(); // a row came: the next one gets the whole time again
        }
        if (isc_dsql_free_statement(st, &p.stmt.get(), DSQL_close))
            fail(st, sql);
        return result;
    }

    // A select through the kept statements; sql is the text as the caller gave it, for
    // messages.
    ResultData selectPrepared(const std::string& text, const std::vector<Value>& params, bool hasKeys,
                              const std::string& sql, EmptyText emptyText)
    {
        Tx tx(*this, sql);
        Prepared& p = cache.get(text, tx.handle(), sql);
        bindParams(p.in, params, tx.site(), emptyText);
        ResultData result = fetchAll(tx, p, p.in.count() != 0, hasKeys, sql);
        tx.commit();
        return result;
    }

    // A select prepared for this call alone.
    ResultData selectOnce(const std::string& sql, bool withRowKeys)
    {
        const std::string keyed = withRowKeys ? withRowKey(sql) : std::string();
        Tx tx(*this, sql);
        ISC_STATUS_ARRAY st{};
        Prepared p;
        const bool hasKeys = !keyed.empty() && prepare(st, db.get(), tx.handle(), options.dialect, keyed, p);
        if (!hasKeys) {
            // Without a row key the statement as given decides.
            p = Prepared{};
            std::fill(std::begin(st), std::end(st), 0);
            if (!prepare(st, db.get(), tx.handle(), options.dialect, sql, p))
                fail(st, sql);
        }
        ResultData result = fetchAll(tx, p, false, hasKeys, sql);
        tx.commit();
        return result;
    }

    ResultData select(const std::string& sql, const std::vector<Value>& params, bool withRowKeys)
    {
        const Watch::Armed armed(watch);
        const std::string keyed = withRowKeys ? withRowKey(sql) : std::string();
        const std::string& base = keyed.empty() ? sql : keyed;
        if (!params.empty()) {
            sendable(base, sql);
            return selectPrepared(base, params, !keyed.empty(), sql, EmptyText::AsNull);
        }
        // A compared value that holds a zero byte can still travel as a parameter.
        if (auto lifted = liftComparedValues(base); lifted && !cache.refused(lifted->text)) {
            try {
                sendable(lifted->text, sql);
                return selectPrepared(lifted->text, lifted->values, !keyed.empty(), sql, EmptyText::AsText);
            } catch (const ConnectionLost&) {
                throw;
            } catch (const LockConflict&) {
                throw; // the text as given would wait for the same lock
            } catch (const DbError&) {
                if (holdsZeroByte(sql))
                    throw;
                // Run as given below: it gives the result, or the failure, of the text itself.
            }
        }
        sendable(sql, sql);
        return selectOnce(sql, withRowKeys);
    }

    long execute(const std::string& sql, bool countRows)
    {
        const std::optional<WriteWindow> window = beginWrite(sql);
        const Watch::Capped capped = capOf(window);
        const Watch::Armed armed(watch);
        if (changesMetadata(sql)) {
            // Prepared statements hold their tables; a change of the schema wants them free.
            cache.clear();
        } else if (auto lifted = liftComparedValues(sql); lifted && !cache.refused(lifted->text)) {
            try {
                sendable(lifted->text, sql);
                return executePrepared(lifted->text, lifted->values, countRows, sql, EmptyText::AsText, window);
            } catch (const ConnectionLost&) {
                throw;
            } catch (const LockConflict&) {
                throw; // the text as given would wait for the same lock
            } catch (const DbError&) {
                if (watch.cut() || holdsZeroByte(sql))
                    throw;
                // Its own transaction was rolled back; the text as given runs below.
            }
        }
        sendable(sql, sql);
        Tx tx(*this, sql, window);
        ISC_STATUS_ARRAY st{};
        if (countRows) {
            // Prepared for this call alone, so that the server can say what it changed.
            Prepared p;
            if (!prepare(st, db.get(), tx.handle(), options.dialect, sql, p))
                fail(st, sql);
            if (isc_dsql_execute(st, &tx.handle(), &p.stmt.get(), 1, nullptr))
                fail(st, sql);
            const long affected = affectedRows(p.stmt.get(), sql);
            tx.commit();
            return affected;
        }
        if (isc_dsql_execute_immediate(st, &db.get(), &tx.handle(), 0, sql.c_str(),
                                       static_cast<unsigned short>(options.dialect), nullptr))
            fail(st, sql);
        tx.commit();
        return -1;
    }

    // The rows the last execution of stmt inserted, updated and deleted.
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

    // Executes a kept statement; counts the rows it changed only when asked (the count
    // costs a round trip).
    long executePrepared(const std::string& text, const std::vector<Value>& params, bool countRows,
                         const std::string& sql, EmptyText emptyText, const std::optional<WriteWindow>& window)
    {
        sendable(text, sql);
        const Watch::Capped capped = capOf(window);
        const Watch::Armed armed(watch);
        Tx tx(*this, sql, window);
        Prepared& p = cache.get(text, tx.handle(), sql);
        bindParams(p.in, params, tx.site(), emptyText);
        ISC_STATUS_ARRAY st{};
        if (isc_dsql_execute(st, &tx.handle(), &p.stmt.get(), 1, p.in.count() ? p.in.da() : nullptr))
            fail(st, sql);
        const long affected = countRows ? affectedRows(p.stmt.get(), sql) : -1;
        tx.commit();
        return affected;
    }

    Cursor& cursor(std::uint64_t id)
    {
        auto it = cursors.find(id);
        if (it == cursors.end())
            throw ConnectionLost(options.database, isc_network_error, 0,
                                 "the rows being read went with their attachment", "");
        return *it->second;
    }

    void execute(Cursor& c)
    {
        ISC_STATUS_ARRAY st{};
        if (c.executing && isc_dsql_free_statement(st, &c.p.stmt.get(), DSQL_close))
            fail(st, c.sql);
        c.executing = false;
        if (isc_dsql_execute(st, &c.tr.get(), &c.p.stmt.get(), 1, c.p.in.count() ? c.p.in.da() : nullptr))
            fail(st, c.sql);
        c.executing = true;
    }

    std::uint64_t openCursor(const std::string& sql, const std::vector<Value>& params, std::vector<Column>& columns)
    {
        const Watch::Armed armed(watch);
        sendable(sql, sql);
        auto c = std::make_unique<Cursor>();
        c->sql = sql;
        c->params = params;
        ISC_STATUS_ARRAY st{};
        if (isc_start_transaction(st, &c->tr.get(), 1, &db.get(), static_cast<unsigned short>(sizeof kCursorTpb),
                                  kCursorTpb))
            fail(st, sql);
        if (!prepare(st, db.get(), c->tr.get(), options.dialect, sql, c->p))
            fail(st, sql);
        describeInput(c->p.stmt.get(), c->p.in, options.database, sql);
        bindParams(c->p.in, c->params, {db.get(), c->tr.get(), options.database, c->sql});
        c->p.out.allocate();
        c->visible = c->p.out.count();
        execute(*c);
        columns = columnsOf(c->p.out, c->visible);
        const std::uint64_t id = ++lastCursor;
        cursors.emplace(id, std::move(c));
        return id;
    }

    bool fetch(std::uint64_t id, std::vector<Value>& row)
    {
        Cursor& c = cursor(id);
        const Watch::Armed armed(watch);
        ISC_STATUS_ARRAY st{};
        const ISC_STATUS rc = isc_dsql_fetch(st, &c.p.stmt.get(), 1, c.p.out.da());
        if (rc == 100)
            return false;
        if (rc)
            fail(st, c.sql);
        const StatementSite site{db.get(), c.tr.get(), options.database, c.sql};
        row.clear();
        for (short i = 0; i < c.visible; ++i)
            row.push_back(readVar(c.p.out.var(i), site));
        return true;
    }

    void restart(std::uint64_t id)
    {
        Cursor& c = cursor(id);
        const Watch::Armed armed(watch);
        execute(c);
    }

    std::size_t countRows(std::uint64_t id)
    {
        Cursor& c = cursor(id);
        const Watch::Armed armed(watch);
        const std::string sql = "SELECT COUNT(*) FROM (" + c.sql + ")";
        ISC_STATUS_ARRAY st{};
        Prepared p;
        if (!prepare(st, db.get(), c.tr.get(), options.dialect, sql, p))
            fail(st, c.sql);
        // The count takes the cursor's own values.
        describeInput(p.stmt.get(), p.in, options.database, c.sql);
        bindParams(p.in, c.params, {db.get(), c.tr.get(), options.database, c.sql});
        p.out.allocate();
        if (isc_dsql_execute(st, &c.tr.get(), &p.stmt.get(), 1, p.in.count() ? p.in.da() : nullptr))
            fail(st, c.sql);
        if (isc_dsql_fetch(st, &p.stmt.get(), 1, p.out.da()))
            fail(st, c.sql);
        const Value n = readVar(p.out.var(0), {db.get(), c.tr.get(), options.database, c.sql});
        return static_cast<std::size_t>(n.toInt());
    }
};

std::unique_ptr<Session> Session::attach(const AttachOptions& options)
{
    return std::unique_ptr<Session>(new Session(std::make_unique<Impl>(options, attachDatabase(options))));
}

Session::Session(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Session::~Session() = default;

long Session::execute(const std::string& sql, bool countRows)
{
    return impl_->watched([&] { return impl_->execute(sql, countRows); });
}

ResultData Session::select(const std::string& sql, const std::vector<Value>& params, bool withRowKeys)
{
    return impl_->watched([&] { return impl_->select(sql, params, withRowKeys); });
}

long Session::executeWith(const std::string& sql, const std::vector<Value>& params, bool countRows)
{
    return impl_->watched([&] {
        const std::optional<WriteWindow> window = impl_->beginWrite(sql);
        return impl_->executePrepared(sql, params, countRows, sql, EmptyText::AsNull, window);
    });
}

std::uint64_t Session::openCursor(const std::string& sql, const std::vector<Value>& params,
                                  std::vector<Column>& columns)
{
    return impl_->watched([&] { return impl_->openCursor(sql, params, columns); });
}

void Session::setWriteGate(WriteGate gate) { impl_->gate = std::move(gate); }

bool Session::cut() const noexcept { return impl_->watch.cut(); }

bool Session::hasCursor(std::uint64_t cursor) const noexcept { return impl_->cursors.count(cursor) != 0; }

bool Session::hasCursors() const noexcept { return !impl_->cursors.empty(); }

bool Session::fetch(std::uint64_t cursor, std::vector<Value>& row)
{
    return impl_->watched([&] { return impl_->fetch(cursor, row); });
}

void Session::restart(std::uint64_t cursor)
{
    impl_->watched([&] { impl_->restart(cursor); });
}

std::size_t Session::countRows(std::uint64_t cursor)
{
    return impl_->watched([&] { return impl_->countRows(cursor); });
}

void Session::closeCursor(std::uint64_t cursor) noexcept
{
    // Its statement is dropped and its read-only transaction rolled back (nothing to keep),
    // under the watch as every call.
    const Watch::Armed armed(impl_->watch);
    impl_->cursors.erase(cursor);
}

} // namespace qv::db
