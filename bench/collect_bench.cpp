// quorvane_bench_collect: one collection cycle over a store of terminals, once through the
// agent (app::Agent's databases and collect::CollectionCycle) and once through the minimal
// loop on the client library doing the same per-row work with the same commits; prints
// both speeds, their ratio, and how much memory the agent's cycle needs per collected row.
//
//   quorvane_bench_collect [SALES] [--lines L] [--terminals T] [--rounds R] [--void-every N]
//                          [--explain] [--only LOOP] [--forced-writes on|off] [--back I]
//                          [--front I] [--site DIR]
//
// The store: a back and an ERP database on instance --back (default 1) of scripts/fbbed,
// the ERP filled by sample::fillErp with T (default 3) terminals in MCH_ITEM, and terminal
// t's front database under the alias POS_LOC of instance --front + t - 1 (default 2, 3, 4),
// filled by sample::fillFront with SALES (default 2000) sales of L (default 5) lines, every
// sale paid with exactly one card and no point exchange. Voided sales (the second pass) are off
// unless --void-every N asks for every N-th sale voided. The front databases are the
// instances' POS_LOC files: they are replaced, so the instances must not be serving
// collection tests at the same time.
//
// A run starts from a fresh back database and fronts whose marks are all reset to null,
// and collects every terminal once:
//   ours     app::Agent on a configuration folder of its own (FormCreate reads the roster),
//            databases().fillBack(...) as the run-state handshake does, then one
//            collect::CollectionCycle::run() with an echo client that always answers. The
//            agent's front connection closes itself when idle, so every front statement
//            attaches anew; the back connection creates CREDIT_CARD when it opens.
//   minimal  MinimalCollector::terminal per terminal, each front attached once, the back's
//            CREDIT_CARD made before the clock starts.
// --explain adds "ours+front-open": the agent's cycle with its front connection kept open
// between statements, which shows what attaching per statement costs.
//
// Rows are the front rows collected (headers + details + cards, marked 'Y' afterwards).

#include "app/Agent.h"
#include "base/Clock.h"
#include "base/Display.h"
#include "base/View.h"
#include "bench/BenchSupport.h"
#include "bench/MinimalLoop.h"
#include "collect/CollectionCycle.h"
#include "collect/EchoClient.h"
#include "tools/AgentConfig.h"
#include "tools/Bed.h"
#include "tools/SampleStore.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <thread>

namespace {

using namespace qv;
using namespace qv::bench;
using sample::Bed;

// An echo client that answers every request at once.
class AlwaysAnswers : public collect::EchoClient {
public:
    collect::EchoReply ping(const std::string& host, int) override
    {
        collect::EchoReply r;
        r.answered = true;
        r.sequence = ++sequence_;
        r.source = host;
        r.bytes = 60;
        r.ttl = 64;
        return r;
    }

private:
    std::uint16_t sequence_ = 0;
};

// count instances from first on.
std::vector<int> instancesFrom(int first, int count)
{
    std::vector<int> out(static_cast<std::size_t>(count));
    std::iota(out.begin(), out.end(), first);
    return out;
}

struct CollectOptions {
    int lines = 5;
    int terminals = 3;
    int voidEvery = 0;
};

class CollectBench : public Benchmark {
public:
    CollectBench(const Options& o, const CollectOptions& c)
        : options_(o), own_(c), frontInstances_(instancesFrom(o.frontInstance, c.terminals)),
          meter_(o.backInstance, frontInstances_)
    {
    }
    ~CollectBench() override
    {
        std::error_code ignored;
        if (!folder_.empty())
            std::filesystem::remove_all(folder_, ignored);
    }
    CollectBench(const CollectBench&) = delete;
    CollectBench& operator=(const CollectBench&) = delete;

    std::string name() const override { return "quorvane_bench_collect"; }
    std::string title() const override
    {
        return std::to_string(options_.count) + " sales x " + std::to_string(own_.lines) + " lines x " +
               std::to_string(own_.terminals) + " terminals";
    }
    std::string explainLoop() const override { return "ours+front-open"; }
    std::string explainText() const override { return "the front kept open: the attaches per front statement"; }

