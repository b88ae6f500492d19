#pragma once

// What the benchmarks share: the collection's tables in databases on the scripts/fbbed
// servers, the clocks and memory figures of one run, and the comparison every benchmark
// makes: our code ("ours") against a minimal loop on the client library doing the same
// per-row work ("minimal"), in the same process, best of N rounds, printed as one report.

#include "base/Clock.h"
#include "db/Connection.h"
#include "tools/Bed.h"
#include "tools/SampleStore.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qv::bench {

using Clock = std::chrono::steady_clock;

inline double secondsOf(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Processor time of this process so far (user and system).
Clock::duration cpuTime();
// Processor time so far of the servers of the bed instances, or -1 when one cannot be read.
// Other users of the same servers count too.
Clock::duration serverCpuTime(const std::vector<int>& instances);

// ---- databases on the bed ---------------------------------------------------------------

using sample::BedDatabase;

// The agent's clock without its pauses (sleepFor returns at once), at a fixed 10:00 of the
// sample day 2024-03-15, so that the data check, which works only from 21:00, stays out of a
// posting benchmark.
class NoPauseClock : public base::Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    std::tm localTime() const override
    {
        std::tm t{};
        t.tm_year = 2024 - 1900;
        t.tm_mon = 2;
        t.tm_mday = 15;
        t.tm_hour = 10;
        return t;
    }
    void sleepFor(std::chrono::milliseconds) const override {}
    void waitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock, TimePoint t) const override
    {
        wake.wait_until(lock, t);
    }
    void wait(std::condition_variable& wake, std::unique_lock<std::mutex>& lock) const override { wake.wait(lock); }
};

// Runs the statements of a DDL file on the database (sample::applySchema).
void applySchema(const BedDatabase& d, const std::filesystem::path& file);

// Fills the back database as collection and the store's other programs leave it: a front
// database of one terminal on the back's instance, filled from the sample plan, collected by
// the transfer's own stages, then the sample's back rows (sample::fillBack). Throws when a
// row did not move.
void fillSampleBack(const BedDatabase& back, const struct Options& options, const sample::SampleOptions& sample,
                    const std::string& frontTag);

// A table of the collection with the columns that key (and order) its rows.
struct KeyedTable {
    std::string name;
    std::vector<const char*> key;
};
// The collection's front tables, or its back tables: each pass's header and detail
// tables, then the card table (collect/Tables.h).
std::vector<KeyedTable> collectionTables(bool front);
// Every row of the front tables new again (TRN_CODE null), the old record versions
// cleaned up before any clock runs.
void resetMarks(const BedDatabase& front, const std::vector<KeyedTable>& tables);
// The rows of each table, each restricted by where when given (" WHERE ...").
std::vector<long> countRows(const BedDatabase& d, const std::vector<KeyedTable>& tables, const std::string& where = {});

// What tables hold after a run: rows and a checksum (FNV-1a over the text of every
// column in key order, a null apart from the empty text) per table.
struct Digest {
    std::vector<long> rows;
    std::vector<std::uint64_t> sums;
    bool operator==(const Digest&) const = default;
};
Digest digest(const BedDatabase& d, const std::vector<KeyedTable>& tables);

// ---- one run ----------------------------------------------------------------------------

// Wall time of the minimal loop's steps.
struct Steps {
    Clock::duration attach{}, mark{}, read{}, del{}, look{}, ins{}, done{};
};

struct Run {
    std::string loop;
    long rows = 0; // front rows the run copied
    Clock::duration total{};
    Clock::duration cpu{};      // this process
    Clock::duration backCpu{};  // the back instance's server, negative when unknown
    Clock::duration frontCpu{}; // the front instances' servers together, negative when unknown
    long rssStartKiB = 0;       // resident size when the run began
    long rssPeakKiB = 0;        // peak resident size during the run
    bool rssOwn = false;        // the peak was reset before the run
    Steps steps;                // the minimal loop's
    Digest digest;              // what the back holds afterwards

    double seconds() const { return secondsOf(total); }
    double rowsPerSecond() const { return seconds() > 0 ? static_cast<double>(rows) / seconds() : 0; }
    // Microseconds per row; -1 for an unknown (negative) duration.
    double microsPerRow(Clock::duration d) const
    {
        return rows && d.count() >= 0 ? secondsOf(d) * 1e6 / static_cast<double>(rows) : -1;
    }
    long growthKiB() const { return std::max(0L, rssPeakKiB - rssStartKiB); }
    double growthPerRow() const
    {
        return rows ? static_cast<double>(growthKiB()) * 1024 / static_cast<double>(rows) : 0;
    }
};

// The clocks of one run: wall, this process, the servers, and the peak resident size.
// start() hands the heap's free memory back to the system and resets the peak, so that a
// run's growth of the peak over its starting size is its own (Run::rssOwn says whether
// the system allowed the reset).
class Meter {
public:
    Meter(int backInstance, std::vector<int> frontInstances)
        : backInstance_(backInstance), frontInstances_(std::move(frontInstances))
    {
    }
    void start(Run& r);
    void stop(Run& r);

private:
    int backInstance_;
    std::vector<int> frontInstances_;
    Clock::duration back0_{}, front0_{}, cpu0_{};
    Clock::time_point t0_{};
};

// ---- the comparison ---------------------------------------------------------------------

// The options every benchmark takes.
struct Options {
    long count = 2000; // rows or sales, the positional argument
    int rounds = 2;
    bool explain = false;
    std::string only; // one loop alone (for profilers)
    bool forcedWrites = false;
    int backInstance = 1;
    int frontInstance = 2;
    std::filesystem::path site; // default: sample::defaultSiteFolder()
};

// A benchmark's own option: its name, the range of its number, and where it goes.
struct NumberOption {
    const char* name;
    long low, high;
    int* value;
};

// Reads [COUNT] --rounds R --explain --only LOOP --forced-writes on|off --back I --front I
// --site DIR and the benchmark's own number options. An error prints usage and exits
// with status 2.
Options parseOptions(int argc, char** argv, const std::string& usage, const std::vector<NumberOption>& own = {});

// One benchmark: our code against its minimal loop, and with --explain a variant of
// ours that shows one cost apart.
class Benchmark {
public:
    virtual ~Benchmark() = default;
    virtual std::string name() const = 0;
    // The first line of the report, after the name.
    virtual std::string title() const = 0;
    // The variant --explain adds, and what its extra time against ours stands for.
    virtual std::string explainLoop() const = 0;
    virtual std::string explainText() const = 0;
    // Makes the databases and prints what they hold.
    virtual void setUp() = 0;
    // One run of a loop, measured, with its rows and the back's digest.
    virtual Run run(const std::string& loop) = 0;
    virtual void tearDown() = 0;
    // What every run must leave: its rows, the back tables and their rows.
    virtual long expectedRows() const = 0;
    virtual std::vector<KeyedTable> backTables() const = 0;
    virtual std::vector<long> expectedBackRows() const = 0;
    // The most rows one stage moves, and the bytes per row our run's memory may grow by
    // (0: no goal).
    virtual long heldRows() const = 0;
    virtual long memoryGoal() const { return 0; }
    // The least share of the minimal loop's rows per second ours is to reach.
    virtual double speedGoal() const { return 0.8; }
    // The RESULT line's fields before the figures ("rows=..." and the like).
    virtual std::string resultFields() const = 0;
};

// Runs the rounds (each loop once per round, every round starting one loop later, so that
// warm-up and drift favour no loop) and prints the report; the best run of each loop
// counts. Returns the exit status: 0 when every run left the same, expected rows.
int compare(Benchmark& bench, const Options& options);

} // namespace qv::bench
