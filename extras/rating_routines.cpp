#include "extras/rating_routines.h"

#include "extras/trade_rates.h"

namespace ob::extras {

void AddRatingRoutines(RoutineTable& table) {
  Routine rates;
  rates.name = "DownloadTradeRates";
  rates.platforms = {db::PlatformSource::kTaobao, db::PlatformSource::kTmall};
  rates.run = [](DownloadContext& ctx, const RoutineRequest& request) {
    DownloadTradeRates(ctx, request.window);
  };
  table.Add(std::move(rates));
}

}  // namespace ob::extras
