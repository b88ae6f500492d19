/*
 * Runs competing copy loops, measures them and checks that they left the same rows behind. compare
 * drives a benchmark: it sets it up, runs the loops in rounds, tears it down, then reports speed,
 * memory and the verification that decides the exit status. Meter brackets a run, start before
 * stop on the same object, and turns clocks and server processor times into differences. The table
 * helpers prepare databases and reduce their content to counts and checksums. A processor time of
 * -1 means it could not be read, and is passed on as such.
 */
#include "bench/BenchSupport.h"

#include "base/Display.h"
#include "base/View.h"
#include "collect/Tables.h"
#include "collect/Transfer.h"
#include "db/Databases.h"
#include "db/Params.h"
#include "tools/Bed.h"
#include "tools/SampleStore.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace qv::bench {

using sample::Bed;

// Processor time of this process (user and system).
Clock::duration cpuTime()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // A timeval is whole seconds plus microseconds: 2 and 500000 give 2.5 s.
    const auto us = [](const timeval& t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    return std::chrono::duration_cast<Clock::duration>(us(u.ru_utime) + us(u.ru_stime));
}

// Processor time so far of the servers of the bed instances (the pids scripts/fbbed keeps
// in <instance>/firebird.pid), or -1 when one cannot be read. Other users of the same
// servers count too.
Clock::duration serverCpuTime(const std::vector<int>& instances)
{
    long long ticks = 0;
    for (int i : instances) {
        std::string pid, stat;
        std::ifstream(Bed::folder(i) + "/firebird.pid") >> pid;
        // With an empty pid this path would be /proc//stat, the system-wide file, which opens as
        // well; hence the test of pid below.
        std::getline(std::ifstream("/proc/" + pid + "/stat"), stat);
        // The process name stands in parentheses and may itself hold spaces or parentheses, so
        // fields are counted from the last one: two characters further on, field 3 begins.
        const auto paren = stat.rfind(')');
        // The name test keeps a stale pid file from charging another program's time to the server.
        // One unreadable instance voids the whole sum, since a partial one would look like a low
        // reading.
        if (pid.empty() || stat.find("(firebird)") == std::string::npos || paren == std::string::npos)
            return Clock::duration(-1);
        std::istringstream fields(stat.substr(paren + 2));
        std::string skip;
        for (int f = 3; f < 14; ++f) // state .. cmajflt: fields 3 to 13
            fields >> skip;
        long long utime = 0, stime = 0;
        fields >> utime >> stime;
        ticks += utime + stime;
    }
    // Ticks become seconds by the system's rate: at 100 a second, 250 ticks are 2.5 s.
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK))));
}

namespace {

Clock::duration since(Clock::duration before, Clock::duration now)
{
    // If either end is unread the difference is too; subtracting a -1 would give a number that
    // looks measured.
    return before.count() < 0 || now.count() < 0 ? Clock::duration(-1) : now - before;
}

long peakRssKiB()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Hands the heap's free memory back to the system, so that the resident size is what is
// in use, then sets the peak resident size back to it; false when the system refuses.
bool resetPeakRss()
{
    malloc_trim(0);
    std::ofstream f("/proc/self/clear_refs");
    // flush forces the write now, so that a refusal by the kernel shows in the stream's state
    // before it is returned.
    return f && (f << "5").flush();
}

} // namespace

// ---- databases on the bed ---------------------------------------------------------------

void applySchema(const BedDatabase& d, const std::filesystem::path& file)
{
    db::Connection c = d.connect("ddl");
    sample::applySchema(c, file);
}

