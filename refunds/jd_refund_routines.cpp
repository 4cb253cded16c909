#include "refunds/jd_refund_routines.h"

namespace ob::refunds {

void AddJdRefundRoutines(RoutineTable& /*table*/) {}

}  // namespace ob::refunds
