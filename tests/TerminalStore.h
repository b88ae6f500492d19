#pragma once

// A store with terminals: the agent's store (ERP and back databases on instance 1) plus a
// front database under the alias POS_LOC on instances 2, 3, ... Tests that use it share
// those fixed paths, so they never run at the same time (a CTest resource lock).

#include "AgentFixture.h"

#include "db/Connection.h"
#include "tools/SampleStore.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace qv::test {

class TerminalStore : public AgentStore {
public:
    // terminals front databases with the site's front tables, empty unless filled, on
    // instances firstTerminal, firstTerminal + 1, ... storeInstance serves the ERP and back
    // databases.
    explicit TerminalStore(int terminals, int storeInstance = 1, int firstTerminal = 2);
    ~TerminalStore();

    // Terminal 1 is 127.0.0.2 unless the store was made with another first terminal.
    std::string host(int terminal) const { return Bed::host(instance(terminal)); }
    int instance(int terminal) const { return terminal + firstTerminal_ - 1; }
    db::Connection front(int terminal) const;
    // Fills terminal t's front database from the sample plan.
    void fillSample(int terminal, int sales, int lines);
    void fillSample(int terminal, const sample::SampleOptions& options);
    // The posting side of the sample plan: the ERP tables of site/erp.sql filled by
    // sample::fillErp with terminal i+1 at hosts[i] (the roster the constructor made gives
    // way to that MCH_ITEM), and the back rows that other programs put there
    // (sample::fillBack) for terminals 1..hosts.size(). The run state stays as it was.
    void prepareSamplePosting(const sample::SampleOptions& options, const std::vector<std::string>& hosts);
    // Executes a statement on a front database.
    void frontExec(int terminal, const std::string& sql);
    // The back tables as collection writes them, and the config files that reach them.
    void prepareBack();
    // One collection cycle through the agent's Timer2 handler.
    void collect(app::Agent& agent);

    int terminals;

private:
    int firstTerminal_;
};

// Log lines from `from` on, each ended by a line break.
std::string joined(const std::vector<std::string>& lines, std::size_t from = 0);
bool contains(const std::string& haystack, const std::string& needle);
// How often needle occurs in haystack.
int count(const std::string& haystack, const std::string& needle);

// Rows of a table as text, by column name (upper case), in key order.
using Row = std::map<std::string, std::string>;
std::vector<Row> readRows(db::Connection& c, const std::string& sql);
std::string scalar(db::Connection& c, const std::string& sql);

// Rows by their key: the texts of the key columns, trailing blanks ignored (as the databases
// compare them). A key found twice is reported through gtest.
std::map<std::string, Row> byKey(const std::vector<Row>& rows, const std::vector<const char*>& columns,
                                 const std::string& table);
// Reports through gtest every expected row that actual lacks or holds otherwise, and every
// row of actual that expected lacks. Texts compare byte for byte, numbers by value (to within
// 0.006); a column that the expected row does not name is not compared.
void compareRows(const std::map<std::string, Row>& expected, const std::map<std::string, Row>& actual,
                 const std::string& table, const std::vector<const char*>& texts,
                 const std::vector<const char*>& numbers);

// Every row of every user table of the database, those named in excluded (upper case) left
// out: one string a row, "TABLE|" and then each column's value as it is stored (the bytes of
// a text, the units and scale of an exact number, the bits of a floating one, the parts of
// a date; null apart from all of them), sorted. Two databases whose snapshots are equal hold
// the same rows, byte for byte.
std::vector<std::string> snapshot(db::Connection& c, const std::set<std::string>& excluded = {});

// Every row of the store's databases, a snapshot each: the ERP's (the run lease left out, whose
// heartbeat a live holder renews), the back's and each front's. Equal before and after a run
// that changed nothing.
std::vector<std::vector<std::string>> storeRows(TerminalStore& store);

// Checks that the back database holds exactly what the terminals' fronts hold, as one
// finished collection leaves it: every header, detail and card row once, texts byte for
// byte, header numbers by value, voided sales out of POS_MAIN and POS_MAST; and that every
// front row is marked 'Y'. Reports every difference through gtest.
void expectBackMirrorsFronts(TerminalStore& store);

} // namespace qv::test
