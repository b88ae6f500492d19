#pragma once

#include "db/Connection.h"
#include "db/Value.h"

#include <cstddef>
#include <string>
#include <vector>

namespace qv::sample {

// Inserts rows into some columns of one table, several rows per statement: an EXECUTE
// BLOCK whose parameters are the values of up to batchRows rows, committed together (one
// commit per row would cost one forced write each). The values travel as text of at most
// 40 bytes (or numbers) and the database converts them to the column types. Rows are
// sent when a batch is full and by flush(); rows not flushed are lost.
class Inserter {
public:
    Inserter(db::Connection& connection, std::string table, std::vector<std::string> columns);

    // One row, its values in the order of the columns; a row of another length throws
    // std::logic_error.
    void insert(std::vector<db::Value> values);
    // Sends the rows not yet sent. Throws what the database reports.
    void flush();

private:
    std::string statement(std::size_t rows) const;

    db::Connection* connection_;
    std::string table_;
    std::vector<std::string> columns_;
    std::size_t batchRows_;
    std::vector<db::Value> pending_;
};

} // namespace qv::sample
