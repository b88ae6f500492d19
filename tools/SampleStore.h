#pragma once

// Sample data for one store: the three kinds of databases filled with a day of sales, for
// tests, the demo and the benchmarks. Everything is made from the options alone, so the
// same options give the same rows, byte for byte.

#include "base/State.h"
#include "db/Connection.h"
#include "tools/Bed.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qv::sample {

// What one terminal sold in one day, and how the sales are mixed. A cadence n marks every
// sale whose 1-based number i has i % n == its offset; 0 switches the kind off.
struct SampleOptions {
    int sales = 20;                // ordinary sales per terminal: rows of LOC_MAIN
    int linesPerSale = 5;          // rows of LOC_MAST per sale (1..999)
    unsigned seed = 1;             // picks products, quantities, members and times
    std::string day = "113/03/15"; // SAL_DATE of every sale, ROC text
    int cardEvery = 3;             // paid by card (offset 0): one CREDIT_CARD row
    int twoCardSales = 1;          // the first this many card sales are paid with two cards
    int voidEvery = 10;            // also voided (offset 5): the sale stands in LOC_MAID/LOC_MASD too
    int exchangeEvery = 8;         // point exchange (offset 4): paid with member points, never by card
};

// The fallback product code the agent is configured with (FormPosTran.ini tempid); the
// ERP database holds a product of that code.
inline constexpr std::string_view fallbackProduct = base::kDefaultFallbackProduct;

struct SampleProduct {
    std::string id;   // PDC_NO in the front, PROD_ID in the ERP
    std::string name; // UTF-8; stored as Big5
    int price = 0;
    bool inErp = true;     // false: missing from PRODUCT, posted as the fallback product
    double profitRate = 0; // DEF_PROFIT in percent; 0 takes the product's costs
    int stdCost = 0;
    int avgCost = 0;
    std::string packBarcode; // PROD_SALE key of a pack of this product, empty for none
    int packQty = 0;         // units in the pack
    int packCost = 0;        // STD_COST of one pack
};

// The products every terminal sells from, in a fixed order. Names include Big5 characters
// whose second byte is 0x5C (許, 功, 蓋).
const std::vector<SampleProduct>& sampleProducts();

struct SampleLine {
    int ordNo = 0;                          // 1-based, written as three digits
    const SampleProduct* product = nullptr; // one of sampleProducts()
    int qty = 0;                            // negative for a returned item
    int unitPrice = 0;                      // price of one unit, or of one pack
    int packQty = 1;                        // units per sold item: 1, or the pack's units
    bool returned = false;                  // SAL_CODE 退
    std::string taste;                      // UTF-8, may hold a single quote; empty for none
    bool ownTaxKind = true;                 // false: TAX_KIND empty, the product's applies

    int amount() const { return qty * unitPrice; }
    std::string barcode() const { return packQty > 1 ? product->packBarcode : product->id; }
};

struct SampleSale {
    int terminal = 0;
    int number = 0;     // 1-based within the terminal
    std::string saleNo; // unique across terminals
    std::string time;   // HH:MM:SS
    std::string member; // MEMBER_ID, empty for none
    bool voided = false;
    bool exchange = false;
    bool gift = false;         // has POS_GIVE rows in the back database
    bool discountRoll = false; // has a POS_DISROL row; REL_SAL is the amount less the roll
    bool costed = false;       // its lines of ERP products have POS_COST rows
    int cards = 0;             // CREDIT_CARD rows: 0, 1 or 2
    std::vector<SampleLine> lines;

    int amount() const; // SAL_AMT: the sum of the line amounts
    int rollValue() const { return discountRoll ? 50 : 0; }
    int giftValue() const { return gift ? 30 : 0; }
    int payable() const { return amount() - rollValue(); } // REL_SAL
};

// The machine number of terminal t (1-based): "01", "02", ...
std::string machineNo(int terminal);
// The sale number of sale i of terminal t: the terminal number followed by six digits.
std::string saleNo(int terminal, int sale);

// The sales of terminal t for these options, in order. Pure: the databases are filled
// from this plan, and tests read their expectations from it.
std::vector<SampleSale> planSales(const SampleOptions& options, int terminal);

// Splits a DDL script into statements: drops /* */ and -- comments, SET SQL DIALECT and
// COMMIT statements, follows SET TERM, and keeps ';' and comment marks inside quoted
// text. Statements come back trimmed, without their terminator.
std::vector<std::string> splitStatements(std::string_view script);
// Executes every statement of the DDL file on the connection, each on its own. Throws
// std::runtime_error when the file cannot be read and db::DbError when a statement fails
// (the statements before it stay done).
void applySchema(db::Connection& connection, const std::filesystem::path& ddlFile);
// The site folder of this source tree (site/front.sql, back.sql, erp.sql).
std::filesystem::path defaultSiteFolder();

// Fill one database each; the tables must exist (applySchema) and be empty. Every
// transfer mark is left null (new). Throws db::DbError.
//
// The front database of terminal t: the sales of planSales(options, t) in LOC_MAIN and
// LOC_MAST, the voided ones again in LOC_MAID and LOC_MASD, card payments in CREDIT_CARD.
void fillFront(db::Connection& front, const SampleOptions& options, int terminal);
// The ERP database: MCH_ITEM with one machine per host (terminal i+1 at hosts[i]),
// PRODUCT (the products with inErp and the fallback product), PROD_SALE for the packs,
// MEMBER. TRAN_STATE and CREDIT_CARD are left to the agent (see addRunState).
void fillErp(db::Connection& erp, const SampleOptions& options, const std::vector<std::string>& hosts);
// The back database for terminals 1..terminals: what other programs of the store put
// there, which collection never fills: POS_MAIN_CHG and POS_MAST_CHG (the point-exchange
// sales), POS_GIVE, POS_DISROL and POS_COST.
void fillBack(db::Connection& back, const SampleOptions& options, int terminals);
// Creates TRAN_STATE with the agent's layout when it is missing and leaves exactly one
// row, STATE = state.
void addRunState(db::Connection& erp, char state);

struct TableCount {
    std::string table;
    long rows = 0;
};
// Every user table of the connection's database with its number of rows, by name.
std::vector<TableCount> countRows(db::Connection& connection);

// A whole store on the test servers of scripts/fbbed.
struct StoreOptions {
    std::string bed = Bed::root();          // root folder of the instances
    std::string password = Bed::password(); // SYSDBA on every instance
    std::string name = "demo";              // ERP and back files: <name>-erp.fdb, <name>-back.fdb
    int terminals = 2;                      // front databases on instances 2..1+terminals
    std::string frontFile = "POS_LOC";      // front file name; POS_LOC is the alias every instance maps
    std::filesystem::path site = defaultSiteFolder();
    SampleOptions sample;
};

struct Store {
    std::string erp;                 // "127.0.0.1:/.../<name>-erp.fdb"
    std::string back;                // "127.0.0.1:/.../<name>-back.fdb"
    std::vector<std::string> hosts;  // terminal i+1: "127.0.0.<i+2>"
    std::vector<std::string> fronts; // terminal i+1: "<host>:/.../<frontFile>.fdb"
};

// Creates the ERP and back databases on instance 1 and one front database per terminal on
// instances 2.., each dropped first when it exists, applies the site DDL and fills them.
// The fronts are filled side by side, one thread per terminal. Throws db::DbError or
// std::runtime_error; databases made before the failure stay.
Store createStore(const StoreOptions& options);

} // namespace qv::sample
