#pragma once

#include "base/View.h"

namespace qv::ui {

class TFormQuorvane;

// The agent's view of the window. Each call copies its arguments and queues the matching
// change on the window's thread, in the order the calls were made, and returns at once;
// it may be made from any thread, and never calls back into the agent.
//
// REQUIRES: the window outlives every call. Changes still queued when the window is
// destroyed are dropped.
class QtView final : public base::View {
public:
    explicit QtView(TFormQuorvane& form) : form_(&form) {}

    void pathsChanged(const std::string& pos, const std::string& loc) override;
    void rosterChanged(const std::vector<std::string>& rows) override;
    void checkChanged(int row, bool checked) override;
    void logAppended(const std::string& line) override;
    void logCleared() override;
    void probeAppended(const std::string& line) override;
    void probeCleared() override;
    void progressChanged(int bar, int maximum, int position) override;
    void failureReported(const std::string& text) override;
    void closeAccepted(int status) override;

private:
    template <typename Change> void queue(Change&& change);

    TFormQuorvane* form_;
};

} // namespace qv::ui
