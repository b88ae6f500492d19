#pragma once

#include "base/Journal.h"
#include "base/View.h"

#include <cstdio>
#include <string>
#include <vector>

namespace qv::base {

// The agent's side of the window: the two path boxes, the terminal check list, the
// activity log (Memo1), the probe log (Memo2) and the two progress bars. The agent reads
// and writes this model; every change is handed to the view. Every line appended to a log
// is also written to the output stream as one line (probe lines prefixed "probe: "),
// flushed at once: a control character in it (a line break in a value read from a
// database) is written escaped ("\n", "\r", "\t", "\xHH"), so that every message stays one
// line of the output; the log and the view keep the bytes. A write that fails (a reader that
// went away) is dropped.
class Display {
public:
    explicit Display(View& view, std::FILE* out = stdout) : view_(&view), out_(out) {}

    // The two paths as read (the store's code page); the view shows them converted.
    void setPaths(std::string pos, std::string loc);
    const std::string& posPath() const noexcept { return pos_; } // Ed_Pos
    const std::string& locPath() const noexcept { return loc_; } // Ed_Loc

    void setRoster(std::vector<std::string> rows);
    const std::vector<std::string>& roster() const noexcept { return roster_; }
    void setChecked(std::size_t row, bool checked);
    bool checked(std::size_t row) const { return checks_.at(row); }

    void appendLog(const std::string& line);
    std::size_t logCount() const noexcept { return log_.size(); }
    const std::vector<std::string>& log() const noexcept { return log_; }
    void clearLog();

    void appendProbe(const std::string& line);
    const std::vector<std::string>& probe() const noexcept { return probe_; }
    void clearProbe();

    void setProgressMax(int bar, int maximum);
    void setProgress(int bar, int position);
    int progress(int bar) const { return position_[index(bar)]; }
    int progressMax(int bar) const { return maximum_[index(bar)]; }

    void reportFailure(const std::string& text);
    // The detail behind a logged failure (database, error code, statement): written to the
    // standard error stream only, never to the logs.
    void diagnose(const std::string& text);
    // Something an operator should know that is not a failure (a setting replaced by its
    // default, a posting stage left to the next run): standard error only, as a warning.
    void warn(const std::string& text);
    // The summary of a whole run, for an operator reading the journal: one line on the
    // output stream, prefixed "summary: ", never in the logs.
    void summarize(const std::string& text, Priority priority = Priority::Info);
    void closeAccepted(int status) { view_->closeAccepted(status); }

private:
    static std::size_t index(int bar) { return bar == 2 ? 1 : 0; }
    void write(const std::string& prefix, const std::string& line, Priority priority = Priority::Info);
    void toStandardError(Priority priority, const std::string& text) const;

    View* view_;
    std::FILE* out_;
    std::string pos_, loc_;
    std::vector<std::string> roster_;
    std::vector<bool> checks_;
    std::vector<std::string> log_;
    std::vector<std::string> probe_;
    int maximum_[2] = {100, 100};
    int position_[2] = {0, 0};
};

} // namespace qv::base
