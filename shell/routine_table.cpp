#include "shell/routine_table.h"

#include "taobao/routines.h"

namespace ob {

namespace {

RoutineTable BuildTable() {
  using P = db::PlatformSource;
  RoutineTable t;
  taobao::AddTaobaoRoutines(t);
  // Named by the schedule; each platform's folder replaces its entries when it adds them.
  t.Plan("SyncTaobaoTradeStatus", {P::kTaobao, P::kTmall});
  t.Plan("DownloadTaobaoClosedTrades", {P::kTaobao, P::kTmall});
  t.Plan("DownloadPresaleTrades", {P::kTmall});
  t.Plan("DownloadTaobaoRefunds", {P::kTaobao, P::kTmall});
  t.Plan("DownloadTradeRates", {P::kTaobao, P::kTmall});
  t.Plan("SyncTmallStock", {P::kTmall});
  t.Plan("DownloadJdOrders", {P::kJd});
  t.Plan("SyncJdFinishedOrders", {P::kJd});
  t.Plan("DownloadJdRefunds", {P::kJd});
  t.Plan("DownloadPddTrades", {P::kPinduoduo});
  t.Plan("SyncPddTrades", {P::kPinduoduo});
  t.Plan("DownloadPddRefunds", {P::kPinduoduo});
  t.Plan("DownloadSuningOrders", {P::kSuning});
  t.Plan("DownloadVipTrades", {P::kVipshop});
  t.Plan("DownloadVipMpTrades", {P::kVipshopMp});
  t.Plan("DownloadGomeTrades", {P::kGome});
  t.Plan("SyncGomeTrades", {P::kGome});
  t.Plan("DownloadWebShopTrades", {P::kYouyicheng});
  return t;
}

}  // namespace

const RoutineTable& ProductRoutines() {
  static const RoutineTable kTable = BuildTable();
  return kTable;
}

}  // namespace ob
