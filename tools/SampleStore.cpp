#include "tools/SampleStore.h"

#include "db/Admin.h"
#include "db/CodePage.h"
#include "db/Error.h"
#include "db/Params.h"
#include "db/Query.h"
#include "db/Schema.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace qv::sample {

using db::Value;

namespace {

// --- the catalogue ----------------------------------------------------------------------

constexpr int memberCount = 12; // M0001..M0012; the last has no card

std::string memberId(int n)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "M%04d", n);
    return buf;
}

// The member card of MEMBER_ID, empty for the member without one.
std::string memberCard(const std::string& id)
{
    if (id == memberId(memberCount))
        return {};
    return "C88600" + id.substr(1);
}

std::string category(const SampleProduct& p)
{
    return p.id < "4710015" ? "A01" : "B01";
}

// --- the plan ---------------------------------------------------------------------------

bool hits(int i, int every, int offset)
{
    return every > 0 && i % every == offset % every;
}

std::string twoDigits(int v)
{
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02d", v % 100);
    return buf;
}

std::string timeOfDay(int seconds)
{
    seconds = std::min(seconds, 24 * 3600 - 1);
    return twoDigits(seconds / 3600) + ":" + twoDigits(seconds / 60 % 60) + ":" + twoDigits(seconds % 60);
}

// --- writing rows -----------------------------------------------------------------------

// Inserts rows into some columns of one table, several rows per statement: an EXECUTE
// BLOCK whose parameters are the values of up to batchRows rows, committed together (one
// commit per row would cost one forced write each). The values travel as text of at most
// 40 bytes (or numbers) and the database converts them to the column types. Rows are
// sent when a batch is full and by flush(); rows not flushed are lost.
class Inserter {
public:
    Inserter(db::Connection& connection, std::string table, std::vector<std::string> columns)
        : connection_(&connection), table_(std::move(table)), columns_(std::move(columns)),
          batchRows_(std::max<std::size_t>(1, std::min<std::size_t>(25, 600 / columns_.size())))
    {
    }

    void insert(std::vector<Value> values)
    {
        if (values.size() != columns_.size())
            throw std::logic_error("sample row for " + table_ + " has " + std::to_string(values.size()) + " values");
        for (Value& v : values)
            pending_.push_back(std::move(v));
        if (pending_.size() >= batchRows_ * columns_.size())
            flush();
    }

    void flush()
    {
        if (pending_.empty())
            return;
        connection_->executeWith(statement(pending_.size() / columns_.size()), pending_);
        pending_.clear();
    }

private:
    std::string statement(std::size_t rows) const
    {
        std::string names, decl, body;
        for (std::size_t c = 0; c < columns_.size(); ++c)
            names += (c ? "," : "") + columns_[c];
        for (std::size_t r = 0, p = 0; r < rows; ++r) {
            body += "INSERT INTO " + table_ + "(" + names + ")VALUES(";
            for (std::size_t c = 0; c < columns_.size(); ++c, ++p) {
                const std::string a = "a" + std::to_string(p);
                decl += (p ? "," : "") + a + " VARCHAR(40)=?";
                body += (c ? ",:" : ":") + a;
            }
            body += ");\n";
        }
        return "EXECUTE BLOCK(" + decl + ")AS BEGIN\n" + body + "END";
    }

    db::Connection* connection_;
    std::string table_;
    std::vector<std::string> columns_;
    std::size_t batchRows_;
    std::vector<Value> pending_;
};

// Text as stored: empty text is null. UTF-8 of our own goes through big5().
Value text(const std::string& bytes)
{
    return bytes.empty() ? Value() : Value::text(bytes);
}
Value big5(const std::string& utf8)
{
    return text(db::toDatabaseText(utf8));
}
Value number(long v)
{
    return Value::integer(v);
}

