/*
 * Posts the collected sales of the back database into the ERP database, one statement and one
 * commit at a time, timing each step. run() takes the sales passes first, then card linkage, side
 * records, costs and the clean-up; costs come after the passes because they are written onto the
 * sale lines those insert. A stage gives its back rows a waiting mark, reads them as a whole,
 * posts them one by one and then sets the done mark. Product choice, costs and row contents come
 * from the posting's own functions, which read fetched rows through RowOf. select() and execute()
 * share the prepared statements and the bind buffers.
 */
#include "bench/MinimalPosting.h"

#include "db/CodePage.h"
#include "db/NumberText.h"
#include "db/Text.h"
#include "db/SqlText.h"
#include "post/CardLinkage.h"
#include "post/CostPosting.h"
#include "post/FieldReading.h"
#include "post/MemberPoints.h"
#include "post/PostedRows.h"
#include "post/VoidedCleanUp.h"
#include "post/RocDate.h"
#include "post/SideRecords.h"

#include <cstring>
#include <stdexcept>
#include <string_view>

namespace qv::bench {

using db::Value;

// A whole result in memory: the column names once, and each row's values by position.
struct MinimalPosting::Rows {
    std::vector<std::string> names;
    std::vector<Values> rows;

    std::size_t size() const { return rows.size(); }
    const Value& at(std::size_t row, std::string_view name) const
    {
        // The names are searched in order without regard to case, so the first of two equal names
        // wins. An unknown name throws, and so does a row number past the end, through rows.at.
        for (std::size_t i = 0; i < names.size(); ++i)
            if (db::iequals(names[i], name))
                return rows.at(row)[i];
        throw std::runtime_error("no column " + std::string(name));
    }
    // As post::fieldText reads a field: null gives the empty text.
    std::string text(std::size_t row, std::string_view name) const { return at(row, name).toText(); }
    // As post::fieldValueText: a null field is a failure.
    std::string valueText(std::size_t row, std::string_view name) const
    {
        const Value& v = at(row, name);
        if (v.isNull())
            throw std::runtime_error("field " + std::string(name) + " is null");
        return v.toText();
    }
};

namespace {

// A fetched variable as the database layer reads it (db/Variables.h): the posting tables
// hold text and numbers only.
Value valueOf(const XSQLVAR& v)
{
    if ((v.sqltype & 1) && *v.sqlind == -1)
        return {};
    const char* p = v.sqldata;
    // The argument only gives the type to read; its value is overwritten by the bytes of the
    // buffer.
    auto read = [p](auto x) {
        std::memcpy(&x, p, sizeof x);
        return x;
    };
    switch (v.sqltype & ~1) {
    case SQL_TEXT:
        return Value::text(std::string(p, static_cast<unsigned short>(v.sqllen)));
    case SQL_VARYING:
        // The length is taken as unsigned, so one above 32767 does not turn negative.
        return Value::text(std::string(p + sizeof(short), static_cast<unsigned short>(read(short{}))));
    case SQL_SHORT:
        // The integer and its scale are kept apart, so nothing is rounded: 1250 with sqlscale -2
        // becomes 1250 units with scale 2, which is 12.50.
        return Value::decimal(read(short{}), -v.sqlscale);
    case SQL_LONG:
        return Value::decimal(read(ISC_LONG{}), -v.sqlscale);
    case SQL_INT64:
        return Value::decimal(read(ISC_INT64{}), -v.sqlscale);
    case SQL_FLOAT:
        return Value::floating(read(float{}));
    case SQL_DOUBLE:
        return Value::floating(read(double{}));
    default:
        throw std::runtime_error("the minimal posting reads text and number columns only");
    }
}

// Expects the type without its null bit, as describedType gives it.
bool isTextType(short type)
{
    return type == SQL_TEXT || type == SQL_VARYING;
}

// Binds values as the database layer binds them (db/Variables.h): null, and an empty text
// for a column that is not text, as NULL; a number for a text column as its shortest
// decimal text; other text as text; exact numbers as themselves with their scale, floating
// ones as doubles. buffers keep the bytes until the statement has run.
void bindValues(IscStatement& s, const std::vector<Value>& values, std::vector<std::string>& buffers)
{
    // The loop below indexes the parameter area by the values' positions, so the counts must agree
    // before anything is bound.
    if (static_cast<std::size_t>(s.in.count()) != values.size())
        throw std::runtime_error("the statement takes " + std::to_string(s.in.count()) + " parameters, " +
                                 std::to_string(values.size()) + " given");
    // Sized before the loop, because growing the vector later could move short strings that
    // parameters already point at. The next call overwrites the buffers, so a statement must be
    // executed before another is bound.
    buffers.resize(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const Value& v = values[i];
        XSQLVAR& var = s.in.var(i);
        const short target = s.describedType(i);
        const db::Text* text = v.asTextValue();
        std::string& bytes = buffers[i];
        // An empty text cannot be converted to a number or a date, hence the NULL for such
        // columns. The type comes from the describe, since an earlier bind has overwritten the one
        // in the area.
        if (v.isNull() || (text && text->bytes.empty() && !isTextType(target))) {
            bindNull(var);
        } else if (text) {
            // This points straight into the value and not into buffers, so the values too must
            // live until the execute.
            bindParam(var, SQL_TEXT, text->bytes.size(), text->bytes.data());
        } else if (isTextType(target)) {
            bytes = v.toText();
            bindParam(var, SQL_TEXT, bytes.size(), bytes.data());
        } else if (const db::Decimal* d = v.asDecimal()) {
            bytes.assign(reinterpret_cast<const char*>(&d->units), sizeof d->units);
            bindParam(var, SQL_INT64, bytes.size(), bytes.data());
            // Set after bindParam, which clears the scale. The sign turns round: 125 units with
            // scale 1, or 12.5, are bound with sqlscale -1.
            var.sqlscale = static_cast<short>(-d->scale);
        } else if (const double* f = v.asFloating()) {
            bytes.assign(reinterpret_cast<const char*>(f), sizeof *f);
            bindParam(var, SQL_DOUBLE, bytes.size(), bytes.data());
        } else {
            throw std::runtime_error("the minimal posting binds text and numbers only");
        }
    }
}

Value text(std::string bytes)
{
    return Value::text(std::move(bytes));
}

// The values of a keyed select, bound as text in the order of its marks.
std::vector<Value> texts(const std::vector<std::string>& values)
{
    std::vector<Value> out;
    for (const std::string& v : values)
        out.push_back(text(v));
    return out;
}

// A fetched row as the posting's row builders read it.
class RowOf : public post::FieldSource {
public:
    // Keeps a reference, so the rows must outlive it. The index is checked only when a value is
    // read, which allows a RowOf over an empty result as long as nobody reads from it.
    RowOf(const MinimalPosting::Rows& rows, std::size_t i) : rows_(rows), i_(i) {}
    const Value& value(std::string_view name) const override { return rows_.at(i_, name); }

private:
    const MinimalPosting::Rows& rows_;
    std::size_t i_;
};

// The columns and values of a built row, the values as text parameters, which the server
// converts as it converts the literals header posting writes.
struct Bound {
    std::vector<std::string> columns;
    std::vector<Value> values;
};

// The column and value lists run in parallel: the value at position i belongs to the column at
// position i, as insertText expects.
Bound bound(const post::HeaderRow& row)
{
    Bound b;
    for (const post::HeaderValue& v : row) {
        b.columns.push_back(v.column);
        b.values.push_back(text(v.text));
    }
    return b;
}

// Unlike a header's, a line's values keep their types. The row is taken by value so that they can
// be moved out.
Bound bound(post::LineRow row)
{
    Bound b;
    for (auto& [column, value] : row) {
        b.columns.push_back(column);
        b.values.push_back(std::move(value));
    }
    return b;
}

// "INSERT INTO table (c1, ...) VALUES (?, ...)"
template <typename Names> std::string insertText(const std::string& table, const Names& names)
{
    std::string cols, marks;
    for (const auto& n : names) {
        cols += (cols.empty() ? "" : ", ") + std::string(n);
        marks += marks.empty() ? "?" : ", ?";
    }
    return "INSERT INTO " + table + " (" + cols + ") VALUES (" + marks + ")";
}

// "UPDATE table SET c1 = ?, ... WHERE RDB$DB_KEY = ?"
template <typename Names> std::string updateText(const std::string& table, const Names& names)
{
    std::string sets;
    for (const auto& n : names)
        sets += (sets.empty() ? "" : ", ") + std::string(n) + " = ?";
    // The row's key is the last mark, so callers append it after the column values.
    return "UPDATE " + table + " SET " + sets + " WHERE RDB$DB_KEY = ?";
}

// costs() lists its values in this order, with the mark TRN_CODE last; a change here needs the
// same change there.
constexpr const char* kCostColumns[] = {"SAL_DATE", "SAL_NO",  "ORD_NO",  "PROD_ID",
                                        "P_COST",   "U_PRICE", "SAL_QTY", "TRN_CODE"};

} // namespace

// ---- statements -------------------------------------------------------------------------

MinimalPosting::MinimalPosting(IscAttachment& back, IscAttachment& erp, std::string fallbackProduct, Steps& steps,
                               bool lineLook)
    : back_(back), erp_(erp), fallback_(std::move(fallbackProduct)), steps_(steps), lineLook_(lineLook)
{
}

MinimalPosting::~MinimalPosting() = default;

IscStatement& MinimalPosting::statement(IscAttachment& a, const std::string& sql)
{
    // The side is part of the key because both databases can get the same text: costs() selects
    // waiting POS_COST rows from each. Without the prefix the second would run on the first one's
    // attachment.
    std::unique_ptr<IscStatement>& s = prepared_[(&a == &back_ ? "back:" : "erp:") + sql];
    if (!s) {
        isc_tr_handle tr = 0;
        a.start(tr);
        // The guess of 64 columns spares wide SELECT * statements a second describe.
        s = std::make_unique<IscStatement>(a, tr, sql, 64);
        a.commit(tr);
    }
    return *s;
}

MinimalPosting::Rows MinimalPosting::select(IscAttachment& a, const std::string& sql, const Values& values,
                                            Clock::duration& step)
{
    // The clock starts before the statement is looked up, so the first use of a text includes its
    // preparation.
    const auto t0 = Clock::now();
    IscStatement& s = statement(a, sql);
    bindValues(s, values, buffers_);
    Rows out;
    const auto columns = static_cast<std::size_t>(s.out.count());
    for (std::size_t c = 0; c < columns; ++c) {
        const XSQLVAR& v = s.out.var(c);
        // The alias is the column's own name when the statement gives none.
        out.names.emplace_back(v.aliasname, static_cast<std::size_t>(v.aliasname_length));
    }
    isc_tr_handle tr = 0;
    a.start(tr);
    s.execute(tr);
    // Reading to the end closes the cursor, which lets the cached statement run again.
    while (s.fetch()) {
        Values& row = out.rows.emplace_back();
        row.reserve(columns);
        for (std::size_t c = 0; c < columns; ++c)
            row.push_back(valueOf(s.out.var(c)));
    }
    a.commit(tr);
    step += Clock::now() - t0;
    return out;
}

// Each call commits its own work, so when a later step throws, what was written before stays in
// the database.
void MinimalPosting::execute(IscAttachment& a, const std::string& sql, const Values& values, Clock::duration& step)
{
    const auto t0 = Clock::now();
    IscStatement& s = statement(a, sql);
    bindValues(s, values, buffers_);
    isc_tr_handle tr = 0;
    a.start(tr);
    s.execute(tr);
    a.commit(tr);
    step += Clock::now() - t0;
}

// For statements without parameters. They are not cached, so the server prepares them anew at each
// call.
void MinimalPosting::executeText(IscAttachment& a, const std::string& sql, Clock::duration& step)
{
    const auto t0 = Clock::now();
    a.executeCommitted(sql);
    step += Clock::now() - t0;
}

// ---- the run ----------------------------------------------------------------------------

void MinimalPosting::run()
{
    // The rows are dropped; the read counts only for its time. postHeader looks up each machine
    // again by number.
    select(erp_, "SELECT * FROM MCH_ITEM", {}, steps_.look);
    for (const post::SalesPass& pass : post::kSalesPasses)
        salesPass(pass);
    // Runs once, after all sales passes have written their rows.
    executeText(erp_, db::joinLines(post::cardLinkageLines()), steps_.done);
    for (const post::SideTable& table : post::sideTables())
        sideRecords(table);
    costs();
    // Each inner list is joined into one statement and committed before the next.
    for (const std::vector<std::string>& lines : post::voidedCleanUpLines())
        executeText(erp_, db::joinLines(lines), steps_.done);
}

void MinimalPosting::salesPass(const post::SalesPass& pass)
{
    const std::string source = pass.sourceHeader;
    // NULL <> 'True' is not true in SQL, so new rows need the test for NULL. Rows still waiting
    // from a run that broke off are taken again.
    executeText(back_, "UPDATE " + source + " SET TRAN_CODE = 'Wait' WHERE TRAN_CODE IS NULL OR TRAN_CODE <> 'True'",
                steps_.mark);
    const Rows headers = select(back_, "SELECT * FROM " + source + " WHERE TRAN_CODE = ?", {text("Wait")}, steps_.read);
    for (std::size_t h = 0; h < headers.size(); ++h)
        postHeader(pass, headers, h);
    // The mark is set for the whole pass at the end. If a header throws, the pass's headers all
    // stay at 'Wait' and the next run posts them again, which works because postHeader replaces
    // what it finds.
    executeText(back_, "UPDATE " + source + " SET TRAN_CODE = 'True' WHERE TRAN_CODE = 'Wait'", steps_.done);
    executeText(erp_, db::joinLines(post::memberPointLines()), steps_.done);
}

void MinimalPosting::postHeader(const post::SalesPass& pass, const Rows& headers, std::size_t h)
{
    // Both forms of the date are needed: the back's tables are searched with the ROC date, the
    // ERP's with the Gregorian one. ROC year 113 is 2024. A null date or number throws.
    const std::string headerDate = headers.valueText(h, "SAL_DATE");
    const std::string saleDate = post::RocToGregorian(headerDate);
    // Not const, because postLines replaces it with the number of the line it posted last.
    std::string saleNo = post::trimmedText(headers.valueText(h, "SAL_NO"));
    const std::string target = pass.targetHeader;
    const std::string sale = " WHERE SAL_DATE = ? AND SAL_NO = ?";
    // Holds a copy of the number as the header gives it, so the change made by postLines does not
    // reach it.
    const Values key = {text(saleDate), text(saleNo)};

    // A point exchange searches by a fixed text instead of the sale's key, so there is one look-up
    // per header in either case.
    const Rows order = pass.kind == post::PassKind::PointExchange
                           ? select(erp_, "SELECT * FROM POSTOSALE WHERE SAL_DATE = ?", {text("9999")}, steps_.look)
                           : select(erp_, "SELECT * FROM POSTOSALE" + sale, key, steps_.look);
    // Nothing of such a sale is written, yet its header is still marked 'True' at the end of the
    // pass.
    if (order.size() > 0 && !order.at(0, "SAL_NO").isNull())
        return; // turned into a sales order
    const std::string machineNo = post::trimmedText(headers.text(h, "MCH_NO"));
    // Read for the machine's STOCK_ID, which goes into the header and all its lines. An unknown
    // machine ends the run, as nothing here catches the exception.
    const Rows machine = select(erp_, "SELECT * FROM MCH_ITEM WHERE MCH_NO = ?", {text(machineNo)}, steps_.look);
    if (machine.size() == 0)
        throw std::runtime_error("no machine " + machineNo);
    const std::string stockId = machine.text(0, "STOCK_ID");
    // The header is deleted only when the look-up finds one. The lines below are deleted without a
    // look-up, so lines left without a header go as well.
    if (select(erp_, "SELECT SAL_DATE, SAL_NO FROM " + target + sale, key, steps_.look).size() > 0)
        execute(erp_, "DELETE FROM " + target + sale, key, steps_.del);
    // The site's header tables take DIS_PRICE and IC_AMT as whole numbers.
    const Bound header = bound(post::headerRow(RowOf(headers, h), {saleDate, saleNo, stockId}, {}));
    execute(erp_, insertText(target, header.columns), header.values, steps_.ins);

    const std::string detail = pass.targetDetail;
    execute(erp_, "DELETE FROM " + detail + sale, key, steps_.del);
    // The sale's lines have just been deleted and will be inserted anew, so costs posted earlier
    // must wait again. Part B of costs() then writes them onto the new lines.
    if (pass.kind == post::PassKind::Ordinary)
        execute(erp_, "UPDATE POS_COST SET TRN_CODE = 'W'" + sale, key, steps_.ins);
    const Rows lines = select(back_, std::string("SELECT * FROM ") + pass.sourceDetail + sale,
                              {text(headerDate), text(saleNo)}, steps_.read);
    postLines(pass, lines, headerDate, saleDate, saleNo, stockId);
    // Removes the voided sale from the tables POS_MASTER and POS_SUB.
    if (pass.kind == post::PassKind::Voided) {
        // Built anew because saleNo may have changed: it is now the last line's number, untrimmed,
        // or still the header's when the sale has no lines.
        const Values last = {text(saleDate), text(saleNo)};
        execute(erp_, "DELETE FROM POS_MASTER" + sale, last, steps_.del);
        execute(erp_, "DELETE FROM POS_SUB" + sale, last, steps_.del);
    }
}

void MinimalPosting::postLines(const post::SalesPass& pass, const Rows& lines, const std::string& headerDate,
                               const std::string& saleDate, std::string& saleNo, const std::string& stockId)
{
    const std::string target = pass.targetDetail;
    // Built from the first line's columns and used for the rest, so lineRow has to give the same
    // columns in the same order for each line of a sale.
    std::string insert;
    const std::string look = "SELECT T.*, T.RDB$DB_KEY FROM " + target + " T WHERE T.SAL_DATE = ? AND T.SAL_NO = ?";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The line's product, by the posting's rule (post/PostedRows.h).
        const RowOf line(lines, i);
        // The product is searched by the line's own values first; the fallback product is read
        // only when that finds nothing.
        const post::KeyedSelect byNumber = post::productLookUp(line);
        Rows product = select(erp_, byNumber.text, texts(byNumber.values), steps_.look);
        post::ProductChoice choice;
        if (product.size() > 0) {
            choice = post::ownProduct(line, RowOf(product, 0));
        } else {
            const post::KeyedSelect fallback = post::fallbackProductLookUp(fallback_);
            product = select(erp_, fallback.text, texts(fallback.values), steps_.look);
            const RowOf found(product, 0);
            // A null pointer tells the rule that the fallback product is missing too.
            choice = post::fallbackProduct(line, product.size() > 0 ? &found : nullptr);
        }
        // Lines before this one are already committed. The next run deletes them with the sale's
        // other lines before it posts the sale again.
        if (!choice.hasCategory())
            throw std::runtime_error("a product without a category: " + lines.text(i, "PDC_NO"));

        const RowOf item(product, 0);
        post::LineCosts cost;
        // The pack is read only for lines whose cost depends on it, which saves the others a
        // query. A pack that is not found is passed on as null.
        if (post::costFromPack(line, item)) {
            const Rows pack = select(erp_, "SELECT * FROM PROD_SALE WHERE SAL_BARCODE = ?",
                                     {text(lines.text(i, "V_BAR_CODE"))}, steps_.look);
            const RowOf found(pack, 0);
            cost = post::lineCosts(line, item, pack.size() > 0 ? &found : nullptr);
        } else {
            cost = post::lineCosts(line, item, nullptr);
        }
        // saleNo is a reference, so this also changes the number postHeader uses after the lines.
        saleNo = lines.valueText(i, "SAL_NO");
        // The result is dropped. This look-up is made only for its time, so that a run with it can
        // be set against one without.
        if (lineLook_)
            select(erp_, look, {text(headerDate), text(saleNo)}, steps_.look);
        post::LineContext context;
        context.saleDate = saleDate;
        context.stockId = stockId;
        context.scanCode = choice.scanCode;
        context.category = choice.category;
        context.standardCost = cost.standard;
        context.averageCost = cost.average;
        const Bound row = bound(post::lineRow(line, item, context)); // the site's SAL_QTY is whole
        if (insert.empty())
            insert = insertText(target, row.columns);
        execute(erp_, insert, row.values, steps_.ins);
    }
}

