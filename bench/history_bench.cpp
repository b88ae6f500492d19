// quorvane_bench_history: what the ERP's history costs a posting run. The same small day is
// posted by post::PostingRun (with laterStages()) into an ERP database holding HISTORY earlier
// sales and into an empty one; prints both times, best of the rounds, and their ratio; then
// adds to the history's ERP the index the card linkage can use (post::kCardLinkageIndex) and
// prints that time and ratio as well, from rounds alternating with the empty one's again.
// Then checks the end states: the day is posted once more into both, and into a second copy
// of each input through the card linkage and voided-sales clean-up statements as they were
// written before they were bounded (kOld* below); every ERP table must hold the same rows.
//
//   quorvane_bench_history [--history N] [--sales S] [--rounds R] [--statements K]
//                          [--forced-writes on|off] [--back I] [--front I] [--site DIR]
//
// --statements K prints after each measured run the K statements that took longest (each
// charged the time until the next statement began).
//
// The back database on instance --back (default 1) of scripts/fbbed holds one terminal's day
// of S (default 100) sales as collection leaves it (as bench/post_bench.cpp builds it); the
// four ERP databases on instance --front (default 2) hold the sample catalogue and members
// (sample::fillErp). The history, loaded server-side by EXECUTE BLOCK into two of them, is N
// (default 1,000,000) sales before the sample day, 500 a day: headers in POS_MASTER with two
// lines each in POS_SUB; one in three of a member (10,000 more members in MEMBER) with the
// card number the linkage gave it, the others without member or card; every 50th voided,
// in POS_MASTERD and POS_SUBD only (earlier clean-ups removed it); every 100th a
// point-exchange sale in POSCHANGE_MASTER with its MEMPOINT_USED row. Every 100,000th sale is
// left for this run to settle: a member's header with an empty card number, and a voided
// sale still in POS_MASTER and POS_SUB.
//
// Before each run, outside the clock, the back's transfer marks are set back to null and the
// day's ERP rows removed, so that every round posts the same work. The run's clock does not
// sleep (its 500 ms pause after each sales pass is not counted) and stands at 10:00, so the
// data check does not run.

#include "base/Clock.h"
#include "base/Display.h"
#include "base/State.h"
#include "base/View.h"
#include "bench/BenchSupport.h"
#include "collect/Transfer.h"
#include "db/Databases.h"
#include "db/Params.h"
#include "post/CardLinkage.h"
#include "post/LaterStages.h"
#include "post/PostingRun.h"
#include "tools/Bed.h"
#include "tools/SampleStore.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace qv;
using namespace qv::bench;
using sample::Bed;

// ---- the statements as they were written before they were bounded ---------------------

constexpr const char* kOldLinkCards = "UPDATE POS_MASTER SET CARD_ID = (SELECT CARD_ID FROM MEMBER WHERE MEMBER_ID = "
                                      "POS_MASTER.MEMBER_ID) WHERE CARD_ID IS NULL OR CARD_ID = '' ";
constexpr const char* kOldRemoveVoidedLines =
    "delete from pos_sub where exists(select sal_date,sal_no from pos_masterd "
    "where sal_date = pos_sub.sal_date and sal_no = pos_sub.sal_no) ";
constexpr const char* kOldRemoveVoidedHeaders = "delete from pos_master where exists(select sal_date,sal_no from "
                                                "pos_masterd where sal_date = pos_master.sal_date and sal_no = "
                                                "pos_master.sal_no) ";

constexpr const char* kDay = "2024/03/15"; // the sample day "113/03/15" in the ERP

// The ERP tables that hold the sales of a day, by SAL_DATE, and those that the history leaves
// empty (emptied whole).
constexpr const char* kDayTables[] = {"POS_MASTER",       "POS_SUB",       "POS_MASTERD",  "POS_SUBD",
                                      "POSCHANGE_MASTER", "POSCHANGE_SUB", "MEMPOINT_USED"};
constexpr const char* kWholeTables[] = {"CREDIT_CARD", "POS_GIVE", "POS_DISROL", "POS_COST"};

struct Mark {
    const char* table;
    const char* column;
};
constexpr Mark kMarks[] = {{"POS_MAIN", "TRAN_CODE"},   {"POS_MAID", "TRAN_CODE"}, {"POS_MAIN_CHG", "TRAN_CODE"},
                           {"CREDIT_CARD", "TRN_CODE"}, {"POS_GIVE", "TRN_CODE"},  {"POS_DISROL", "TRN_CODE"},
                           {"POS_COST", "TRN_CODE"}};

