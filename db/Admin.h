#pragma once

#include <string>

namespace qv::db {

// Creates a database in dialect 3 with the default character set NONE. database is a
// Firebird database string (host:path for a server, a path for the embedded engine).
// Throws DbError.
void createDatabase(const std::string& database, const std::string& user, const std::string& password,
                    int pageSize = 8192);

// Drops a database; throws DbError (for example while another attachment holds it).
void dropDatabase(const std::string& database, const std::string& user, const std::string& password);

} // namespace qv::db