const std::vector<std::string> headerColumns = {
    "SAL_DATE", "SAL_NO",   "MCH_NO",     "CO_NO",    "CO_CODE",    "SAL_TIME",   "CST_NO",  "HU_PER",
    "CLASS_NO", "MAN_CODE", "SAL_AMT",    "DISCOUNT", "DIS_TTT",    "REL_SAL",    "CASH",    "VISA",
    "DISROL",   "GIVE",     "PDCSHET",    "REL_RCV",  "CHANGE",     "USE_TYPE",   "TAB_NO",  "I_POINT",
    "U_POINT",  "MAN_SALE", "ICASH_GIVE", "VISA_NO",  "DIS_PER",    "VISA_MODE",  "DIS_NO",  "DIS_PRICE",
    "CR_FLAG",  "IC_CARD",  "IC_AMT",     "N_RECAMT", "POINT_RATE", "POINT_CASH", "CONSUMER"};

const std::vector<std::string> lineColumns = {
    "SAL_DATE",  "SAL_NO",     "ORD_NO",     "PDC_NO",    "CO_NAME",    "SAL_QTY",   "U_PRICE",
    "PER",       "PER_AMT",    "SAL_CODE",   "V_CODE",    "AMT",        "TASTE",     "TEMP_NO",
    "BAR_CODE",  "BAT_CODE",   "V_BAR_CODE", "V_PDC_NO",  "PAK_QTY",    "ORG_QTY",   "ORG_PRICE",
    "TAX_KIND",  "DIS_PER",    "DIS_AMT",    "TTT_AMT",   "TTT_AMT_N",  "DIS_SHARE", "TTT_SHARE",
    "RDD_PRICE", "TEMPPRODID", "TBAR_CODE",  "BILLID_NO", "ORD_NO_MAIN"};

const std::vector<std::string> cardColumns = {
    "SAL_DATE",        "SAL_NO",      "CARD_BANK",     "MCH_NO",      "INV_NO",       "MAN_CODE",
    "CLASS_NO",        "TRANS_TYPE",  "HOST_ID",       "RECEIPT_NO",  "CARD_NO",      "CARD_EXPIRE_DATE",
    "TRANS_AMOUNT",    "TRANS_DATE",  "TRANS_TIME",    "APPROVAL_NO", "REBATE_POINT", "ECR_RESPONSE_CODE",
    "ECR_TERMINAL_ID", "REAL_AMOUNT", "REBATE_AMOUNT", "ORDER_NO",    "RESERVE1",     "RESERVE2"};

std::string cashier(const SampleSale& s)
{
    return "A" + std::to_string(100 + s.number % 3 + 1);
}
std::string cardNo(const SampleSale& s, int slip)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "4563********%04d", (s.number * 37 + slip * 11 + s.terminal) % 10000);
    return buf;
}

// The 39 header values, in headerColumns order.
std::vector<Value> headerValues(const SampleSale& s, const SampleOptions& o)
{
    const int amount = s.amount();
    const int payable = s.payable();
    int cash = 0, visa = 0, received = 0, usedPoints = 0, earned = 0;
    if (s.exchange) {
        usedPoints = amount;
    } else if (s.cards > 0) {
        visa = payable;
        received = payable;
    } else {
        cash = payable;
        received = payable > 0 ? (payable + 99) / 100 * 100 : payable;
    }
    if (!s.member.empty() && !s.exchange)
        earned = std::max(0, amount / 100);
    return {
        text(o.day),
        text(s.saleNo),
        text(machineNo(s.terminal)),
        text("QV01"),
        text("0001"),
        text(s.time),
        text(s.member),
        number(1 + s.number % 3),
        text("1"),
        text(cashier(s)),
        number(amount),
        number(0),
        number(0),
        number(payable),
        number(cash),
        number(visa),
        number(s.rollValue()),
        number(s.giftValue()),
        number(0),
        number(received),
        number(received - cash - visa),
        text(s.exchange ? "2" : "1"),
        Value(),
        number(earned),
        number(usedPoints),
        Value(),
        number(0),
        text(s.cards > 0 ? cardNo(s, 1) : ""),
        number(0),
        text(s.cards > 0 ? std::to_string(s.cards) : ""),
        Value(),
        number(0),
        text(s.cards > 0 ? "Y" : "N"),
        Value(),
        number(0),
        number(0),
        number(0),
        number(0),
        number(1),
    };
}

