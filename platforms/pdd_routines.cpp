#include "platforms/pdd_routines.h"

namespace ob::platforms {

void AddPddRoutines(RoutineTable& /*table*/) {}

}  // namespace ob::platforms
