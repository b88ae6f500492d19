#pragma once

#include "base/State.h"
#include "db/RowSet.h"

#include <string>
#include <vector>

namespace qv::app {

// The terminal roster from the ERP machine table, through the roster row set
// (ClientDataSet1): one terminal per row of "SELECT * FROM MCH_ITEM ORDER BY Mch_no ", its
// host the row's MCH_IP exactly as read (blanks kept), its check-list text the first two
// columns by position as "first,[second]", for a person to read. The row set is left
// closed. Throws db::Error when the table cannot be read.
std::vector<base::Terminal> readRoster(db::RowSet& ClientDataSet1);

// Single-terminal mode: the local machine, shown with the machine number of mch_no.txt.
base::Terminal localTerminal(const std::string& machineNumber);

} // namespace qv::app
