// The JD routines, added to the routine table by name.
#pragma once

#include "download/routines.h"

namespace ob::platforms {

void AddJdRoutines(RoutineTable& table);

}  // namespace ob::platforms
