#include "taobao/routines.h"

#include "taobao/closed_trades.h"
#include "taobao/presale.h"
#include "taobao/trade_status_sync.h"
#include "taobao/trades_download.h"

namespace ob::taobao {

namespace {

using TaobaoRun = void (*)(DownloadContext&, std::string_view, const ChinaTime&, const ChinaTime&);

Routine TaobaoRoutine(std::string name, std::vector<db::PlatformSource> platforms,
                      std::string default_status, TaobaoRun run) {
  Routine r;
  r.name = std::move(name);
  r.platforms = std::move(platforms);
  r.default_status = default_status;
  r.takes_status = true;
  r.run = [run, fallback = std::move(default_status)](DownloadContext& ctx,
                                                      const RoutineRequest& request) {
    run(ctx, request.status.empty() ? fallback : request.status, request.window.from,
        request.window.to);
  };
  return r;
}

}  // namespace

void AddTaobaoRoutines(RoutineTable& table) {
  using P = db::PlatformSource;
  table.Add(TaobaoRoutine("DownloadTaobaoTrades", {P::kTaobao, P::kTmall}, kDefaultTradeStatus,
                          &DownloadTaobaoTrades));
  table.Add(TaobaoRoutine("SyncTaobaoTradeStatus", {P::kTaobao, P::kTmall}, kTradeFinished,
                          &SyncTaobaoTradeStatus));
  table.Add(TaobaoRoutine("DownloadTaobaoClosedTrades", {P::kTaobao, P::kTmall},
                          kDefaultClosedStatus, &DownloadTaobaoClosedTrades));
  table.Add(TaobaoRoutine("DownloadPresaleTrades", {P::kTmall}, kDefaultPresaleStatus,
                          &DownloadPresaleTrades));
}

}  // namespace ob::taobao
