#pragma once

// The rows that posting writes into the ERP database, worked out from the back rows alone,
// so that what a posted row holds is known before any statement is written: the header row
// (HeaderRow.h), the line row (LineRow.h) with its product (ProductResolution.h) and costs
// (LineCosts.h), all read through FieldSource.h.

#include "post/FieldSource.h"
#include "post/HeaderRow.h"
#include "post/LineCosts.h"
#include "post/LineRow.h"
#include "post/ProductResolution.h"
