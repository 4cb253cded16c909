#include "refunds/pdd_refund_routines.h"

namespace ob::refunds {

void AddPddRefundRoutines(RoutineTable& /*table*/) {}

}  // namespace ob::refunds
