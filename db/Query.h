#pragma once

#include "db/RowSet.h"

#include <string>
#include <vector>

namespace qv::db {

// A statement object: SQL text built line by line, then executed or opened as a
// forward-only cursor (fetched in full). Belongs to one connection.
class Query {
public:
    explicit Query(Connection& connection) : connection_(&connection), cursor_(connection) {}

    void close() noexcept { cursor_.close(); }
    void clear() { lines_.clear(); }
    void add(std::string line) { lines_.push_back(std::move(line)); }
    // The statement as sent: the lines joined with CR LF.
    std::string text() const;

    void execute();
    // Executes and returns the number of rows the statement changed.
    long executeCounted();
    void open();
    bool eof() const noexcept { return cursor_.eof(); }
    void next() noexcept { cursor_.next(); }
    Field field(std::string_view name) const { return cursor_.field(name); }
    Field field(std::size_t index) const { return cursor_.field(index); }
    const RowSet& rows() const noexcept { return cursor_; }

private:
    Connection* connection_;
    std::vector<std::string> lines_;
    RowSet cursor_;
};

} // namespace qv::db
