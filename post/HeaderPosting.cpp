#include "post/HeaderPosting.h"

#include "db/Error.h"
#include "post/DetailPosting.h"
#include "post/FieldReading.h"
#include "post/HeaderRow.h"
#include "post/RefusedRow.h"
#include "post/RocDate.h"
#include "post/SaleKey.h"

#include "db/CodePage.h"
#include "db/SqlText.h"

#include <exception>
#include <optional>

namespace qv::post {

namespace {

using db::sqlQuote;

std::string deleteSale(const std::string& table, const std::string& saleDate, const std::string& saleNo)
{
    return "DELETE FROM " + table + saleKeyCondition(SaleKeySpelling::Upper, saleDate, saleNo);
}

// How the posting of one header ended.
enum class Outcome {
    Posted,
    InsertFailed, // its line is logged; the lines were posted all the same
    Failed,       // the header failure line follows
};

// What a pass learns of its target tables at its first posted header.
struct TargetColumns {
    std::optional<FractionColumns> header, detail;
};

// Posts one header and its lines (the header is the current row of s.headers). saleNo is the
// current sale number, sale.saleNo on entry, and ends as postDetails leaves it. Throws for a
// failure of the header; a failed delete of the sale's earlier header row is one, and then
// nothing is inserted.
Outcome postHeader(const PostingContext& c, const HeaderStatements& s, const SalesPass& pass, TargetColumns& columns,
                   Sale& sale, std::string& saleNo)
{
    db::Connection& erp = s.erp;
    if (!columns.header)
        columns.header = fractionColumns(erp, pass.targetHeader);
    if (!columns.detail)
        columns.detail = fractionColumns(erp, pass.targetDetail);

    const db::RowSet& header = s.headers;
    const std::string machineNo = trimmedText(fieldText(header, "MCH_NO"));
    db::RowSet& machine = s.machine;
    openRows(machine, "SELECT * FROM MCH_ITEM WHERE MCH_NO = '" + sqlQuote(machineNo) + "'");
    if (machine.count() == 0) {
        c.display.appendLog(shown(machineNo) + " 機號設置有誤..!");
        return Outcome::Failed;
    }
    sale.stockId = fieldText(machine, "STOCK_ID");
    const HeaderRow row = headerRow(CurrentRow(header), {sale.saleDate, sale.saleNo, sale.stockId}, *columns.header);

    db::RowSet& target = s.posted;
    openRows(target, std::string("SELECT SAL_DATE,SAL_NO FROM ") + pass.targetHeader +
                         saleKeyCondition(SaleKeySpelling::Upper, sale.saleDate, sale.saleNo));
    const bool repost = target.count() > 0;
    target.close();
    if (repost)
        erp.execute(deleteSale(pass.targetHeader, sale.saleDate, sale.saleNo));
    // The same 45 columns in both cases, so a sale posted again gives the same header row.
    bool insertFailed = false;
    try {
        headerInsert(pass.targetHeader, row).execute(erp);
    } catch (const db::LockConflict&) {
        throw;
    } catch (const std::exception& e) {
        c.display.appendLog(shown(sale.saleDate) + shown(sale.saleNo));
        // The statement carries the sale's card and customer values: the diagnostic names the
        // table and the key, and shows the statement without its values.
        c.display.diagnose(std::string(pass.targetHeader) + " " + shown(sale.saleDate) + ":" + shown(sale.saleNo) +
                           ": the header insert failed: " + shown(db::diagnosticText(e)));
        insertFailed = true;
    }

    if (!postDetails(c, s.details, pass, *columns.detail, sale, saleNo))
        return Outcome::Failed;
    // The voided sale leaves the ordinary tables by the number its last line carried.
    if (pass.kind == PassKind::Voided) {
        erp.execute(deleteSale("POS_MASTER", sale.saleDate, saleNo));
        erp.execute(deleteSale("POS_SUB", sale.saleDate, saleNo));
    }
    return insertFailed ? Outcome::InsertFailed : Outcome::Posted;
}

// The key of a marked header as read, and its date converted when it converts.
struct HeaderKey {
    db::Value date;
    db::Value no;
    std::optional<std::string> saleDate;
};

HeaderKey readKey(const db::RowSet& header)
{
    HeaderKey key{header.field("SAL_DATE").value(), header.field("SAL_NO").value(), std::nullopt};
    if (key.date.isNull() || key.no.isNull())
        return key;
    try {
        key.saleDate = RocToGregorian(key.date.toText());
    } catch (const DateConversionError&) {
        // an unreadable header
    }
    return key;
}

// Sets the mark of a header taken by this pass back to null, so that the done marking
// leaves it and the next run's marking takes it again. When that changes no row (the
// header was changed or removed meanwhile), appends "<source table>:<SAL_DATE>:<SAL_NO>
// 標記重設無資料..!" with the values as read.
void holdBack(const PostingContext& c, const HeaderStatements& s, const SalesPass& pass, const HeaderKey& key)
{
    const std::string where = " WHERE " + keyMatch("SAL_DATE", key.date) + " AND " + keyMatch("SAL_NO", key.no) +
                              " AND TRAN_CODE = 'Wait' ";
    if (executeLinesCounted(s.marks,
                            {std::string("UPDATE ") + pass.sourceHeader + " SET TRAN_CODE = NULL ", where}) > 0)
        return;
    c.display.appendLog(std::string(pass.sourceHeader) + ":" + shown(key.date.toText()) + ":" + shown(key.no.toText()) +
                        " 標記重設無資料..!");
    c.display.diagnose(std::string(pass.sourceHeader) + ": resetting the mark of a failed header changed no row in " +
                       s.back.database() + "\nSQL: " + shown(s.marks.text()));
}

// True when the sale has been turned into a sales order. The point-exchange pass asks for a
// date no sale has.
bool turnedIntoSalesOrder(const HeaderStatements& s, const SalesPass& pass, const Sale& sale)
{
    db::Query& check = s.salesOrders;
    openLines(check, salesOrderCheck(pass, sale.saleDate, sale.saleNo));
    return !check.field("SAL_NO").isNull();
}

void advance(base::Display& display, int bar)
{
    display.setProgress(bar, display.progress(bar) + 1);
}

} // namespace

void markHeaders(const HeaderStatements& s, const SalesPass& pass)
{
    executeLines(s.marks, {std::string("UPDATE ") + pass.sourceHeader + " SET TRAN_CODE = 'Wait' ",
                           " WHERE TRAN_CODE IS NULL OR TRAN_CODE <> 'True' "});
}

void postMarkedHeaders(const PostingContext& c, const HeaderStatements& s, const SalesPass& pass)
{
    db::RowSet& headers = s.headers;
    openMarkedRows(headers, std::string("SELECT * FROM ") + pass.sourceHeader + " WHERE TRAN_CODE = 'Wait' ");
    if (headers.eof()) {
        headers.close();
        return;
    }
    base::Display& display = c.display;
    display.setProgress(1, 0);
    display.setProgressMax(1, static_cast<int>(headers.count()));
    TargetColumns columns;
    for (; !headers.eof(); headers.next()) {
        c.confirm();
        const HeaderKey key = readKey(headers);
        if (!key.saleDate) {
            // A header whose date or number does not read fails alone.
            advance(display, 1);
            display.appendLog(shown(key.date.toText()) + shown(trimmedText(key.no.toText())) + "!");
            ++c.state.tally.salesFailed;
            holdBack(c, s, pass, key);
            continue;
        }
        Sale sale;
        sale.headerDate = key.date.toText();
        sale.headerNo = key.no.toText();
        sale.saleDate = *key.saleDate;
        sale.saleNo = trimmedText(sale.headerNo);
        std::string saleNo = sale.saleNo; // the current sale number, which the lines may change
        Outcome outcome = Outcome::Failed;
        bool advanced = false;
        try {
            // The sales-order check is the header's own: an ERP that cannot compare the
            // header's date with its own fails this header alone.
            if (turnedIntoSalesOrder(s, pass, sale)) {
                display.appendLog(shown(sale.saleDate) + ":" + shown(sale.headerNo) + "已銷售轉出到銷貨單..");
                ++c.state.tally.salesSkipped;
                continue;
            }
            advance(display, 1);
            advanced = true;
            outcome = postHeader(c, s, pass, columns, sale, saleNo);
        } catch (const db::LockConflict&) {
            headers.close();
            throw; // ends the pass: the headers not done keep 'Wait'
        } catch (const db::ConnectionLost&) {
            headers.close();
            throw; // ends the run: the next header would wait for the server again
        } catch (const std::exception& e) {
            display.diagnose(shown(db::diagnosticText(e)));
            if (!advanced)
                advance(display, 1);
            outcome = Outcome::Failed;
        }
        if (outcome == Outcome::Failed)
            display.appendLog(shown(sale.saleDate) + shown(saleNo) + "!");
        ++(outcome == Outcome::Posted ? c.state.tally.salesPosted : c.state.tally.salesFailed);
        if (outcome != Outcome::Posted)
            holdBack(c, s, pass, key);
    }
    headers.close();
}

std::vector<std::string> salesOrderCheck(const SalesPass& pass, const std::string& saleDate, const std::string& saleNo)
{
    if (!checksSalesOrders(pass.kind))
        return {"SELECT * FROM POSTOSALE ", "WHERE SAL_DATE = '9999' "};
    return {"SELECT * FROM POSTOSALE ", saleKeyCondition(SaleKeySpelling::TwoLines, saleDate, saleNo)};
}

void markHeadersDone(const HeaderStatements& s, const SalesPass& pass)
{
    executeLines(s.marks, {std::string("UPDATE ") + pass.sourceHeader + " SET TRAN_CODE = 'True' ",
                           " WHERE TRAN_CODE = 'Wait' "});
}

} // namespace qv::post
