#pragma once

#include "db/Query.h"

#include <string>
#include <vector>

namespace qv::post {

// The last work of a posting run: the ERP sales that were voided leave its sales tables.

// The statement object of the voided-sales clean-up.
struct CleanUpStatements {
    db::Query& removals;
};

// Removes from POS_SUB and then from POS_MASTER every sale that stands in POS_MASTERD, the
// ERP table of voided sales. Runs whatever the hour; POS_MASTERD is not touched. Each
// voided sale is sought by its date and number, so the work follows POS_MASTERD, not the
// size of the sales tables. A failing statement throws and ends the run; what was removed
// before it stays so.
void removeVoidedSales(const CleanUpStatements& s);

// The lines of each statement of the voided-sales clean-up, in the order removeVoidedSales
// runs them.
std::vector<std::vector<std::string>> voidedCleanUpLines();

} // namespace qv::post
