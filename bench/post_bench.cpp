// quorvane_bench_post: one whole posting run from the back database into the ERP database,
// once through the agent's own code (post::PostingRun with laterStages()) and once through
// the minimal loop on the client library doing the same per-row work with the same commits
// (bench/MinimalPosting.h); prints both speeds, their ratio and the memory the run needs
// per posted row.
//
//   quorvane_bench_post [SALES] [--lines L] [--rounds R] [--explain] [--only LOOP]
//                       [--forced-writes on|off] [--back I] [--front I] [--site DIR]
//
// The store, made once: the back database on instance --back (default 1) of scripts/fbbed
// and the ERP database on instance --front (default 2; the report's "front us" column is
// that server's). The ERP holds the sample catalogue (sample::fillErp: MCH_ITEM, PRODUCT,
// PROD_SALE, MEMBER). The back holds one terminal's day of SALES (default 2000) sales of L
// (default 5) lines as collection leaves it (sample::fillFront into a front database, then
// the collection's header, detail and card stages): every sale paid with one card but the
// point-exchange ones, every tenth voided; the point-exchange sales and discount rolls of
// sample::fillBack; and one gift per sale and one cost row per line.
//
// Before each run, outside the clock, the back's transfer marks are set back to null and
// the ERP's target tables emptied, so that every run posts the same rows:
//   ours     post::PostingRun(dbs, context, laterStages()).SpeedButton1Click() on a fresh
//            db::Databases with the back and ERP profiles, a base::Display with a null view
//            and no output stream, the fallback product 2999, and a clock whose sleepFor
//            returns at once: the run's 500 ms pause after each sales pass does not count.
//            Its local time is a fixed 10:00, so the data check, which works in the
//            21 o'clock hour only, does not run.
//   minimal  MinimalPosting::run on two attachments made inside the clock: the statements
//            ours sends, among them the one per sale line that detail posting is described
//            to send, the select of the sale's target lines that the row set appending the
//            line is opened on. What ours takes beyond it is the cost of our own code.
// --explain adds "minimal-no-look": the minimal loop without that select per line. What the
// minimal loop takes beyond it is what the select costs the engine.
//
// Rows are the posted rows: the ERP's sales headers and lines of the three passes, card
// payments, gifts, discount rolls and cost rows (the member points are checked, not
// counted). The report's "back" tables are the ERP tables every run must leave alike.

#include "base/Clock.h"
#include "base/Display.h"
#include "base/State.h"
#include "base/View.h"
#include "bench/BenchSupport.h"
#include "bench/MinimalLoop.h"
#include "bench/MinimalPosting.h"
#include "collect/Transfer.h"
#include "db/Databases.h"
#include "db/Params.h"
#include "post/LaterStages.h"
#include "post/PostingRun.h"
#include "tools/Bed.h"
#include "tools/SampleStore.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <numeric>
#include <stdexcept>

namespace {

using namespace qv;
using namespace qv::bench;
using sample::Bed;

// The back's source tables, and where each one's rows go: how many ERP rows a run leaves.
const std::vector<KeyedTable>& sourceTables()
{
    static const std::vector<KeyedTable> tables = {
        {"POS_MAIN", {}},     {"POS_MAST", {}},    {"POS_MAID", {}}, {"POS_MASD", {}},   {"POS_MAIN_CHG", {}},
        {"POS_MAST_CHG", {}}, {"CREDIT_CARD", {}}, {"POS_GIVE", {}}, {"POS_DISROL", {}}, {"POS_COST", {}}};
    return tables;
}

// The ERP tables a run writes, keyed; MEMPOINT_USED stands at kMemberPoints.
const std::vector<KeyedTable>& erpTables()
{
    static const std::vector<KeyedTable> tables = {{"POS_MASTER", {"SAL_DATE", "SAL_NO"}},
                                                   {"POS_SUB", {"SAL_DATE", "SAL_NO", "ORD_NO"}},
                                                   {"POS_MASTERD", {"SAL_DATE", "SAL_NO"}},
                                                   {"POS_SUBD", {"SAL_DATE", "SAL_NO", "ORD_NO"}},
                                                   {"POSCHANGE_MASTER", {"SAL_DATE", "SAL_NO"}},
                                                   {"POSCHANGE_SUB", {"SAL_DATE", "SAL_NO", "ORD_NO"}},
                                                   {"CREDIT_CARD", {"SAL_DATE", "SAL_NO", "RECEIPT_NO", "APPROVAL_NO"}},
                                                   {"POS_GIVE", {"SAL_DATE", "SAL_NO", "SORD"}},
                                                   {"POS_DISROL", {"SAL_DATE", "SAL_NO", "SORD"}},
                                                   {"POS_COST", {"SAL_DATE", "SAL_NO", "ORD_NO"}},
                                                   {"MEMPOINT_USED", {"SAL_DATE", "SAL_NO"}}};
    return tables;
}
constexpr std::size_t kMemberPoints = 10;

// Each back table's transfer mark, and the mark a run leaves on every row.
struct Mark {
    const char* table;
    const char* column;
    const char* done;
};
constexpr Mark kMarks[] = {{"POS_MAIN", "TRAN_CODE", "True"},     {"POS_MAID", "TRAN_CODE", "True"},
                           {"POS_MAIN_CHG", "TRAN_CODE", "True"}, {"CREDIT_CARD", "TRN_CODE", "Y"},
                           {"POS_GIVE", "TRN_CODE", "Y"},         {"POS_DISROL", "TRN_CODE", "Y"},
                           {"POS_COST", "TRN_CODE", "True"}};

class PostBench : public Benchmark {
public:
    PostBench(const Options& o, int lines) : options_(o), lines_(lines), meter_(o.backInstance, {o.frontInstance}) {}

