#pragma once

// Internal to the database layer: one Firebird attachment through the client library.
// Only Connection uses it.

#include "db/Connection.h"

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
    bool waitOnLocks = true;
    bool readCommitted = true;
};

// How the parameter keys of a connection map onto attach and transaction options.
AttachOptions attachOptions(const ParamList& params);

class Session {
public:
    // Attaches; throws DbError naming the database.
    static std::unique_ptr<Session> attach(const AttachOptions& options);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void execute(const std::string& sql);
    ResultData select(const std::string& sql, const std::vector<Value>& params, bool withRowKeys);
    long executeWith(const std::string& sql, const std::vector<Value>& params, bool countRows);

    struct Impl;

private:
    friend void dropDatabase(const std::string&, const std::string&, const std::string&);
    explicit Session(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// "select <list> from T [alias] ..." with the row key of T added as the last column, or
// the empty text when the statement is not a plain select on one table.
std::string withRowKey(const std::string& sql);

// A statement whose quoted values compared after WHERE (= 'x', <> 'x', < 'x', ...) are
// turned into ? parameters, with those values in order; nullopt when there are none or
// the text holds comments. The same statement run for every row then has one text.
struct LiftedStatement {
    std::string text;
    std::vector<Value> values;
};
std::optional<LiftedStatement> liftComparedValues(const std::string& sql);

// True for a statement that changes the schema (CREATE, ALTER, DROP, RECREATE, ...).
bool changesMetadata(const std::string& sql);

} // namespace qv::db