// Thrown by the statement observer of the reference run when the card linkage begins.
struct LinkageReached : std::runtime_error {
    LinkageReached() : std::runtime_error("card linkage reached") {}
};

// One table's rows as a multiset: the count and a sum of the server's hash of each row's
// text (every column as text, a null apart from any text), so that no table needs to come
// to the client.
struct TableSum {
    std::string table;
    std::string rows, sum;
    bool operator==(const TableSum&) const = default;
};

std::vector<TableSum> tableSums(const BedDatabase& d)
{
    std::vector<TableSum> out;
    db::Connection c = d.connect("verify");
    for (const sample::TableCount& t : sample::countRows(c)) {
        const db::ResultData columns = c.select("SELECT TRIM(RDB$FIELD_NAME) FROM RDB$RELATION_FIELDS WHERE "
                                                "RDB$RELATION_NAME = '" +
                                                t.table + "' ORDER BY RDB$FIELD_POSITION");
        std::string row;
        for (const auto& column : columns.rows)
            row += (row.empty() ? "" : " || ") + std::string("COALESCE('|' || CAST(") + column.at(0).toText() +
                   " AS VARCHAR(200)), '~')";
        const db::ResultData r = c.select("SELECT COUNT(*), SUM(MOD(HASH(" + row + "), 1000000007)) FROM " + t.table);
        out.push_back({t.table, r.rows.at(0).at(0).toText(), r.rows.at(0).at(1).toText()});
    }
    return out;
}

// The history: sales numbered from 0 backwards from the day before the sample day, loaded in
// blocks so that no statement runs for long.
void loadHistory(const BedDatabase& erp, long sales)
{
    db::Connection c = erp.connect("history");
    c.execute("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 10000) DO BEGIN "
              "INSERT INTO MEMBER (MEMBER_ID, CARD_ID) VALUES ('H' || LPAD(:I, 6, '0'), 'K' || LPAD(:I, 8, '0')); "
              "I = I + 1; END END");
    constexpr long kBlock = 50000;
    for (long from = 0; from < sales; from += kBlock) {
        const long to = std::min(sales, from + kBlock);
        c.execute("EXECUTE BLOCK AS DECLARE I INTEGER = " + std::to_string(from) +
                  "; DECLARE D VARCHAR(10); DECLARE N VARCHAR(12); DECLARE M VARCHAR(20); DECLARE K VARCHAR(20); "
                  "DECLARE T VARCHAR(20); BEGIN WHILE (I < " +
                  std::to_string(to) +
                  ") DO BEGIN "
                  "D = REPLACE(CAST(DATEADD(-(1 + :I / 500) DAY TO DATE '2024-03-15') AS VARCHAR(10)), '-', '/'); "
                  "N = '01' || LPAD(MOD(:I, 500) + 1, 6, '0'); "
                  "M = IIF(MOD(:I, 3) = 0, 'H' || LPAD(MOD(:I / 3, 10000), 6, '0'), NULL); "
                  "K = IIF(:M IS NULL, NULL, IIF(MOD(:I, 100000) = 3, '', 'K' || LPAD(MOD(:I / 3, 10000), 8, '0'))); "
                  "IF (MOD(:I, 100) = 1) THEN BEGIN "
                  "INSERT INTO POSCHANGE_MASTER (SAL_DATE, SAL_NO, MCH_NO, SAL_TIME, MEMBER_ID, CST_NO, SAL_AMT) "
                  "VALUES (:D, :N, '01', '10:00:00', :M, :K, 120); "
                  "INSERT INTO MEMPOINT_USED (SAL_DATE, SAL_NO, MEMBER_ID, CARD_ID, U_POINT, SAL_AMT, CR_DATETIME) "
                  "VALUES (:D, :N, :M, :K, 120, 120, :D || '10:00:00'); END "
                  "ELSE BEGIN "
                  "T = IIF(MOD(:I, 50) = 7, 'POS_MASTERD', 'POS_MASTER'); "
                  "IF (T = 'POS_MASTERD') THEN BEGIN "
                  "INSERT INTO POS_MASTERD (SAL_DATE, SAL_NO, MCH_NO, SAL_TIME, MEMBER_ID, CARD_ID, SAL_AMT, CASH) "
                  "VALUES (:D, :N, '01', '10:00:00', :M, :K, 100, 100); "
                  "INSERT INTO POS_SUBD (SAL_DATE, SAL_NO, ORD_NO, PROD_ID, SAL_QTY, AMT, U_PRICE) "
                  "VALUES (:D, :N, '001', '1001', 1, 100, 100); END "
                  "IF (T = 'POS_MASTER' OR MOD(:I, 100000) = 7) THEN BEGIN "
                  "INSERT INTO POS_MASTER (SAL_DATE, SAL_NO, MCH_NO, SAL_TIME, MEMBER_ID, CARD_ID, SAL_AMT, CASH) "
                  "VALUES (:D, :N, '01', '10:00:00', :M, :K, 100, 100); "
                  "INSERT INTO POS_SUB (SAL_DATE, SAL_NO, ORD_NO, PROD_ID, SAL_QTY, AMT, U_PRICE) "
                  "VALUES (:D, :N, '001', '1001', 1, 60, 60); "
                  "INSERT INTO POS_SUB (SAL_DATE, SAL_NO, ORD_NO, PROD_ID, SAL_QTY, AMT, U_PRICE) "
                  "VALUES (:D, :N, '002', '1002', 1, 40, 40); END END "
                  "I = I + 1; END END");
    }
}

