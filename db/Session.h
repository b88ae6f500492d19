#pragma once

// Internal to the database layer (it includes ibase.h through the handle owners): one
// Firebird attachment and the statements run on it. Connection and the administration
// functions use it; no public header includes this one.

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

struct AttachOptions {
    std::string database;
    std::string user;
    std::string password;
    std::string role;
    std::string charset;     // empty: no connection character set, bytes travel as stored
    int dialect = 3;
    // Client authentication plugins to offer, in order ("Srp"); empty: the client's own list,
    // which ends with the legacy login.
    std::string authPlugins;
    // "Required" (or "Disabled"): the wire encryption the attach insists on; empty: the
    // client's own setting (encrypted when the server can).
    std::string wireCrypt;
    bool waitOnLocks = true;
    bool readCommitted = true;
    // Every statement's transaction is read-only: the server refuses any write (parameter key
    // ReadOnly=True; for tools that must change nothing).
    bool readOnly = false;
    // When set, the attach switches the database's forced writes on or off (the owner's
    // right); unset leaves the database as it is.
    std::optional<bool> forcedWrites;
    // How long a call (the attach included) may go without an answer; unset: the program's
    // answer time-out (WaitLimits).
    std::optional<std::chrono::milliseconds> answerLimit;
};

// How the parameter keys of a connection map onto attach and transaction options.
AttachOptions attachOptions(const ParamList& params);

// The client library catches SIGINT and SIGTERM and would shut every attachment down
// before the program's own handler runs. After this call it no longer does for a signal;
// the program decides how it ends. Runs once however often it is called.
void keepConnectionsOnSignals();

// A new attachment with the options. Throws DbError naming the database (never the
// password); nothing stays attached then.
Attachment attachDatabase(const AttachOptions& options);

// Whether an attach that its caller gave up on (no answer within the answer time-out) is
// still waiting inside the client library. The library's exit handlers wait for such an
// attach, for ever when its server never answers, so a program that ends while this holds
// must end without them (std::_Exit, once its own output is flushed).
bool attachStillWaiting();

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
