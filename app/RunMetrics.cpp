/*
 * Turns one run's record into metrics text and replaces the metrics file with it. The old file is
 * the memory between runs: writeRunMetrics reads its text, keptTimes takes two timestamps from it,
 * and runMetrics carries them into the new text unless this run earns newer ones. The old text
 * must therefore be read before the file is replaced. All samples pass through one Exposition, and
 * the tally and terminal parts join only when start-up succeeded.
 */
#include "app/RunMetrics.h"

#include "app/Exposition.h"
#include "app/ReplacedFile.h"
#include "db/CodePage.h"
#include "db/Text.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <exception>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::app {

namespace {

// These two names serve both the writer and the reader of the file. After a rename the old file's
// line no longer matches, so the kept time falls back to 0 until a run sets it again.
constexpr std::string_view kLastFullCycle = "quorvane_last_full_cycle_timestamp_seconds";
constexpr std::string_view kLastSuccess = "quorvane_last_success_timestamp_seconds";

// The value of the sample without labels of that name, 0 when none reads.
double keptValue(std::string_view text, std::string_view name)
{
    // A last line without a newline ends at text.size(); at then lands one past it and the loop
    // stops.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        // The space must follow the name directly, which passes over HELP and TYPE lines, longer
        // names that begin alike and samples with labels. The length test comes first so that
        // line[name.size()] exists.
        if (line.size() <= name.size() || line.substr(0, name.size()) != name || line[name.size()] != ' ')
            continue;
        // strtod needs a terminated string, which a view into the middle of the text is not.
        const std::string value(db::trimmed(line.substr(name.size() + 1)));
        char* stop = nullptr;
        const double v = std::strtod(value.c_str(), &stop);
        // The first matching line decides, even when its value is bad. The whole rest of the line
        // must be one number: "1700000000.5" is kept, while "12 34", "-5", "inf" and an empty
        // value give 0.
        return !value.empty() && stop && *stop == '\0' && std::isfinite(v) && v >= 0 ? v : 0;
    }
    return 0;
}

// The cast drops what is below a millisecond: 1700000000.1239 s becomes 1700000000123 ms, then
// 1700000000.123.
double unixSeconds(std::chrono::system_clock::time_point t)
{
    // Milliseconds are enough for a run that takes seconds.
    return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count()) /
           1000.0;
}

void tallyMetrics(Exposition& out, const base::RunTally& t)
{
    const struct {
        const char* name;
        const char* help;
        double value;
    } counts[] = {
        {"quorvane_run_terminals_reached", "Terminals of the last run that answered and whose front database opened.",
         static_cast<double>(t.terminalsReached)},
        {"quorvane_run_terminals_unreachable",
         "Terminals of the last run that did not answer or whose front database did not open.",
         static_cast<double>(t.terminalsUnreachable)},
        {"quorvane_run_terminals_failed",
         "Terminals of the last run that were reached but where a collection stage failed.",
         static_cast<double>(t.terminalsFailed)},
        {"quorvane_run_rows_collected", "Front rows the last run wrote into the back database.",
         static_cast<double>(t.rowsCollected)},
        {"quorvane_run_rows_held_back", "Front rows the back database did not take in the last run; they wait.",
         static_cast<double>(t.rowsHeldBack)},
        {"quorvane_run_sales_posted", "Sales the last run posted into the ERP database.",
         static_cast<double>(t.salesPosted)},
        {"quorvane_run_sales_failed", "Sales the last run could not post; they wait for the next run.",
         static_cast<double>(t.salesFailed)},
        {"quorvane_run_sales_skipped", "Sales the last run skipped: already turned into sales orders.",
         static_cast<double>(t.salesSkipped)},
        {"quorvane_run_side_rows_posted",
         "Card payments, gifts, discount rolls and costs the last run posted into the ERP database.",
         static_cast<double>(t.sideRowsPosted)},
        {"quorvane_run_side_rows_held_back",
         "Card payments, gifts, discount rolls and costs the last run held back; they wait.",
         static_cast<double>(t.sideRowsHeldBack)},
        {"quorvane_run_collection_ended_at_failure", "1 when the last run's collection ended at a failure.",
         t.collectionEnded ? 1.0 : 0.0},
        {"quorvane_run_posting_ended_at_failure", "1 when the last run's posting ended at a failure.",
         t.postingEnded ? 1.0 : 0.0},
        {"quorvane_run_posting_stages_held",
         "Posting stages of the last run that a lock held by another program ended; their rows wait.",
         static_cast<double>(t.stagesHeld)},
    };
    for (const auto& c : counts)
        out.gauge(c.name, c.help, c.value);
}