class HistoryBench {
public:
    HistoryBench(const Options& o, long history, int sales, int statements)
        : options_(o), history_(history), sales_(sales), statements_(statements)
    {
    }

    void setUp()
    {
        const auto t0 = Clock::now();
        back_ = std::make_unique<BedDatabase>(options_.backInstance, "bench-history-back", options_.forcedWrites);
        applySchema(*back_, options_.site / "back.sql");
        applySchema(*back_, options_.site / "back_card.sql");
        fillBack();
        for (auto* erp : {&history_erp_, &empty_erp_, &history_ref_, &empty_ref_}) {
            const char* tag = erp == &history_erp_   ? "bench-history-erp"
                              : erp == &empty_erp_   ? "bench-history-empty"
                              : erp == &history_ref_ ? "bench-history-ref"
                                                     : "bench-history-empty-ref";
            *erp = std::make_unique<BedDatabase>(options_.frontInstance, tag, options_.forcedWrites);
            applySchema(**erp, options_.site / "erp.sql");
            applySchema(**erp, options_.site / "erp_state.sql");
            applySchema(**erp, options_.site / "back_card.sql");
            db::Connection c = (*erp)->connect("fill");
            sample::fillErp(c, sampleOptions(), {Bed::host(options_.backInstance)});
        }
        const auto t1 = Clock::now();
        loadHistory(*history_erp_, history_);
        loadHistory(*history_ref_, history_);
        std::printf("back    %s; ERP with history %s, empty %s; references %s, %s\n", back_->database().c_str(),
                    history_erp_->database().c_str(), empty_erp_->database().c_str(), history_ref_->database().c_str(),
                    empty_ref_->database().c_str());
        std::printf("history %ld sales loaded in %.1f s per database (set up in %.1f s)\n", history_,
                    secondsOf(Clock::now() - t1) / 2, secondsOf(Clock::now() - t0));
        db::Connection c = history_erp_->connect("count");
        std::printf("        ");
        for (const sample::TableCount& t : sample::countRows(c))
            if (t.rows > 0)
                std::printf(" %s %ld", t.table.c_str(), t.rows);
        std::printf("\nday     %d sales of one terminal, %s\n\n", sales_, kDay);
    }

    // One measured run: its wall time, and the processor time of this process and both
    // servers together (-1 when a server's cannot be read).
    struct Timing {
        double seconds;
        double processor;
    };

    // The best wall and processor times of one database over the rounds.
    struct Best {
        double seconds = -1;
        double processor = -1; // this process's and both servers' processor time
        void take(const Timing& t)
        {
            if (seconds < 0 || t.seconds < seconds)
                seconds = t.seconds;
            if (processor < 0 || t.processor < processor)
                processor = t.processor;
        }
    };

    // R rounds alternating the history's database (named `name`) with the empty one, each
    // round starting with the other database; the best of each, history first.
    std::array<Best, 2> alternate(const char* name)
    {
        std::array<Best, 2> best;
        for (int round = 0; round < options_.rounds; ++round) {
            for (int which = 0; which < 2; ++which) {
                const int i = (round + which) % 2;
                const Timing t = timed(i == 0 ? *history_erp_ : *empty_erp_);
                std::printf("round %d %-8s %.3f s, processor %.3f s\n", round + 1, i == 0 ? name : "empty",
                            t.seconds, t.processor);
                best[i].take(t);
            }
        }
        return best;
    }

