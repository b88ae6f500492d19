#pragma once

// The sales line row posting writes into the ERP database, worked out from the back line and
// its product alone: a table says, column by column, where its value comes from and how it is
// read.

#include "post/FieldSource.h"

#include "db/Value.h"

#include <string>
#include <utility>
#include <vector>

namespace qv::post {

using LineRow = std::vector<std::pair<const char*, db::Value>>;

// What a line row takes besides the back line and its product.
struct LineContext {
    std::string saleDate;   // the sale's date as posted
    std::string stockId;    // of the sale's machine
    std::string scanCode;   // the code the line was scanned by, as the product was resolved
    std::string category;   // the product's category
    double standardCost = 0; // per unit
    double averageCost = 0;
    bool fractionalQuantity = false; // the target's SAL_QTY takes a fraction
};

// The line row for the target detail table, all 46 columns in the order the detail posting
// sets them, from the back line and its product row. SAL_NO is the line's own (null
// throws NullField, as do a null ORD_NO, AMT or product PROD_ID). A returned item's
// quantity is negative: "-" before a quantity text without one (0 becomes -0). Throws
// db::FieldError for a field a row lacks or a number that does not read.
LineRow lineRow(const FieldSource& line, const FieldSource& product, const LineContext& context);

} // namespace qv::post
