#pragma once

#include <stdexcept>
#include <string>

namespace qv::db {

// The text of a database message without the values it quotes (a conversion error names
// the string that did not convert, a validation or key error the offending value, a
// message of ours a value in single quotes): what a diagnostic may show of a row that
// carries card or customer values. Line by line, everything from the first single quote to
// the last becomes '...', and so does each value after "string \"", "value \"" and "key
// value is (" up to the last closing mark of its kind on the line: a value with quotes or
// parentheses of its own shows nothing of itself, and a mark left open hides the rest of the
// line. A line whose quoted values are all '...' already is kept, so the text of a
// diagnostic made before passes unchanged.
std::string withoutQuotedValues(std::string message);

// What a diagnostic may show of a failure: for a DbError the database, the Firebird error
// code, the message without the values it quotes and the statement without the values
// written into it; for anything else its text without quoted values. Never a card or
// customer value that a statement or a message carried.
std::string diagnosticText(const std::exception& e);

// Base of every failure the database layer reports.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A failure reported by Firebird. Carries the database string (never a password),
// the Firebird error code (the first GDS code of the status vector), the SQLCODE,
// the client's message and the SQL text that was being run (empty for attach/detach).
class DbError : public Error {
public:
    DbError(std::string database, long code, int sqlCode, std::string message, std::string sql);

    const std::string& database() const noexcept { return database_; }
    long code() const noexcept { return code_; }
    int sqlCode() const noexcept { return sqlCode_; }
    const std::string& message() const noexcept { return message_; }
    const std::string& sql() const noexcept { return sql_; }

private:
    std::string database_;
    long code_;
    int sqlCode_;
    std::string message_;
    std::string sql_;
};

// The attachment is gone (server stopped, network dropped). The connection has been
// marked closed; its next use attaches again.
class ConnectionLost : public DbError {
public:
    using DbError::DbError;
};

// The server did not answer a call within the answer time-out, and the attachment was cut.
class NoAnswer : public ConnectionLost {
public:
    using ConnectionLost::ConnectionLost;
};

// A lock conflict or deadlock that waiting did not resolve.
class LockConflict : public DbError {
public:
    using DbError::DbError;
};

// A value that cannot be placed into SQL text as asked (a bare value that is not a number).
// Raised before anything is sent.
class SqlTextError : public Error {
public:
    using Error::Error;
};

// Misuse of a row set: an unknown field name, a read past the fields, a conversion that
// cannot be made, editing a row set that has no row keys.
class FieldError : public Error {
public:
    using Error::Error;
};

} // namespace qv::db
