// The trade-rating routines, added to the routine table by name.
#pragma once

#include "download/routines.h"

namespace ob::extras {

void AddRatingRoutines(RoutineTable& table);

}  // namespace ob::extras
