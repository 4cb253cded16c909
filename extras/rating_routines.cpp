#include "extras/rating_routines.h"

namespace ob::extras {

void AddRatingRoutines(RoutineTable& /*table*/) {}

}  // namespace ob::extras
