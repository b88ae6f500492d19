#pragma once

// The run state: the one row of TRAN_STATE that tells agents and operators who runs. '0'
// nobody, '2' a timed run of an agent, '1' an operator's manual run.

#include "db/Query.h"

#include <functional>
#include <string>

namespace qv::app {

class RunState {
public:
    // The statements run through this statement object.
    explicit RunState(db::Query& query) : query_(query) {}

    // The state as a whole number: text that is not one, and no row, read as 0. text gets
    // the value as stored; row (when given) whether TRAN_STATE holds a row at all. Throws
    // what the database reports.
    int read(std::string* text = nullptr, bool* row = nullptr);
    // Sets the state to '0' or '2'. Throws what the database reports.
    void set(char state);

    enum class Handshake {
        Go,               // the state is 2 and this run holds the lease: collection follows
        HeldByManualRun,  // an operator's manual run holds the state
        HeldByOtherAgent, // another live agent holds the lease; nothing was written
        Close,            // the state is neither: the run ends
        NoRow,            // TRAN_STATE holds no row: nothing was written, found not called
    };
    // The timed run's handshake. Without a row in TRAN_STATE it ends there: the row is the
    // store's to insert, never the agent's. At state 1 the manual run holds it. At 0 or 2 the lease is
    // claimed first (claimLease false: another agent holds it, and nothing is written); at 0
    // the state becomes 2. The run goes on when the state then reads 2. found gets the
    // first value as stored, before anything else happens. Throws what the database or the
    // claim reports.
    Handshake handshake(const std::function<bool()>& claimLease,
                        const std::function<void(const std::string&)>& found);

private:
    db::Query& query_;
};

} // namespace qv::app
