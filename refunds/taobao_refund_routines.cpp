#include "refunds/taobao_refund_routines.h"

namespace ob::refunds {

void AddTaobaoRefundRoutines(RoutineTable& /*table*/) {}

}  // namespace ob::refunds
