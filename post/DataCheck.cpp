/*
 * Finds today's ERP sale headers that have no lines and removes those that can be posted afresh.
 * checkData goes over the same rows twice: the first loop resets each orphan's back header and
 * records in sentBack whether a row changed, the second walks a copy and deletes only what that
 * record allows. As the resets all come before the first delete, a failure among them leaves the
 * ERP rows untouched.
 */
#include "post/DataCheck.h"

#include "post/FieldReading.h"
#include "post/RocDate.h"

#include "db/SqlText.h"

#include <cstdio>
#include <ctime>
#include <vector>

namespace qv::post {

namespace {

using db::sqlQuote;

// "YYYY/MM/DD" of a local time.
std::string gregorianDate(const std::tm& t)
{
    // tm_year counts from 1900 and tm_mon from 0: 124, 4 and day 9 give 2024/05/09.
    char out[40];
    std::snprintf(out, sizeof out, "%04d/%02d/%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return out;
}

std::string twoDigitHour(const std::tm& t)
{
    char out[16];
    std::snprintf(out, sizeof out, "%02d", t.tm_hour);
    return out;
}

} // namespace

void checkData(const PostingContext& c, const DataCheckStatements& s)
{
    if (twoDigitHour(c.clock.localTime()) != "21")
        return;
    const std::string from = gregorianDate(c.clock.localTime());
    const std::string to = gregorianDate(c.clock.localTime());
    db::RowSet& orphans = s.orphans;
    openRows(orphans, "select sal_date,sal_no from pos_master where not exists (select sal_date,sal_no from pos_sub "
                      "where pos_sub.sal_date = pos_master.sal_date and pos_sub.sal_no = pos_master.sal_no)and "
                      "sal_date between '" +
                          sqlQuote(from) + "'" + " and " + "'" + sqlQuote(to) + "'");
    if (orphans.count() > 0) {
        c.display.appendLog("資料檢核有資料" + std::to_string(orphans.count()) + "筆異常..!");
        // Only an orphan whose back header went back to 'Wait' can come back: the others stay.
        std::vector<bool> sentBack;
        // The count runs on through both loops: with 3 orphans the second loop starts at 3.
        std::size_t n = 0;
        for (; !orphans.eof(); orphans.next()) {
            c.confirmBatch(n++);
            const std::string saleNo = fieldText(orphans, "sal_no");
            const std::string rocDate = GregorianToRoc(fieldText(orphans, "sal_date"));
            c.display.appendLog("異常資料:" + shown(rocDate) + "__" + shown(saleNo) + "重收設定中..!");
            const long reset = executeLinesCounted(s.backMarks, {"UPDATE POS_MAIN SET TRAN_CODE = 'Wait' ",
                                                                 " WHERE SAL_DATE = '" + sqlQuote(rocDate) + "'",
                                                                 " AND SAL_NO = '" + sqlQuote(saleNo) + "'"});
            // Each orphan adds one entry in row order, since the second loop reads the record by
            // the copy's position; a row skipped here would shift the entries after it.
            sentBack.push_back(reset > 0);
            if (reset == 0) {
                c.display.appendLog("異常資料:" + shown(rocDate) + "__" + shown(saleNo) + "後台無此筆,保留..!");
                c.display.diagnose("POS_MAIN: no back header matches the ERP orphan header, which is kept; database " +
                                   s.back.database() + "\nSQL: " + shown(s.backMarks.text()));
            }
        }
        db::RowSet& copy = s.orphanCopy;
        copy.copyFrom(orphans);
        for (copy.first(); !copy.eof(); copy.next()) {
            c.confirmBatch(n++);
            if (!sentBack[copy.position()])
                continue;
            const std::string saleDate = sqlQuote(fieldText(copy, "sal_date"));
            const std::string saleNo = sqlQuote(fieldText(copy, "sal_no"));
            // The lines of a sale go before its header.
            executeLines(s.removals,
                         {"delete from pos_sub where sal_date = '" + saleDate + "'", " AND SAL_NO = '" + saleNo + "'"});
            // If this delete fails, the header is still a row without lines, which the query above
            // can find; lines left without a header would match nothing there.
            executeLines(s.removals, {"delete from pos_master where sal_date = '" + saleDate + "'",
                                      " AND SAL_NO = '" + saleNo + "'"});
        }
    }
    c.display.appendLog("資料檢核完成..!");
}

} // namespace qv::post
