// The stock synchronisation routines, added to the routine table by name.
#pragma once

#include "download/routines.h"

namespace ob::extras {

void AddStockRoutines(RoutineTable& table);

}  // namespace ob::extras