void fillSampleBack(const BedDatabase& back, const Options& options, const sample::SampleOptions& sample,
                    const std::string& frontTag)
{
    {
        // This front database is only the source for the collection below; it goes out of scope
        // with the block, before the back database is filled further.
        BedDatabase front(options.backInstance, frontTag, options.forcedWrites);
        applySchema(front, options.site / "front.sql");
        {
            db::Connection f = front.connect("fill");
            sample::fillFront(f, sample, 1);
        }
        db::Databases collecting([] { return db::ParamList{}; });
        collecting.fillBack(back.database(), Bed::password());
        collecting.fillFront(Bed::host(options.backInstance), {front.path(), Bed::password(), {}});
        collecting.SQLCon_Loc.setCloseWhenIdle(false);
        base::NullView view;
        // Without an output stream the stages' messages stay out of the benchmark's output, but
        // the log still keeps them for the exception below.
        base::Display display(view, nullptr);
        const collect::CopyStatements copying = collect::CollectionStatements(collecting).copy;
        collect::StageContext stage{display};
        collect::copySales(stage, copying);
        collect::cardStage(stage, copying);
        // Held-back rows count as a failure too: the back database would lack them, and later
        // measurements would start from incomplete data.
        if (stage.failed || stage.heldBack != 0)
            throw std::runtime_error("collecting the sample sales failed: " + display.log().back());
    }
    db::Connection b = back.connect("fill");
    sample::fillBack(b, sample, 1);
}

std::vector<KeyedTable> collectionTables(bool front)
{
    using namespace collect;
    // Header and detail of each pass, then the cards: the front and back lists share this order,
    // so counts at the same position belong to matching tables.
    std::vector<KeyedTable> out;
    for (const PassTables& p : kPasses) {
        out.push_back({front ? p.frontHeader : p.backHeader, {std::begin(kHeaderKey), std::end(kHeaderKey)}});
        out.push_back({front ? p.frontDetail : p.backDetail, {std::begin(kDetailKey), std::end(kDetailKey)}});
    }
    out.push_back({kCardTable, {std::begin(kCardKey), std::end(kCardKey)}});
    return out;
}

void resetMarks(const BedDatabase& front, const std::vector<KeyedTable>& tables)
{
    db::Connection c = front.connect("reset");
    for (const KeyedTable& t : tables)
        c.execute("UPDATE " + t.name + " SET TRN_CODE = NULL");
    // The counts are dropped; the call makes the server read each table in full once more after
    // the update.
    countRows(front, tables);
}

std::vector<long> countRows(const BedDatabase& d, const std::vector<KeyedTable>& tables, const std::string& where)
{
    db::Connection c = d.connect("count");
    std::vector<long> out;
    // where follows the table name directly, so a condition must bring its own leading space, as
    // in " WHERE ...".
    for (const KeyedTable& t : tables)
        out.push_back(static_cast<long>(c.select("SELECT COUNT(*) FROM " + t.name + where).rows.at(0).at(0).toInt()));
    return out;
}

Digest digest(const BedDatabase& d, const std::vector<KeyedTable>& tables)
{
    Digest out;
    db::Connection c = d.connect("verify");
    for (const KeyedTable& t : tables) {
        std::string order;
        // Sorting by the key makes the sum independent of the order in which the server stored the
        // rows.
        for (const char* k : t.key)
            order += (order.empty() ? " ORDER BY " : ", ") + std::string(k);
        const db::ResultData data = c.select("SELECT * FROM " + t.name + order);
        std::uint64_t h = 0xcbf29ce484222325ULL;
        // The multiplication after each xor makes the sum depend on the order of the bytes, not
        // only on which ones occur.
        auto add = [&h](unsigned char b) { h = (h ^ b) * 0x100000001b3ULL; };
        for (const auto& row : data.rows) {
            for (const db::Value& v : row) {
                // The extra zero byte gives a null a different sum from an empty text.
                if (v.isNull())
                    add(0);
                for (unsigned char b : v.toText())
                    add(b);
                // Ending each value with a separator keeps "ab", "c" apart from "a", "bc"; the
                // other separator below does the same for rows.
                add(0x1f);
            }
            add(0x1e);
        }
        out.rows.push_back(static_cast<long>(data.rows.size()));
        out.sums.push_back(h);
    }
    return out;
}

// ---- one run ----------------------------------------------------------------------------

void Meter::start(Run& r)
{
    // The reset must come before the peak is read. If it is refused, the start value may still be
    // the peak of an earlier run and the growth comes out too small, which rssOwn records.
    r.rssOwn = resetPeakRss();
    r.rssStartKiB = peakRssKiB();
    back0_ = serverCpuTime({backInstance_});
    front0_ = serverCpuTime(frontInstances_);
    cpu0_ = cpuTime();
    // The wall clock is read last here and first in stop, so that reading the servers' figures is
    // not counted in the run's time.
    t0_ = Clock::now();
}