void terminalMetrics(Exposition& out, const RunRecord& run)
{
    // The roster keeps the host's blanks as read, so they are trimmed here for the label. The
    // index must lie inside the roster, since at() throws otherwise; the loop below checks that
    // first.
    const auto labels = [&](const base::TerminalVisit& v) -> Exposition::Labels {
        const base::Terminal& t = run.roster.at(v.index);
        return {{"terminal", t.number}, {"address", db::toDisplayText(std::string(db::trimmed(t.host)))}};
    };
    const struct {
        const char* name;
        const char* help;
        // A pointer to member lets one loop read a different flag of the same visit for each
        // family.
        bool base::TerminalVisit::*flag;
    } families[] = {
        {"quorvane_terminal_answered", "1 when the terminal answered the last run's probe.",
         &base::TerminalVisit::answered},
        {"quorvane_terminal_reached", "1 when the terminal answered and its front database opened in the last run.",
         &base::TerminalVisit::reached},
        {"quorvane_terminal_collection_failed",
         "1 when a collection stage of the terminal failed in the last run; its rows wait.",
         &base::TerminalVisit::failed},
    };
    // Families form the outer loop because the text format wants all samples of a metric together
    // under its header. A visit whose index is outside the roster gets no sample, rather than an
    // exception that would cost the whole file.
    for (const auto& f : families) {
        out.family(f.name, "gauge", f.help);
        for (const base::TerminalVisit& v : run.tally.visits)
            if (v.index < run.roster.size())
                out.sample(f.name, v.*f.flag ? 1 : 0, labels(v));
    }
}

// The previous file's text, at most 1 MiB of it; empty when it is not a regular file (a link,
// a pipe: never waited on) or cannot be read.
std::string previousText(const std::filesystem::path& path)
{
    // O_NONBLOCK keeps the open from waiting for a pipe's writer, and O_NOFOLLOW makes it fail
    // when the path's last part is a symbolic link.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string text;
    struct stat st {};
    // The type is asked of the open descriptor, so it is that of the very file read below, even if
    // the path is replaced meanwhile.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char buffer[65536];
        ssize_t n = 0;
        // A read interrupted by a signal is tried again. Any other error ends the loop like the
        // end of the file, and the text read so far is kept.
        while (text.size() < (1u << 20) && ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)))
            if (n > 0)
                text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

} // namespace

KeptTimes keptTimes(std::string_view previous)
{
    // The order follows the fields of KeptTimes; both are doubles, so a swap would compile
    // unnoticed.
    return {keptValue(previous, kLastFullCycle), keptValue(previous, kLastSuccess)};
}

std::string runMetrics(const RunRecord& run, const KeptTimes& previous)
{
    // Converted once, so the end time and any kept time this run replaces are the same number.
    const double ended = unixSeconds(run.ended);
    Exposition out;
    out.gauge("quorvane_run_start_timestamp_seconds", "When the last run started, in Unix seconds.",
              unixSeconds(run.started));
    out.gauge("quorvane_run_end_timestamp_seconds", "When the last run ended, in Unix seconds.", ended);
    // The duration is measured on the steady clock, so it can differ from end minus start when the
    // system clock is set during the run.
    out.gauge("quorvane_run_duration_seconds", "How long the last run took.",
              std::chrono::duration<double>(run.duration).count());
    out.gauge("quorvane_run_exit_status", "The exit status of the last run (0 a good run; see quorvane(1)).",
              run.exitStatus);
    out.gauge(kLastFullCycle, "When the last run that went through its whole cycle ended, in Unix seconds (0: none yet).",
              run.throughCycle ? ended : previous.lastFullCycle);
    // A run through its cycle with exit status 3 moves the full-cycle time above to its end but
    // carries the old success time on.
    out.gauge(kLastSuccess,
              "When the last run that went through its whole cycle with exit status 0 ended, in Unix seconds (0: none "
              "yet).",
              run.throughCycle && run.exitStatus == 0 ? ended : previous.lastSuccess);
    // Without this test a failed start-up would report zero counts as though a run had found
    // nothing to do.
    if (run.startedUp) {
        tallyMetrics(out, run.tally);
        terminalMetrics(out, run);
    }
    return out.text();
}

void writeRunMetrics(const std::filesystem::path& path, const RunRecord& run,
                     const std::function<void(const std::string&)>& diagnose)
{
    try {
        // The arguments are evaluated before replaceFile is entered, so the old text is in memory
        // by then. An exception while building the text leaves the old file as it was.
        replaceFile(path, runMetrics(run, keptTimes(previousText(path))));
    } catch (const std::exception& e) {
        // Calling an empty std::function would itself throw, out of this handler.
        if (diagnose)
            diagnose(std::string("the metrics file was not written: ") + e.what());
    }
}

} // namespace qv::app
