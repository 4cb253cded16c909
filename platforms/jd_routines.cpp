#include "platforms/jd_routines.h"

namespace ob::platforms {

void AddJdRoutines(RoutineTable& /*table*/) {}

}  // namespace ob::platforms