void Meter::stop(Run& r)
{
    r.total = Clock::now() - t0_;
    r.cpu = cpuTime() - cpu0_;
    r.rssPeakKiB = peakRssKiB();
    r.backCpu = since(back0_, serverCpuTime({backInstance_}));
    r.frontCpu = since(front0_, serverCpuTime(frontInstances_));
}

// ---- the comparison ---------------------------------------------------------------------

Options parseOptions(int argc, char** argv, const std::string& usage, const std::vector<NumberOption>& own)
{
    auto fail = [&usage] {
        std::cerr << usage;
        std::exit(2);
    };
    auto isNumber = [](const std::string& s) {
        // Signs are refused, and seven digits at most keep the value within 9999999, so atol
        // cannot overflow and the cast to int loses nothing.
        return !s.empty() && s.size() <= 7 &&
               std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    Options o;
    o.site = sample::defaultSiteFolder();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                fail();
            // i is captured by reference: taking the value also moves the main loop past it.
            return argv[++i];
        };
        auto number = [&](long low, long high) {
            const std::string v = value();
            if (!isNumber(v) || std::atol(v.c_str()) < low || std::atol(v.c_str()) > high)
                fail();
            return static_cast<int>(std::atol(v.c_str()));
        };
        // The benchmark's own options are looked up first and would win over a shared one of the
        // same name. An argument that matches no option must be a bare number above 0, which sets
        // count.
        const auto mine = std::find_if(own.begin(), own.end(), [&](const NumberOption& n) { return a == n.name; });
        if (mine != own.end())
            *mine->value = number(mine->low, mine->high);
        else if (a == "--rounds")
            o.rounds = number(1, 100);
        else if (a == "--explain")
            o.explain = true;
        else if (a == "--only")
            o.only = value();
        else if (a == "--forced-writes") {
            const std::string v = value();
            if (v != "on" && v != "off")
                fail();
            o.forcedWrites = v == "on";
        } else if (a == "--back")
            o.backInstance = number(1, 254);
        else if (a == "--front")
            o.frontInstance = number(1, 254);
        else if (a == "--site")
            o.site = value();
        else if (isNumber(a) && std::atol(a.c_str()) > 0)
            o.count = std::atol(a.c_str());
        else
            fail();
    }
    return o;
}

namespace {

// The best run of a loop (the most rows per second), or of its runs whose peak was their
// own, the one whose memory grew most.
const Run* best(const std::vector<Run>& runs, const std::string& loop, bool byGrowth = false)
{
    const Run* b = nullptr;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Run& r = runs[i];
        // For memory, runs whose peak could not be reset are passed over, except the very first,
        // which has no earlier run's peak above it. The result is null when no run qualifies.
        if (r.loop != loop || (byGrowth && !r.rssOwn && i != 0))
            continue;
        // Only a strictly better run replaces the held one, so the earliest wins a tie.
        if (!b || (byGrowth ? r.growthKiB() > b->growthKiB() : r.rowsPerSecond() > b->rowsPerSecond()))
            b = &r;
    }
    return b;
}

std::string micros(const Run& r, Clock::duration d)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", r.microsPerRow(d));
    // A negative figure is an unread processor time and prints as a dash.
    return r.microsPerRow(d) < 0 ? "-" : buf;
}

double ms(Clock::duration d)
{
    return secondsOf(d) * 1e3;
}

void printRun(int n, const Run& r)
{
    std::printf("%-4d %-16s %7ld %8.3f %9.1f %8s %8s %8s %10ld %9.1f %6s\n", n, r.loop.c_str(), r.rows, r.seconds(),
                r.rowsPerSecond(), micros(r, r.cpu).c_str(), micros(r, r.backCpu).c_str(),
                micros(r, r.frontCpu).c_str(), r.growthKiB(), r.growthPerRow(), r.rssOwn || n == 1 ? "yes" : "no");
}

