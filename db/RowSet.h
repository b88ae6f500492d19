#pragma once

#include "db/Connection.h"
#include "db/Value.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::db {

// A read-only view of one field of the current row.
class Field {
public:
    Field(std::string_view name, const Value& value) : name_(name), value_(&value) {}
    const std::string& name() const noexcept { return name_; }
    const Value& value() const noexcept { return *value_; }
    bool isNull() const noexcept { return value_->isNull(); }
    std::string asText() const { return value_->toText(); }
    std::int64_t asInt() const;
    double asDouble() const;

private:
    std::string name_;
    const Value* value_;
};

// Rows held in memory, fetched in full when opened (a client dataset). Rows appended or
// edited are kept apart as pending until apply() sends them; fetched rows never change
// until then.
//
// Editing needs the table's row keys: they are fetched for a select on one table without
// grouping or DISTINCT ("select * from T where ..."). An update then changes exactly the
// row that was read, and only while it still holds the values that were read; an append
// inserts exactly one row. Both work for tables without a primary key and with duplicate
// rows.
class RowSet {
public:
    RowSet() = default;                        // in memory only; filled by copyFrom
    explicit RowSet(Connection& connection) : connection_(&connection) {}

    // A new command: the values of the parameters set for the one before are gone.
    void setCommandText(std::string sql)
    {
        sql_ = std::move(sql);
        params_.clear();
    }
    const std::string& commandText() const noexcept { return sql_; }
    // A read-only row set fetches no row keys (cursors of statement objects).
    void setReadOnly(bool on) noexcept { readOnly_ = on; }
    // A forward-only row set is read-only and holds its current row alone, whatever the number
    // of rows: it reads through a Cursor (the rows as they stood when it opened), next() reads
    // the next row and throws DbError when that fails, first() reads from the first row again,
    // count() asks the server. Its rows cannot be edited, appended or copied. Set before open().
    void setForwardOnly(bool on) noexcept { forwardOnly_ = on; }
    // Named parameter ":NAME" of the command text, set before open(). A value belongs to the
    // command it was set for: it holds when the same command is opened again, and close() or
    // a new command text clears it, so that a parameter left unset fails the next open().
    void setParam(std::string_view name, Value value);

    // Runs the command text and fetches every row (a forward-only one its first row); the
    // first row is current. Throws DbError, and FieldError naming a parameter that was given
    // no value; the row set is then closed (its parameters kept).
    void open();
    // Closes the rows and clears the parameters' values.
    void close() noexcept;
    bool isOpen() const noexcept { return open_; }

    std::size_t count() const;
    bool eof() const noexcept { return current_ >= rows_.size(); }
    void first();
    void next();
    // The current row's number from 0 (the rows read before it).
    std::size_t position() const noexcept { return passed_ + current_; }

    std::size_t fieldCount() const noexcept { return columns_.size(); }
    const std::string& fieldName(std::size_t index) const;
    bool hasField(std::string_view name) const noexcept { return indexOf(name).has_value(); }
    // The field of the current row by name (any letter case) or position from 0. With no
    // current row every field reads as null. An unknown name throws FieldError.
    Field field(std::string_view name) const;
    Field field(std::size_t index) const;

    // Starts a new row at the end (append) or at the current position (insert), or edits
    // the current row. The row is pending until post() and apply().
    void append();
    void insert();
    void edit();
    void setText(std::string_view name, std::string text);
    void setDouble(std::string_view name, double v);
    void setValue(std::string_view name, Value v);
    void post();
    void cancel() noexcept;

    // Sends every pending row: an insert of the fields set in an appended row, an update
    // of the fields changed in an edited row, with the values converted as
    // Connection::executeWith converts them (an empty text into a column that is not text
    // stores NULL; a text too long for its column is refused). A row refused stays pending
    // and raises nothing; the result is the number of refused rows. A lost connection
    // still throws ConnectionLost, and a lock the lock time-out did not resolve
    // LockConflict (the row stays pending): the row is not refused, the table is held.
    int apply();
    // Why the last apply() refused a row: the database's message, or that the row read
    // has changed or gone. Empty when the last apply() sent every row.
    const std::string& refusal() const noexcept { return refusal_; }
    std::size_t pendingCount() const noexcept;

    // Takes over the columns and rows of another row set; the copy belongs to no
    // database and cannot be applied.
    void copyFrom(const RowSet& other);

private:
    enum class RowState { Fetched, Inserted, Modified };
    struct Row {
        std::vector<Value> values;
        std::vector<Value> original;  // as fetched, for an edited row
        std::vector<bool> assigned;   // fields set since append/edit
        std::string rowKey;
        RowState state = RowState::Fetched;
    };

    // close() without clearing the parameters' values.
    void reset() noexcept;
    std::optional<std::size_t> indexOf(std::string_view name) const noexcept;
    std::size_t requireIndex(std::string_view name) const;
    void setField(std::string_view name, Value v);
    void requireEditable(const char* what) const;
    void readNext();
    std::string tableName() const;
    bool applyRow(Row& row);

    Connection* connection_ = nullptr;
    std::string sql_;
    std::vector<std::pair<std::string, Value>> params_;
    std::vector<Column> columns_;
    std::vector<Row> rows_;
    std::size_t current_ = 0;
    bool open_ = false;
    std::optional<Row> editing_;
    std::optional<std::size_t> insertAt_; // where a posted new row goes
    bool editingExisting_ = false;
    bool readOnly_ = false;
    bool forwardOnly_ = false;
    mutable Cursor cursor_;                  // a forward-only set's reading
    std::size_t passed_ = 0;                 // rows a forward-only set read before its current one
    mutable std::optional<std::size_t> total_; // a forward-only set's count, once asked
    std::string refusal_;
};

} // namespace qv::db