// The 33 detail values of one line, in lineColumns order.
std::vector<Value> lineValues(const SampleSale& s, const SampleLine& l, const SampleOptions& o)
{
    char ord[8];
    std::snprintf(ord, sizeof ord, "%03d", l.ordNo);
    const std::string code = l.barcode();
    return {
        text(o.day),
        text(s.saleNo),
        text(ord),
        text(l.product->id),
        big5(l.product->name),
        number(l.qty),
        number(l.unitPrice),
        number(100),
        number(l.amount()),
        big5(l.returned ? "退" : "銷"),
        Value(),
        number(l.amount()),
        big5(l.taste),
        Value(),
        text(l.product->id),
        Value(),
        text(code),
        text(l.product->id),
        number(l.packQty),
        number(l.qty),
        number(l.unitPrice),
        text(l.ownTaxKind ? "1" : ""),
        number(0),
        number(0),
        number(l.amount()),
        number(l.amount()),
        number(0),
        number(0),
        number(0),
        Value(),
        text(code),
        Value(),
        Value(),
    };
}

// Two slips of one sale differ in amount, receipt and approval number.
std::vector<Value> cardValues(const SampleSale& s, int slip, int amount, int receipt, const SampleOptions& o)
{
    char receiptNo[16], approval[16], transDate[16];
    std::snprintf(receiptNo, sizeof receiptNo, "%06d", receipt % 1000000);
    std::snprintf(approval, sizeof approval, "AP%d%05d", s.terminal % 10, receipt % 100000);
    // TRANS_DATE is YYMMDD of the Gregorian day.
    int rocYear = 0, month = 0, day = 0;
    std::sscanf(o.day.c_str(), "%d/%d/%d", &rocYear, &month, &day);
    std::snprintf(transDate, sizeof transDate, "%02d%02d%02d", (rocYear + 1911) % 100, month % 100, day % 100);
    std::string time = s.time;
    time.erase(std::remove(time.begin(), time.end(), ':'), time.end());
    return {
        text(o.day),
        text(s.saleNo),
        text("012"),
        text(machineNo(s.terminal)),
        text("QV" + s.saleNo.substr(s.saleNo.size() - 6) + std::to_string(slip)),
        text(cashier(s)),
        text("1"),
        text("01"),
        text("03"),
        text(receiptNo),
        text(cardNo(s, slip)),
        text("2812"),
        text(std::to_string(amount)),
        text(transDate),
        text(time),
        text(approval),
        text("0"),
        text("0000"),
        text("T000000" + std::to_string(s.terminal % 10)),
        text(std::to_string(amount)),
        text("0"),
        Value(),
        Value(),
        Value(),
    };
}

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string upper(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string trimmed(std::string_view s)
{
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return std::string(s);
}

// The words of a statement, upper-cased, blanks collapsed (for recognising SET TERM etc.).
std::vector<std::string> words(std::string_view s)
{
    std::vector<std::string> out;
    std::istringstream in{std::string(s)};
    for (std::string w; in >> w;)
        out.push_back(upper(w));
    return out;
}

db::Connection connect(const std::string& database, const std::string& password)
{
    db::Connection c("sample");
    db::fillProfile(c.params(), database, password);
    return c;
}

void recreate(const std::string& database, const std::string& password)
{
    try {
        db::dropDatabase(database, "SYSDBA", password);
    } catch (const db::Error&) {
        // Not there yet; a file that is held open makes the create below fail instead.
    }
    db::createDatabase(database, "SYSDBA", password);
}

} // namespace

// --- catalogue and plan -----------------------------------------------------------------

