#pragma once

#include "post/PostingContext.h"

#include "db/RowSet.h"

#include <string>
#include <vector>

namespace qv::post {

// One key column of a back row, matched as the row was read.
struct KeyColumn {
    const char* name;
    bool emptyIsNull = false; // an empty and a null value are the same key (slip numbers)
};

// The SQL condition that finds a key value as it was read: "NAME = 'value'", "NAME IS NULL"
// for a null value, or "COALESCE(NAME, '') = 'value'" where empty and null are alike.
std::string keyMatch(const KeyColumn& key, const db::Value& value);
// The same for the value of `key` in the current row of `row`.
std::string keyMatch(const db::RowSet& row, const KeyColumn& key);

// A back row whose ERP copy the ERP database refused is reported and left for the next run:
// appends "<table>:<SAL_DATE>:<SAL_NO> 轉ERP失敗..!" with the back values as read, writes
// `reason` (the database's message) to standard error, and sets TRN_CODE of the back row
// back from `running` to NULL, finding the row by `key` in the current row of `back`.
// Through SQLQuery2; throws what the back database reports.
void holdBackRefused(const PostingContext& c, const char* table, const db::RowSet& back,
                     const std::vector<KeyColumn>& key, const char* running, const std::string& reason);

// Posts the row being edited or appended in `erp` and applies it. Counts it posted, or, when
// the ERP database refuses it, counts it refused and holds the back row back
// (holdBackRefused). `erp` is left closed after a refusal.
void applyOrHoldBack(const PostingContext& c, db::RowSet& erp, const char* table, const db::RowSet& back,
                     const std::vector<KeyColumn>& key, const char* running);

} // namespace qv::post
