#include "taobao/routines.h"

#include "taobao/trades_download.h"

namespace ob::taobao {

void AddTaobaoRoutines(RoutineTable& table) {
  Routine trades;
  trades.name = "DownloadTaobaoTrades";
  trades.platforms = {db::PlatformSource::kTaobao, db::PlatformSource::kTmall};
  trades.default_status = kDefaultTradeStatus;
  trades.takes_status = true;
  trades.run = [](DownloadContext& ctx, const RoutineRequest& request) {
    DownloadTaobaoTrades(ctx, request.status.empty() ? kDefaultTradeStatus : request.status,
                         request.window.from, request.window.to);
  };
  table.Add(std::move(trades));
}

}  // namespace ob::taobao
