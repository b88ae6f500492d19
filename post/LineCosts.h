#pragma once

// The costs per unit a sales line is written with, from its product and pack.

#include "post/FieldSource.h"

#include "db/Error.h"

#include <string>

namespace qv::post {

// A pack of no units: its cost per unit cannot be worked out.
class PackWithoutUnits : public db::FieldError {
public:
    explicit PackWithoutUnits(const std::string& barcode)
        : db::FieldError("PACK_QTY of pack '" + barcode + "' is 0 or null: no cost per unit")
    {
    }
};

// A line's costs per unit.
struct LineCosts {
    double standard = 0;
    double average = 0;
};

// True when a line's standard cost may come from its pack (PROD_SALE, found by the line's
// V_BAR_CODE): the product has no profit rate and the line sold packs of more than one.
bool costFromPack(const FieldSource& line, const FieldSource& product);

// The costs of a line: both from the price less the product's profit rate where it has one;
// else the product's average cost, and its standard cost unless pack (the pack row, null
// where there is none) has a standard cost, which is then divided by its units. Throws
// PackWithoutUnits for such a pack of no units, db::FieldError for a number that does not
// read.
LineCosts lineCosts(const FieldSource& line, const FieldSource& product, const FieldSource* pack);

} // namespace qv::post
