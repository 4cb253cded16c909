#include "platforms/suning_routines.h"

namespace ob::platforms {

void AddSuningRoutines(RoutineTable& /*table*/) {}

}  // namespace ob::platforms