    std::string name() const override { return "quorvane_bench_post"; }
    std::string title() const override
    {
        return std::to_string(options_.count) + " sales x " + std::to_string(lines_) + " lines, back " +
               Bed::host(options_.backInstance) + " -> ERP " + Bed::host(options_.frontInstance);
    }
    std::string explainLoop() const override { return "minimal-no-look"; }
    std::string explainText() const override
    {
        return "the minimal loop without detail posting's select per line: the engine's cost of that select";
    }

    void setUp() override
    {
        const auto t0 = Clock::now();
        back_ = std::make_unique<BedDatabase>(options_.backInstance, "bench-post-back", options_.forcedWrites);
        erp_ = std::make_unique<BedDatabase>(options_.frontInstance, "bench-post-erp", options_.forcedWrites);
        applySchema(*back_, options_.site / "back.sql");
        applySchema(*back_, options_.site / "back_card.sql");
        applySchema(*erp_, options_.site / "erp.sql");
        applySchema(*erp_, options_.site / "erp_state.sql");
        applySchema(*erp_, options_.site / "back_card.sql");
        {
            db::Connection erp = erp_->connect("fill");
            sample::fillErp(erp, sampleOptions(), {Bed::host(options_.backInstance)});
        }
        fillBack();

        sourceRows_ = countRows(*back_, sourceTables());
        erpProfile_ = Bed::connect(erp_->database(), "profile").params();

        std::printf("back    %s, ERP %s (filled in %.1f s)\n", back_->database().c_str(), erp_->database().c_str(),
                    secondsOf(Clock::now() - t0));
        std::printf("sample  %ld sales x %d lines, one terminal; cardEvery=1 twoCardSales=0 voidEvery=10 "
                    "exchangeEvery=8; one gift per sale, one cost row per line\n",
                    options_.count, lines_);
        std::printf("source ");
        for (std::size_t i = 0; i < sourceRows_.size(); ++i)
            std::printf(" %s %ld", sourceTables()[i].name.c_str(), sourceRows_[i]);
        std::printf("\n        = %ld rows to post; rows are posted rows, the verify line's \"back\" tables are the "
                    "ERP's,\n        \"front us\" is the ERP server's processor time\n",
                    expectedRows());
        std::printf("clock   ours runs with a clock that does not sleep: its 500 ms pause after each of the three "
                    "sales passes is not counted\n\n");
    }

    Run run(const std::string& loop) override
    {
        reset();
        Run r;
        r.loop = loop;
        if (loop == "ours")
            ours(r);
        else
            minimal(loop != explainLoop(), r);
        checkMarks();
        r.digest = digest(*erp_, erpTables());
        r.rows = std::accumulate(r.digest.rows.begin(), r.digest.rows.end(), 0L) - r.digest.rows.at(kMemberPoints);
        return r;
    }

    void tearDown() override
    {
        back_.reset();
        erp_.reset();
    }

    long expectedRows() const override
    {
        const std::vector<long> e = expectedBackRows();
        return std::accumulate(e.begin(), e.end(), 0L) - e.at(kMemberPoints);
    }
    // Each ERP table holds the rows of its back table (the voided sales left POS_MAIN when
    // they were collected); MEMPOINT_USED one row per point-exchange sale.
    std::vector<long> expectedBackRows() const override
    {
        std::vector<long> out = sourceRows_;
        out.push_back(sourceRows_.at(4));
        return out;
    }
    std::vector<KeyedTable> backTables() const override { return erpTables(); }
    // The cost stage holds the back's cost rows and then the ERP's at once.
    long heldRows() const override { return std::max(sourceRows_.at(0), 2 * sourceRows_.at(9)); }
    long memoryGoal() const override { return 1024; }
    std::string resultFields() const override
    {
        return "sales=" + std::to_string(options_.count) + " lines=" + std::to_string(lines_) +
               " rows=" + std::to_string(expectedRows());
    }

private:
    sample::SampleOptions sampleOptions() const
    {
        sample::SampleOptions s;
        s.sales = static_cast<int>(options_.count);
        s.linesPerSale = lines_;
        s.cardEvery = 1;
        s.twoCardSales = 0;
        return s;
    }

