// quorvane_bench_copy: the collection's copy of one front table, LOC_MAIN into POS_MAIN,
// once through the transfer's own header stage and once through the minimal loop on the
// client library; prints both speeds, their ratio and the memory the stage needs.
//
//   quorvane_bench_copy [ROWS] [--rounds R] [--explain] [--only LOOP] [--forced-writes on|off]
//                       [--back I] [--front I] [--site DIR]
//
// The front: a database on instance --front (default 2) of scripts/fbbed filled by
// sample::fillFront with ROWS (default 2000) sales of one line, none voided, none paid by
// card. Every run starts from a fresh back database on instance --back (default 1) and
// the front's marks all reset to null, and copies every header with the stage's per-row
// protocol: mark the new rows '*' and read them in one select, then per row
//   1. delete the row's key in the back table, committed on its own;
//   2. look the key up, fetched in full, committed;
//   3. only when the look-up found nothing, insert the row, committed.
//   ours     collect::headerStage on the agent's connections (db::Databases), both opened
//            before the clock and kept open;
//   minimal  MinimalCollector::stage, its three back statements prepared once.
// --explain adds "ours+front-idle": the stage with the front connection closing itself
// when idle, as the agent's does, so that every front statement attaches anew.
//
// Forced writes are off unless asked for: with them every commit waits for the disk,
// which both loops pay alike and which hides the difference between them.

#include "base/Display.h"
#include "base/View.h"
#include "bench/BenchSupport.h"
#include "bench/MinimalLoop.h"
#include "collect/Tables.h"
#include "collect/Transfer.h"
#include "db/Databases.h"
#include "tools/Bed.h"
#include "tools/SampleStore.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace {

using namespace qv;
using namespace qv::bench;
using sample::Bed;

const collect::PassTables& kPass = collect::kPasses[0];

class CopyBench : public Benchmark {
public:
    explicit CopyBench(const Options& o) : options_(o), meter_(o.backInstance, {o.frontInstance}) {}

    std::string name() const override { return "quorvane_bench_copy"; }
    std::string title() const override
    {
        return std::to_string(options_.count) + " rows, " + kPass.frontHeader + " -> " + kPass.backHeader;
    }
    std::string explainLoop() const override { return "ours+front-idle"; }
    std::string explainText() const override { return "a front attach per front statement"; }

    void setUp() override
    {
        const auto t0 = Clock::now();
        front_ = std::make_unique<BedDatabase>(options_.frontInstance, "bench-copy-front", options_.forcedWrites);
        applySchema(*front_, options_.site / "front.sql");
        sample::SampleOptions s;
        s.sales = static_cast<int>(options_.count);
        s.linesPerSale = 1;
        s.cardEvery = 0;
        s.voidEvery = 0;
        s.exchangeEvery = 0;
        db::Connection c = front_->connect("fill");
        sample::fillFront(c, s, 1);
        std::printf("front   %s: %ld sales filled in %.2f s\n", front_->database().c_str(), rows(),
                    secondsOf(Clock::now() - t0));
        std::printf("back    %s %s, fresh database per run; forced writes: %s\n\n",
                    Bed::host(options_.backInstance).c_str(), kPass.backHeader, options_.forcedWrites ? "on" : "off");
    }

    Run run(const std::string& loop) override
    {
        BedDatabase back(options_.backInstance, "bench-copy-back", options_.forcedWrites);
        applySchema(back, options_.site / "back.sql");
        resetMarks(*front_, frontTable());
        Run r;
        r.loop = loop;
        if (loop == "minimal") {
            IscAttachment front(front_->database());
            IscAttachment backAttachment(back.database());
            MinimalCollector collector(backAttachment, r.steps);
            meter_.start(r);
            collector.stage(front, StageKind::Header, kPass.frontHeader, kPass.backHeader, false);
            meter_.stop(r);
        } else {
            ours(back, loop == "ours", r);
        }
        r.rows = countRows(*front_, frontTable(), " WHERE TRN_CODE = '*'").at(0);
        r.digest = digest(back, backTables());
        return r;
    }

    void tearDown() override { front_.reset(); }

    long expectedRows() const override { return rows(); }
    std::vector<long> expectedBackRows() const override { return {rows()}; }
    std::vector<KeyedTable> backTables() const override { return {collectionTables(false).front()}; }
    long heldRows() const override { return rows(); }
    std::string resultFields() const override { return "rows=" + std::to_string(rows()); }

private:
    long rows() const { return options_.count; }
    std::vector<KeyedTable> frontTable() const { return {collectionTables(true).front()}; }

    // The header stage on the agent's connections; the front stays open when keepOpen.
    void ours(const BedDatabase& back, bool keepOpen, Run& r)
    {
        base::NullView view;
        base::Display display(view, nullptr);
        db::Databases dbs([] { return db::ParamList{}; });
        dbs.fillBack(back.database(), Bed::password());
        dbs.fillFront(Bed::host(options_.frontInstance), {front_->path(), Bed::password(), {}});
        dbs.SQLCon_POS.open(); // creates what the agent's back needs, before the clock
        dbs.SQLCon_Loc.setCloseWhenIdle(!keepOpen);
        if (keepOpen)
            dbs.SQLCon_Loc.open();
        const collect::CollectionStatements statements(dbs);
        collect::StageContext context{display};
        meter_.start(r);
        collect::headerStage(context, statements.copy, kPass.pass, kPass.frontHeader, kPass.backHeader);
        meter_.stop(r);
        if (context.failed || context.heldBack != 0)
            throw std::runtime_error("the header stage failed: " + display.log().back());
    }

    Options options_;
    Meter meter_;
    std::unique_ptr<BedDatabase> front_;
};

} // namespace

int main(int argc, char** argv)
{
    const Options options = parseOptions(
        argc, argv,
        "usage: quorvane_bench_copy [ROWS] [--rounds R] [--explain] [--only LOOP] [--forced-writes on|off]\n"
        "                           [--back I] [--front I] [--site DIR]\n"
        "  LOOP: ours, minimal, ours+front-idle\n");
    CopyBench bench(options);
    return compare(bench, options);
}