const std::vector<SampleProduct>& sampleProducts()
{
    static const std::vector<SampleProduct> products = [] {
        std::vector<SampleProduct> p;
        auto add = [&](std::string id, std::string name, int price, int stdCost, double profit = 0) {
            SampleProduct x;
            x.id = std::move(id);
            x.name = std::move(name);
            x.price = price;
            x.stdCost = stdCost;
            x.avgCost = stdCost + 1;
            x.profitRate = profit;
            p.push_back(std::move(x));
            return &p.back();
        };
        add("4710011", "許氏咖啡", 45, 18);
        add("4710012", "功夫茶", 30, 11);
        add("4710013", "蓋飯便當", 85, 52);
        add("4710014", "鮮奶吐司", 35, 16);
        SampleProduct* tea = add("4710015", "綠茶", 25, 9);
        tea->packBarcode = "4710015006";
        tea->packQty = 6;
        tea->packCost = 60;
        add("4710016", "紅豆麵包", 28, 12);
        SampleProduct* water = add("4710017", "礦泉水", 20, 6);
        water->packBarcode = "4710017024";
        water->packQty = 24;
        water->packCost = 120;
        add("4710018", "茶葉蛋", 10, 0, 30);
        add("4710019", "蘋果汁", 35, 0, 25);
        add("4710020", "關東煮", 40, 21);
        SampleProduct* trial = add("4719901", "新品試賣", 50, 0);
        trial->inErp = false;
        SampleProduct* cookies = add("4719902", "季節限定餅乾", 60, 0);
        cookies->inErp = false;
        return p;
    }();
    return products;
}

int SampleSale::amount() const
{
    int sum = 0;
    for (const SampleLine& l : lines)
        sum += l.amount();
    return sum;
}

std::string machineNo(int terminal)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", terminal);
    return buf;
}

std::string saleNo(int terminal, int sale)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d%06d", terminal, sale % 1000000);
    return buf;
}

std::vector<SampleSale> planSales(const SampleOptions& o, int terminal)
{
    std::mt19937 rng(o.seed * 7919u + static_cast<unsigned>(terminal));
    const auto roll = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const auto& products = sampleProducts();
    const int lineCount = std::clamp(o.linesPerSale, 1, 999);
    const int sales = std::max(o.sales, 0);
    const int step = sales > 0 ? 11 * 3600 / sales : 0;

    // The first lines of the day: a name with a 0x5C trail byte and a quote in its taste,
    // a pack, a product the ERP lacks.
    const SampleProduct* firstPicks[] = {&products[0], &products[4], &products[10]};
    int lineOfDay = 0;
    int cardSales = 0;

    std::vector<SampleSale> plan;
    plan.reserve(static_cast<std::size_t>(sales));
    for (int i = 1; i <= sales; ++i) {
        SampleSale s;
        s.terminal = terminal;
        s.number = i;
        s.saleNo = saleNo(terminal, i);
        s.time = timeOfDay(9 * 3600 + (i - 1) * step + roll(10));
        s.exchange = hits(i, o.exchangeEvery, 4);
        s.voided = hits(i, o.voidEvery, 5);
        s.gift = !s.exchange && hits(i, 6, 1);
        s.costed = hits(i, 5, 3);
        if (s.exchange || hits(i, 4, 2))
            s.member = memberId(1 + roll(memberCount));
        const bool withReturn = !s.exchange && lineCount >= 2 && hits(i, 7, 1);

        for (int k = 1; k <= lineCount; ++k, ++lineOfDay) {
            SampleLine l;
            l.ordNo = k;
            l.product = lineOfDay < 3 ? firstPicks[lineOfDay]
                                      : &products[static_cast<std::size_t>(roll(static_cast<int>(products.size())))];
            l.qty = 1 + roll(3);
            l.unitPrice = l.product->price;
            const bool pack = l.product->packQty > 0 && (lineOfDay == 1 || roll(4) == 0);
            if (withReturn && k == lineCount) {
                l.returned = true;
                l.qty = -(1 + roll(2));
            } else if (pack) {
                l.packQty = l.product->packQty;
                l.unitPrice = l.product->price * l.packQty * 9 / 10;
                l.qty = 1;
            }
            if (lineOfDay == 0)
                l.taste = "少糖'去冰";
            else if (l.product->id < "4710013" && roll(3) == 0)
                l.taste = "去冰";
            l.ownTaxKind = roll(5) != 0;
            s.lines.push_back(std::move(l));
        }

        s.discountRoll = !s.exchange && hits(i, 9, 2) && s.amount() >= 100;
        if (!s.exchange && hits(i, o.cardEvery, 0) && s.payable() >= 2) {
            s.cards = cardSales < o.twoCardSales ? 2 : 1;
            ++cardSales;
        }
        plan.push_back(std::move(s));
    }
    return plan;
}

