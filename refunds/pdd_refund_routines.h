// The Pinduoduo refund routines, added to the routine table by name.
#pragma once

#include "download/routines.h"

namespace ob::refunds {

void AddPddRefundRoutines(RoutineTable& table);

}  // namespace ob::refunds
