// The own web shop's routines, added to the routine table by name.
#pragma once

#include "download/routines.h"

namespace ob::platforms {

void AddWebShopRoutines(RoutineTable& table);

}  // namespace ob::platforms
