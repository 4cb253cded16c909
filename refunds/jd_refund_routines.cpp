#include "refunds/jd_refund_routines.h"

#include "refunds/jd_refunds.h"

namespace ob::refunds {

void AddJdRefundRoutines(RoutineTable& table) {
  Routine refunds;
  refunds.name = "DownloadJdRefunds";
  refunds.platforms = {db::PlatformSource::kJd};
  refunds.run = [](DownloadContext& ctx, const RoutineRequest& request) {
    DownloadJdRefunds(ctx, request.window);
  };
  table.Add(std::move(refunds));
}

}  // namespace ob::refunds
