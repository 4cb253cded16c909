#include "refunds/pdd_refund_routines.h"

#include "refunds/pdd_refunds.h"

namespace ob::refunds {

void AddPddRefundRoutines(RoutineTable& table) {
  // Both after-sales statuses for every 30-minute step of the window.
  Routine refunds;
  refunds.name = "DownloadPddRefunds";
  refunds.platforms = {db::PlatformSource::kPinduoduo};
  refunds.run = [](DownloadContext& ctx, const RoutineRequest& request) {
    DownloadPddRefundWindows(ctx, request.window);
  };
  table.Add(std::move(refunds));
}

}  // namespace ob::refunds
