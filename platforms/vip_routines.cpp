#include "platforms/vip_routines.h"

#include "platforms/vip_orders.h"

namespace ob::platforms {

namespace {

using Download = void (*)(DownloadContext&, std::string_view, const kit::Window&);

Routine Make(const char* name, db::PlatformSource platform, const char* status, Download run) {
  Routine r;
  r.name = name;
  r.platforms = {platform};
  r.default_status = status;
  r.takes_status = true;
  r.run = [run, status](DownloadContext& ctx, const RoutineRequest& request) {
    run(ctx, request.status.empty() ? status : request.status, request.window);
  };
  return r;
}

}  // namespace

void AddVipRoutines(RoutineTable& table) {
  using P = db::PlatformSource;
  // The order pass stages new orders with their items; the trade-success pass only moves the
  // statuses of staged ones.
  table.Add(Make("DownloadVipTrades", P::kVipshop, kVipNewStatus, DownloadVipTrades));
  table.Add(Make("SyncVipFinishedTrades", P::kVipshop, kVipFinishedStatus, DownloadVipTrades));
  table.Add(Make("DownloadVipMpTrades", P::kVipshopMp, kVipMpNewStatus, DownloadVipMpTrades));
  table.Add(
      Make("SyncVipMpFinishedTrades", P::kVipshopMp, kVipMpFinishedStatus, DownloadVipMpTrades));
}

}  // namespace ob::platforms