// --- schema -----------------------------------------------------------------------------

std::vector<std::string> splitStatements(std::string_view script)
{
    std::vector<std::string> out;
    std::string terminator = ";";
    std::string current;

    const auto finish = [&] {
        std::string stmt = trimmed(current);
        current.clear();
        if (stmt.empty())
            return;
        const std::vector<std::string> w = words(stmt);
        if (w.size() >= 2 && w[0] == "SET" && w[1] == "TERM") {
            // "SET TERM ^ ;" ends with the old terminator; the word after TERM is the new one.
            if (w.size() >= 3)
                terminator = w[2];
            return;
        }
        if (w.size() >= 2 && w[0] == "SET" && w[1] == "SQL")
            return; // SET SQL DIALECT n: every connection here speaks dialect 3
        if (w[0] == "COMMIT" && w.size() <= 2)
            return; // each statement commits on its own
        out.push_back(std::move(stmt));
    };

    std::size_t i = 0;
    while (i < script.size()) {
        const char c = script[i];
        if (c == '\'' || c == '"') {
            // Quoted text or name, with doubled quotes inside, taken whole.
            std::size_t end = i + 1;
            while (end < script.size()) {
                if (script[end] == c) {
                    if (end + 1 < script.size() && script[end + 1] == c) {
                        end += 2;
                        continue;
                    }
                    break;
                }
                ++end;
            }
            end = std::min(end + 1, script.size());
            current.append(script.substr(i, end - i));
            i = end;
        } else if (script.substr(i, 2) == "/*") {
            const std::size_t end = script.find("*/", i + 2);
            i = end == std::string_view::npos ? script.size() : end + 2;
            current += ' ';
        } else if (script.substr(i, 2) == "--") {
            const std::size_t end = script.find('\n', i);
            i = end == std::string_view::npos ? script.size() : end;
        } else if (script.substr(i, terminator.size()) == terminator) {
            i += terminator.size();
            finish();
        } else {
            current += c;
            ++i;
        }
    }
    finish();
    return out;
}

void applySchema(db::Connection& connection, const std::filesystem::path& ddlFile)
{
    for (const std::string& stmt : splitStatements(readFile(ddlFile)))
        connection.execute(stmt);
}

std::filesystem::path defaultSiteFolder()
{
    return QUORVANE_SITE_DIR;
}

// --- filling ----------------------------------------------------------------------------

void fillFront(db::Connection& front, const SampleOptions& o, int terminal)
{
    Inserter locMain(front, "LOC_MAIN", headerColumns);
    Inserter locMast(front, "LOC_MAST", lineColumns);
    Inserter locMaid(front, "LOC_MAID", headerColumns);
    Inserter locMasd(front, "LOC_MASD", lineColumns);
    Inserter cards(front, "CREDIT_CARD", cardColumns);
    int receipt = terminal * 100000;
    for (const SampleSale& s : planSales(o, terminal)) {
        const std::vector<Value> header = headerValues(s, o);
        locMain.insert(header);
        for (const SampleLine& l : s.lines)
            locMast.insert(lineValues(s, l, o));
        if (s.voided) {
            locMaid.insert(header);
            for (const SampleLine& l : s.lines)
                locMasd.insert(lineValues(s, l, o));
        }
        const int first = s.cards == 2 ? s.payable() / 2 : s.payable();
        for (int slip = 1; slip <= s.cards; ++slip)
            cards.insert(cardValues(s, slip, slip == 1 ? first : s.payable() - first, ++receipt, o));
    }
    for (Inserter* table : {&locMain, &locMast, &locMaid, &locMasd, &cards})
        table->flush();
}

