/*
 * Follows sales day by day from the terminals to the back database and on to the ERP, and reports
 * what did not arrive or arrived otherwise. reconcile opens the databases with ReadOnly set, the
 * ERP first because the roster of terminals is read from it. For each day the Reconciler opens a
 * stream per table, merges the streams by sale number into a SaleView and judges that one sale
 * before it gathers the next. Findings, totals and errors collect in one report; a database or
 * terminal that cannot be opened is noted there and the rest goes on.
 */
#include "tools/Reconcile.h"
#include "tools/ReconcileStream.h"

#include "app/ConnectionRegistry.h"
#include "app/Roster.h"
#include "app/Settings.h"
#include "collect/Probe.h"
#include "collect/Tables.h"
#include "db/CodePage.h"
#include "db/Connection.h"
#include "db/Error.h"
#include "db/Params.h"
#include "db/RowSet.h"
#include "db/SqlText.h"
#include "db/Text.h"
#include "post/FieldReading.h"
#include "post/PostedRows.h"
#include "post/SalesPass.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <set>

namespace qv::survey {

namespace {

using db::Value;

constexpr double kCent = 0.005; // amounts closer than this agree

// ---- days -------------------------------------------------------------------------------

struct Ymd {
    int y, m, d;
};

// Days are held as one number, year * 10000 + month * 100 + day, so they compare in calendar
// order. 20240305 gives 20240305 / 10000 = 2024, 202403 % 100 = 3 and 20240305 % 100 = 5.
Ymd ymdOf(long day)
{
    return {static_cast<int>(day / 10000), static_cast<int>(day / 100 % 100), static_cast<int>(day % 100)};
}

// Accepts the years 1912 to 9999. The month is tested before it serves as an index into kDays. 29
// February passes in 2000 and 2024, but not in 2100.
bool realDay(int y, int m, int d)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1912 || y > 9999 || m < 1 || m > 12 || d < 1)
        return false;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

std::optional<long> parseDay(std::string_view text)
{
    int y = 0, m = 0, d = 0;
    // tail catches what is left after the day: "2024-03-5x" reads 5 and then x, which makes four
    // fields instead of three.
    char tail = 0;
    if (text.size() != 10 || text[4] != '-' || text[7] != '-' ||
        std::sscanf(std::string(text).c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3 || !realDay(y, m, d))
        return std::nullopt;
    // sscanf lets blanks and signs through before a number, so "2024- 3-05" would pass as March
    // without this look at the digit places.
    for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
    return y * 10000L + m * 100 + d;
}

long dayFromTm(const std::tm& t)
{
    return (t.tm_year + 1900) * 10000L + (t.tm_mon + 1) * 100 + t.tm_mday;
}

// Lets mktime carry the day over month and year ends: 20231231 becomes 32 December and then
// 20240101. Noon keeps an hour's shift by summer time from changing the date.
long nextDay(long day)
{
    std::tm t{};
    const Ymd ymd = ymdOf(day);
    t.tm_year = ymd.y - 1900;
    t.tm_mon = ymd.m - 1;
    t.tm_mday = ymd.d + 1;
    t.tm_hour = 12;
    std::mktime(&t);
    return dayFromTm(t);
}

std::string twoDigits(int n)
{
    char out[8];
    std::snprintf(out, sizeof out, "%02d", n);
    return out;
}

std::string localTime()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

// What one sale has in each table, a slot per role and pass. The terminals have two passes, the
// back and the ERP three; card slips and sales orders are not split by pass. merge fills it
// through slot, judge reads it.
struct SaleView {
    std::array<Slot, 2> frontHeader, frontLines;
    Slot frontCards;
    std::array<Slot, 3> backHeader, backLines, erpHeader, erpLines;
    Slot backCards, erpCards, salesOrder;

    // pass has to lie within the role's array: 0 or 1 for the front header and lines, 0 to 2 for
    // those of the back and the ERP. Cards and sales orders ignore it.
    Slot& slot(Role role, int pass)
    {
        switch (role) {
        case Role::FrontHeader:
            return frontHeader[pass];
        case Role::FrontLines:
            return frontLines[pass];
        case Role::FrontCards:
            return frontCards;
        case Role::BackHeader:
            return backHeader[pass];
        case Role::BackLines:
            return backLines[pass];
        case Role::BackCards:
            return backCards;
        case Role::ErpHeader:
            return erpHeader[pass];
        case Role::ErpLines:
            return erpLines[pass];
        case Role::ErpCards:
            return erpCards;
        case Role::SalesOrders:
            return salesOrder;
        }
        return salesOrder;
    }
};

std::string number(double v)
{
    char out[40];
    std::snprintf(out, sizeof out, "%.2f", v);
    return out;
}

// Amounts are doubles, so a test for equality would trip over rounding: 10.00 and 10.004 agree,
// 10.00 and 10.01 differ.
bool differ(double a, double b)
{
    return std::fabs(a - b) > kCent;
}

// ---- the store --------------------------------------------------------------------------

struct Front {
    std::string display;
    std::unique_ptr<db::Connection> connection;
};

// Checks one day at a time and writes into the report it was given. It holds the report, the
// connections and the terminals by reference, so they must outlive it. day_ is set by day, saleNo_
// and terminal_ by judge; find and leftOutLines stamp their entries with them.
class Reconciler {
public:
    Reconciler(ReconcileReport& report, db::Connection& back, db::Connection& erp, std::vector<Front>& fronts)
        : report_(report), back_(back), erp_(erp), fronts_(fronts)
    {
    }

    // Opens the day's streams, passing over a back or ERP that is not open, and merges them. The
    // column given after the table is the one whose code tells waiting rows from done ones; it is
    // nullptr where judge asks for no such mark. An error while reading ends this day, and the
    // findings made before it stay.
    void day(long day)
    {
        day_ = day;
        std::vector<std::unique_ptr<Stream>> streams;
        for (Front& front : fronts_) {
            for (int p = 0; p < 2; ++p) {
                const collect::PassTables& pass = collect::kPasses[p];
                add(streams, *front.connection, Role::FrontHeader, p, pass.frontHeader, "TRN_CODE", "SAL_AMT");
                add(streams, *front.connection, Role::FrontLines, p, pass.frontDetail, "TRN_CODE", "AMT");
            }
            add(streams, *front.connection, Role::FrontCards, 0, collect::kCardTable, "TRN_CODE", "TRANS_AMOUNT");
        }
        if (back_.isOpen()) {
            for (int p = 0; p < 3; ++p) {
                const post::SalesPass& pass = post::kSalesPasses[p];
                add(streams, back_, Role::BackHeader, p, pass.sourceHeader, "TRAN_CODE", "SAL_AMT");
                add(streams, back_, Role::BackLines, p, pass.sourceDetail, nullptr, "AMT");
            }
            add(streams, back_, Role::BackCards, 0, "CREDIT_CARD", "TRN_CODE", "TRANS_AMOUNT");
        }
        if (erp_.isOpen()) {
            for (int p = 0; p < 3; ++p) {
                const post::SalesPass& pass = post::kSalesPasses[p];
                add(streams, erp_, Role::ErpHeader, p, pass.targetHeader, nullptr, "SAL_AMT");
                add(streams, erp_, Role::ErpLines, p, pass.targetDetail, nullptr, "AMT");
            }
            add(streams, erp_, Role::ErpCards, 0, "CREDIT_CARD", nullptr, "TRANS_AMOUNT");
            add(streams, erp_, Role::SalesOrders, 0, "POSTOSALE", nullptr, nullptr);
        }
        try {
            merge(streams);
        } catch (const std::exception& e) {
            error("reading the day " + isoDay(day) + " stopped: " + db::diagnosticText(e));
        }
    }

private:
    // A text is entered once: a table that cannot be read would otherwise repeat the same error
    // for each day of the range.
    void error(const std::string& text)
    {
        if (std::find(report_.errors.begin(), report_.errors.end(), text) == report_.errors.end())
            report_.errors.push_back(text);
    }

    void add(std::vector<std::unique_ptr<Stream>>& streams, db::Connection& c, Role role, int pass, const char* table,
             const char* mark, const char* amount)
    {
        auto stream = std::make_unique<Stream>(role, pass, table);
        try {
            // The agent creates the back and ERP CREDIT_CARD at its first run: until then no
            // slip is there.
            if ((role == Role::BackCards || role == Role::ErpCards) && !shapes_.exists(c, table))
                return;
            stream->open(c, shapes_, day_, mark, amount);
        } catch (const std::exception& e) {
            error(std::string(table) + " in " + db::toDisplayText(c.database()) +
                  " cannot be read: " + db::diagnosticText(e));
            return;
        }
        streams.push_back(std::move(stream));
    }

    // Walks the streams side by side: each round takes the smallest key among their heads and
    // gathers that sale from the streams that stand at it. With keys 1 and 3 in one stream and 1
    // and 2 in another, the rounds judge 1, 2 and 3. The streams must run in ascending order as
    // std::string compares, or one sale would be judged in pieces.
    void merge(std::vector<std::unique_ptr<Stream>>& streams)
    {
        for (;;) {
            const std::string* least = nullptr;
            for (const auto& s : streams)
                if (!s->done() && (!least || s->key() < *least))
                    least = &s->key();
            if (!least)
                return;
            // Copied, since least points to a key inside a stream, and read() moves that stream on
            // while the others are still compared with the key.
            const std::string key = *least;
            SaleView sale;
            for (const auto& s : streams)
                if (!s->done() && s->key() == key) {
                    // Streams of several terminals share role and pass, so they add to the same
                    // slot. A stream moves on by one head per round; that head has to cover its
                    // rows of the sale, or the rest would be judged as a further sale.
                    sale.slot(s->role, s->pass).add(s->head());
                    s->read();
                }
            judge(key, sale);
        }
    }

    // Finds or adds the totals of this day and terminal. Days are worked through in turn and new
    // entries go to the end, so the search from the back can stop at the first other day. The
    // reference holds until the next entry is added.
    TerminalDay& totalsOf(const std::string& terminal)
    {
        for (auto it = report_.days.rbegin(); it != report_.days.rend() && it->day == day_; ++it)
            if (it->terminal == terminal)
                return *it;
        TerminalDay& added = report_.days.emplace_back();
        added.day = day_;
        added.terminal = terminal;
        return added;
    }

    void find(Difference kind, const std::string& table, std::string what, const Slot* back = nullptr,
              const char* backTable = nullptr)
    {
        Finding& f = report_.findings.emplace_back();
        f.day = day_;
        f.saleNo = saleNo_;
        f.terminal = terminal_;
        f.kind = kind;
        f.table = table;
        f.what = std::move(what);
        if (back && backTable) {
            f.backTable = backTable;
            f.backDate = back->date.toText();
            f.backNo = back->no.toText();
        }
    }

    // Adds one sale to its terminal's totals, then compares the terminal with the back, the back
    // with the ERP, and last the card slips. A sale can yield several findings, but at most one
    // for its card slips: the step from back to ERP is looked at when the one from the terminal
    // shows nothing.
    void judge(const std::string& key, SaleView& sale)
    {
        saleNo_ = db::toDisplayText(key);
        std::string machine;
        // The first slot that names a machine decides the terminal, in this order: headers of the
        // terminal, the back and the ERP, then card slips.
        for (const Slot* s : {&sale.frontHeader[0], &sale.frontHeader[1], &sale.backHeader[0], &sale.backHeader[1],
                              &sale.backHeader[2], &sale.erpHeader[0], &sale.erpHeader[1], &sale.erpHeader[2],
                              &sale.frontCards, &sale.backCards, &sale.erpCards})
            if (machine.empty())
                machine = s->machine;
        terminal_ = machine.empty() ? "-" : db::toDisplayText(machine);
        // Has to come before totalsOf, which would add an entry for a sale that no table but
        // POSTOSALE holds.
        if (!sale.frontHeader[0].present() && !sale.frontHeader[1].present() && !sale.frontLines[0].present() &&
            !sale.frontLines[1].present() && !sale.frontCards.present() && !sale.backHeader[0].present() &&
            !sale.backHeader[1].present() && !sale.backHeader[2].present() && !sale.backLines[0].present() &&
            !sale.backLines[1].present() && !sale.backLines[2].present() && !sale.backCards.present() &&
            !sale.erpHeader[0].present() && !sale.erpHeader[1].present() && !sale.erpHeader[2].present() &&
            !sale.erpLines[0].present() && !sale.erpLines[1].present() && !sale.erpLines[2].present() &&
            !sale.erpCards.present())
            return; // a sales order alone
        TerminalDay& totals = totalsOf(terminal_);

        // The sale counts once as waiting, however many of its rows wait. The back lines and the
        // ERP tables are opened without a mark, so they are not asked.
        bool waiting = sale.frontCards.waiting > 0 || sale.backCards.waiting > 0;
        for (int p = 0; p < 2; ++p) {
            Totals& t = totals.totals[0];
            t.sales += sale.frontHeader[p].rows;
            t.saleAmount += sale.frontHeader[p].amount;
            t.lines += sale.frontLines[p].rows;
            t.lineAmount += sale.frontLines[p].amount;
            waiting = waiting || sale.frontHeader[p].waiting > 0 || sale.frontLines[p].waiting > 0;
        }
        for (int p = 0; p < 3; ++p) {
            for (auto [t, header, lines] : {std::tuple{&totals.totals[1], &sale.backHeader[p], &sale.backLines[p]},
                                            std::tuple{&totals.totals[2], &sale.erpHeader[p], &sale.erpLines[p]}}) {
                t->sales += header->rows;
                t->saleAmount += header->amount;
                t->lines += lines->rows;
                t->lineAmount += lines->amount;
            }
            waiting = waiting || sale.backHeader[p].waiting > 0;
        }
        for (auto [t, cards] :
             {std::pair{&totals.totals[0], &sale.frontCards}, std::pair{&totals.totals[1], &sale.backCards},
              std::pair{&totals.totals[2], &sale.erpCards}}) {
            t->cards += cards->rows;
            t->cardAmount += cards->amount;
        }
        if (waiting)
            ++totals.waiting;

        // A header in pass 1 on any side makes the sale a voided one. Its pass 0 rows may then be
        // missing further on without a finding.
        const bool voided =
            sale.frontHeader[1].present() || sale.backHeader[1].present() || sale.erpHeader[1].present();

        // Front to back: a sale the terminal marked collected is in the back.
        for (int p = 0; p < 2; ++p) {
            const collect::PassTables& pass = collect::kPasses[p];
            const Slot& front = sale.frontHeader[p];
            if (front.rows > 1)
                find(Difference::Twice, pass.frontHeader,
                     "present " + std::to_string(front.rows) + " times at the terminal");
            if (p == 0 && voided)
                continue; // a voided sale leaves the ordinary back tables
            // Rows that still wait are expected to be missing. The continue keeps a missing sale
            // to one finding, without a second one for its lines.
            if (front.present() && front.waiting == 0 && !sale.backHeader[p].present()) {
                find(Difference::NotCollected, pass.backHeader,
                     "at the terminal, not in the back, and not waiting to be collected");
                continue;
            }
            // Fewer lines in the back, or as many with another amount, are a finding; more lines
            // in the back are not. Three lines of 300.00 at the terminal are reported against two
            // of 200.00 in the back, but not against four.
            const Slot& frontLines = sale.frontLines[p];
            const Slot& backLines = sale.backLines[p];
            if (frontLines.present() && frontLines.waiting == 0 &&
                (backLines.rows < frontLines.rows ||
                 (backLines.rows == frontLines.rows && differ(backLines.amount, frontLines.amount))))
                find(Difference::NotCollected, pass.backDetail,
                     "lines at the terminal " + std::to_string(frontLines.rows) + " (" + number(frontLines.amount) +
                         "), in the back " + std::to_string(backLines.rows) + " (" + number(backLines.amount) + ")");
        }

        // Back to ERP: a sale the back marked posted is in the ERP as the back holds it.
        for (int p = 0; p < 3; ++p) {
            const post::SalesPass& pass = post::kSalesPasses[p];
            const Slot& back = sale.backHeader[p];
            const Slot& erp = sale.erpHeader[p];
            if (back.rows > 1)
                find(Difference::Twice, pass.sourceHeader,
                     "present " + std::to_string(back.rows) + " times in the back");
            if (erp.rows > 1)
                find(Difference::Twice, pass.targetHeader, "present " + std::to_string(erp.rows) + " times in the ERP");
            const bool ordinaryOfVoided = p == 0 && voided; // the voided pass and the clean-up remove it
            // A sale the terminal still holds is named (or waits) on its way into the back.
            const bool atTheTerminal = p < 2 && sale.frontHeader[p].present();
            if (erp.present() && !back.present() && !ordinaryOfVoided && !atTheTerminal) {
                find(Difference::ErpOnly, pass.targetHeader, "in the ERP, not in the back");
                continue;
            }
            // A sale twice on either side is named as such; its amounts are of two rows.
            if (!back.present() || back.waiting > 0 || ordinaryOfVoided || back.rows > 1 || erp.rows > 1)
                continue;
            if (post::checksSalesOrders(pass.kind) && sale.salesOrder.present())
                continue; // turned into a sales order: the posting leaves it
            if (!erp.present()) {
                find(Difference::NotPosted, pass.targetHeader, "in the back, marked posted, not in the ERP", &back,
                     pass.sourceHeader);
                continue;
            }
            compareLines(sale, p);
        }

        // Card slips.
        if (sale.frontCards.present() && sale.frontCards.waiting == 0 && sale.backCards.rows < sale.frontCards.rows)
            find(Difference::CardSlips, "CREDIT_CARD",
                 "card slips at the terminal " + std::to_string(sale.frontCards.rows) + ", in the back " +
                     std::to_string(sale.backCards.rows));
        else if (sale.backCards.present() && sale.backCards.waiting == 0 && !sale.erpCards.present())
            find(Difference::CardSlips, "CREDIT_CARD", "card slips in the back, marked posted, not in the ERP");
    }

    // A posted sale's header amount and lines against the ERP's; lines the posting leaves
    // out by its rules are looked for only where the lines differ.
    void compareLines(const SaleView& sale, int p)
    {
        const post::SalesPass& pass = post::kSalesPasses[p];
        const Slot& back = sale.backHeader[p];
        const Slot& erp = sale.erpHeader[p];
        std::string what;
        if (differ(back.amount, erp.amount))
            what = "sale amount " + number(back.amount) + " in the back, " + number(erp.amount) + " in the ERP";
        const Slot& backLines = sale.backLines[p];
        const Slot& erpLines = sale.erpLines[p];
        // The lines are first compared as they are; where they differ, those the posting leaves
        // out are taken off. With 3 lines of 300.00 in the back, 2 of 250.00 in the ERP and one of
        // 50.00 left out, kept becomes 2 and keptAmount 250.00: no finding, but the line still
        // goes into the report's leftOut.
        if (backLines.rows != erpLines.rows || differ(backLines.amount, erpLines.amount)) {
            long kept = backLines.rows;
            double keptAmount = backLines.amount;
            std::vector<LeftOut> leftOut;
            try {
                leftOutLines(back, pass, leftOut, kept, keptAmount);
            } catch (const std::exception& e) {
                error(std::string(pass.sourceDetail) +
                      ": the lines of a sale could not be read: " + db::diagnosticText(e));
            }
            if (kept != erpLines.rows || differ(keptAmount, erpLines.amount)) {
                if (!what.empty())
                    what += "; ";
                what += "lines " + std::to_string(backLines.rows) + " in the back (" + number(backLines.amount) + ")";
                if (!leftOut.empty())
                    what += " of which " + std::to_string(leftOut.size()) + " left out by the posting's rules";
                what += ", " + std::to_string(erpLines.rows) + " in the ERP (" + number(erpLines.amount) + ")";
            }
            report_.leftOut.insert(report_.leftOut.end(), leftOut.begin(), leftOut.end());
        }
        if (!what.empty())
            find(Difference::PostedOtherwise, pass.targetHeader, "posted otherwise: " + what, &back, pass.sourceHeader);
    }

    // The back lines of one sale that the detail posting leaves out by its own rules: a value
    // it cannot read, a product without category, a pack of no units. Subtracts them from
    // kept and keptAmount.
    void leftOutLines(const Slot& header, const post::SalesPass& pass, std::vector<LeftOut>& out, long& kept,
                      double& keptAmount)
    {
        // Looks the lines up by the date and number that the back header holds, not by the key of
        // the merge; the number is trimmed, and both are quoted for SQL.
        db::Cursor lines = back_.openCursor(std::string("SELECT * FROM ") + pass.sourceDetail + " WHERE SAL_DATE = '" +
                                            db::sqlQuote(header.date.toText()) + "' and SAL_NO = '" +
                                            db::sqlQuote(post::trimmedText(header.no.toText())) + "'");
        std::vector<Value> row;
        while (lines.fetch(row)) {
            std::vector<std::pair<std::string, Value>> values;
            for (std::size_t i = 0; i < row.size(); ++i)
                values.emplace_back(lines.columns()[i].name, row[i]);
            const post::NamedValues line(std::move(values));
            const std::string reason = leftOutReason(line);
            if (reason.empty())
                continue;
            --kept;
            keptAmount -= amountOf(line.value("AMT"));
            const Value& ordNo = line.value("ORD_NO");
            out.push_back({day_, saleNo_, terminal_, pass.sourceDetail,
                           ordNo.isNull() ? "-" : db::toDisplayText(db::trimmed(ordNo.toText())), reason});
        }
    }

    // Runs the posting's own functions on the line and turns what they throw into a reason; an
    // empty text means that the line is not left out. Errors other than FieldError and
    // PackWithoutUnits go up to compareLines, which reports them.
    std::string leftOutReason(const post::NamedValues& line)
    {
        std::string lookUp;
        try {
            // The two texts are dropped: the calls are made for the FieldError that a value which
            // cannot be read raises.
            line.valueText("ORD_NO");
            line.valueText("AMT");
            lookUp = post::productLookUp(line).literal();
        } catch (const db::FieldError&) {
            return "a value it cannot read";
        }
        db::Cursor found = erp_.openCursor(lookUp);
        std::vector<Value> row;
        if (!found.fetch(row))
            return {}; // the fallback product takes it
        std::vector<std::pair<std::string, Value>> values;
        for (std::size_t i = 0; i < row.size(); ++i)
            values.emplace_back(found.columns()[i].name, row[i]);
        const post::NamedValues product(std::move(values));
        try {
            if (!post::ownProduct(line, product).hasCategory())
                return "a product without category";
            if (!post::costFromPack(line, product))
                return {};
            db::Cursor pack = erp_.openCursor("SELECT * FROM PROD_SALE  WHERE  SAL_BARCODE = '" +
                                              db::sqlQuote(line.text("V_BAR_CODE")) + "'");
            // row is filled again here; the product's values were copied out of it before. A
            // missing pack becomes a row of nulls under the same column names, so lineCosts gets
            // the columns either way and decides on the nulls itself.
            std::vector<std::pair<std::string, Value>> packValues;
            if (pack.fetch(row))
                for (std::size_t i = 0; i < row.size(); ++i)
                    packValues.emplace_back(pack.columns()[i].name, row[i]);
            else
                for (const db::Column& c : pack.columns())
                    packValues.emplace_back(c.name, Value());
            const post::NamedValues packRow(std::move(packValues));
            // The costs themselves are not wanted here, just whether working them out throws.
            post::lineCosts(line, product, &packRow);
        } catch (const post::PackWithoutUnits&) {
            return "a pack of no units";
        } catch (const db::FieldError&) {
            return "a value it cannot read";
        }
        return {};
    }

    ReconcileReport& report_;
    db::Connection& back_;
    db::Connection& erp_;
    std::vector<Front>& fronts_;
    Shapes shapes_;
    long day_ = 0;
    std::string saleNo_, terminal_;
};

bool answers(collect::EchoClient& echo, const std::string& address, std::string& why)
{
    try {
        if (collect::probe(echo, address))
            return true;
        why = "no answer to the probe's last echo request";
    } catch (const collect::EchoError& e) {
        why = e.what();
    }
    return false;
}

} // namespace

std::string isoDay(long day)
{
    const Ymd ymd = ymdOf(day);
    return std::to_string(ymd.y) + "-" + twoDigits(ymd.m) + "-" + twoDigits(ymd.d);
}

const char* dbName(Db db)
{
    switch (db) {
    case Db::Front:
        return "front";
    case Db::Back:
        return "back";
    case Db::Erp:
        return "ERP";
    }
    return "";
}

const char* differenceName(Difference d)
{
    switch (d) {
    case Difference::NotCollected:
        return "not collected";
    case Difference::NotPosted:
        return "not posted";
    case Difference::PostedOtherwise:
        return "posted otherwise";
    case Difference::ErpOnly:
        return "ERP only";
    case Difference::Twice:
        return "twice";
    case Difference::CardSlips:
        return "card slips";
    }
    return "";
}

// "2024-03-05" stands for one day, "2024-03-01..2024-03-05" for both ends and the days between. A
// range that runs backwards or has a bad or empty side gives none.
std::optional<DayRange> parseDayRange(std::string_view text)
{
    const std::size_t dots = text.find("..");
    const std::optional<long> from = parseDay(text.substr(0, dots));
    const std::optional<long> to = dots == std::string_view::npos ? from : parseDay(text.substr(dots + 2));
    if (!from || !to || *from > *to)
        return std::nullopt;
    return DayRange{*from, *to};
}

// Both days come from one reading of the clock, so midnight cannot fall between them. On 1 March
// 2024 the day of the month becomes 0, which mktime turns into 29 February.
DayRange yesterdayAndToday()
{
    const std::time_t now = std::time(nullptr);
    std::tm today{};
    localtime_r(&now, &today);
    std::tm yesterday = today;
    yesterday.tm_mday -= 1;
    yesterday.tm_hour = 12;
    std::mktime(&yesterday);
    return {dayFromTm(yesterday), dayFromTm(today)};
}

ReconcileReport reconcile(const std::filesystem::path& folder, const ReconcileOptions& options)
{
    ReconcileReport report;
    report.folder = std::filesystem::absolute(folder).string();
    report.taken = localTime();
    report.range = options.range;
    const app::Settings settings = app::readSettings(folder);
    const auto observe = [&](db::Connection& c) {
        if (options.observer)
            c.setStatementObserver(options.observer);
    };

    db::Connection erp("SQLConnection1");
    std::vector<base::Terminal> roster;
    try {
        erp.params() = app::loadConnection(folder, "Druvik");
        // Set after params() is assigned, since the assignment replaces the parameters as a whole.
        // The observer is put in place before the connection opens, ahead of the first query.
        erp.setParam("ReadOnly", "True");
        observe(erp);
        erp.open();
        db::RowSet rows(erp);
        rows.setForwardOnly(true);
        roster = app::readRoster(rows);
    } catch (const std::exception& e) {
        // isOpen tells the two failures apart. With the roster unread the list of terminals stays
        // empty, but an open ERP is still compared with the back.
        report.errors.push_back(std::string("ERP ") +
                                (erp.isOpen() ? "terminal roster (MCH_ITEM) cannot be read: " : "cannot be opened: ") +
                                db::diagnosticText(e));
    }

    db::Connection back("SQLCon_POS");
    back.params() = db::startupParams();
    db::fillProfile(back.params(), settings.source, app::readBackPassword(folder));
    back.setParam("ReadOnly", "True");
    observe(back);
    try {
        back.open();
    } catch (const std::exception& e) {
        report.errors.push_back("back cannot be opened: " + db::diagnosticText(e));
    }

    std::vector<Front> fronts;
    // A terminal that gives no answer or does not open goes to unreached and takes no part in the
    // comparison. With options.echo set, the probe spares the attempt to open a silent one.
    for (const base::Terminal& terminal : roster) {
        const std::string address(db::trimmed(terminal.host));
        const std::string database = db::toDisplayText(address + ":" + settings.posLoc);
        std::string why;
        if (options.echo && !answers(*options.echo, address, why)) {
            report.unreached.push_back({terminal.display, database, why});
            continue;
        }
        auto front = std::make_unique<db::Connection>("SQLCon_Loc");
        front->params() = db::frontParams(address, app::frontProfile(settings));
        front->setParam("ReadOnly", "True");
        observe(*front);
        try {
            front->open();
        } catch (const std::exception& e) {
            report.unreached.push_back({terminal.display, database, "cannot be opened: " + db::diagnosticText(e)});
            continue;
        }
        fronts.push_back({terminal.display, std::move(front)});
    }

    Reconciler reconciler(report, back, erp, fronts);
    // Adding 1 to the number would pass through days that do not exist, such as 20240230, so
    // nextDay takes the step.
    for (long day = options.range.from; day <= options.range.to; day = nextDay(day))
        reconciler.day(day);
    std::stable_sort(report.days.begin(), report.days.end(), [](const TerminalDay& a, const TerminalDay& b) {
        return a.day != b.day ? a.day < b.day : a.terminal < b.terminal;
    });
    return report;
}

} // namespace qv::survey
