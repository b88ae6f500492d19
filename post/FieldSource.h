#pragma once

// The fields of a row as the row builders of posting read them: the current row of a row set,
// or values written out by name.

#include "db/RowSet.h"
#include "db/Value.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::post {

// The fields of one row by name, as a builder reads them.
class FieldSource {
public:
    virtual ~FieldSource() = default;
    // The field's value, valid while the row is; an unknown name throws db::FieldError.
    virtual const db::Value& value(std::string_view name) const = 0;

    // The value as text, no blanks removed; null gives the empty text (fieldText).
    std::string text(std::string_view name) const { return value(name).toText(); }
    // The same, a null field throwing NullField (fieldValueText).
    std::string valueText(std::string_view name) const;
};

// The current row of a row set.
class CurrentRow : public FieldSource {
public:
    explicit CurrentRow(const db::RowSet& rows) : rows_(rows) {}
    const db::Value& value(std::string_view name) const override;

private:
    const db::RowSet& rows_;
};

// A row written out by name (names match in any letter case).
class NamedValues : public FieldSource {
public:
    NamedValues(std::initializer_list<std::pair<std::string, db::Value>> values) : values_(values) {}
    explicit NamedValues(std::vector<std::pair<std::string, db::Value>> values) : values_(std::move(values)) {}
    const db::Value& value(std::string_view name) const override;
    // Gives the field this value, adding it when the row has no such field.
    NamedValues& set(std::string_view name, db::Value value);

private:
    std::vector<std::pair<std::string, db::Value>> values_;
};

} // namespace qv::post
