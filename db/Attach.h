#pragma once

// Internal to the database layer (it includes ibase.h through the handle owners): attaching
// to a Firebird database with the options a connection's parameters give, bounded by the
// answer time-out even while the server stays silent during the login.

#include "db/ClientHandles.h"
#include "db/Connection.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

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
    // Every statement's changes are committed by the server at the statement's end (parameter
    // key AutoCommit=True): no lock outlives a statement, also when the client stops between
    // a statement and its commit (a paused process). For statements that stand alone.
    bool autoCommit = false;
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

// The answer limit of an attachment with these options.
std::chrono::milliseconds answerLimitOf(const AttachOptions& options);

// A limit as a message says it: "300 s", "1.25 s".
std::string limitText(std::chrono::milliseconds limit);

// Appends a 32-bit value to a parameter block (an attach's or a transaction's), with its
// length byte, little-endian as the client expects.
void appendInt32(std::string& block, std::uint32_t v);

} // namespace qv::db
