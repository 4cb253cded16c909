#include "platforms/webshop_routines.h"

namespace ob::platforms {

void AddWebShopRoutines(RoutineTable& /*table*/) {}

}  // namespace ob::platforms