void printBest(const std::vector<Run>& runs, const std::vector<std::string>& loops, int rounds)
{
    std::printf("\nbest run of each loop (rounds: %d)\n", rounds);
    std::printf("  %-16s %7s %8s %9s %8s %8s %8s %8s\n", "loop", "rows", "seconds", "rows/s", "us/row", "cpu us",
                "back us", "front us");
    for (const std::string& loop : loops) {
        // Dereferenced without a test: it relies on compare having run each listed loop at least
        // once.
        const Run& b = *best(runs, loop);
        std::printf("  %-16s %7ld %8.3f %9.1f %8s %8s %8s %8s\n", loop.c_str(), b.rows, b.seconds(), b.rowsPerSecond(),
                    micros(b, b.total).c_str(), micros(b, b.cpu).c_str(), micros(b, b.backCpu).c_str(),
                    micros(b, b.frontCpu).c_str());
    }
    if (const Run* m = best(runs, "minimal")) {
        const Steps& s = m->steps;
        std::printf("  minimal's steps, ms: attach %.0f, mark %.0f, read %.0f, delete %.0f, look-up %.0f, "
                    "insert %.0f, done %.0f\n",
                    ms(s.attach), ms(s.mark), ms(s.read), ms(s.del), ms(s.look), ms(s.ins), ms(s.done));
    }
}

// The memory of our runs: the largest growth counts; the first run also pays for what
// the process sets up once (the client library, the first statements).
constexpr long kResidentGoalMiB = 150;

void printMemory(const Run& ours, const Run* minimal, long heldRows, long goal)
{
    std::printf("\nmemory of ours: peak grew %ld KiB over %ld KiB at its start = %.0f bytes per collected row",
                ours.growthKiB(), ours.rssStartKiB, ours.growthPerRow());
    // A goal of 0 or less means there is none, and the verdict is left out.
    if (goal > 0)
        std::printf(" (goal < %ld: %s)", goal, ours.growthPerRow() < static_cast<double>(goal) ? "met" : "NOT met");
    // The marked rows are read a row at a time, so the peak stays flat however many rows the
    // largest stage moves.
    const double peakMiB = static_cast<double>(ours.rssPeakKiB) / 1024.0;
    std::printf(";\n  peak resident memory of ours: %.1f MiB with %ld rows in the largest stage (goal < %ld MiB "
                "whatever the backlog: %s)\n",
                peakMiB, heldRows, kResidentGoalMiB, peakMiB < static_cast<double>(kResidentGoalMiB) ? "met" : "NOT met");
    if (minimal)
        std::printf("  (the minimal loop, which holds the rows of a stage as plain texts: %ld KiB, %.0f bytes "
                    "per collected row)\n",
                    minimal->growthKiB(), minimal->growthPerRow());
}

} // namespace

