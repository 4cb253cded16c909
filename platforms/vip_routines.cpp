#include "platforms/vip_routines.h"

namespace ob::platforms {

void AddVipRoutines(RoutineTable& /*table*/) {}

}  // namespace ob::platforms