    void setUp() override
    {
        const auto t0 = Clock::now();
        fillFronts();

        // The ERP database with the roster.
        erp_ = std::make_unique<BedDatabase>(options_.backInstance, "bench-collect-erp", options_.forcedWrites);
        applySchema(*erp_, options_.site / "erp.sql");
        std::vector<std::string> hosts;
        for (int i : frontInstances_)
            hosts.push_back(Bed::host(i));
        db::Connection erp = erp_->connect("roster");
        sample::fillErp(erp, sampleOptions(), hosts);

        // The agent's configuration folder.
        folder_ = std::filesystem::temp_directory_path() / ("qv-bench-collect-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        sample::writeAgentConfig(folder_, {erp_->database(), "", Bed::password()});

        // What the fronts hold: each table's rows over all terminals.
        frontRows_.assign(frontTables_.size(), 0);
        for (const auto& f : fronts_) {
            const std::vector<long> n = countRows(*f, frontTables_);
            for (std::size_t i = 0; i < n.size(); ++i)
                frontRows_[i] += n[i];
            largestStage_ = std::max(largestStage_, *std::max_element(n.begin(), n.end()));
        }
        std::printf("store   back and ERP on %s, fronts at POS_LOC on", Bed::host(options_.backInstance).c_str());
        for (int i : frontInstances_)
            std::printf(" %s", Bed::host(i).c_str());
        std::printf(" (filled in %.1f s)\n", secondsOf(Clock::now() - t0));
        std::printf(
            "sample  %ld sales x %d lines per terminal; cardEvery=1 twoCardSales=0 voidEvery=%d exchangeEvery=0\n",
            options_.count, own_.lines, own_.voidEvery);
        std::printf("fronts ");
        for (std::size_t i = 0; i < frontTables_.size(); ++i)
            std::printf(" %s %ld", frontTables_[i].name.c_str(), frontRows_[i]);
        std::printf("  = %ld rows to collect\n\n", expectedRows());
    }

    Run run(const std::string& loop) override
    {
        BedDatabase back(options_.backInstance, "bench-collect-back", options_.forcedWrites);
        applySchema(back, options_.site / "back.sql");
        for (const auto& f : fronts_)
            resetMarks(*f, frontTables_);
        Run r;
        r.loop = loop;
        if (loop == "minimal")
            minimal(back, r);
        else
            ours(back, loop == explainLoop(), r);
        for (const auto& f : fronts_)
            for (long n : countRows(*f, frontTables_, " WHERE TRN_CODE = 'Y'"))
                r.rows += n;
        r.digest = digest(back, backTables());
        return r;
    }

    void tearDown() override
    {
        erp_.reset();
        fronts_.clear();
    }

    long expectedRows() const override { return std::accumulate(frontRows_.begin(), frontRows_.end(), 0L); }
    // Header and detail rows of each pass, then cards: a voided sale leaves the first
    // pass's tables.
    std::vector<long> expectedBackRows() const override
    {
        const std::vector<long>& f = frontRows_;
        return {f[0] - f[2], f[1] - f[3], f[2], f[3], f[4]};
    }
    std::vector<KeyedTable> backTables() const override { return collectionTables(false); }
    long heldRows() const override { return largestStage_; }
    long memoryGoal() const override { return 1024; }
    double speedGoal() const override { return 0.95; }
    std::string resultFields() const override
    {
        return "sales=" + std::to_string(options_.count) + " lines=" + std::to_string(own_.lines) +
               " terminals=" + std::to_string(own_.terminals) + " rows=" + std::to_string(expectedRows());
    }

private:
    sample::SampleOptions sampleOptions() const
    {
        sample::SampleOptions s;
        s.sales = static_cast<int>(options_.count);
        s.linesPerSale = own_.lines;
        s.cardEvery = 1;
        s.twoCardSales = 0;
        s.voidEvery = own_.voidEvery;
        s.exchangeEvery = 0;
        return s;
    }

    // The fronts at the instances' POS_LOC, filled side by side.
    void fillFronts()
    {
        for (int instance : frontInstances_)
            fronts_.push_back(std::make_unique<BedDatabase>(instance, Bed::dataFolder(instance) + "/POS_LOC.fdb",
                                                            "POS_LOC", options_.forcedWrites));
        std::vector<std::exception_ptr> failures(fronts_.size());
        std::vector<std::thread> workers;
        for (std::size_t k = 0; k < fronts_.size(); ++k)
            workers.emplace_back([&, k] {
                try {
                    applySchema(*fronts_[k], options_.site / "front.sql");
                    db::Connection c = fronts_[k]->connect("fill");
                    sample::fillFront(c, sampleOptions(), static_cast<int>(k) + 1);
                } catch (...) {
                    failures[k] = std::current_exception();
                }
            });
        for (std::thread& w : workers)
            w.join();
        for (const std::exception_ptr& f : failures)
            if (f)
                std::rethrow_exception(f);
    }

    // The agent's cycle; with frontOpen its front connection stays open between statements.
    void ours(const BedDatabase& back, bool frontOpen, Run& r)
    {
        sample::writeAgentConfig(folder_, {erp_->database(), back.database(), Bed::password(), std::string(sample::fallbackProduct)});
        base::NullView view;
        base::Display display(view, nullptr);
        base::SystemClock clock;
        AlwaysAnswers echo;
        app::Agent agent(folder_, {}, clock, display, std::chrono::milliseconds(6000));
        if (!agent.FormCreate())
            throw std::runtime_error("the agent's start-up failed (ERP " + erp_->database() + ")");
        if (agent.state().roster.size() != fronts_.size())
            throw std::runtime_error("the roster lists " + std::to_string(agent.state().roster.size()) + " terminals");
        // As the run-state handshake leaves it, the store held: the cycle runs outside a run,
        // so its connections write without the run lease's gate.
        agent.databases().fillBack(display.posPath(), Bed::password());
        for (db::Connection* c : {&agent.databases().SQLConnection1, &agent.databases().SQLCon_POS,
                                  &agent.databases().SQLCon_Loc})
            c->setWriteGate({});
        if (frontOpen)
            agent.databases().SQLCon_Loc.setCloseWhenIdle(false);
        const collect::FrontProfile front{display.locPath(), Bed::password(), {}};
        collect::CollectionCycle cycle(agent.databases(), front, agent.state().roster,
                                       display, agent.state(), clock, echo);
        meter_.start(r);
        cycle.run();
        meter_.stop(r);
        for (const std::string& line : display.log())
            if (line.find("失敗") != std::string::npos) {
                std::string all;
                for (const std::string& l : display.log())
                    all += "\n  " + l;
                throw std::runtime_error("the cycle logged a failure:" + all);
            }
    }

    void minimal(const BedDatabase& back, Run& r)
    {
        applySchema(back, options_.site / "back_card.sql");
        meter_.start(r);
        {
            auto t = Clock::now();
            IscAttachment backAttachment(back.database());
            r.steps.attach += Clock::now() - t;
            MinimalCollector collector(backAttachment, r.steps);
            for (const auto& f : fronts_) {
                t = Clock::now();
                IscAttachment front(f->connectString());
                r.steps.attach += Clock::now() - t;
                collector.terminal(front);
            }
        }
        meter_.stop(r);
    }

    Options options_;
    CollectOptions own_;
    std::vector<int> frontInstances_;
    Meter meter_;
    const std::vector<KeyedTable> frontTables_ = collectionTables(true);
    std::vector<std::unique_ptr<BedDatabase>> fronts_;
    std::unique_ptr<BedDatabase> erp_;
    std::filesystem::path folder_;
    std::vector<long> frontRows_;
    long largestStage_ = 0;
};

} // namespace

int main(int argc, char** argv)
{
    const char* usage =
        "usage: quorvane_bench_collect [SALES] [--lines L] [--terminals T] [--rounds R] [--void-every N]\n"
        "                              [--explain] [--only LOOP] [--forced-writes on|off] [--back I]\n"
        "                              [--front I] [--site DIR]\n"
        "  LOOP: ours, minimal, ours+front-open\n";
    CollectOptions own;
    const Options options = parseOptions(argc, argv, usage,
                                         {{"--lines", 1, 999, &own.lines},
                                          {"--terminals", 1, 50, &own.terminals},
                                          {"--void-every", 0, 1000000, &own.voidEvery}});
    if (options.frontInstance + own.terminals - 1 > 254) {
        std::fputs(usage, stderr);
        return 2;
    }
    if (options.backInstance >= options.frontInstance && options.backInstance < options.frontInstance + own.terminals) {
        std::fputs("quorvane_bench_collect: the back instance must not serve a front\n", stderr);
        return 2;
    }
    CollectBench bench(options, own);
    return compare(bench, options);
}
