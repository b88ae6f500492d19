#pragma once

#include "tools/Pending.h"

#include <ostream>

namespace qv::survey {

// The report in Prometheus's text format, for node_exporter's textfile collector: per
// database whether it was read, per table and state the rows and the age of the oldest one
// (from the start of its sale date to the survey's time), whether the survey was complete and
// when it was taken.
void printPendingMetrics(const PendingReport& report, std::ostream& out);

} // namespace qv::survey
