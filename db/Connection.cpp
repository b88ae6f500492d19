#include "db/Connection.h"

#include "db/Error.h"
#include "db/Session.h"

#include <ibase.h>

#include <utility>

namespace qv::db {

bool takesFraction(const Column& column)
{
    switch (column.sqlType) {
    case SQL_TEXT:
    case SQL_VARYING:
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT: return true;
    case SQL_BLOB: return column.subType == isc_blob_text;
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64: return column.scale < 0;
    default: return false;
    }
}

Connection::Connection(std::string name) : name_(std::move(name)) {}
Connection::~Connection() = default;
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;

void Connection::open()
{
    if (session_)
        return;
    if (paramSource_)
        params_ = paramSource_();
    AttachOptions options = attachOptions(params_);
    options.answerLimit = answerLimit_;
    try {
        session_ = Session::attach(options);
    } catch (const ConnectionLost&) {
        stoppedAnswering_ = true;
        throw;
    } catch (const DbError& e) {
        // The server did not take the connection in time (or at all).
        if (e.code() == isc_connect_reject)
            stoppedAnswering_ = true;
        throw;
    }
    stoppedAnswering_ = false;
    // The hook writes outside the gate; whatever it does, the session is gated afterwards
    // (unless the hook lost it).
    struct GateAfterHook {
        Connection& c;
        ~GateAfterHook()
        {
            if (c.session_)
                c.session_->setWriteGate(c.gate_);
        }
    } gateAfterHook{*this};
    if (afterOpen_)
        afterOpen_(*this);
}

void Connection::setWriteGate(WriteGate gate)
{
    gate_ = std::move(gate);
    if (session_)
        session_->setWriteGate(gate_);
}

void Connection::close() noexcept { session_.reset(); }

bool Connection::isOpen() const noexcept { return session_ != nullptr; }

std::string Connection::database() const { return params_.get("Database").value_or(""); }

int Connection::dialect() const { return params_.get("SQLDialect").value_or("3") == "1" ? 1 : 3; }

// Runs one piece of work on the attachment, opening it first. A lost attachment is
// dropped so that the next use attaches again; an idle-closing connection detaches after
// every piece of work, failed or not.
template <typename F>
auto Connection::run(F&& work)
{
    open();
    struct Idle {
        Connection& c;
        ~Idle()
        {
            if (c.closeWhenIdle_ && !(c.session_ && c.session_->hasCursors()))
                c.close();
        }
    } idle{*this};
    // A call the watchdog cut after its answer had come still stands; the next call
    // attaches afresh instead of failing on the cut attachment.
    struct Cut {
        Connection& c;
        ~Cut()
        {
            if (c.session_ && c.session_->cut())
                c.close();
        }
    } cut{*this};
    try {
        return work(*session_);
    } catch (const NoAnswer&) {
        stoppedAnswering_ = true;
        close();
        throw;
    } catch (const ConnectionLost&) {
        close();
        throw;
    } catch (const WriteRefused&) {
        close();
        throw;
    }
}

void Connection::execute(const std::string& sql)
{
    if (observer_)
        observer_(sql);
    run([&](Session& s) { s.execute(sql); });
}

long Connection::executeCounted(const std::string& sql)
{
    if (observer_)
        observer_(sql);
    return run([&](Session& s) { return s.execute(sql, true); });
}

ResultData Connection::select(const std::string& sql, const std::vector<Value>& params, bool withRowKeys)
{
    if (observer_)
        observer_(sql);
    return run([&](Session& s) { return s.select(sql, params, withRowKeys); });
}

long Connection::executeWith(const std::string& sql, const std::vector<Value>& params, bool countRows)
{
    if (observer_)
        observer_(sql);
    return run([&](Session& s) { return s.executeWith(sql, params, countRows); });
}

Cursor Connection::openCursor(const std::string& sql, const std::vector<Value>& params)
{
    if (observer_)
        observer_(sql);
    Cursor cursor;
    cursor.id_ = run([&](Session& s) { return s.openCursor(sql, params, cursor.columns_); });
    cursor.connection_ = this;
    return cursor;
}

// Runs work on a cursor's session as run() does; a cursor whose session is gone fails as a
// lost connection without attaching again.
template <typename F>
auto Connection::onCursor(std::uint64_t id, F&& work)
{
    if (!session_ || !session_->hasCursor(id))
        throw ConnectionLost(database(), isc_network_error, 0, "the rows being read went with their attachment", "");
    return run(std::forward<F>(work));
}

void Connection::closeCursor(std::uint64_t id) noexcept
{
    if (!session_)
        return;
    session_->closeCursor(id);
    if (closeWhenIdle_ && !session_->hasCursors())
        close();
}

Cursor::Cursor(Cursor&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)), id_(other.id_), columns_(std::move(other.columns_))
{
}

Cursor& Cursor::operator=(Cursor&& other) noexcept
{
    if (this != &other) {
        close();
        connection_ = std::exchange(other.connection_, nullptr);
        id_ = other.id_;
        columns_ = std::move(other.columns_);
    }
    return *this;
}

bool Cursor::fetch(std::vector<Value>& row)
{
    if (!connection_)
        return false;
    return connection_->onCursor(id_, [&](Session& s) { return s.fetch(id_, row); });
}

void Cursor::restart()
{
    if (!connection_)
        throw FieldError("a closed cursor cannot be read again");
    connection_->onCursor(id_, [&](Session& s) { s.restart(id_); });
}

std::size_t Cursor::count()
{
    if (!connection_)
        throw FieldError("a closed cursor cannot be counted");
    return connection_->onCursor(id_, [&](Session& s) { return s.countRows(id_); });
}

void Cursor::close() noexcept
{
    if (auto* c = std::exchange(connection_, nullptr))
        c->closeCursor(id_);
    columns_.clear();
}

} // namespace qv::db
