#pragma once

#include <string>

namespace qv::db {

// Creates a database in dialect 3 with the default character set NONE. database is a
// Firebird database string (host:path for a server, a path for the embedded engine).
// Without forcedWrites the database writes asynchronously: right for the throwaway
// databases of tests, demos and benchmarks, never for a store's own. Throws DbError.
void createDatabase(const std::string& database, const std::string& user, const std::string& password,
                    int pageSize = 8192, bool forcedWrites = false);

// Drops a database; throws DbError (for example while another attachment holds it).
void dropDatabase(const std::string& database, const std::string& user, const std::string& password);

} // namespace qv::db
