#pragma once

// Internal to the database layer (it includes ibase.h): the one place where the client
// library's status becomes an exception. No public header includes this one.

#include <ibase.h>

#include <string>

namespace qv::db {

// True for a GDS code that means the attachment is gone (network dropped, server shut down).
bool isLostCode(ISC_STATUS code) noexcept;

// Throws the exception for a failed status vector: ConnectionLost when any GDS code of the
// vector says the attachment is gone, LockConflict for a lock conflict, deadlock or update
// conflict, DbError otherwise. Each carries the first GDS code, the SQLCODE, every message
// line of the vector, the database string and the statement (empty for attach and detach).
[[noreturn]] void raise(const ISC_STATUS* status, const std::string& database, const std::string& sql);

// Throws DbError with code 0 for a failure the layer finds itself before the server is
// asked (a parameter count that does not match, a value too long to bind).
[[noreturn]] void refuse(const std::string& database, const std::string& message, const std::string& sql);

} // namespace qv::db