void MinimalPosting::sideRecords(const post::SideTable& t)
{
    const std::string table = t.table;
    // The NULL test takes in rows never marked; anything but 'Y' is taken, so rows left at 'W' by
    // a broken-off run come again.
    executeText(back_, "UPDATE " + table + " SET TRN_CODE = 'W' WHERE TRN_CODE IS NULL OR TRN_CODE <> 'Y'",
                steps_.mark);
    const Rows rows = select(back_, "SELECT * FROM " + table + " WHERE TRN_CODE = ?", {text("W")}, steps_.read);

    // The stage's look-up by its row key, each part bound as written and NULL equal to NULL.
    std::string look = "SELECT RDB$DB_KEY FROM " + table + " WHERE SAL_DATE IS NOT DISTINCT FROM ?";
    // The parts of the key are added in the order in which the loop below binds them, after the
    // date.
    for (const char* k : t.rowKey)
        look += " AND " + std::string(k) + " IS NOT DISTINCT FROM ?";
    // SAL_DATE comes first because it is the one column whose value is converted. The values of
    // each row are put together in this same order.
    std::vector<const char*> columns = {"SAL_DATE"};
    columns.insert(columns.end(), t.columns.begin(), t.columns.end());
    const bool asText = t.copy == post::SideTable::Copy::Text;
    // Copied as text, a null becomes empty text, which bindValues turns back into NULL for a
    // column that is not text. Otherwise the value keeps its type and a null stays null.
    const auto written = [&](std::size_t i, const char* c) { return asText ? text(rows.text(i, c)) : rows.at(i, c); };
    const std::string insert = insertText(table, columns);
    const std::string update = updateText(table, columns);

    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string saleDate = post::RocToGregorian(rows.text(i, "SAL_DATE"));
        Values key = {text(saleDate)};
        // The key goes through the same conversion as the written values, so a second run finds
        // the rows the first one wrote.
        for (const char* k : t.rowKey)
            key.push_back(written(i, k));
        const Rows found = select(erp_, look, key, steps_.look);

        Values values = {text(saleDate)};
        for (const char* c : t.columns)
            values.push_back(written(i, c));
        if (found.size() > 0) {
            // The look-up's one column is the row's database key. It is read as raw bytes and
            // bound back unchanged, and it must come last to meet the final mark. If several rows
            // match, the first is updated.
            values.push_back(found.rows[0][0]);
            execute(erp_, update, values, steps_.ins);
        } else {
            execute(erp_, insert, values, steps_.ins);
        }
    }
    // Set once after all rows, so a failure on the way leaves them at 'W' for the next run.
    executeText(back_, "UPDATE " + table + " SET TRN_CODE = 'Y' WHERE TRN_CODE = 'W'", steps_.done);
}

