#include "platforms/jd_routines.h"

#include "platforms/jd_orders.h"

namespace ob::platforms {

void AddJdRoutines(RoutineTable& table) {
  Routine orders;
  orders.name = "DownloadJdOrders";
  orders.platforms = {db::PlatformSource::kJd};
  orders.default_status = kJdOrderStates;
  orders.takes_status = true;
  orders.run = [](DownloadContext& ctx, const RoutineRequest& request) {
    DownloadJdOrders(ctx, request.status, request.window);
  };
  table.Add(std::move(orders));

  Routine finished;
  finished.name = "SyncJdFinishedOrders";
  finished.platforms = {db::PlatformSource::kJd};
  finished.default_status = kJdFinishedState;
  finished.takes_status = true;
  finished.run = [](DownloadContext& ctx, const RoutineRequest& request) {
    SyncJdFinishedOrders(ctx, request.status, request.window);
  };
  table.Add(std::move(finished));
}

}  // namespace ob::platforms
