/*
 * Runs a select and holds its rows, either all of them in memory or, for a forward-only set, a
 * single slot refilled from a cursor. Changes are made on a separate copy of a row, begun by
 * append, insert or edit, and post puts that copy among the rows with a state that marks it as
 * pending. apply then turns each pending row into one INSERT or UPDATE built from the fields that
 * were set, and marks it as fetched once the database has taken it.
 */
#include "db/RowSet.h"

#include "db/Error.h"
#include "db/StatementText.h"
#include "db/Text.h"

#include <algorithm>

namespace qv::db {

namespace {

// Firebird's type number for blobs; the layer's public headers keep the client's out.
constexpr short kBlobType = 520;

// Field keeps only a pointer to its value, so the null it shows when there is no current row must
// outlive the call; one static object serves them all.
const Value& nullValue()
{
    static const Value v;
    return v;
}

} // namespace

std::int64_t Field::asInt() const
{
    try {
        return value_->toInt();
    } catch (const FieldError& e) {
        throw FieldError("field " + name_ + ": " + e.what());
    }
}

double Field::asDouble() const
{
    try {
        return value_->toDouble();
    } catch (const FieldError& e) {
        throw FieldError("field " + name_ + ": " + e.what());
    }
}

void RowSet::setParam(std::string_view name, Value value)
{
    for (auto& [n, v] : params_)
        if (iequals(n, name)) {
            v = std::move(value);
            return;
        }
    params_.emplace_back(std::string(name), std::move(value));
}

void RowSet::open()
{
    // reset rather than close, because close would drop the parameter values that are looked up
    // below.
    reset();
    if (!connection_)
        throw FieldError("a row set without a database cannot be opened");
    const PositionalStatement statement = withPositionalParameters(sql_);
    std::vector<Value> values;
    // One value is pushed for each entry of names, in that order, so a name listed twice has its
    // value sent twice.
    for (const auto& n : statement.names) {
        auto it = std::find_if(params_.begin(), params_.end(), [&](const auto& p) { return iequals(p.first, n); });
        if (it == params_.end())
            throw FieldError("parameter :" + n + " has no value in: " + sql_);
        values.push_back(it->second);
    }
    if (forwardOnly_) {
        cursor_ = connection_->openCursor(statement.text, values);
        columns_ = cursor_.columns();
        open_ = true;
        // The set already counts as open here, so a failure on the first row has to close it again
        // before the error goes on.
        try {
            readNext();
        } catch (...) {
            reset();
            throw;
        }
        return;
    }
    ResultData data = connection_->select(statement.text, values, !readOnly_);
    columns_ = std::move(data.columns);
    rows_.clear();
    rows_.reserve(data.rows.size());
    for (std::size_t i = 0; i < data.rows.size(); ++i) {
        Row r;
        r.values = std::move(data.rows[i]);
        // A row without a key keeps an empty rowKey; it can be read and edited, but applyRow
        // throws when it has to update it.
        if (i < data.rowKeys.size())
            r.rowKey = std::move(data.rowKeys[i]);
        rows_.push_back(std::move(r));
    }
    current_ = 0;
    open_ = true;
}

void RowSet::close() noexcept
{
    reset();
    params_.clear();
}

void RowSet::reset() noexcept
{
    cursor_.close();
    total_.reset();
    passed_ = 0;
    columns_.clear();
    rows_.clear();
    current_ = 0;
    open_ = false;
    editing_.reset();
}

// Makes the cursor's next row the current one, or leaves none at the end.
void RowSet::readNext()
{
    // An empty rows_ means nothing has been read yet, so the slot is made and passed_ stays 0;
    // otherwise the row being left is counted. With two rows, passed_ is 0, then 1, and the third
    // call makes it 2 and clears the slot, so eof() holds and position() gives 2.
    if (rows_.empty())
        rows_.emplace_back();
    else
        ++passed_;
    if (!cursor_.fetch(rows_.front().values))
        rows_.clear();
    current_ = 0;
}

std::size_t RowSet::count() const
{
    if (!forwardOnly_ || !open_)
        return rows_.size();
    // The server is asked once for each opening; reset forgets the answer.
    if (!total_)
        total_ = cursor_.count();
    return *total_;
}

void RowSet::first()
{
    if (forwardOnly_ && open_) {
        cursor_.restart();
        rows_.clear();
        passed_ = 0;
        readNext();
        return;
    }
    current_ = 0;
}

void RowSet::next()
{
    if (forwardOnly_ && open_) {
        // At the end the slot is gone, and another readNext would take that for a fresh start and
        // fetch past the last row.
        if (!rows_.empty())
            readNext();
        return;
    }
    if (current_ < rows_.size())
        ++current_;
}

void RowSet::requireEditable(const char* what) const
{
    if (forwardOnly_)
        throw FieldError(std::string("a forward-only row set cannot ") + what + ": " + sql_);
}

const std::string& RowSet::fieldName(std::size_t index) const
{
    if (index >= columns_.size())
        throw FieldError("no field " + std::to_string(index) + " in: " + sql_);
    return columns_[index].name;
}

std::optional<std::size_t> RowSet::indexOf(std::string_view name) const noexcept
{
    // Where two columns share a name the first one wins; the later one can be read only by its
    // index.
    for (std::size_t i = 0; i < columns_.size(); ++i)
        if (iequals(columns_[i].name, name))
            return i;
    return std::nullopt;
}

std::size_t RowSet::requireIndex(std::string_view name) const
{
    if (auto i = indexOf(name))
        return *i;
    throw FieldError("no field " + std::string(name) + " in: " + sql_);
}

Field RowSet::field(std::string_view name) const { return field(requireIndex(name)); }

Field RowSet::field(std::size_t index) const
{
    const std::string& name = fieldName(index);
    // While a row is being edited its unposted values are what is read, even if the set has no
    // current row. The Field points into that row, so it must not be used after post, cancel or
    // another change to the rows.
    if (editing_)
        return Field(name, editing_->values[index]);
    if (eof())
        return Field(name, nullValue());
    return Field(name, rows_[current_].values[index]);
}

void RowSet::append()
{
    requireEditable("take new rows");
    // An edit still in progress is posted first, since editing_ is overwritten below; the size
    // taken for insertAt_ then includes that row.
    post();
    Row r;
    r.values.assign(columns_.size(), Value());
    r.assigned.assign(columns_.size(), false);
    r.state = RowState::Inserted;
    editing_ = std::move(r);
    insertAt_ = rows_.size();
    editingExisting_ = false;
}

void RowSet::insert()
{
    append();
    // Read after append, whose post may have moved current_ to a row just added.
    insertAt_ = std::min(current_, rows_.size());
}

void RowSet::edit()
{
    // A second call carries on with the row in progress, a newly appended one included, and keeps
    // the fields set so far.
    if (editing_)
        return;
    requireEditable("be edited");
    if (eof())
        throw FieldError("no current row to edit in: " + sql_);
    Row r = rows_[current_];
    r.assigned.assign(columns_.size(), false);
    editing_ = std::move(r);
    editingExisting_ = true;
}

void RowSet::setField(std::string_view name, Value v)
{
    const std::size_t i = requireIndex(name);
    if (!editing_)
        throw FieldError("field " + std::string(name) + " set outside append or edit in: " + sql_);
    editing_->values[i] = std::move(v);
    editing_->assigned[i] = true;
}

void RowSet::setText(std::string_view name, std::string text) { setField(name, Value::text(std::move(text))); }
void RowSet::setDouble(std::string_view name, double v) { setField(name, Value::floating(v)); }
void RowSet::setValue(std::string_view name, Value v) { setField(name, std::move(v)); }

void RowSet::post()
{
    if (!editing_)
        return;
    Row r = std::move(*editing_);
    editing_.reset();
    if (!editingExisting_) {
        const std::size_t at = std::min(insertAt_.value_or(rows_.size()), rows_.size());
        rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(at), std::move(r));
        current_ = at;
        return;
    }
    // The edited copy replaces the current row, so the position must still be the one edit was
    // called at.
    Row& row = rows_[current_];
    // original keeps the values as fetched through several edits: 5 changed to 6 and later to 7
    // still has 5 as its original, which is what the update compares with. A row not yet inserted
    // stays Inserted, so it goes out as one INSERT with its latest values.
    if (row.state == RowState::Fetched) {
        r.original = row.values;
        r.state = RowState::Modified;
    } else if (row.state == RowState::Modified) {
        r.original = row.original;
    }
    // Fields set in an earlier post of the same pending row stay assigned.
    if (!row.assigned.empty())
        for (std::size_t i = 0; i < r.assigned.size(); ++i)
            r.assigned[i] = r.assigned[i] || row.assigned[i];
    row = std::move(r);
}

