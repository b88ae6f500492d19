/*
 * Turns the sales plan into rows and builds a store's databases around them. The value builders
 * translate a sale, a line or a card slip into a row whose order must match its column list, and
 * the fill functions feed those rows to one Inserter per table, flushing them at the end. Front
 * and back are filled from separate calls of planSales with the same options, which is what makes
 * their sale numbers and amounts agree. createStore runs the sequence for each database: recreate,
 * connect, apply the schema, fill. The fronts do this on their own threads while the calling
 * thread handles ERP and back.
 */
#include "tools/SampleStore.h"

#include "tools/Inserter.h"
#include "tools/SampleCatalogue.h"

#include "collect/Tables.h"

#include "db/Admin.h"
#include "db/CodePage.h"
#include "db/Error.h"
#include "db/Params.h"
#include "db/Query.h"
#include "db/Schema.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace qv::sample {

using db::Value;

namespace {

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

// Values are matched to these names by position alone, so a change here needs the same change in
// headerValues. LOC_MAIN, LOC_MAID and, with one column more, POS_MAIN_CHG share the list.
const std::vector<std::string> headerColumns = {
    "SAL_DATE", "SAL_NO",   "MCH_NO",     "CO_NO",    "CO_CODE",    "SAL_TIME",   "CST_NO",  "HU_PER",
    "CLASS_NO", "MAN_CODE", "SAL_AMT",    "DISCOUNT", "DIS_TTT",    "REL_SAL",    "CASH",    "VISA",
    "DISROL",   "GIVE",     "PDCSHET",    "REL_RCV",  "CHANGE",     "USE_TYPE",   "TAB_NO",  "I_POINT",
    "U_POINT",  "MAN_SALE", "ICASH_GIVE", "VISA_NO",  "DIS_PER",    "VISA_MODE",  "DIS_NO",  "DIS_PRICE",
    "CR_FLAG",  "IC_CARD",  "IC_AMT",     "N_RECAMT", "POINT_RATE", "POINT_CASH", "CONSUMER"};

// Shared by LOC_MAST, LOC_MASD and POS_MAST_CHG, and paired by position with lineValues.
const std::vector<std::string> lineColumns = {
    "SAL_DATE",  "SAL_NO",     "ORD_NO",     "PDC_NO",    "CO_NAME",    "SAL_QTY",   "U_PRICE",
    "PER",       "PER_AMT",    "SAL_CODE",   "V_CODE",    "AMT",        "TASTE",     "TEMP_NO",
    "BAR_CODE",  "BAT_CODE",   "V_BAR_CODE", "V_PDC_NO",  "PAK_QTY",    "ORG_QTY",   "ORG_PRICE",
    "TAX_KIND",  "DIS_PER",    "DIS_AMT",    "TTT_AMT",   "TTT_AMT_N",  "DIS_SHARE", "TTT_SHARE",
    "RDD_PRICE", "TEMPPRODID", "TBAR_CODE",  "BILLID_NO", "ORD_NO_MAIN"};

// The card slip's columns as collection copies them.
const std::vector<std::string> cardColumns(std::begin(collect::kCardColumns), std::end(collect::kCardColumns));

// Rotates through three codes by sale number: sale 5 gives 5 % 3 + 1 = 3, hence A103.
std::string cashier(const SampleSale& s)
{
    return "A" + std::to_string(100 + s.number % 3 + 1);
}
// The last four digits follow from sale, slip and terminal, so the header's VISA_NO and the row of
// slip 1 get the same number. Sale 3 of terminal 1 ends in 0123 on slip 1 and 0134 on slip 2.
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
    // One of three ways to pay fills these. A point exchange leaves cash, card and received at
    // zero and books the whole amount as used points.
    int cash = 0, visa = 0, received = 0, usedPoints = 0, earned = 0;
    if (s.exchange) {
        usedPoints = amount;
    } else if (s.cards > 0) {
        visa = payable;
        received = payable;
    } else {
        cash = payable;
        // Cash is handed over in full hundreds: 235 payable means 300 received and 65 change. When
        // returns bring the total to zero or below, received equals payable and the change is
        // zero.
        received = payable > 0 ? (payable + 99) / 100 * 100 : payable;
    }
    // Members earn a point per full hundred of the amount before the discount roll, so 235 earns
    // 2. The max keeps a negative total from earning negative points.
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
    // Three digits with leading zeros, such as 001; planSales caps a sale at 999 lines, so the
    // width holds.
    char ord[8];
    std::snprintf(ord, sizeof ord, "%03d", l.ordNo);
    // For a pack this is the pack's barcode, the key fillErp writes to PROD_SALE; otherwise it is
    // the product id. PDC_NO holds the product id in both cases.
    const std::string code = l.barcode();
    // A returned line keeps its negative quantity and amount here, in addition to its own
    // SAL_CODE. Without its own tax kind, the empty text is stored as null.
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
    // The terminal digit is followed by the last five digits of the receipt: receipt 100001 of
    // terminal 1 gives AP100001.
    std::snprintf(approval, sizeof approval, "AP%d%05d", s.terminal % 10, receipt % 100000);
    // TRANS_DATE is YYMMDD of the Gregorian day.
    int rocYear = 0, month = 0, day = 0;
    // Parts that cannot be read from the day keep their zero.
    std::sscanf(o.day.c_str(), "%d/%d/%d", &rocYear, &month, &day);
    // The ROC year counts from 1911, so 113/03/15 is 2024 and becomes 240315.
    std::snprintf(transDate, sizeof transDate, "%02d%02d%02d", (rocYear + 1911) % 100, month % 100, day % 100);
    std::string time = s.time;
    // The slip's time has no colons: 09:33:05 becomes 093305. The work is done on a copy because
    // the sale is const.
    time.erase(std::remove(time.begin(), time.end(), ':'), time.end());
    // Order follows cardColumns. saleNo has at least seven characters, so taking its last six
    // cannot run past the front; slip 1 of sale 1000003 gets QV0000031. Amounts go in as text
    // here, unlike in the header.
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

// Fills in the connection's parameters before handing it out, so callers can run statements on it
// directly.
db::Connection connect(const std::string& database, const std::string& password)
{
    db::Connection c("sample");
    db::fillProfile(c.params(), database, password);
    return c;
}

// Destroys whatever the database held. A failed drop is ignored, but a failed create reaches the
// caller.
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

// --- filling ----------------------------------------------------------------------------

void fillFront(db::Connection& front, const SampleOptions& o, int terminal)
{
    Inserter locMain(front, "LOC_MAIN", headerColumns);
    Inserter locMast(front, "LOC_MAST", lineColumns);
    Inserter locMaid(front, "LOC_MAID", headerColumns);
    Inserter locMasd(front, "LOC_MASD", lineColumns);
    Inserter cards(front, "CREDIT_CARD", cardColumns);
    // Counted up before each slip, so terminal 2 starts at 200001. The gap of 100000 keeps the
    // receipts of different terminals apart as long as none writes that many slips.
    int receipt = terminal * 100000;
    for (const SampleSale& s : planSales(o, terminal)) {
        // Built once and used for both tables, so a voided sale has identical headers in LOC_MAIN
        // and LOC_MAID.
        const std::vector<Value> header = headerValues(s, o);
        locMain.insert(header);
        for (const SampleLine& l : s.lines)
            locMast.insert(lineValues(s, l, o));
        // Voiding adds a second copy; the rows in LOC_MAIN and LOC_MAST stay.
        if (s.voided) {
            locMaid.insert(header);
            for (const SampleLine& l : s.lines)
                locMasd.insert(lineValues(s, l, o));
        }
        // The odd unit goes to the second slip, so both always add up to the payable amount: 235
        // splits into 117 and 118. Without cards the loop below does not run.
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
        // Host index 0 is terminal 1. The number comes from the same function as MCH_NO in the
        // sales, so the two match; the stock id is that number with a W in front, W01.
        const std::string no = machineNo(static_cast<int>(i) + 1);
        machine.insert({text(no), text(hosts[i]), text("W" + no)});
    }

    Inserter product(erp, "PRODUCT",
                     {"PROD_ID", "PROD_BARCODE", "PD_ITEMID", "PROD_NAME", "PROD_SCALE", "UNITNAME", "STOCK_QTY",
                      "FREE_TAX", "PUT_ID", "DEF_PROFIT", "STD_COST", "AVG_COST", "MS", "TAX_KIND"});
    Inserter pack(erp, "PROD_SALE", {"SAL_BARCODE", "STD_COST", "PACK_QTY"});
    for (const SampleProduct& p : sampleProducts()) {
        // Such a product can still be sold: its id appears in the front's lines but in neither
        // PRODUCT nor POS_COST.
        if (!p.inErp)
            continue;
        product.insert({text(p.id), text(p.id), text(category(p)), big5(p.name), text("1"), big5("個"), number(100),
                        number(0), text("V001"), Value::floating(p.profitRate), number(p.stdCost), number(p.avgCost),
                        text("N"), text("1")});
        // STD_COST is for the whole pack here, 60 for the six units of tea, whereas PRODUCT holds
        // the cost of one unit.
        if (!p.packBarcode.empty())
            pack.insert({text(p.packBarcode), number(p.packCost), number(p.packQty)});
    }
    // Added by hand because the catalogue does not contain it. Its costs and profit rate are zero.
    product.insert({text(std::string(fallbackProduct)), text(std::string(fallbackProduct)), text("Z99"),
                    big5("暫用商品"), Value(), big5("個"), number(0), number(0), Value(), Value::floating(0), number(0),
                    number(0), text("N"), text("1")});

    Inserter member(erp, "MEMBER", {"MEMBER_ID", "CARD_ID"});
    // Covers the same range planSales draws from, so each member named in a sale exists here.
    for (int n = 1; n <= memberCount; ++n)
        member.insert({text(memberId(n)), text(memberCard(memberId(n)))});
    for (Inserter* table : {&machine, &product, &pack, &member})
        table->flush();
}

void fillBack(db::Connection& back, const SampleOptions& o, int terminals)
{
    // CARD_ID is appended last, which is why the card is pushed onto the end of the header values
    // below.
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
        // Reset for each terminal, so each one has its own first gift sale.
        bool firstGift = true;
        for (const SampleSale& s : planSales(o, t)) {
            if (s.exchange) {
                std::vector<Value> header = headerValues(s, o);
                header.push_back(text(memberCard(s.member)));
                mainChg.insert(header);
                for (const SampleLine& l : s.lines)
                    mastChg.insert(lineValues(s, l, o));
            }
            // The first gift sale of a terminal gets two rows and later ones get one: with six or
            // more sales between gifts, sale 1 has two and sale 7 has one. The flag must be
            // cleared after this line, not before.
            const int gifts = s.gift ? (firstGift ? 2 : 1) : 0;
            firstGift = firstGift && !s.gift;
            for (int sord = 1; sord <= gifts; ++sord)
                give.insert({text(o.day), text(s.saleNo), text(machineNo(t)), number(sord), text("1"), text(cashier(s)),
                             number(s.amount()), number(1), number(s.giftValue())});
            if (s.discountRoll)
                disrol.insert({text(o.day), text(s.saleNo), text(machineNo(t)), text("1"), text("1"), text(cashier(s)),
                               number(s.rollValue()), number(1), number(s.rollValue())});
            // Exchange sales are not excluded here; they get cost rows too when their number hits
            // the cadence.
            if (!s.costed)
                continue;
            for (const SampleLine& l : s.lines) {
                const SampleProduct& p = *l.product;
                if (!p.inErp || l.returned)
                    continue;
                // With a profit rate the cost is worked back from the selling price: price 10 at
                // 30 percent gives 7. The rate is a double, so nothing is cut off.
                double unitCost = p.profitRate != 0 ? l.unitPrice * (100 - p.profitRate) / 100 : p.stdCost;
                // A pack's cost is brought down to one unit, 60 / 6 = 10 for the tea. The cast
                // avoids integer division. Products with a profit rate keep the result above.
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
    // The table has to exist before the DELETE below can run.
    if (db::TableMissing(probe, "TRAN_STATE"))
        erp.execute(db::runStateTableStatement());
    // Clearing first is what leaves a single row however often this is called.
    erp.execute("DELETE FROM TRAN_STATE");
    erp.executeWith("INSERT INTO TRAN_STATE (STATE) VALUES (?)", {Value::text(std::string(1, state))});
}

std::vector<TableCount> countRows(db::Connection& connection)
{
    // The flag may be null or 0 for user tables, hence the COALESCE, and a view is told apart by
    // its stored definition. TRIM removes the padding of the fixed-width name, which is used in
    // the next query.
    const db::ResultData tables =
        connection.select("SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 "
                          "AND RDB$VIEW_BLR IS NULL ORDER BY 1");
    std::vector<TableCount> out;
    for (const auto& row : tables.rows) {
        TableCount c;
        c.table = row.at(0).toText();
        // The name goes in without quotes, so this expects tables with ordinary unquoted names.
        // COUNT(*) returns one row even for an empty table, so both at(0) calls find a value.
        c.rows = static_cast<long>(connection.select("SELECT COUNT(*) FROM " + c.table).rows.at(0).at(0).toInt());
        out.push_back(std::move(c));
    }
    return out;
}

// --- a whole store ----------------------------------------------------------------------

Store createStore(const StoreOptions& o)
{
    // Instance 1 holds ERP and back, and terminal t lives on instance t + 1.
    const auto data = [&](int instance) { return Bed::dataFolder(instance, o.bed) + "/"; };
    Store store;
    store.erp = Bed::host(1) + ":" + data(1) + o.name + "-erp.fdb";
    store.back = Bed::host(1) + ":" + data(1) + o.name + "-back.fdb";
    // Both lists must be complete before the threads start, because they read store.fronts without
    // a lock while this thread reads store.hosts.
    for (int t = 1; t <= o.terminals; ++t) {
        store.hosts.push_back(Bed::host(t + 1));
        store.fronts.push_back(store.hosts.back() + ":" + data(t + 1) + o.frontFile + ".fdb");
    }

    // Slot 0 belongs to the calling thread and slot t to terminal t. No two threads write the same
    // slot, and the slots are read after the joins, so no lock is needed.
    std::vector<std::exception_ptr> failures(static_cast<std::size_t>(o.terminals) + 1);
    std::vector<std::thread> workers;
    for (int t = 1; t <= o.terminals; ++t) {
        // t is captured by value because the loop changes it while the thread runs. The references
        // stay valid since the threads are joined before this function returns.
        workers.emplace_back([&, t] {
            try {
                const std::string& database = store.fronts[static_cast<std::size_t>(t - 1)];
                recreate(database, o.password);
                db::Connection front = connect(database, o.password);
                applySchema(front, o.site / "front.sql");
                fillFront(front, o.sample, t);
            } catch (...) {
                // An exception leaving a thread function would end the program, so it is kept for
                // the calling thread.
                failures[static_cast<std::size_t>(t)] = std::current_exception();
            }
        });
    }
    // Errors are caught here too, so that the joins below still happen; destroying a thread that
    // was not joined ends the program.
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
    // The first filled slot wins: an ERP or back failure comes before those of the terminals,
    // which follow in order. Further failures are dropped.
    for (const std::exception_ptr& f : failures)
        if (f)
            std::rethrow_exception(f);
    return store;
}

} // namespace qv::sample
