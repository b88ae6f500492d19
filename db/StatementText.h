#pragma once

// Reading and rewriting the text of a statement, without asking a database.

#include "db/Value.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::db {

// "select <list> from T [alias] ..." with the row key of T added as the last column, or
// the empty text when the statement is not a plain select on one table.
std::string withRowKey(const std::string& sql);

// A statement whose quoted values compared after WHERE (= 'x', <> 'x', < 'x', ...) are
// turned into ? parameters, with those values in order; nullopt when there are none or
// the text holds comments. The same statement run for every row then has one text.
struct LiftedStatement {
    std::string text;
    std::vector<Value> values;
};
std::optional<LiftedStatement> liftComparedValues(const std::string& sql);

// The statement with every value written into it left out, for a diagnostic: the text
// between single quotes becomes "...", a number that is not part of a name becomes "#",
// and a comment's text goes. Names, quoted names and everything else stay as written.
std::string withoutLiterals(std::string_view sql);

// A statement whose named parameters (:NAME, a letter or '_' after the colon) are turned
// into ? parameters, with their names in order (a name used twice is listed twice). Quotes
// are read, comments are not: a :NAME inside a comment is taken as a parameter as well, and
// a quote inside one opens a quoted value.
struct PositionalStatement {
    std::string text;
    std::vector<std::string> names;
};
PositionalStatement withPositionalParameters(std::string_view sql);

// True for a statement that changes the schema (CREATE, ALTER, DROP, RECREATE, ...).
bool changesMetadata(const std::string& sql);

} // namespace qv::db
