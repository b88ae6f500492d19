#pragma once

#include "db/Params.h"
#include "db/Value.h"
#include "db/WriteGate.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv::db {

class Connection;
class Session;

// Description of one result column, as the database gives it.
struct Column {
    std::string name;     // alias as the select gives it, upper case for plain columns
    std::string relation; // base table, empty for an expression
    short sqlType = 0;    // Firebird SQL type, nullable bit removed
    short scale = 0;      // 0 or negative for exact numbers
    short length = 0;
    short subType = 0;
};

// Whether the column takes a number with a fraction: an exact number with a scale
// (NUMERIC(9,2)), a floating point number, or text (a text blob included). SMALLINT,
// INTEGER, BIGINT, NUMERIC and DECIMAL of scale 0, dates and every other type take whole
// numbers only.
bool takesFraction(const Column& column);

struct ResultData {
    std::vector<Column> columns;
    std::vector<std::vector<Value>> rows;
    // The row key of each row, when the select could carry it (one table, no grouping).
    std::vector<std::string> rowKeys;
};

// A select whose rows are read one at a time, so that what it holds does not grow with the
// rows: it reads in a read-only snapshot transaction of its own, so its rows are those of
// the moment it opened, whatever the connection's other statements change while it reads.
// The cursor keeps its connection attached (one that closes when idle too) until close(),
// its destruction or the connection's close; a cursor whose connection closed fails as a
// lost connection. Move-only; the connection must outlive it.
class Cursor {
public:
    Cursor() = default;
    ~Cursor() { close(); }
    Cursor(Cursor&& other) noexcept;
    Cursor& operator=(Cursor&& other) noexcept;
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;

    bool isOpen() const noexcept { return connection_ != nullptr; }
    const std::vector<Column>& columns() const noexcept { return columns_; }
    // The next row into row; false after the last (the cursor stays open). Throws DbError.
    bool fetch(std::vector<Value>& row);
    // Reads from the first row again: the same rows, as they stood when the cursor opened.
    void restart();
    // The number of rows, counted by the server in the cursor's snapshot (the select as a
    // derived table: one whose columns share a name cannot be counted and throws DbError).
    std::size_t count();
    void close() noexcept;

private:
    friend class Connection;
    Connection* connection_ = nullptr;
    std::uint64_t id_ = 0;
    std::vector<Column> columns_;
};

// One database connection with its parameter list. Owns at most one Firebird attachment;
// move-only. Every statement and every applied row runs in a transaction of its own that
// is committed at once (read committed, waiting on lock conflicts); a failure rolls back
// only that statement.
class Connection {
public:
    explicit Connection(std::string name);
    ~Connection();
    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const std::string& name() const noexcept { return name_; }

    // The parameter list. Changes take effect at the next open.
    ParamList& params() noexcept { return params_; }
    const ParamList& params() const noexcept { return params_; }
    void setParam(std::string_view key, std::string_view value) { params_.set(key, value); }

    // When set, the whole parameter list is replaced by what this returns on every open
    // (the ERP connection reloads its registry entry so).
    void setParamSource(std::function<ParamList()> source) { paramSource_ = std::move(source); }
    // Runs after every successful attach, before open() returns. A failure of the hook
    // reaches the caller of open(); the connection is open all the same.
    void setAfterOpen(std::function<void(Connection&)> hook) { afterOpen_ = std::move(hook); }
    // An idle connection closes itself after each statement; the next statement opens it
    // again with the parameters then in place.
    void setCloseWhenIdle(bool on) noexcept { closeWhenIdle_ = on; }
    // Sees the text of every statement, select and applied row as the caller gave it (with
    // its ? markers where it has parameters), before it is sent (for tracing and tests).
    void setStatementObserver(std::function<void(const std::string&)> observer) { observer_ = std::move(observer); }
    // Every statement that may change the database (execute, executeCounted, executeWith)
    // and its commit ask the gate first (see WriteGate): outside its window they throw
    // WriteRefused, nothing committed. The after-open hook (the schema bootstrap) is not
    // gated; selects and cursors never are. A WriteRefused closes the connection.
    void setWriteGate(WriteGate gate);
    // How long a call may go without an answer on this connection, from its next open;
    // unset: the program's answer time-out (WaitLimits).
    void setAnswerLimit(std::optional<std::chrono::milliseconds> limit) { answerLimit_ = limit; }

    // Attaches with the current parameters. Opening an open connection does nothing.
    // Throws DbError naming the database; the connection then stays closed.
    void open();
    // Detaches. Closing a closed connection does nothing; never throws.
    void close() noexcept;
    bool isOpen() const noexcept;
    // The server did not answer: the last attachment was cut for want of an answer (NoAnswer)
    // or the last attach found no server that took it (a network failure, or no answer within
    // the connect time-out), and no attach has succeeded since.
    bool stoppedAnswering() const noexcept { return stoppedAnswering_; }

    // The database string of the parameter list, for messages.
    std::string database() const;
    // SQL dialect of the parameter list (3 unless it says 1).
    int dialect() const;

    // Executes one statement with no result rows, opening the connection when closed.
    void execute(const std::string& sql);
    // The same, returning the number of rows the statement inserted, updated and deleted
    // (asking costs a round trip to the server).
    long executeCounted(const std::string& sql);
    // Runs a select and fetches every row. When withRowKeys, the rows carry their
    // row keys where the select allows it.
    ResultData select(const std::string& sql, const std::vector<Value>& params = {}, bool withRowKeys = false);
    // Executes a statement with ? parameters. The prepared form is kept for the life of
    // the attachment, so a text run for every row is prepared once. The values are
    // converted to the types of the columns they go into: a number into a text column is
    // written in its shortest decimal form; an empty text into a column that is neither
    // text nor a blob is NULL; a text for a blob is written as a blob of any length, for
    // any other column it may have at most 32,767 bytes (a longer one throws DbError,
    // nothing sent). Returns the number of rows affected, or -1 when countRows is false
    // (the count costs a round trip to the server).
    long executeWith(const std::string& sql, const std::vector<Value>& params, bool countRows = true);
    // Opens a select to be read a row at a time (see Cursor), opening the connection when
    // closed. params fill its ? markers as for executeWith. Throws DbError.
    Cursor openCursor(const std::string& sql, const std::vector<Value>& params = {});

private:
    friend class Cursor;
    template <typename F>
    auto onCursor(std::uint64_t id, F&& work);
    void closeCursor(std::uint64_t id) noexcept;

    template <typename F>
    auto run(F&& work);

    std::string name_;
    ParamList params_;
    std::function<ParamList()> paramSource_;
    std::function<void(Connection&)> afterOpen_;
    std::function<void(const std::string&)> observer_;
    WriteGate gate_;
    std::optional<std::chrono::milliseconds> answerLimit_;
    bool closeWhenIdle_ = false;
    bool stoppedAnswering_ = false;
    std::unique_ptr<Session> session_;
};

} // namespace qv::db
