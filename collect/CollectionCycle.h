#pragma once

#include "base/Clock.h"
#include "base/Display.h"
#include "base/State.h"
#include "collect/EchoClient.h"
#include "collect/Transfer.h"
#include "db/Databases.h"

#include <string>
#include <utility>
#include <vector>

namespace qv::collect {

using db::FrontProfile;

// One collection cycle over the terminal roster: each terminal is probed; a reachable
// one has its front database opened and two passes (ordinary and voided sales) copied
// into the back database, each pass ending with the done marks of the rows it copied when
// no stage of that terminal failed as a whole. A row the back database does not take is
// reported and held back alone (counted in the run's rowsHeldBack) and does not fail its
// terminal; a stage that meets a lock fails its terminal, whose remaining stages wait for
// the next run. The three done markings of a pass (cards, headers, lines) succeed or fail
// each on its own. Sets the collection-busy flag while it runs. Failures of one terminal never
// keep the next from being visited, and the cycle always ends with the flag cleared and
// the back connection closed.
//
// A terminal's host is probed and reached with its blanks trimmed; the log lines and the
// probe log show it as read. The display receives the log lines, the check marks and the
// probe log only.
class CollectionCycle {
public:
    // front and roster are read afresh by every run (start-up fills them after
    // construction); they and every other reference must outlive the cycle.
    CollectionCycle(db::Databases& dbs, const FrontProfile& front, const std::vector<base::Terminal>& roster,
                    base::Display& display, base::AgentState& state, const base::Clock& clock, EchoClient& echo)
        : dbs_(dbs), statements_(dbs), front_(front), roster_(roster), display_(display), state_(state),
          clock_(clock), echo_(echo)
    {
    }

    void run();

private:
    void visit(std::size_t index);
    // What a failed front open adds to its diagnostic when the login rules are not the
    // client's own: the rules that may have refused it. Empty otherwise.
    std::string loginRulesNote() const;

    db::Databases& dbs_; // the connections: the back opened, each front filled and opened
    CollectionStatements statements_; // what the stages use of dbs_
    const FrontProfile& front_;
    const std::vector<base::Terminal>& roster_;
    base::Display& display_;
    base::AgentState& state_;
    const base::Clock& clock_;
    EchoClient& echo_;
};

} // namespace qv::collect