    int run()
    {
        const std::array<Best, 2> best = alternate("history");
        const double ratio = best[0].seconds / best[1].seconds;
        const double processorRatio = best[0].processor / best[1].processor;
        std::printf("\nhistory %ld sales: %.3f s, processor %.3f s (best of %d)\nempty:             %.3f s, "
                    "processor %.3f s\n",
                    history_, best[0].seconds, best[0].processor, options_.rounds, best[1].seconds,
                    best[1].processor);
        std::printf("history/empty ratio: %.2f (goal <= 1.50), of processor time %.2f\n\n", ratio, processorRatio);

        // The same history with the index the card linkage can find its headers by, which a
        // store's ERP lacks unless the store adds it. Its rounds alternate with the empty
        // database's again and its ratio is taken against those, measured beside it.
        history_erp_->connect("index").execute(post::kCardLinkageIndex);
        const std::array<Best, 2> withIndex = alternate("indexed");
        const double indexedRatio = withIndex[0].seconds / withIndex[1].seconds;
        const double indexedProcessorRatio = withIndex[0].processor / withIndex[1].processor;
        std::printf("\nwith the card linkage's index: %.3f s, empty %.3f s, history/empty ratio: %.2f (goal <= "
                    "1.50), of processor time %.2f\n\n",
                    withIndex[0].seconds, withIndex[1].seconds, indexedRatio, indexedProcessorRatio);

        bool equal = true;
        for (int i = 0; i < 2; ++i) {
            BedDatabase& ours = i == 0 ? *history_erp_ : *empty_erp_;
            BedDatabase& ref = i == 0 ? *history_ref_ : *empty_ref_;
            timed(ours);
            reference(ref);
            const std::vector<TableSum> a = tableSums(ours);
            const std::vector<TableSum> b = tableSums(ref);
            if (a == b)
                continue;
            equal = false;
            std::printf("%s: the end states differ\n", i == 0 ? "history" : "empty");
            for (std::size_t t = 0; t < std::max(a.size(), b.size()); ++t) {
                const TableSum none{"-", "-", "-"};
                const TableSum& x = t < a.size() ? a[t] : none;
                const TableSum& y = t < b.size() ? b[t] : none;
                if (!(x == y))
                    std::printf("  %s: %s rows, sum %s; reference %s: %s rows, sum %s\n", x.table.c_str(),
                                x.rows.c_str(), x.sum.c_str(), y.table.c_str(), y.rows.c_str(), y.sum.c_str());
            }
        }
        std::printf("end states equal: %s\n", equal ? "yes" : "no");
        std::printf("RESULT history=%ld sales=%d history_s=%.3f empty_s=%.3f ratio=%.2f processor_ratio=%.2f "
                    "indexed_s=%.3f indexed_ratio=%.2f indexed_processor_ratio=%.2f equal=%s\n",
                    history_, sales_, best[0].seconds, best[1].seconds, ratio, processorRatio, withIndex[0].seconds,
                    indexedRatio, indexedProcessorRatio, equal ? "yes" : "no");
        return equal ? 0 : 1;
    }

private:
    sample::SampleOptions sampleOptions() const
    {
        sample::SampleOptions s;
        s.sales = sales_;
        return s;
    }

    // The back as collection and the store's other programs leave it.
    void fillBack()
    {
        fillSampleBack(*back_, options_, sampleOptions(), "bench-history-front");
    }

    // Every back mark null and the day's ERP rows gone, their old record versions cleaned up.
    void reset(const BedDatabase& erp)
    {
        {
            db::Connection b = back_->connect("reset");
            for (const Mark& m : kMarks)
                b.execute(std::string("UPDATE ") + m.table + " SET " + m.column + " = NULL");
            db::Connection e = erp.connect("reset");
            for (const char* t : kDayTables)
                e.execute(std::string("DELETE FROM ") + t + " WHERE SAL_DATE = '" + kDay + "'");
            for (const char* t : kWholeTables)
                e.execute(std::string("DELETE FROM ") + t);
        }
        db::Connection e = erp.connect("sweep");
        for (const char* t : kDayTables)
            e.select(std::string("SELECT COUNT(*) FROM ") + t + " WHERE SAL_DATE = '" + kDay + "'");
        for (const char* t : kWholeTables)
            e.select(std::string("SELECT COUNT(*) FROM ") + t);
    }

    struct Agent {
        explicit Agent(const db::ParamList& profile) : dbs([profile] { return profile; }), display(view, nullptr)
        {
            state.fallbackProduct = std::string(sample::fallbackProduct);
        }
        db::Databases dbs;
        base::NullView view;
        base::Display display;
        NoPauseClock clock;
        base::AgentState state;
        post::PostingContext context() { return {display, clock, state}; }
    };

