/*
 * Looks up a row's fields by name, in a row set or in a list of name and value pairs, so that a
 * builder need not know which it reads.
 */
#include "post/FieldSource.h"

#include "post/FieldReading.h"

#include "db/Text.h"

namespace qv::post {

std::string FieldSource::valueText(std::string_view name) const
{
    const db::Value& v = value(name);
    if (v.isNull())
        throw NullField("field " + std::string(name) + " is null");
    return v.toText();
}

const db::Value& CurrentRow::value(std::string_view name) const
{
    return rows_.field(name).value();
}

const db::Value& NamedValues::value(std::string_view name) const
{
    for (const auto& [n, v] : values_)
        if (db::iequals(n, name))
            return v;
    throw db::FieldError("field " + std::string(name) + " not found");
}

// Adding a field may move the stored values, so a reference from value() must not be kept across
// this call.
NamedValues& NamedValues::set(std::string_view name, db::Value value)
{
    for (auto& [n, v] : values_)
        if (db::iequals(n, name)) {
            v = std::move(value);
            return *this;
        }
    values_.emplace_back(std::string(name), std::move(value));
    return *this;
}

} // namespace qv::post
