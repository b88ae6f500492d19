#pragma once

// Internal to the database layer (it includes ibase.h through the handle owners): one
// Firebird attachment and the statements run on it. Connection and the administration
// functions use it; no public header includes this one.

#include "db/Attach.h"
#include "db/ClientHandles.h"
#include "db/Connection.h"
#include "db/WriteGate.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv::db {

// One attachment and the statements prepared on it. Every statement runs in a transaction
// of its own that is committed at once; a failure rolls back only that statement. Throws
// DbError naming the database and the statement as the caller gave it (ConnectionLost when
// the attachment is gone, LockConflict when waiting did not resolve a conflict).
class Session {
public:
    // Attaches; throws DbError naming the database.
    static std::unique_ptr<Session> attach(const AttachOptions& options);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // From now on every statement that may change the database (execute, executeWith) and
    // its commit first ask the gate: outside its window they throw WriteRefused with nothing
    // sent, and a statement or commit still at work when its window ends is cut (WriteRefused).
    // Selects and cursors are never gated. An empty gate lets everything through.
    void setWriteGate(WriteGate gate);
    // The watchdog cut the attachment (for want of an answer, or at the end of a write's
    // window): every later call fails, so its owner should attach afresh.
    bool cut() const noexcept;

    // Runs one statement without result rows. Quoted values compared after WHERE are sent
    // as parameters of a kept statement; when that form fails for any reason but a lost
    // connection, the text as given runs, so the outcome is always the text's own. A
    // statement that changes the schema first drops every kept statement. A lifted value
    // compares exactly as its literal would (an empty text stays a text). Returns the rows
    // the statement changed when countRows (a round trip more), else -1.
    long execute(const std::string& sql, bool countRows = false);
    // Runs a select and fetches every row. With params the text (with ? markers) is kept
    // prepared; without, compared values are lifted as for execute. withRowKeys adds the
    // row keys where the select allows it.
    ResultData select(const std::string& sql, const std::vector<Value>& params, bool withRowKeys);
    // Runs a statement with ? parameters through the kept statements (see bindParams for
    // how values are converted). Returns the rows affected, or -1 unless countRows.
    long executeWith(const std::string& sql, const std::vector<Value>& params, bool countRows);

    // A select read a row at a time (see Cursor in Connection.h): it runs in a read-only
    // snapshot transaction of its own, which lasts until closeCursor or the session's end.
    // Returns the cursor's number, never used again in this process, and fills columns.
    std::uint64_t openCursor(const std::string& sql, const std::vector<Value>& params, std::vector<Column>& columns);
    // Whether the session still has the cursor (every cursor goes with its session).
    bool hasCursor(std::uint64_t cursor) const noexcept;
    bool hasCursors() const noexcept;
    // The next row into row; false after the last.
    bool fetch(std::uint64_t cursor, std::vector<Value>& row);
    // Runs the select again in its transaction: the same rows as before.
    void restart(std::uint64_t cursor);
    // The number of rows of the select, counted by the server in the cursor's transaction.
    std::size_t countRows(std::uint64_t cursor);
    void closeCursor(std::uint64_t cursor) noexcept;

private:
    struct Impl;
    explicit Session(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace qv::db
