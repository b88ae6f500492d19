/*
 * Rows gather as one flat list of values, which flush() sends as the parameters of a single
 * generated block.
 */
#include "tools/Inserter.h"

#include <algorithm>
#include <stdexcept>

namespace qv::sample {

// At most 25 rows and, from one row up, 600 parameters: 40 columns give 15 rows. columns_ is
// declared before batchRows_, so its size is set by then.
Inserter::Inserter(db::Connection& connection, std::string table, std::vector<std::string> columns)
    : connection_(&connection), table_(std::move(table)), columns_(std::move(columns)),
      batchRows_(std::max<std::size_t>(1, std::min<std::size_t>(25, 600 / columns_.size())))
{
}

void Inserter::insert(std::vector<db::Value> values)
{
    if (values.size() != columns_.size())
        throw std::logic_error("sample row for " + table_ + " has " + std::to_string(values.size()) + " values");
    for (db::Value& v : values)
        pending_.push_back(std::move(v));
    if (pending_.size() >= batchRows_ * columns_.size())
        flush();
}

void Inserter::flush()
{
    if (pending_.empty())
        return;
    // The division is exact, as insert() admits whole rows only. If this throws, the rows stay
    // pending.
    connection_->executeWith(statement(pending_.size() / columns_.size()), pending_);
    pending_.clear();
}

std::string Inserter::statement(std::size_t rows) const
{
    std::string names, decl, body;
    for (std::size_t c = 0; c < columns_.size(); ++c)
        names += (c ? "," : "") + columns_[c];
    // p runs on across rows, in the order of pending_: with 2 columns the second row takes a2 and
    // a3.
    for (std::size_t r = 0, p = 0; r < rows; ++r) {
        body += "INSERT INTO " + table_ + "(" + names + ")VALUES(";
        for (std::size_t c = 0; c < columns_.size(); ++c, ++p) {
            const std::string a = "a" + std::to_string(p);
            decl += (p ? "," : "") + a + " VARCHAR(40)=?";
            body += (c ? ",:" : ":") + a;
        }
        body += ");\n";
    }
    return "EXECUTE BLOCK(" + decl + ")AS BEGIN\n" + body + "END";
}

} // namespace qv::sample
