#include "bench/MinimalPosting.h"

#include "db/CodePage.h"
#include "db/NumberText.h"
#include "db/Text.h"
#include "post/FieldReading.h"
#include "post/RocDate.h"

#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace qv::bench {

using db::Value;

struct MinimalPosting::Rows {
    std::vector<std::string> names;
    std::vector<Values> rows;

    std::size_t size() const { return rows.size(); }
    const Value& at(std::size_t row, std::string_view name) const
    {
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
    auto read = [p](auto x) {
        std::memcpy(&x, p, sizeof x);
        return x;
    };
    switch (v.sqltype & ~1) {
    case SQL_TEXT:
        return Value::text(std::string(p, static_cast<unsigned short>(v.sqllen)));
    case SQL_VARYING:
        return Value::text(std::string(p + sizeof(short), static_cast<unsigned short>(read(short{}))));
    case SQL_SHORT:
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
    if (static_cast<std::size_t>(s.in.count()) != values.size())
        throw std::runtime_error("the statement takes " + std::to_string(s.in.count()) + " parameters, " +
                                 std::to_string(values.size()) + " given");
    buffers.resize(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const Value& v = values[i];
        XSQLVAR& var = s.in.var(i);
        const short target = s.describedType(i);
        const db::Text* text = v.asTextValue();
        std::string& bytes = buffers[i];
        if (v.isNull() || (text && text->bytes.empty() && !isTextType(target))) {
            bindNull(var);
        } else if (text) {
            bindParam(var, SQL_TEXT, text->bytes.size(), text->bytes.data());
        } else if (isTextType(target)) {
            bytes = v.toText();
            bindParam(var, SQL_TEXT, bytes.size(), bytes.data());
        } else if (const db::Decimal* d = v.asDecimal()) {
            bytes.assign(reinterpret_cast<const char*>(&d->units), sizeof d->units);
            bindParam(var, SQL_INT64, bytes.size(), bytes.data());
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

// The columns of a header insert, in the order headerValues gives them.
constexpr const char* kHeaderColumns[] = {
    "SAL_DATE", "SAL_NO",   "MCH_NO",   "CO_NO",      "CO_CODE",   "SAL_TIME", "MEMBER_ID",  "HU_PER",     "CLASS_NO",
    "SALES_ID", "SAL_AMT",  "DISCOUNT", "DIS_TTT",    "REL_SAL",   "CASH",     "CREDIT",     "DISROL",     "GIVE",
    "PDCSHET",  "REL_RCV",  "CHANGE",   "CREDIT_ID",  "USE_TYPE",  "TAB_NO",   "STORE_ID",   "STOCK_ID",   "FLAG",
    "I_POINT",  "U_POINT",  "CARD_ID",  "ICASH_GIVE", "VISA_MODE", "VISA_NO",  "CST_NO",     "DIS_PRICE",  "DIS_NO",
    "DIS_PER",  "MAN_SALE", "CR_FLAG",  "IC_CARD",    "IC_AMT",    "N_RECAMT", "POINT_RATE", "POINT_CASH", "CONSUMER"};

// The 45 values of a header insert, read as header posting reads them. Header posting
// places them into the statement's text; here they go as text parameters, which the
// server converts as it converts those literals.
std::vector<Value> headerValues(const MinimalPosting::Rows& h, std::size_t i, const std::string& saleDate,
                                const std::string& saleNo, const std::string& stockId)
{
    const auto field = [&](const char* name) { return h.text(i, name); };
    const auto trimmed = [&](const char* name) { return post::trimmedText(h.text(i, name)); };
    const auto orZero = [&](const char* name) {
        const std::string v = h.text(i, name);
        return v.empty() ? std::string("0") : v;
    };
    const auto decimal = [&](const char* name) { return post::decimalNumberText(h.text(i, name), 0); };
    static const std::string sold = db::toDatabaseText("銷");
    const std::string texts[] = {saleDate,
                                 saleNo,
                                 trimmed("MCH_NO"),
                                 trimmed("CO_NO"),
                                 trimmed("CO_CODE"),
                                 trimmed("SAL_TIME"),
                                 trimmed("CST_NO"),
                                 trimmed("HU_PER"),
                                 trimmed("CLASS_NO"),
                                 trimmed("MAN_CODE"),
                                 trimmed("SAL_AMT"),
                                 trimmed("DISCOUNT"),
                                 trimmed("DIS_TTT"),
                                 trimmed("REL_SAL"),
                                 trimmed("CASH"),
                                 trimmed("VISA"),
                                 trimmed("DISROL"),
                                 h.at(i, "GIVE").isNull() ? std::string("0") : trimmed("GIVE"),
                                 trimmed("PDCSHET"),
                                 field("REL_RCV"),
                                 field("CHANGE"),
                                 post::trimmedText(field("VISA_NO").substr(0, 16)),
                                 trimmed("USE_TYPE"),
                                 trimmed("TAB_NO"),
                                 "",
                                 stockId,
                                 sold,
                                 orZero("I_POINT"),
                                 orZero("U_POINT"),
                                 field("CARD_ID"),
                                 orZero("iCash_Give"),
                                 field("VISA_MODE"),
                                 field("VISA_NO"),
                                 field("CST_NO"),
                                 post::wholeNumberText(field("DIS_PRICE"), 0),
                                 field("DIS_NO"),
                                 decimal("DIS_PER"),
                                 field("MAN_SALE"),
                                 field("CR_FLAG"),
                                 field("IC_CARD"),
                                 post::wholeNumberText(field("IC_AMT"), 0),
                                 decimal("N_RECAMT"),
                                 decimal("POINT_RATE"),
                                 decimal("POINT_CASH"),
                                 decimal("CONSUMER")};
    std::vector<Value> out;
    out.reserve(std::size(texts));
    for (const std::string& t : texts)
        out.push_back(text(t));
    return out;
}

// "INSERT INTO table (c1, ...) VALUES (?, ...)"
template <typename Names> std::string insertText(const std::string& table, const Names& names)
{
    std::string cols, marks;
    for (const char* n : names) {
        cols += (cols.empty() ? "" : ", ") + std::string(n);
        marks += marks.empty() ? "?" : ", ?";
    }
    return "INSERT INTO " + table + " (" + cols + ") VALUES (" + marks + ")";
}

// "UPDATE table SET c1 = ?, ... WHERE RDB$DB_KEY = ?"
template <typename Names> std::string updateText(const std::string& table, const Names& names)
{
    std::string sets;
    for (const char* n : names)
        sets += (sets.empty() ? "" : ", ") + std::string(n) + " = ?";
    return "UPDATE " + table + " SET " + sets + " WHERE RDB$DB_KEY = ?";
}

const std::string& noCategory()
{
    static const std::string marker = db::toDatabaseText("xyz00");
    return marker;
}

// A sale line's product, as detail posting resolves it.
struct Product {
    MinimalPosting::Rows rows; // the product first
    std::string scanCode;
    std::string category;
};

struct Costs {
    double standard = 0;
    double average = 0;
};

// The sale-line columns, in the order lineValues gives them.
constexpr const char* kLineColumns[] = {
    "SAL_DATE",  "SAL_NO",     "ORD_NO",    "PROD_ID",    "CO_NAME",   "RCO_NAME",   "SAL_QTY",   "AMT",
    "U_PRICE",   "PER",        "SAL_CODE",  "V_CODE",     "TASTE",     "TEMP_NO",    "BAR_CODE",  "PROD_ID2",
    "PROD_NAME", "PROD_SCALE", "UNITNAME",  "STOCK_QTY",  "STOCK_ID",  "STORE_ID",   "PD_ITEMID", "FLAG",
    "STD_COST",  "AVG_COST",   "MS",        "TAX_KIND",   "BAT_CODE",  "V_BAR_CODE", "V_PDC_NO",  "PAK_QTY",
    "ORG_QTY",   "ORG_PRICE",  "RDD_PRICE", "BILL_NO",    "TBAR_CODE", "DIS_PER",    "DIS_AMT",   "TTT_AMT",
    "TTT_AMT_N", "DIS_SHARE",  "TTT_SHARE", "TEMPPRODID", "FREE_TAX",  "PUT_ID"};

// The 46 values of a sale line, as detail posting works them out.
std::vector<Value> lineValues(const MinimalPosting::Rows& line, std::size_t i, const Product& product,
                              const std::string& saleDate, const std::string& saleNo, const std::string& stockId,
                              const Costs& cost)
{
    const auto from = [&](const char* name) { return line.text(i, name); };
    const auto catalogue = [&](const char* name) { return product.rows.text(0, name); };
    const auto whole = [&](const char* name) {
        return Value::floating(db::wholeNumberOr(post::trimmedText(from(name)), 1));
    };
    const auto decimal = [&](const char* name) {
        return Value::floating(db::decimalOr(post::trimmedText(from(name)), 0));
    };
    static const std::string returned = db::toDatabaseText("退");
    const std::int32_t quantity = db::wholeNumberOr(from("SAL_QTY"), 0);
    const bool negate = from("SAL_CODE") == returned && quantity >= 0;
    const std::string taxKind = from("TAX_KIND");
    return {text(saleDate),
            text(saleNo),
            text(line.valueText(i, "ORD_NO")),
            text(product.rows.valueText(0, "PROD_ID")),
            text(from("CO_NAME")),
            text(from("RCO_NAME")),
            text((negate ? "-" : "") + std::to_string(quantity)),
            text(line.valueText(i, "AMT")),
            text(post::decimalNumberText(from("U_PRICE"), 0)),
            text(from("PER")),
            text(from("SAL_CODE")),
            text(from("V_CODE")),
            text(from("TASTE")),
            text(from("TEMP_NO")),
            text(catalogue("PROD_BARCODE")),
            text(from("PDC_NO")),
            text(catalogue("PROD_NAME")),
            text(catalogue("PROD_SCALE")),
            text(catalogue("UNITNAME")),
            text(catalogue("STOCK_QTY")),
            text(stockId),
            text(""),
            text(product.category),
            text(from("SAL_CODE")),
            Value::floating(cost.standard),
            Value::floating(cost.average),
            text(catalogue("MS")),
            text(taxKind.empty() ? catalogue("TAX_KIND") : taxKind),
            text(from("BAT_CODE")),
            text(from("V_BAR_CODE")),
            text(from("V_PDC_NO")),
            whole("PAK_QTY"),
            whole("ORG_QTY"),
            Value::floating(line.at(i, "ORG_PRICE").toDouble()),
            Value::floating(line.at(i, "RDD_PRICE").toDouble()),
            text(from("BILLID_NO")),
            text(product.scanCode),
            decimal("DIS_PER"),
            decimal("DIS_AMT"),
            decimal("TTT_AMT"),
            decimal("TTT_AMT_N"),
            decimal("DIS_SHARE"),
            decimal("TTT_SHARE"),
            text(from("TEMPPRODID")),
            Value::floating(db::decimalOr(catalogue("FREE_TAX"), 0)),
            text(catalogue("PUT_ID"))};
}

// A side-record table as its stage copies and keys it.
struct SideTable {
    const char* table;
    std::vector<const char*> columns; // after SAL_DATE
    bool asText;                      // every value as field text, else typed
    std::vector<const char*> key;     // beyond SAL_DATE and SAL_NO; "~" before a name: empty is null
};

const SideTable& sideTable(const std::string& table)
{
    static const std::vector<const char*> saleItem = {"SAL_NO",   "MCH_NO",  "SORD", "CLASS_NO",
                                                      "MAN_CODE", "SAL_AMT", "QTY",  "PRICE"};
    static const SideTable tables[] = {
        {"CREDIT_CARD",
         {"SAL_NO",      "CARD_BANK",     "MCH_NO",      "INV_NO",       "MAN_CODE",          "CLASS_NO",
          "TRANS_TYPE",  "HOST_ID",       "RECEIPT_NO",  "CARD_NO",      "CARD_EXPIRE_DATE",  "TRANS_AMOUNT",
          "TRANS_DATE",  "TRANS_TIME",    "APPROVAL_NO", "REBATE_POINT", "ECR_RESPONSE_CODE", "ECR_TERMINAL_ID",
          "REAL_AMOUNT", "REBATE_AMOUNT", "ORDER_NO",    "RESERVE1",     "RESERVE2"},
         true,
         {"~RECEIPT_NO", "~APPROVAL_NO"}},
        {"POS_GIVE", saleItem, false, {"SORD"}},
        {"POS_DISROL", saleItem, false, {"SORD"}},
    };
    for (const SideTable& t : tables)
        if (table == t.table)
            return t;
    throw std::logic_error("no side table " + table);
}

// As the cost stage compares P_COST with 0: a number that is 0, or a text that reads as 0;
// null is not 0.
bool isZeroCost(const Value& cost)
{
    const db::Text* t = cost.asTextValue();
    const std::optional<double> n = t                 ? db::parseNumber(t->bytes)
                                    : cost.isNumber() ? std::optional<double>(cost.toDouble())
                                                      : std::nullopt;
    return n && *n == 0;
}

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
    std::unique_ptr<IscStatement>& s = prepared_[(&a == &back_ ? "back:" : "erp:") + sql];
    if (!s) {
        isc_tr_handle tr = 0;
        a.start(tr);
        s = std::make_unique<IscStatement>(a, tr, sql, 64);
        a.commit(tr);
    }
    return *s;
}

MinimalPosting::Rows MinimalPosting::select(IscAttachment& a, const std::string& sql, const Values& values,
                                            Clock::duration& step)
{
    const auto t0 = Clock::now();
    IscStatement& s = statement(a, sql);
    bindValues(s, values, buffers_);
    Rows out;
    const auto columns = static_cast<std::size_t>(s.out.count());
    for (std::size_t c = 0; c < columns; ++c) {
        const XSQLVAR& v = s.out.var(c);
        out.names.emplace_back(v.aliasname, static_cast<std::size_t>(v.aliasname_length));
    }
    isc_tr_handle tr = 0;
    a.start(tr);
    s.execute(tr);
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

void MinimalPosting::executeText(IscAttachment& a, const std::string& sql, Clock::duration& step)
{
    const auto t0 = Clock::now();
    a.executeCommitted(sql);
    step += Clock::now() - t0;
}

// ---- the run ----------------------------------------------------------------------------

void MinimalPosting::run()
{
    select(erp_, "SELECT * FROM MCH_ITEM", {}, steps_.look);
    for (const post::SalesPass& pass : post::kSalesPasses)
        salesPass(pass);
    executeText(erp_,
                "UPDATE POS_MASTER SET CARD_ID = (SELECT CARD_ID FROM MEMBER WHERE MEMBER_ID = POS_MASTER.MEMBER_ID) "
                "WHERE CARD_ID IS NULL OR CARD_ID = ''",
                steps_.done);
    for (const char* table : {"CREDIT_CARD", "POS_GIVE", "POS_DISROL"})
        sideRecords(table);
    costs();
    executeText(erp_,
                "DELETE FROM POS_SUB WHERE EXISTS (SELECT SAL_DATE, SAL_NO FROM POS_MASTERD WHERE SAL_DATE = "
                "POS_SUB.SAL_DATE AND SAL_NO = POS_SUB.SAL_NO)",
                steps_.done);
    executeText(erp_,
                "DELETE FROM POS_MASTER WHERE EXISTS (SELECT SAL_DATE, SAL_NO FROM POS_MASTERD WHERE SAL_DATE = "
                "POS_MASTER.SAL_DATE AND SAL_NO = POS_MASTER.SAL_NO)",
                steps_.done);
}

void MinimalPosting::salesPass(const post::SalesPass& pass)
{
    const std::string source = pass.sourceHeader;
    executeText(back_, "UPDATE " + source + " SET TRAN_CODE = 'Wait' WHERE TRAN_CODE IS NULL OR TRAN_CODE <> 'True'",
                steps_.mark);
    const Rows headers = select(back_, "SELECT * FROM " + source + " WHERE TRAN_CODE = ?", {text("Wait")}, steps_.read);
    for (std::size_t h = 0; h < headers.size(); ++h)
        postHeader(pass, headers, h);
    executeText(back_, "UPDATE " + source + " SET TRAN_CODE = 'True' WHERE TRAN_CODE = 'Wait'", steps_.done);
    executeText(erp_,
                "INSERT INTO MEMPOINT_USED (SAL_DATE, SAL_NO, MEMBER_ID, CARD_ID, U_POINT, SAL_AMT, CR_DATETIME) "
                "SELECT SAL_DATE, SAL_NO, MEMBER_ID, CST_NO, SAL_AMT, SAL_AMT, SAL_DATE || SAL_TIME "
                "FROM POSCHANGE_MASTER WHERE SAL_DATE IS NOT NULL AND SAL_NO IS NOT NULL AND NOT EXISTS "
                "(SELECT 1 FROM MEMPOINT_USED U WHERE U.SAL_DATE IS NOT DISTINCT FROM POSCHANGE_MASTER.SAL_DATE "
                "AND U.SAL_NO IS NOT DISTINCT FROM POSCHANGE_MASTER.SAL_NO)",
                steps_.done);
}

void MinimalPosting::postHeader(const post::SalesPass& pass, const Rows& headers, std::size_t h)
{
    const std::string headerDate = headers.valueText(h, "SAL_DATE");
    const std::string saleDate = post::RocToGregorian(headerDate);
    std::string saleNo = post::trimmedText(headers.valueText(h, "SAL_NO"));
    const std::string target = pass.targetHeader;
    const std::string sale = " WHERE SAL_DATE = ? AND SAL_NO = ?";
    const Values key = {text(saleDate), text(saleNo)};

    const Rows order = pass.kind == post::PassKind::PointExchange
                           ? select(erp_, "SELECT * FROM POSTOSALE WHERE SAL_DATE = ?", {text("9999")}, steps_.look)
                           : select(erp_, "SELECT * FROM POSTOSALE" + sale, key, steps_.look);
    if (order.size() > 0 && !order.at(0, "SAL_NO").isNull())
        return; // turned into a sales order
    const std::string machineNo = post::trimmedText(headers.text(h, "MCH_NO"));
    const Rows machine = select(erp_, "SELECT * FROM MCH_ITEM WHERE MCH_NO = ?", {text(machineNo)}, steps_.look);
    if (machine.size() == 0)
        throw std::runtime_error("no machine " + machineNo);
    const std::string stockId = machine.text(0, "STOCK_ID");
    if (select(erp_, "SELECT SAL_DATE, SAL_NO FROM " + target + sale, key, steps_.look).size() > 0)
        execute(erp_, "DELETE FROM " + target + sale, key, steps_.del);
    execute(erp_, insertText(target, kHeaderColumns), headerValues(headers, h, saleDate, saleNo, stockId), steps_.ins);

    const std::string detail = pass.targetDetail;
    execute(erp_, "DELETE FROM " + detail + sale, key, steps_.del);
    if (pass.kind == post::PassKind::Ordinary)
        execute(erp_, "UPDATE POS_COST SET TRN_CODE = 'W'" + sale, key, steps_.ins);
    const Rows lines = select(back_, std::string("SELECT * FROM ") + pass.sourceDetail + sale,
                              {text(headerDate), text(saleNo)}, steps_.read);
    postLines(pass, lines, headerDate, saleDate, saleNo, stockId);
    if (pass.kind == post::PassKind::Voided) {
        const Values last = {text(saleDate), text(saleNo)};
        execute(erp_, "DELETE FROM POS_MASTER" + sale, last, steps_.del);
        execute(erp_, "DELETE FROM POS_SUB" + sale, last, steps_.del);
    }
}

void MinimalPosting::postLines(const post::SalesPass& pass, const Rows& lines, const std::string& headerDate,
                               const std::string& saleDate, std::string& saleNo, const std::string& stockId)
{
    const std::string target = pass.targetDetail;
    const std::string insert = insertText(target, kLineColumns);
    const std::string look = "SELECT T.*, T.RDB$DB_KEY FROM " + target + " T WHERE T.SAL_DATE = ? AND T.SAL_NO = ?";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        Product product;
        const std::string productNo = lines.text(i, "PDC_NO");
        product.rows =
            select(erp_, "SELECT * FROM PRODUCT WHERE PROD_ID = ?", {text(post::trimmedText(productNo))}, steps_.look);
        if (product.rows.size() > 0) {
            const Value& category = product.rows.at(0, "PD_ITEMID");
            product.scanCode = lines.text(i, "TBAR_CODE");
            product.category = category.isNull() ? noCategory() : category.toText();
        } else {
            product.rows = select(erp_, "SELECT * FROM PRODUCT WHERE PROD_ID = ? OR PROD_BARCODE = ?",
                                  {text(fallback_), text(fallback_)}, steps_.look);
            product.scanCode = lines.text(i, "BAR_CODE");
            product.category = product.rows.valueText(0, "PD_ITEMID");
        }
        if (product.category == noCategory())
            throw std::runtime_error("a product without a category: " + productNo);

        Costs cost;
        const std::string profit = product.rows.text(0, "DEF_PROFIT");
        if (db::wholeNumberOr(profit, 0) != 0) {
            cost.standard = cost.average = lines.at(i, "U_PRICE").toDouble() * (100 - db::decimalOr(profit, 0)) / 100;
        } else {
            cost.average = product.rows.at(0, "AVG_COST").toDouble();
            cost.standard = product.rows.at(0, "STD_COST").toDouble();
            if (lines.at(i, "PAK_QTY").toInt() > 1) {
                const Rows pack = select(erp_, "SELECT * FROM PROD_SALE WHERE SAL_BARCODE = ?",
                                         {text(lines.text(i, "V_BAR_CODE"))}, steps_.look);
                if (pack.size() > 0 && !pack.at(0, "SAL_BARCODE").isNull() && pack.at(0, "STD_COST").toDouble() != 0) {
                    const double units = pack.at(0, "PACK_QTY").toDouble();
                    if (units == 0)
                        throw std::runtime_error("a pack without units");
                    cost.standard = pack.at(0, "STD_COST").toDouble() / units;
                }
            }
        }
        saleNo = lines.valueText(i, "SAL_NO");
        if (lineLook_)
            select(erp_, look, {text(headerDate), text(saleNo)}, steps_.look);
        execute(erp_, insert, lineValues(lines, i, product, saleDate, saleNo, stockId, cost), steps_.ins);
    }
}

void MinimalPosting::sideRecords(const char* name)
{
    const SideTable& t = sideTable(name);
    const std::string table = t.table;
    executeText(back_, "UPDATE " + table + " SET TRN_CODE = 'W' WHERE TRN_CODE IS NULL OR TRN_CODE <> 'Y'",
                steps_.mark);
    const Rows rows = select(back_, "SELECT * FROM " + table + " WHERE TRN_CODE = ?", {text("W")}, steps_.read);

    std::string look = "SELECT RDB$DB_KEY FROM " + table + " WHERE SAL_DATE = ? AND SAL_NO = ?";
    std::vector<const char*> columns = {"SAL_DATE"};
    columns.insert(columns.end(), t.columns.begin(), t.columns.end());
    for (const char* k : t.key)
        look += k[0] == '~' ? " AND COALESCE(" + std::string(k + 1) + ", '') = ?" : " AND " + std::string(k) + " = ?";
    const std::string insert = insertText(table, columns);
    const std::string update = updateText(table, columns);

    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string saleDate = post::RocToGregorian(rows.text(i, "SAL_DATE"));
        Values key = {text(saleDate), text(rows.text(i, "SAL_NO"))};
        for (const char* k : t.key)
            key.push_back(text(rows.text(i, k[0] == '~' ? k + 1 : k)));
        const Rows found = select(erp_, look, key, steps_.look);

        Values values = {text(saleDate)};
        for (const char* c : t.columns)
            values.push_back(t.asText ? text(rows.text(i, c)) : rows.at(i, c));
        if (found.size() > 0) {
            values.push_back(found.rows[0][0]);
            execute(erp_, update, values, steps_.ins);
        } else {
            execute(erp_, insert, values, steps_.ins);
        }
    }
    executeText(back_, "UPDATE " + table + " SET TRN_CODE = 'Y' WHERE TRN_CODE = 'W'", steps_.done);
}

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
        if (isZeroCost(rows.at(i, "P_COST")))
            continue;
        Values values = {
            text(saleDate),       text(rows.text(i, "SAL_NO")), rows.at(i, "ORD_NO"),  text(rows.text(i, "PROD_ID")),
            rows.at(i, "P_COST"), rows.at(i, "U_PRICE"),        rows.at(i, "SAL_QTY"), text("W")};
        if (found.size() > 0) {
            values.push_back(found.rows[0][0]);
            execute(erp_, update, values, steps_.ins);
        } else {
            execute(erp_, insert, values, steps_.ins);
        }
    }

    // Part B: the waiting ERP costs onto the sale lines.
    const Rows waiting = select(erp_, "SELECT * FROM POS_COST WHERE TRN_CODE = ?", {text("W")}, steps_.read);
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        const std::string cost = post::decimalNumberText(waiting.text(i, "P_COST"), 0);
        execute(erp_,
                "UPDATE POS_SUB SET AVG_COST = ?, STD_COST = ? WHERE SAL_DATE = ? AND SAL_NO = ? AND PROD_ID = ? "
                "AND CAST(ORD_NO AS INTEGER) = ?",
                {text(cost), text(cost), text(waiting.text(i, "SAL_DATE")), text(waiting.text(i, "SAL_NO")),
                 text(waiting.text(i, "PROD_ID")), text(waiting.text(i, "ORD_NO"))},
                steps_.ins);
    }
    executeText(erp_, "UPDATE POS_COST SET TRN_CODE = 'Y' WHERE TRN_CODE = 'W'", steps_.done);
    executeText(back_, "UPDATE POS_COST SET TRN_CODE = 'True' WHERE TRN_CODE = 'Wait' AND P_COST <> 0", steps_.done);
}

} // namespace qv::bench
