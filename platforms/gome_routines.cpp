#include "platforms/gome_routines.h"

namespace ob::platforms {

void AddGomeRoutines(RoutineTable& /*table*/) {}

}  // namespace ob::platforms
