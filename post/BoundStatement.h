#pragma once

#include "db/Connection.h"
#include "db/Value.h"

#include <string>
#include <string_view>
#include <vector>

namespace qv::post {

// A statement whose text varies from row to row only in the values written into it, built
// twice at once: as that text (the literal form), and with ? parameters for the values
// whose binding stores and matches what the written value would (the bound form), so that
// the server compiles it once. A value stays written into the bound form as well where
// binding could differ:
// - a quoted value that is empty (bound into a number or date column it would be NULL,
//   where the written '' fails) or holds a zero byte;
// - a bare number that is not plain digits with at most one point (an exponent reads as a
//   floating number when written), or, compared, one that is not a whole number of at most
//   nine digits (a parameter compared with an integer takes the integer's type: 3.5 would
//   become 4 and match the fourth line).
// Quoted values and plain bare numbers bind as their text, which the server converts as it
// converts the written value.
class BoundStatement {
public:
    // SQL text as it stands, in both forms.
    BoundStatement& sql(std::string_view text);
    // A value between quotes (quotes doubled in the literal form).
    BoundStatement& quoted(const std::string& value);
    // A bare value that is stored (assigned or inserted). Throws db::SqlTextError, before
    // anything is sent, when it does not read as a number.
    BoundStatement& number(const std::string& value);
    // A bare value compared with an integer (such as CAST(ORD_NO AS Int)). Throws as number.
    BoundStatement& comparedWhole(const std::string& value);

    const std::string& literal() const noexcept { return literal_; }
    const std::string& bound() const noexcept { return bound_; }
    const std::vector<db::Value>& values() const noexcept { return values_; }

    // Runs the bound form on the connection, or the literal form where it has no parameter.
    // When the bound form fails for any reason but a lost connection or a held lock, the
    // literal form runs as well, so that the outcome and the failure are always the text's
    // own. Throws what the database reports.
    void execute(db::Connection& connection) const;

private:
    BoundStatement& bind(const std::string& literalText, const std::string& value);

    std::string literal_;
    std::string bound_;
    std::vector<db::Value> values_;
};

} // namespace qv::post
