#pragma once

// What the ERP and back databases must hold after whole runs of the agent on a store filled
// from the sample plan, computed from the plan and from what the store's other programs put
// there, never from the agent's code.

#include "TerminalStore.h"

#include "tools/SampleStore.h"

#include <map>
#include <string>
#include <vector>

namespace qv::test {

// The plan's day, 113/03/15, as the ERP database keeps it.
inline const std::string kErpDay = "2024/03/15";

// The sample day of terminals 1..3; terminals 1 and 2 reach the agent, 3 does not.
struct Day {
    std::vector<std::vector<sample::SampleSale>> plans; // [terminal - 1]

    explicit Day(const sample::SampleOptions& o)
    {
        for (int t = 1; t <= 3; ++t)
            plans.push_back(sample::planSales(o, t));
    }
    // The sales of terminals 1..last that pass the test.
    template <typename Take> std::vector<const sample::SampleSale*> sales(int last, Take take) const
    {
        std::vector<const sample::SampleSale*> out;
        for (int t = 1; t <= last; ++t)
            for (const auto& s : plans[static_cast<std::size_t>(t - 1)])
                if (take(s))
                    out.push_back(&s);
        return out;
    }
};

// What the agent's inputs hold beyond the plan: the ERP catalogue's stock of each machine and
// card of each member, the costs that other programs recorded in the back database (their
// values follow from the plan by rules of the sample's own), the terminals' card slips.
struct Inputs {
    std::map<std::string, std::string> stockOfMachine;
    std::map<std::string, std::string> cardOfMember;
    std::map<std::string, std::string> costOfLine; // "SAL_NO|ORD_NO" -> P_COST
    std::vector<Row> slips;                        // front CREDIT_CARD rows, the date as the ERP keeps it

    std::string stockOf(const sample::SampleSale& s) const { return stockOfMachine.at(sample::machineNo(s.terminal)); }
    std::string cardOf(const sample::SampleSale& s) const
    {
        auto it = cardOfMember.find(s.member);
        return it == cardOfMember.end() ? std::string() : it->second;
    }
    // The cost recorded for a line; a line without one is a failure of the test.
    std::string costOf(const sample::SampleSale& s, const sample::SampleLine& l) const;
};

// Reads those inputs from the store's databases.
Inputs readInputs(TerminalStore& store);

// One ERP table as a run should leave it.
struct Table {
    std::string name;
    std::vector<const char*> key;
    std::vector<const char*> texts;
    std::vector<const char*> numbers;
    std::vector<Row> rows;
};

// The sales headers and the member points: the ordinary and voided sales of the reachable
// terminals, the point-exchange sales (rows of other programs) of all three.
std::vector<Table> expectedHeaders(const Day& day, const Inputs& in);

// The lines of those sales: a product the ERP lacks as the fallback product, a return with a
// negative quantity, and on the ordinary sales the costs that other programs recorded.
std::vector<Table> expectedLines(const Day& day, const Inputs& in);

// The side records: the card slips of the reachable terminals, the gifts, discount rolls and
// costs (rows of other programs) of all three.
std::vector<Table> expectedSideRecords(const Day& day, const Inputs& in);

// The back tables and the mark each holds once everything in it is posted.
struct BackMark {
    const char* table;
    const char* column;
    const char* done;
};
inline constexpr BackMark kBackMarks[] = {
    {"POS_MAIN", "TRAN_CODE", "True"}, {"POS_MAID", "TRAN_CODE", "True"}, {"POS_MAIN_CHG", "TRAN_CODE", "True"},
    {"CREDIT_CARD", "TRN_CODE", "Y"},  {"POS_GIVE", "TRN_CODE", "Y"},     {"POS_DISROL", "TRN_CODE", "Y"},
    {"POS_COST", "TRN_CODE", "True"},
};

} // namespace qv::test