void fillErp(db::Connection& erp, const SampleOptions&, const std::vector<std::string>& hosts)
{
    Inserter machine(erp, "MCH_ITEM", {"MCH_NO", "MCH_IP", "STOCK_ID"});
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        const std::string no = machineNo(static_cast<int>(i) + 1);
        machine.insert({text(no), text(hosts[i]), text("W" + no)});
    }

    Inserter product(erp, "PRODUCT",
                     {"PROD_ID", "PROD_BARCODE", "PD_ITEMID", "PROD_NAME", "PROD_SCALE", "UNITNAME", "STOCK_QTY",
                      "FREE_TAX", "PUT_ID", "DEF_PROFIT", "STD_COST", "AVG_COST", "MS", "TAX_KIND"});
    Inserter pack(erp, "PROD_SALE", {"SAL_BARCODE", "STD_COST", "PACK_QTY"});
    for (const SampleProduct& p : sampleProducts()) {
        if (!p.inErp)
            continue;
        product.insert({text(p.id), text(p.id), text(category(p)), big5(p.name), text("1"), big5("個"), number(100),
                        number(0), text("V001"), Value::floating(p.profitRate), number(p.stdCost), number(p.avgCost),
                        text("N"), text("1")});
        if (!p.packBarcode.empty())
            pack.insert({text(p.packBarcode), number(p.packCost), number(p.packQty)});
    }
    product.insert({text(std::string(fallbackProduct)), text(std::string(fallbackProduct)), text("Z99"),
                    big5("暫用商品"), Value(), big5("個"), number(0), number(0), Value(), Value::floating(0), number(0),
                    number(0), text("N"), text("1")});

    Inserter member(erp, "MEMBER", {"MEMBER_ID", "CARD_ID"});
    for (int n = 1; n <= memberCount; ++n)
        member.insert({text(memberId(n)), text(memberCard(memberId(n)))});
    for (Inserter* table : {&machine, &product, &pack, &member})
        table->flush();
}

void fillBack(db::Connection& back, const SampleOptions& o, int terminals)
{
    std::vector<std::string> exchangeHeader = headerColumns;
    exchangeHeader.push_back("CARD_ID");
    Inserter mainChg(back, "POS_MAIN_CHG", exchangeHeader);
    Inserter mastChg(back, "POS_MAST_CHG", lineColumns);
    Inserter give(back, "POS_GIVE",
                  {"SAL_DATE", "SAL_NO", "MCH_NO", "SORD", "CLASS_NO", "MAN_CODE", "SAL_AMT", "QTY", "PRICE"});
    Inserter disrol(back, "POS_DISROL",
                    {"SAL_DATE", "SAL_NO", "MCH_NO", "SORD", "CLASS_NO", "MAN_CODE", "SAL_AMT", "QTY", "PRICE"});
    Inserter cost(back, "POS_COST", {"SAL_DATE", "SAL_NO", "ORD_NO", "PROD_ID", "P_COST", "U_PRICE", "SAL_QTY"});

    for (int t = 1; t <= terminals; ++t) {
        bool firstGift = true;
        for (const SampleSale& s : planSales(o, t)) {
            if (s.exchange) {
                std::vector<Value> header = headerValues(s, o);
                header.push_back(text(memberCard(s.member)));
                mainChg.insert(header);
                for (const SampleLine& l : s.lines)
                    mastChg.insert(lineValues(s, l, o));
            }
            const int gifts = s.gift ? (firstGift ? 2 : 1) : 0;
            firstGift = firstGift && !s.gift;
            for (int sord = 1; sord <= gifts; ++sord)
                give.insert({text(o.day), text(s.saleNo), text(machineNo(t)), number(sord), text("1"), text(cashier(s)),
                             number(s.amount()), number(1), number(s.giftValue())});
            if (s.discountRoll)
                disrol.insert({text(o.day), text(s.saleNo), text(machineNo(t)), text("1"), text("1"), text(cashier(s)),
                               number(s.rollValue()), number(1), number(s.rollValue())});
            if (!s.costed)
                continue;
            for (const SampleLine& l : s.lines) {
                const SampleProduct& p = *l.product;
                if (!p.inErp || l.returned)
                    continue;
                double unitCost = p.profitRate != 0 ? l.unitPrice * (100 - p.profitRate) / 100 : p.stdCost;
                if (p.profitRate == 0 && l.packQty > 1)
                    unitCost = static_cast<double>(p.packCost) / p.packQty;
                cost.insert({text(o.day), text(s.saleNo), number(l.ordNo), text(p.id), Value::floating(unitCost),
                             number(l.unitPrice), number(l.qty)});
            }
        }
    }
    for (Inserter* table : {&mainChg, &mastChg, &give, &disrol, &cost})
        table->flush();
}

