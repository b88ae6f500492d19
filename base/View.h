#pragma once

#include <string>
#include <vector>

namespace qv::base {

// What the window shows, as the agent tells it. The agent calls these on its own thread;
// an implementation hands them on to the window (queued) and never calls back into the
// agent. Texts are UTF-8.
class View {
public:
    virtual ~View() = default;

    virtual void pathsChanged(const std::string& pos, const std::string& loc) = 0;
    virtual void rosterChanged(const std::vector<std::string>& rows) = 0;
    virtual void checkChanged(int row, bool checked) = 0;
    virtual void logAppended(const std::string& line) = 0;
    virtual void logCleared() = 0;
    virtual void probeAppended(const std::string& line) = 0;
    virtual void probeCleared() = 0;
    // bar is 1 (ProgressBar1) or 2 (ProgressBar2).
    virtual void progressChanged(int bar, int maximum, int position) = 0;
    // A failure that left a handler unguarded: shown as the toolkit's error report would.
    virtual void failureReported(const std::string& text) = 0;
    // The window closes and the program ends with this exit status.
    virtual void closeAccepted(int status) = 0;
};

// A view that shows nothing (tests, and runs that only want standard output).
class NullView : public View {
public:
    void pathsChanged(const std::string&, const std::string&) override {}
    void rosterChanged(const std::vector<std::string>&) override {}
    void checkChanged(int, bool) override {}
    void logAppended(const std::string&) override {}
    void logCleared() override {}
    void probeAppended(const std::string&) override {}
    void probeCleared() override {}
    void progressChanged(int, int, int) override {}
    void failureReported(const std::string&) override {}
    void closeAccepted(int) override {}
};

} // namespace qv::base
