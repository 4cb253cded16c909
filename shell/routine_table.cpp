#include "shell/routine_table.h"

#include "extras/rating_routines.h"
#include "extras/stock_routines.h"
#include "platforms/gome_routines.h"
#include "platforms/jd_routines.h"
#include "platforms/pdd_routines.h"
#include "platforms/suning_routines.h"
#include "platforms/vip_routines.h"
#include "platforms/webshop_routines.h"
#include "refunds/jd_refund_routines.h"
#include "refunds/pdd_refund_routines.h"
#include "refunds/taobao_refund_routines.h"
#include "taobao/routines.h"

namespace ob {

namespace {

RoutineTable BuildTable() {
  RoutineTable t;
  taobao::AddTaobaoRoutines(t);
  platforms::AddJdRoutines(t);
  platforms::AddPddRoutines(t);
  platforms::AddSuningRoutines(t);
  platforms::AddVipRoutines(t);
  platforms::AddGomeRoutines(t);
  platforms::AddWebShopRoutines(t);
  refunds::AddTaobaoRefundRoutines(t);
  refunds::AddJdRefundRoutines(t);
  refunds::AddPddRefundRoutines(t);
  extras::AddRatingRoutines(t);
  extras::AddStockRoutines(t);
  return t;
}

}  // namespace

const RoutineTable& ProductRoutines() {
  static const RoutineTable kTable = BuildTable();
  return kTable;
}

}  // namespace ob