void addRunState(db::Connection& erp, char state)
{
    db::Query probe(erp);
    if (db::TableMissing(probe, "TRAN_STATE"))
        erp.execute("CREATE TABLE TRAN_STATE ( STATE VARCHAR(1) not null, REMARK VARCHAR(20), PRIMARY KEY(STATE))");
    erp.execute("DELETE FROM TRAN_STATE");
    erp.executeWith("INSERT INTO TRAN_STATE (STATE) VALUES (?)", {Value::text(std::string(1, state))});
}

std::vector<TableCount> countRows(db::Connection& connection)
{
    const db::ResultData tables =
        connection.select("SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 "
                          "AND RDB$VIEW_BLR IS NULL ORDER BY 1");
    std::vector<TableCount> out;
    for (const auto& row : tables.rows) {
        TableCount c;
        c.table = row.at(0).toText();
        c.rows = static_cast<long>(connection.select("SELECT COUNT(*) FROM " + c.table).rows.at(0).at(0).toInt());
        out.push_back(std::move(c));
    }
    return out;
}

// --- a whole store ----------------------------------------------------------------------

Store createStore(const StoreOptions& o)
{
    const auto data = [&](int instance) { return Bed::dataFolder(instance, o.bed) + "/"; };
    Store store;
    store.erp = Bed::host(1) + ":" + data(1) + o.name + "-erp.fdb";
    store.back = Bed::host(1) + ":" + data(1) + o.name + "-back.fdb";
    for (int t = 1; t <= o.terminals; ++t) {
        store.hosts.push_back(Bed::host(t + 1));
        store.fronts.push_back(store.hosts.back() + ":" + data(t + 1) + o.frontFile + ".fdb");
    }

    std::vector<std::exception_ptr> failures(static_cast<std::size_t>(o.terminals) + 1);
    std::vector<std::thread> workers;
    for (int t = 1; t <= o.terminals; ++t) {
        workers.emplace_back([&, t] {
            try {
                const std::string& database = store.fronts[static_cast<std::size_t>(t - 1)];
                recreate(database, o.password);
                db::Connection front = connect(database, o.password);
                applySchema(front, o.site / "front.sql");
                fillFront(front, o.sample, t);
            } catch (...) {
                failures[static_cast<std::size_t>(t)] = std::current_exception();
            }
        });
    }
    try {
        recreate(store.erp, o.password);
        db::Connection erp = connect(store.erp, o.password);
        applySchema(erp, o.site / "erp.sql");
        fillErp(erp, o.sample, store.hosts);

        recreate(store.back, o.password);
        db::Connection back = connect(store.back, o.password);
        applySchema(back, o.site / "back.sql");
        fillBack(back, o.sample, o.terminals);
    } catch (...) {
        failures[0] = std::current_exception();
    }
    for (std::thread& w : workers)
        w.join();
    for (const std::exception_ptr& f : failures)
        if (f)
            std::rethrow_exception(f);
    return store;
}

} // namespace qv::sample
