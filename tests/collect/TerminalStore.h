#pragma once

// A store with terminals: the agent's store (ERP and back databases on instance 1) plus a
// front database under the alias POS_LOC on instances 2, 3, ... Tests that use it share
// those fixed paths, so they never run at the same time (a CTest resource lock).

#include "AgentFixture.h"

#include "db/Connection.h"

#include <map>
#include <string>
#include <vector>

namespace qv::test {

class TerminalStore : public AgentStore {
public:
    // terminals front databases with the site's front tables, empty unless filled.
    // storeInstance serves the ERP and back databases.
    explicit TerminalStore(int terminals, int storeInstance = 1);
    ~TerminalStore();

    std::string host(int terminal) const { return Bed::host(terminal + 1); } // terminal 1 is 127.0.0.2
    db::Connection front(int terminal) const;
    // Fills terminal t's front database from the sample plan.
    void fillSample(int terminal, int sales, int lines);
    // Executes a statement on a front database.
    void frontExec(int terminal, const std::string& sql);
    // The back tables as collection writes them, and the config files that reach them.
    void prepareBack();
    // One collection cycle through the agent's Timer2 handler.
    void collect(app::Agent& agent);

    int terminals;
};

// Rows of a table as text, by column name (upper case), in key order.
using Row = std::map<std::string, std::string>;
std::vector<Row> readRows(db::Connection& c, const std::string& sql);
std::string scalar(db::Connection& c, const std::string& sql);

// Checks that the back database holds exactly what the terminals' fronts hold, as one
// finished collection leaves it: every header, detail and card row once, texts byte for
// byte, header numbers by value, voided sales out of POS_MAIN and POS_MAST; and that every
// front row is marked 'Y'. Reports every difference through gtest.
void expectBackMirrorsFronts(TerminalStore& store);

} // namespace qv::test
