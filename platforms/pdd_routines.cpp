#include "platforms/pdd_routines.h"

#include "platforms/pdd_trades.h"

namespace ob::platforms {

void AddPddRoutines(RoutineTable& table) {
  // The status is this platform's own number; a call without one asks for the routine's.
  Routine trades;
  trades.name = "DownloadPddTrades";
  trades.platforms = {db::PlatformSource::kPinduoduo};
  trades.default_status = kPddNewOrderStatus;
  trades.run = [](DownloadContext& ctx, const RoutineRequest& request) {
    DownloadPddTrades(ctx, request.status.empty() ? kPddNewOrderStatus : request.status,
                      request.window);
  };
  table.Add(std::move(trades));

  Routine sync;
  sync.name = "SyncPddTrades";
  sync.platforms = {db::PlatformSource::kPinduoduo};
  sync.default_status = kPddSyncOrderStatus;
  sync.run = [](DownloadContext& ctx, const RoutineRequest& request) {
    SyncPddTrades(ctx, request.status.empty() ? kPddSyncOrderStatus : request.status,
                  request.window);
  };
  table.Add(std::move(sync));
}

}  // namespace ob::platforms
