#include "platforms/suning_routines.h"

#include "core/text.h"
#include "platforms/suning_orders.h"

namespace ob::platforms {

namespace {

RoutineRun RunWithStatus(const char* default_status) {
  return [default_status](DownloadContext& ctx, const RoutineRequest& request) {
    const std::string word = request.status.empty() ? default_status : request.status;
    const auto query = ParseSuningStatusWord(word);
    if (!query) {
      ctx.log.Error(
          Stamped(ctx.clock, "：苏宁订单状态无法识别：" + word +
                                 "（应为 orderLineStatus=状态、orderStatus=状态 或 状态）"));
      return;
    }
    DownloadSuningOrders(ctx, *query, request.window);
  };
}

}  // namespace

void AddSuningRoutines(RoutineTable& table) {
  // The order pass asks by line status; a bare status (the history downloads) by order status.
  Routine orders;
  orders.name = "DownloadSuningOrders";
  orders.platforms = {db::PlatformSource::kSuning};
  orders.default_status = kSuningOrderPassStatus;
  orders.takes_status = true;
  orders.run = RunWithStatus(kSuningOrderPassStatus);
  table.Add(std::move(orders));

  // The trade-success pass: finished lines move the statuses of staged orders.
  Routine finished;
  finished.name = "SyncSuningFinishedOrders";
  finished.platforms = {db::PlatformSource::kSuning};
  finished.default_status = kSuningFinishedPassStatus;
  finished.takes_status = true;
  finished.run = RunWithStatus(kSuningFinishedPassStatus);
  table.Add(std::move(finished));
}

}  // namespace ob::platforms
