// The agent's metrics file: what a run tells, what it keeps from the file before it, and how
// the file is replaced (whole, readable by all, never through what lies beside it).

#include "app/ReplacedFile.h"
#include "app/RunMetrics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qv::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that cannot be opened reads as empty text, so a missing file shows up as a failed
// comparison, not as an exception. A link is followed, as with any plain open.
std::string read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary that is flushed and closed at the end of the statement, so the whole
// text is on disk before the next line of a test looks at it. Existing content is cut off first.
void write(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// The lines of text that start with prefix.
std::vector<std::string> linesOf(const std::string& text, const std::string& prefix)
{
    std::vector<std::string> out;
    // Every round moves past one newline, and a last line without one still counts: "a\nb" gives
    // "a" from 0, then "b" from 2, and the loop ends at 3. When end is npos, the length passed to
    // substr is huge and is clamped to what is left.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        // Searching backwards from position 0 can only match at the start of the line. Callers end
        // the prefix with a blank when they mean one exact series name.
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line);
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

// A folder of its own for each test, removed afterwards.
struct Folder {
    // The process number keeps parallel test processes apart, the test name keeps tests of one
    // process apart. The test info exists only while a test runs, so a Folder must be built inside
    // a test body, and only one per test, as two would share the path.
    fs::path path = fs::temp_directory_path() / ("qv-metrics-" + std::to_string(::getpid()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    Folder() { fs::create_directories(path); }
    ~Folder() { fs::remove_all(path); }
};

// Builds a finished run of 12 seconds from what the tests vary: its end, its exit status and
// whether it got through the cycle.
RunRecord runEnding(double endSeconds, int status, bool throughCycle)
{
    RunRecord run;
    // Going through milliseconds keeps the fraction: 2000.25 becomes 2000250 ms, which the metrics
    // must print as 2000.25 again.
    run.ended = std::chrono::system_clock::time_point(std::chrono::milliseconds(static_cast<long long>(endSeconds * 1000)));
    run.started = run.ended - 12s;
    run.duration = 12s;
    run.exitStatus = status;
    run.throughCycle = throughCycle;
    // Status 1 alone stands for a failed start-up. This flag must agree with the status, because
    // the tests expect no sales figure for such a run.
    run.startedUp = status != 1;
    return run;
}

TEST(RunMetrics, KeepsOnlyTheTwoTimesAWellFormedPreviousFileHolds)
{
    struct Case {
        const char* what;
        std::string previous;
        // Zero stands for a time that is not known, the answer expected for a missing, malformed
        // or negative value.
        double lastFullCycle, lastSuccess;
    };
    // Each line is judged alone: in the labelled case the first two are passed over and the last
    // still gives 7, although it has no newline. The binary case passes its length, 46, because
    // the text begins with a zero byte and would otherwise be taken as empty.
    const Case cases[] = {
        {"both", "# HELP x\nquorvane_last_full_cycle_timestamp_seconds 1700000100.5\n"
                 "quorvane_last_success_timestamp_seconds 1700000000\n",
         1700000100.5, 1700000000},
        {"no file", "", 0, 0},
        {"garbled values", "quorvane_last_full_cycle_timestamp_seconds abc\nquorvane_last_success_timestamp_seconds 12x\n",
         0, 0},
        {"negative, and a value that is no number", "quorvane_last_full_cycle_timestamp_seconds -5\n"
                                                    "quorvane_last_success_timestamp_seconds NaN\n",
         0, 0},
        {"labelled and longer names are other series",
         "quorvane_last_full_cycle_timestamp_seconds{a=\"1\"} 5\nquorvane_last_success_timestamp_seconds_x 6\n"
         "quorvane_last_success_timestamp_seconds 7",
         0, 7},
        {"a file cut in its first line", "quorvane_last_full_cyc", 0, 0},
        {"binary bytes", std::string("\0\xff\n quorvane_last_success_timestamp_seconds 3\n", 46), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const KeptTimes kept = keptTimes(c.previous);
        // Exact comparison of doubles is fine here, since 1700000100.5 and the whole numbers have
        // exact binary forms.
        EXPECT_EQ(kept.lastFullCycle, c.lastFullCycle);
        EXPECT_EQ(kept.lastSuccess, c.lastSuccess);
    }
}

TEST(RunMetrics, CarriesTheKeptTimesOnOrReplacesThemByTheRunsEnd)
{
    // Both times differ from each other and from the run's end at 2000.25, so a value printed
    // under the wrong name or taken from the wrong source is noticed.
    const KeptTimes before{1000, 900};
    struct Case {
        const char* what;
        int status;
        bool throughCycle;
        // The expected times are text because the printed form matters too: 1000 has to appear as
        // "1000", without exponent or padding zeros.
        const char* lastFullCycle;
        const char* lastSuccess;
    };
    // The full-cycle time follows throughCycle whatever the status is, so status 7 and 10 still
    // move it to 2000.25. The success time needs status 0 as well as a full cycle: the refused run
    // ends with 0 but keeps 900.
    const Case cases[] = {
        {"a good run", 0, true, "2000.25", "2000.25"},
        {"a run whose posting failed", 7, true, "2000.25", "900"},
        {"a run the run state refused", 0, false, "1000", "900"},
        {"a run a held lock kept from a posting stage", 10, true, "2000.25", "900"},
        {"a run stopped before its end", 9, false, "1000", "900"},
        {"a failed handshake", 2, false, "1000", "900"},
        {"a failed start-up", 1, false, "1000", "900"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = runMetrics(runEnding(2000.25, c.status, c.throughCycle), before);
        // Comparing with a list of one line checks the value and also that the series is written
        // just once. The blank at the end of the prefix leaves out labelled and longer names.
        EXPECT_EQ(linesOf(text, "quorvane_last_full_cycle_timestamp_seconds "),
                  std::vector<std::string>{std::string("quorvane_last_full_cycle_timestamp_seconds ") + c.lastFullCycle});
        EXPECT_EQ(linesOf(text, "quorvane_last_success_timestamp_seconds "),
                  std::vector<std::string>{std::string("quorvane_last_success_timestamp_seconds ") + c.lastSuccess});
        EXPECT_EQ(linesOf(text, "quorvane_run_exit_status "),
                  std::vector<std::string>{"quorvane_run_exit_status " + std::to_string(c.status)});
        // What a start-up that failed cannot know is not told.
        EXPECT_EQ(linesOf(text, "quorvane_run_sales_posted ").size(), c.status == 1 ? 0u : 1u);
    }
}

TEST(RunMetrics, TellsEachVisitedTerminalByItsNumberAndAddressEscaped)
{
    RunRecord run = runEnding(2000, 7, true);
    // The first field becomes the address label, without its outer blanks, and the third the
    // terminal label. The middle text must not appear in a label. The second number holds a quote,
    // a backslash and a newline, the three characters that a label value has to escape.
    run.roster = {{" 10.0.0.1 ", "01,[a]", "01"}, {"10.0.0.2", "x", "0\"2\\\n"}, {"10.0.0.3", "y", "03"}};
    // The leading number is the position in the roster. Entry 1 is the one with its last flag set,
    // and its collection_failed sample is the only one expected to be 1.
    run.tally.visits = {{0, true, true, false}, {1, true, true, true}, {2, false, false, false}};
    const std::string text = runMetrics(run, {});
    // The list also fixes the order: family by family, and within each family in visiting order.
    // An unescaped newline in the second label would split its sample in two and break the
    // comparison.
    EXPECT_EQ(linesOf(text, "quorvane_terminal_"),
              (std::vector<std::string>{
                  "quorvane_terminal_answered{terminal=\"01\",address=\"10.0.0.1\"} 1",
                  "quorvane_terminal_answered{terminal=\"0\\\"2\\\\\\n\",address=\"10.0.0.2\"} 1",
                  "quorvane_terminal_answered{terminal=\"03\",address=\"10.0.0.3\"} 0",
                  "quorvane_terminal_reached{terminal=\"01\",address=\"10.0.0.1\"} 1",
                  "quorvane_terminal_reached{terminal=\"0\\\"2\\\\\\n\",address=\"10.0.0.2\"} 1",
                  "quorvane_terminal_reached{terminal=\"03\",address=\"10.0.0.3\"} 0",
                  "quorvane_terminal_collection_failed{terminal=\"01\",address=\"10.0.0.1\"} 0",
                  "quorvane_terminal_collection_failed{terminal=\"0\\\"2\\\\\\n\",address=\"10.0.0.2\"} 1",
                  "quorvane_terminal_collection_failed{terminal=\"03\",address=\"10.0.0.3\"} 0",
              }));
    // Every family once, with its help and type lines before its samples.
    for (const std::string& type : linesOf(text, "# TYPE ")) {
        // The name starts after the 7 characters of "# TYPE " and runs to the next blank: in "#
        // TYPE a gauge" the blank is at 8, so the length is 1 and the name "a".
        const std::string name = type.substr(7, type.find(' ', 7) - 7);
        EXPECT_EQ(linesOf(text, "# TYPE " + name + " ").size(), 1u) << name;
        EXPECT_EQ(linesOf(text, "# HELP " + name + " ").size(), 1u) << name;
        // The newline before the name finds a sample at the start of a line, not the name inside a
        // help or type line. A family without samples gives npos, which is greater than every
        // position, so it passes.
        EXPECT_LT(text.find("# TYPE " + name + " "), text.find("\n" + name)) << name;
    }
}

TEST(ReplacedFile, ReplacesWholeReadableByAllAndRemovesOnlyDeadWritersLeftovers)
{
    Folder folder;
    const fs::path file = folder.path / "quorvane.prom";
    write(file, "old\n");
    // A temporary file of a writer that was killed (its process is gone), one of a writer that
    // still works (this process), and a file of another name.
    const pid_t gone = ::fork();
    // The child leaves by _exit so that it runs no destructors and does not remove the folder. The
    // parent then has to wait for it: until it is reaped, a dead child still holds its process
    // number and would look alive.
    if (gone == 0)
        ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    // The writer's number stands between the file name and the last part of the name, which is how
    // a leftover can be tied to a process that is gone.
    const fs::path dead = folder.path / (".quorvane.prom." + std::to_string(gone) + ".Ab12Cd");
    const fs::path live = folder.path / (".quorvane.prom." + std::to_string(::getpid()) + ".Ef34Gh");
    const fs::path other = folder.path / ".other.prom.1.Ij56Kl";
    for (const fs::path& p : {dead, live, other})
        write(p, "half");

    // This mask would turn a newly created 0644 file into 0600, so the test passes only if the
    // mode is set regardless of the mask. The old mask is put back at once, as it holds for the
    // whole process.
    const mode_t mask = ::umask(077);
    replaceFile(file, "new\n");
    ::umask(mask);

    EXPECT_EQ(read(file), "new\n");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and leaves the permission, set-id and sticky
    // bits.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::exists(other));
    // Nothing else of the writer's stays beside the file.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.path))
        names.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order, so both lists are sorted before they are compared.
    std::sort(names.begin(), names.end());
    std::vector<std::string> kept = {live.filename().string(), other.filename().string(), "quorvane.prom"};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(names, kept);
}

TEST(ReplacedFile, WhatLiesAtTheNameIsReplacedNeitherReadNorWrittenThrough)
{
    Folder folder;
    const fs::path target = folder.path / "target";
    // The target holds a well-formed success time, so that following the link would show as a 5 in
    // the new file.
    write(target, "quorvane_last_success_timestamp_seconds 5\n");
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> plant;
    };
    const Case cases[] = {
        {"a link to another file", [&](const fs::path& p) { fs::create_symlink(target, p); }},
        // Read as the previous file, a pipe would wait for a writer that never comes.
        {"a pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = folder.path / "quorvane.prom";
        // Clears the regular file that the case before left, since neither a link nor a pipe can
        // be made at a taken name. Removing a name that does not exist is no error.
        fs::remove(file);
        c.plant(file);
        std::vector<std::string> lines;
        // Status 7 gives the run no success time of its own, so the 0 expected below can only mean
        // that nothing was kept. The callback receives diagnostics and must stay unused.
        writeRunMetrics(file, runEnding(2000, 7, true), [&](const std::string& line) { lines.push_back(line); });
        EXPECT_EQ(lines, std::vector<std::string>{});
        EXPECT_EQ(read(target), "quorvane_last_success_timestamp_seconds 5\n");
        // symlink_status looks at the name itself. A plain status would follow a link that was
        // left in place and report its target as a regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
        // Nothing was kept from what the link led to.
        EXPECT_EQ(linesOf(read(file), "quorvane_last_success_timestamp_seconds "),
                  std::vector<std::string>{"quorvane_last_success_timestamp_seconds 0"});
    }
}

TEST(RunMetrics, AFileThatCannotBeWrittenIsOneDiagnosticAndLeavesWhatWasThere)
{
    Folder folder;
    const fs::path occupied = folder.path / "occupied";
    // The inner folder makes the occupied one non-empty, and its survival shows that the failed
    // write cleared nothing away to make room.
    fs::create_directories(occupied / "inside");
    struct Case {
        const char* what;
        fs::path path;
        const char* named; // in the diagnostic
    };
    const Case cases[] = {
        {"a folder that does not exist", folder.path / "missing" / "quorvane.prom", "missing/quorvane.prom"},
        {"a folder at the name", occupied, "occupied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> lines;
        // A failed write does not throw: it comes back through the callback, and the call returns
        // as usual.
        writeRunMetrics(c.path, runEnding(2000, 0, true), [&](const std::string& line) { lines.push_back(line); });
        // This has to be an ASSERT, because the next line reads the first entry.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(c.named), std::string::npos) << lines[0];
        EXPECT_TRUE(fs::is_directory(occupied / "inside"));
    }
    // No temporary file stays behind a failed write.
    for (const auto& entry : fs::directory_iterator(folder.path))
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
}

} // namespace
} // namespace qv::app