void RowSet::cancel() noexcept { editing_.reset(); }

std::size_t RowSet::pendingCount() const noexcept
{
    return static_cast<std::size_t>(
        std::count_if(rows_.begin(), rows_.end(), [](const Row& r) { return r.state != RowState::Fetched; }));
}

std::string RowSet::tableName() const
{
    if (columns_.empty() || columns_.front().relation.empty())
        throw FieldError("rows of this select do not belong to one table and cannot be applied: " + sql_);
    // One column with a different or empty relation is enough to refuse the whole set.
    for (const auto& c : columns_)
        if (c.relation != columns_.front().relation)
            throw FieldError("rows of this select do not belong to one table and cannot be applied: " + sql_);
    return columns_.front().relation;
}

namespace {
std::string name(const std::string& n, int dialect)
{
    // Dialect 1 has no quoted identifiers, so the name goes in bare. Otherwise it is quoted and
    // inner quotes are doubled: A"B becomes "A""B".
    if (dialect == 1)
        return n;
    std::string out = "\"";
    for (char c : n) {
        out += c;
        if (c == '"')
            out += '"';
    }
    return out + "\"";
}
} // namespace

bool RowSet::applyRow(Row& row)
{
    const int dialect = connection_->dialect();
    const std::string table = name(tableName(), dialect);
    std::string sql;
    std::vector<Value> values;
    if (row.state == RowState::Inserted) {
        std::string cols, marks;
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            // Fields never set are left out of the statement, so the column defaults of the table
            // apply to them.
            if (!row.assigned[i])
                continue;
            cols += (cols.empty() ? "" : ", ") + name(columns_[i].name, dialect);
            marks += marks.empty() ? "?" : ", ?";
            values.push_back(row.values[i]);
        }
        sql = cols.empty() ? "INSERT INTO " + table + " DEFAULT VALUES"
                           : "INSERT INTO " + table + " (" + cols + ") VALUES (" + marks + ")";
    } else {
        if (row.rowKey.empty())
            throw FieldError("rows of this select carry no row key and cannot be updated: " + sql_);
        std::string sets;
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            if (!row.assigned[i])
                continue;
            sets += (sets.empty() ? "" : ", ") + name(columns_[i].name, dialect) + " = ?";
            values.push_back(row.values[i]);
        }
        if (sets.empty())
            return true;
        // The row key finds the row read; the values read make sure it is still that row.
        sql = "UPDATE " + table + " SET " + sets + " WHERE RDB$DB_KEY = ?";
        // Values must follow the order of the question marks: new values, row key, values as read.
        // With columns A and B and only B set, that is new B, key, old A, old B.
        values.push_back(Value::text(row.rowKey));
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            // Blobs are not compared, so a change made elsewhere to a blob alone does not stop the
            // update.
            if (columns_[i].sqlType == kBlobType)
                continue;
            // A plain = is never true for NULL, so a row with a null field would never match
            // itself.
            sql += " AND " + name(columns_[i].name, dialect) + " IS NOT DISTINCT FROM ?";
            values.push_back(row.original[i]);
        }
    }
    try {
        // An insert of values adds its one row or fails; only an update needs its count.
        const bool insert = row.state == RowState::Inserted;
        if (connection_->executeWith(sql, values, !insert) != 1 && !insert) {
            refusal_ = "the row read has changed or is gone: " + withoutLiterals(sql);
            return false;
        }
    } catch (const ConnectionLost&) {
        // These two errors leave apply() at once: this row and the ones after it stay pending,
        // while rows already sent stay marked as fetched.
        throw;
    } catch (const LockConflict&) {
        throw;
    } catch (const DbError& e) {
        refusal_ = diagnosticText(e);
        return false;
    }
    // The values just sent become the baseline of the next edit. An inserted row has no row key
    // until the set is opened again, so an update of it before then throws.
    row.state = RowState::Fetched;
    row.original.clear();
    row.assigned.clear();
    return true;
}

int RowSet::apply()
{
    post();
    if (!connection_)
        throw FieldError("a row set without a database cannot be applied");
    int refused = 0;
    refusal_.clear();
    // A refusal does not stop the loop, and refusal_ ends up with the reason of the last row
    // refused.
    for (Row& row : rows_)
        if (row.state != RowState::Fetched && !applyRow(row))
            ++refused;
    return refused;
}

void RowSet::copyFrom(const RowSet& other)
{
    other.requireEditable("be copied");
    close();
    columns_ = other.columns_;
    for (const Row& r : other.rows_) {
        Row copy;
        // Only the values are taken: posted changes in the source arrive as plain fetched rows,
        // and a row still being edited there is not included.
        copy.values = r.values;
        rows_.push_back(std::move(copy));
    }
    // Without a connection, both open() and apply() throw on the copy.
    connection_ = nullptr;
    sql_.clear();
    open_ = true;
}

} // namespace qv::db
