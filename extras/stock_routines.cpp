#include "extras/stock_routines.h"

namespace ob::extras {

void AddStockRoutines(RoutineTable& /*table*/) {}

}  // namespace ob::extras
