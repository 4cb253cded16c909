// The product's routine table: every routine folder's routines, and the ones the schedule
// names that are not built yet (they are listed, and a pass says it skips them).
#pragma once

#include "download/routines.h"

namespace ob {

const RoutineTable& ProductRoutines();

}  // namespace ob