    // The back as collection and the store's other programs leave it.
    void fillBack()
    {
        fillSampleBack(*back_, options_, sampleOptions(), "bench-post-front");
        db::Connection b = back_->connect("fill");
        // One gift per sale and one cost row per line, in place of the sample's fewer.
        b.execute("DELETE FROM POS_GIVE");
        b.execute("DELETE FROM POS_COST");
        for (const char* header : {"POS_MAIN", "POS_MAID"})
            b.execute(std::string("INSERT INTO POS_GIVE (SAL_DATE, SAL_NO, MCH_NO, SORD, CLASS_NO, MAN_CODE, SAL_AMT, "
                                  "QTY, PRICE) SELECT SAL_DATE, SAL_NO, MCH_NO, 1, CLASS_NO, MAN_CODE, SAL_AMT, 1, 30 "
                                  "FROM ") +
                      header);
        for (const char* lines : {"POS_MAST", "POS_MASD"})
            b.execute(std::string("INSERT INTO POS_COST (SAL_DATE, SAL_NO, ORD_NO, PROD_ID, P_COST, U_PRICE, SAL_QTY) "
                                  "SELECT SAL_DATE, SAL_NO, CAST(ORD_NO AS INTEGER), PDC_NO, CAST(U_PRICE AS DOUBLE "
                                  "PRECISION) * 0.6, U_PRICE, SAL_QTY FROM ") +
                      lines);
    }

    // Every back mark null and the ERP's target tables empty, their old record versions
    // cleaned up.
    void reset()
    {
        {
            db::Connection b = back_->connect("reset");
            for (const Mark& m : kMarks)
                b.execute(std::string("UPDATE ") + m.table + " SET " + m.column + " = NULL");
            db::Connection e = erp_->connect("reset");
            for (const KeyedTable& t : erpTables())
                e.execute("DELETE FROM " + t.name);
        }
        countRows(*back_, sourceTables());
        countRows(*erp_, erpTables());
    }

    // A run leaves every back row marked done. Throws otherwise.
    void checkMarks() const
    {
        db::Connection b = back_->connect("check");
        for (const Mark& m : kMarks) {
            const std::string sql = std::string("SELECT COUNT(*) FROM ") + m.table + " WHERE " + m.column +
                                    " IS NULL OR " + m.column + " <> '" + m.done + "'";
            if (const auto left = b.select(sql).rows.at(0).at(0).toInt())
                throw std::runtime_error(std::to_string(left) + " rows of " + m.table + " are not marked " + m.done);
        }
    }

    void ours(Run& r)
    {
        db::Databases dbs([p = erpProfile_] { return p; });
        dbs.fillBack(back_->database(), Bed::password());
        base::NullView view;
        base::Display display(view, nullptr);
        NoPauseClock clock;
        base::AgentState state;
        state.fallbackProduct = std::string(sample::fallbackProduct);
        post::PostingRun posting(dbs, {display, clock, state}, post::laterStages());
        meter_.start(r);
        posting.SpeedButton1Click();
        meter_.stop(r);
        const base::RunTally& t = state.tally;
        if (!state.postingConnected || t.salesFailed || t.sideRowsHeldBack || display.log().back() != "資料轉移完成..!")
            throw std::runtime_error("the posting run failed: " + t.text() +
                                     "; last log line: " + display.log().back());
    }

    void minimal(bool lineLook, Run& r)
    {
        meter_.start(r);
        {
            const auto t0 = Clock::now();
            IscAttachment back(back_->database());
            IscAttachment erp(erp_->database());
            r.steps.attach += Clock::now() - t0;
            MinimalPosting loop(back, erp, std::string(sample::fallbackProduct), r.steps, lineLook);
            loop.run();
        }
        meter_.stop(r);
    }

    Options options_;
    int lines_;
    Meter meter_;
    std::unique_ptr<BedDatabase> back_;
    std::unique_ptr<BedDatabase> erp_;
    db::ParamList erpProfile_;
    std::vector<long> sourceRows_;
};

} // namespace

int main(int argc, char** argv)
{
    const char* usage = "usage: quorvane_bench_post [SALES] [--lines L] [--rounds R] [--explain] [--only LOOP]\n"
                        "                           [--forced-writes on|off] [--back I] [--front I] [--site DIR]\n"
                        "  --front I: the ERP database's instance; LOOP: ours, minimal, minimal-no-look\n";
    int lines = 5;
    const Options options = parseOptions(argc, argv, usage, {{"--lines", 1, 999, &lines}});
    if (options.backInstance == options.frontInstance) {
        std::fputs("quorvane_bench_post: the back and the ERP database want instances of their own\n", stderr);
        return 2;
    }
    PostBench bench(options, lines);
    return compare(bench, options);
}
