#include "post/RefusedRow.h"

#include "post/FieldReading.h"

#include "db/SqlText.h"

namespace qv::post {

std::string keyMatch(const KeyColumn& key, const db::Value& value)
{
    const std::string name(key.name);
    if (key.emptyIsNull)
        return "COALESCE(" + name + ", '') = '" + db::sqlQuote(value.toText()) + "'";
    if (value.isNull())
        return name + " IS NULL";
    return name + " = '" + db::sqlQuote(value.toText()) + "'";
}

std::string keyMatch(const db::RowSet& row, const KeyColumn& key) { return keyMatch(key, row.field(key.name).value()); }

void holdBackRefused(const PostingContext& c, const char* table, const db::RowSet& back,
                     const std::vector<KeyColumn>& key, const char* running, const std::string& reason)
{
    c.display.appendLog(std::string(table) + ":" + shown(fieldText(back, "SAL_DATE")) + ":" +
                        shown(fieldText(back, "SAL_NO")) + " 轉ERP失敗..!");
    c.display.diagnose(std::string(table) + ": " + shown(reason));
    std::string where = " WHERE ";
    for (const KeyColumn& k : key)
        where += keyMatch(back, k) + " AND ";
    executeLines(c.dbs.SQLQuery2,
                 {std::string("UPDATE ") + table + " SET TRN_CODE = NULL ", where + "TRN_CODE = '" + running + "' "});
}

void applyOrHoldBack(const PostingContext& c, db::RowSet& erp, const char* table, const db::RowSet& back,
                     const std::vector<KeyColumn>& key, const char* running)
{
    erp.post();
    if (erp.apply() == 0) {
        ++c.state.tally.sideRowsPosted;
        return;
    }
    ++c.state.tally.sideRowsHeldBack;
    const std::string reason = erp.refusal();
    erp.close();
    holdBackRefused(c, table, back, key, running, reason);
}

} // namespace qv::post