    // One posting run of the day, measured.
    Timing timed(const BedDatabase& erp)
    {
        reset(erp);
        Agent a(Bed::connect(erp.database(), "profile").params());
        a.dbs.fillBack(back_->database(), Bed::password());
        post::PostingRun posting(a.dbs, a.context(), post::laterStages());
        // Each statement is charged the time until the next one begins (or the run ends).
        std::vector<std::pair<std::string, Clock::duration>> spent;
        auto last = Clock::now();
        const auto observe = [&](const std::string& sql) {
            const auto now = Clock::now();
            if (!spent.empty())
                spent.back().second += now - last;
            last = now;
            spent.emplace_back(sql, Clock::duration{});
        };
        if (statements_ > 0) {
            a.dbs.SQLConnection1.setStatementObserver(observe);
            a.dbs.SQLCon_POS.setStatementObserver(observe);
        }
        const std::vector<int> servers = {options_.backInstance, options_.frontInstance};
        const Clock::duration servers0 = serverCpuTime(servers);
        const Clock::duration cpu0 = cpuTime();
        const auto t0 = Clock::now();
        posting.SpeedButton1Click();
        const double s = secondsOf(Clock::now() - t0);
        const Clock::duration servers1 = serverCpuTime(servers);
        const double processor = servers0.count() < 0 || servers1.count() < 0
                                     ? -1
                                     : secondsOf(cpuTime() - cpu0 + servers1 - servers0);
        if (statements_ > 0 && !spent.empty()) {
            spent.back().second += Clock::now() - last;
            std::stable_sort(spent.begin(), spent.end(),
                             [](const auto& x, const auto& y) { return x.second > y.second; });
            for (std::size_t i = 0; i < spent.size() && i < static_cast<std::size_t>(statements_); ++i)
                std::printf("  %7.3f s  %.150s\n", secondsOf(spent[i].second), spent[i].first.c_str());
        }
        const base::RunTally& t = a.state.tally;
        if (!a.state.postingConnected || t.salesFailed || t.sideRowsHeldBack ||
            a.display.log().back() != "資料轉移完成..!")
            throw std::runtime_error("the posting run failed: " + t.text() +
                                     "; last log line: " + a.display.log().back());
        return {s, processor};
    }

    // The same run with the statements as they were: the run stops where the card linkage
    // begins, the old linkage runs, then the later stages but the clean-up, then the old
    // clean-up.
    void reference(const BedDatabase& erp)
    {
        reset(erp);
        Agent a(Bed::connect(erp.database(), "profile").params());
        a.dbs.fillBack(back_->database(), Bed::password());
        a.dbs.SQLConnection1.setStatementObserver([](const std::string& sql) {
            if (sql.rfind("UPDATE POS_MASTER SET CARD_ID", 0) == 0)
                throw LinkageReached();
        });
        try {
            post::PostingRun(a.dbs, a.context()).SpeedButton1Click();
            throw std::runtime_error("the reference run did not reach the card linkage");
        } catch (const LinkageReached&) {
        }
        a.dbs.SQLConnection1.setStatementObserver(nullptr);
        db::Connection old = erp.connect("reference");
        old.execute(kOldLinkCards);
        std::vector<post::PostingRun::Stage> stages = post::laterStages();
        stages.pop_back(); // the clean-up, last of them
        const post::RunStatements statements(a.dbs);
        for (const auto& stage : stages)
            stage(a.context(), statements);
        old.execute(kOldRemoveVoidedLines);
        old.execute(kOldRemoveVoidedHeaders);
    }

    Options options_;
    long history_;
    int sales_;
    int statements_;
    std::unique_ptr<BedDatabase> back_;
    std::unique_ptr<BedDatabase> history_erp_, empty_erp_, history_ref_, empty_ref_;
};

} // namespace

int main(int argc, char** argv)
{
    const char* usage = "usage: quorvane_bench_history [--history N] [--sales S] [--rounds R] [--statements K]\n"
                        "                              [--forced-writes on|off] [--back I] [--front I] [--site DIR]\n";
    int history = 1000000;
    int sales = 100;
    int statements = 0;
    std::vector<char*> args(argv, argv + argc);
    Options options = parseOptions(argc, argv, usage,
                                   {{"--history", 0, 100000000, &history},
                                    {"--sales", 1, 100000, &sales},
                                    {"--statements", 0, 1000, &statements}});
    if (options.rounds == 2 && std::find_if(args.begin(), args.end(),
                                            [](const char* a) { return std::string(a) == "--rounds"; }) == args.end())
        options.rounds = 3;
    if (options.backInstance == options.frontInstance) {
        std::fputs("quorvane_bench_history: the back and the ERP databases want instances of their own\n", stderr);
        return 2;
    }
    try {
        HistoryBench bench(options, history, sales, statements);
        bench.setUp();
        return bench.run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quorvane_bench_history: %s\n", e.what());
        return 1;
    }
}
