#pragma once

// The sample's members and product categories, which the plan and the ERP fill share.

#include "tools/SampleStore.h"

#include <string>

namespace qv::sample {

inline constexpr int memberCount = 12; // M0001..M0012; the last has no card

// "M0001", ...
std::string memberId(int n);
// The member card of MEMBER_ID, empty for the member without one.
std::string memberCard(const std::string& id);
// The category a sample product belongs to.
std::string category(const SampleProduct& p);

} // namespace qv::sample
