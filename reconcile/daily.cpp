#include "reconcile/daily.h"

#include "download/activity_log.h"
#include "reconcile/reconcile.h"

namespace ob::reconcile {

std::optional<kit::Window> DailyDue(bool enabled, bool in_quiet_hours, const ChinaTime& now,
                                    const std::string& last_done) {
  if (!enabled || in_quiet_hours || now.hour < kDailyHour) return std::nullopt;
  ChinaTime midnight = now;
  midnight.hour = midnight.minute = midnight.second = midnight.millisecond = 0;
  const kit::Window day{AddSeconds(midnight, -86400), AddSeconds(midnight, -1)};
  if (FormatDate(day.from) == last_done) return std::nullopt;
  return day;
}

int RunDailyReconcile(DownloadContext& ctx, db::ShopRegistry& registry, const db::ResultSet& shops,
                      const kit::Window& day) {
  int with_missing = 0;
  for (Kind kind : {Kind::kOrders, Kind::kRefunds}) {
    Request request;
    request.kind = kind;
    request.period = day;
    for (const ShopResult& r : ReconcileShops(ctx, registry, shops, request)) {
      if (r.Missing() == 0) continue;
      ++with_missing;
      std::string numbers;
      for (const Finding& f : r.findings) {
        if (f.kind != FindingKind::kMissing && f.kind != FindingKind::kOtherShop) continue;
        numbers += (numbers.empty() ? "" : ",") + f.number;
      }
      ctx.log.Error(Stamped(ctx.clock, "：对账【" + r.shop_name + "】" + FormatDate(day.from) +
                                           (kind == Kind::kOrders ? "订单" : "退款") + "缺失" +
                                           std::to_string(r.Missing()) + "条：" + numbers));
    }
  }
  return with_missing;
}

}  // namespace ob::reconcile