// Two pairs of marks are in use: 'Wait' and 'True' on the back's rows, 'W' and 'Y' on the ERP's.
// Part A ends with ERP rows at 'W', which Part B picks up.
void MinimalPosting::costs()
{
    // Part A: the back rows into the ERP table, waiting with 'W'.
    executeText(back_, "UPDATE POS_COST SET TRN_CODE = 'Wait' WHERE TRN_CODE IS NULL OR TRN_CODE <> 'True'",
                steps_.mark);
    const Rows rows = select(back_, "SELECT * FROM POS_COST WHERE TRN_CODE = ?", {text("Wait")}, steps_.read);
    const std::string insert = insertText("POS_COST", kCostColumns);
    const std::string update = updateText("POS_COST", kCostColumns);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string saleDate = post::RocToGregorian(rows.text(i, "SAL_DATE"));
        const Rows found =
            select(erp_, "SELECT RDB$DB_KEY FROM POS_COST WHERE SAL_DATE = ? AND SAL_NO = ? AND ORD_NO = ?",
                   {text(saleDate), text(rows.text(i, "SAL_NO")), rows.at(i, "ORD_NO")}, steps_.look);
        // The test comes after the look-up, so a row without a cost takes the time of a look-up
        // but writes nothing.
        if (post::isNoCost(rows.at(i, "P_COST")))
            continue;
        Values values = {
            text(saleDate),       text(rows.text(i, "SAL_NO")), rows.at(i, "ORD_NO"),  text(rows.text(i, "PROD_ID")),
            rows.at(i, "P_COST"), rows.at(i, "U_PRICE"),        rows.at(i, "SAL_QTY"), text("W")};
        if (found.size() > 0) {
            // The key follows the eight column values as the ninth parameter of the UPDATE.
            values.push_back(found.rows[0][0]);
            execute(erp_, update, values, steps_.ins);
        } else {
            execute(erp_, insert, values, steps_.ins);
        }
    }

    // Part B: the waiting ERP costs onto the sale lines.
    const Rows waiting = select(erp_, "SELECT * FROM POS_COST WHERE TRN_CODE = ?", {text("W")}, steps_.read);
    // These are the rows written by Part A together with those that postHeader set back to 'W' for
    // reposted sales.
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        if (waiting.at(i, "P_COST").isNull())
            continue; // a row without a cost writes nothing
        const std::string cost = post::decimalNumberText(waiting.text(i, "P_COST"), 0);
        // One cost fills both the average and the standard cost. The cast makes the line numbers
        // compare as numbers, so a stored '01' matches 1. An UPDATE that meets no line changes
        // nothing and is not an error.
        execute(erp_,
                "UPDATE POS_SUB SET AVG_COST = ?, STD_COST = ? WHERE SAL_DATE = ? AND SAL_NO = ? AND PROD_ID = ? "
                "AND CAST(ORD_NO AS INTEGER) = ?",
                {text(cost), text(cost), text(waiting.text(i, "SAL_DATE")), text(waiting.text(i, "SAL_NO")),
                 text(waiting.text(i, "PROD_ID")), text(waiting.text(i, "ORD_NO"))},
                steps_.ins);
    }
    // Takes all waiting rows, including those skipped above for want of a cost.
    executeText(erp_, "UPDATE POS_COST SET TRN_CODE = 'Y' WHERE TRN_CODE = 'W'", steps_.done);
    // Neither 0 nor NULL passes P_COST <> 0, so back rows without a cost stay at 'Wait' and are
    // looked at again in the next run, when their cost may have come in.
    executeText(back_, "UPDATE POS_COST SET TRN_CODE = 'True' WHERE TRN_CODE = 'Wait' AND P_COST <> 0", steps_.done);
}

} // namespace qv::bench