int compare(Benchmark& bench, const Options& options)
{
    std::vector<std::string> loops = {"ours", "minimal"};
    // Naming the explain loop in --only is enough to add it; otherwise the check below would
    // reject it unless --explain was given too.
    if (options.explain || options.only == bench.explainLoop())
        loops.push_back(bench.explainLoop());
    if (!options.only.empty()) {
        if (std::find(loops.begin(), loops.end(), options.only) == loops.end()) {
            std::fprintf(stderr, "%s: --only takes ours, minimal or %s\n", bench.name().c_str(),
                         bench.explainLoop().c_str());
            return 2;
        }
        loops = {options.only};
    }
    // Line buffering shows each run as it ends, even when the output goes to a pipe or file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try {
        std::printf("%s: %s, rounds: %d, bed %s\n", bench.name().c_str(), bench.title().c_str(), options.rounds,
                    Bed::root().c_str());
        bench.setUp();
        std::vector<Run> runs;
        std::printf("%-4s %-16s %7s %8s %9s %8s %8s %8s %10s %9s %6s\n", "run", "loop", "rows", "seconds", "rows/s",
                    "cpu us", "back us", "front us", "grow KiB", "B/row", "own");
        for (int round = 0; round < options.rounds; ++round)
            for (std::size_t k = 0; k < loops.size(); ++k) {
                // The starting loop moves on by one each round, so none keeps the advantage or
                // cost of going first: three loops run as 0 1 2, then 1 2 0, then 2 0 1.
                runs.push_back(bench.run(loops[(k + static_cast<std::size_t>(round)) % loops.size()]));
                printRun(static_cast<int>(runs.size()), runs.back());
            }
        bench.tearDown();

        bool same = true;
        // Digests are compared with the first run's, which shows only that runs agree; the
        // expected row counts are what ties them to the right result.
        for (const Run& r : runs)
            same = same && r.rows == bench.expectedRows() && r.digest == runs.front().digest &&
                   r.digest.rows == bench.expectedBackRows();
        const long peak = peakRssKiB();
        printBest(runs, loops, options.rounds);
        const Run* o = best(runs, "ours");
        const Run* m = best(runs, "minimal");
        // Stays 0 when --only left out one of the two loops; the lines using it are then skipped.
        const double ratio = o && m ? o->rowsPerSecond() / m->rowsPerSecond() : 0;
        if (o && m)
            std::printf("  ratio ours/minimal  %.3f (goal %.2f: %s)\n", ratio, bench.speedGoal(),
                        ratio >= bench.speedGoal() ? "met" : "NOT met");
        // Without a run of ours there is nothing to compare with, so x stays null. A positive
        // figure means the explain loop took longer per row.
        if (const Run* x = o ? best(runs, bench.explainLoop()) : nullptr)
            std::printf("  %s: %+.1f us/row against ours (%s)\n", x->loop.c_str(),
                        x->microsPerRow(x->total) - o->microsPerRow(o->total), bench.explainText().c_str());
        std::printf("\n(cpu us: this process's processor time per row; back us / front us: the back server's and\n"
                    " the front servers' processor time per row, shared with anything else they serve)\n");
        // Chosen by growth, not speed, so this may be another run than the one reported as best.
        // It can be null, hence the fallbacks to 0 in the result line.
        const Run* grown = best(runs, o ? "ours" : loops.front(), true);
        if (o && grown)
            printMemory(*grown, best(runs, "minimal", true), bench.heldRows(), bench.memoryGoal());

        const std::vector<KeyedTable> tables = bench.backTables();
        std::uint64_t combined = 0xcbf29ce484222325ULL;
        std::printf("\nverify: back");
        for (std::size_t i = 0; i < tables.size(); ++i) {
            std::printf(" %s %ld", tables[i].name.c_str(), runs.front().digest.rows.at(i));
            // Folds the tables' sums into one, in list order; taking the first run is enough, as
            // the verdict beside it says whether the others match.
            combined = (combined ^ runs.front().digest.sums.at(i)) * 0x100000001b3ULL;
        }
        std::printf(", checksum %016" PRIx64 ", %ld front rows copied; %s in all %zu runs\n", combined,
                    runs.front().rows, same ? "equal and as expected" : "DIFFERENT", runs.size());
        std::printf("peak resident memory of the process: %.1f MiB\n\n", static_cast<double>(peak) / 1024.0);

        std::printf("RESULT %s", bench.resultFields().c_str());
        // Both loops give the full comparison; otherwise the first loop of the list stands alone,
        // which under --only is the one chosen.
        if (o && m)
            std::printf(" ours_s=%.3f ours_rps=%.1f minimal_s=%.3f minimal_rps=%.1f ratio=%.3f", o->seconds(),
                        o->rowsPerSecond(), m->seconds(), m->rowsPerSecond(), ratio);
        else
            std::printf(" loop=%s seconds=%.3f rps=%.1f", loops.front().c_str(), best(runs, loops.front())->seconds(),
                        best(runs, loops.front())->rowsPerSecond());
        std::printf(" rss_growth_kib=%ld bytes_per_row=%.0f peak_rss_kib=%ld verified=%d\n",
                    grown ? grown->growthKiB() : 0, grown ? grown->growthPerRow() : 0.0, peak, same ? 1 : 0);
        // Only the verification sets the status: a missed speed or memory goal is printed but
        // still returns 0. A mismatch or an exception gives 1, a bad --only 2.
        return same ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", bench.name().c_str(), e.what());
        return 1;
    }
}

} // namespace qv::bench
