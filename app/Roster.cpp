/*
 * Builds terminal entries, either one per MCH_ITEM row in Mch_no order or a single one for the
 * loopback address without a query.
 */
#include "app/Roster.h"

#include "db/CodePage.h"
#include "db/Text.h"

namespace qv::app {

std::vector<base::Terminal> readRoster(db::RowSet& rows)
{
    std::vector<base::Terminal> roster;
    rows.close();
    rows.setCommandText("SELECT * FROM MCH_ITEM ORDER BY Mch_no ");
    rows.open();
    for (; !rows.eof(); rows.next()) {
        const std::string host = rows.field("MCH_IP").asText();
        // Columns are taken by position: "7" and "Saw" give "7,[Saw]". Only the separate number
        // below is trimmed.
        const std::string text = rows.field(std::size_t{0}).asText() + ",[" + rows.field(std::size_t{1}).asText() + "]";
        const std::string number(db::trimmed(db::toDisplayText(rows.field(std::size_t{0}).asText())));
        roster.push_back({host, db::toDisplayText(text), number});
    }
    rows.close();
    return roster;
}

base::Terminal localTerminal(const std::string& machineNumber)
{
    return {"127.0.0.1", db::toDisplayText(machineNumber) + ",[127.0.0.1]", db::toDisplayText(machineNumber)};
}

} // namespace qv::app
