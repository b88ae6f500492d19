#pragma once

// Internal to the database layer (it includes ibase.h): statements prepared on one
// attachment and kept for its life. No public header includes this one.

#include "db/ClientHandles.h"
#include "db/Variables.h"

#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace qv::db {

// A statement prepared on an attachment, with the descriptions of its input and output.
struct Prepared {
    Statement stmt;
    Sqlda in;
    Sqlda out = Sqlda(kColumnsAtFirst);
};

// Allocates p.stmt on db and prepares text into it with its output described (p.in is left
// alone). Returns false with st filled when the client or the server refuses; whatever was
// allocated stays owned by p.
bool prepare(ISC_STATUS* st, isc_db_handle& db, isc_tr_handle& tr, int dialect, const std::string& text,
             Prepared& p);

// Describes the input variables of a prepared statement into in. Throws DbError naming the
// database and sql.
void describeInput(isc_stmt_handle& stmt, Sqlda& in, const std::string& database, const std::string& sql);

// The prepared statements of one attachment, keyed by their text: the 64 last prepared are
// kept, the oldest dropped first. Texts that failed to prepare are remembered.
// REQUIRES: the attachment outlives the cache.
class StatementCache {
public:
    StatementCache(isc_db_handle& db, int dialect, std::string database)
        : db_(db), dialect_(dialect), database_(std::move(database))
    {
    }
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    // The statement of text with its input and output described, prepared in tr now when
    // it is not kept yet. Throws DbError naming sql (the text as the caller gave it) when
    // it cannot be prepared or described; nothing is kept then, and a text the server
    // refused (not for a lost connection) counts as refused from then on.
    Prepared& get(const std::string& text, isc_tr_handle& tr, const std::string& sql);

    // True for a text that failed to prepare on this attachment.
    bool refused(const std::string& text) const { return refused_.count(text) != 0; }

    // Drops every kept statement (a change of the schema wants their tables free).
    void clear() noexcept;

private:
    isc_db_handle& db_;
    int dialect_;
    std::string database_;
    std::unordered_map<std::string, std::unique_ptr<Prepared>> kept_;
    std::list<std::string> order_; // oldest first
    std::unordered_set<std::string> refused_;
};

} // namespace qv::db
