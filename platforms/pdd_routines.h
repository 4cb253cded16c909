// The Pinduoduo routines, added to the routine table by name.
#pragma once

#include "download/routines.h"

namespace ob::platforms {

void AddPddRoutines(RoutineTable& table);

}  // namespace ob::platforms
