#pragma once

// The sales header row posting writes into the ERP database, worked out from the back header
// alone: a table says, column by column, where its value comes from and how it is read.

#include "post/BoundStatement.h"
#include "post/FieldReading.h"
#include "post/FieldSource.h"

#include <string>
#include <vector>

namespace qv::post {

// One value of a header row as it goes into the insert's text: between quotes, or bare (then
// it must read as a number).
struct HeaderValue {
    std::string column;
    std::string text;
    bool quoted = true;

    bool operator==(const HeaderValue&) const = default;
};
using HeaderRow = std::vector<HeaderValue>;

// What a header row takes from outside the back row: the sale's key as posted (the date
// converted, the number trimmed) and the stock location of its machine.
struct PostedSale {
    std::string saleDate;
    std::string saleNo;
    std::string stockId;
};

// The header row for the target header table, all 45 columns in the insert's order, read
// from the back header as header posting reads it. DIS_PRICE and IC_AMT keep their fraction
// where the target takes one (12.5), else they are whole numbers (12.5 gives 0). Throws
// db::FieldError for a field the back row lacks.
HeaderRow headerRow(const FieldSource& back, const PostedSale& key, const FractionColumns& target);

// "INSERT INTO <table>(<columns>) VALUES(<values>)", quoted values with their quotes
// doubled. Throws db::SqlTextError, before anything is sent, when a bare value is not a
// number.
std::string insertStatement(const std::string& table, const HeaderRow& row);

// The same insert, its literal form that text and its values bound where binding stores what
// the written value would (BoundStatement.h): the statement header posting runs. Throws as
// insertStatement.
BoundStatement headerInsert(const std::string& table, const HeaderRow& row);

} // namespace qv::post
