#include "taobao/trade_status_sync.h"

#include "api/requests.h"
#include "core/text.h"
#include "download/columns.h"
#include "download/exchange.h"
#include "download/page_batch.h"
#include "download/paging.h"
#include "taobao/trades_download.h"

namespace ob::taobao {

namespace {

constexpr const char* kResponseMember = "trades_sold_increment_get_response";
constexpr std::string_view kTrades = "sTaoBao_Trades";
constexpr std::string_view kOrders = "sTaoBao_Order";

const kit::SignTable& SyncSigns() {
  static const kit::SignTable kSigns{
      kit::kTaobaoErrorShape,
      {{kTimeoutSign, kit::SignAction::kWaitAndRepeat, kStatusSyncTimeoutWait}}};
  return kSigns;
}

std::optional<int64_t> SyncPage(DownloadContext& ctx, std::string_view status,
                                const kit::Window& window) {
  auto answer = kit::FetchWithSigns(ctx, SyncSigns(), [&] {
    return kit::Fetch(
        ctx, api::FormOf(api::Platform::kTaobao),
        [&] {
          api::ParamList list{"start_modified=" + window.FromText(),
                              "end_modified=" + window.ToText(),
                              "status=" + std::string(status),
                              "page_no=" + std::to_string(ctx.page.number()),
                              "page_size=" + std::to_string(ctx.page.size()),
                              "method=taobao.trades.sold.increment.get",
                              std::string("fields=") + kStatusSyncFields};
          return api::BuildTaobaoRequest(list, ctx.auth(), ctx.request_env());
        },
        kit::OnFailure::kAnswerAndError);
  });
  if (!answer) return std::nullopt;
  const api::Json* response = kit::ResponseObject(ctx, *answer, kResponseMember, "error_response");
  if (response == nullptr) return std::nullopt;
  if (!response->contains("total_results")) {
    kit::LogAnswer(ctx, *answer);
    return std::nullopt;
  }
  const int64_t total = kit::ReadCount(*response, "total_results");
  const api::Json* trades = kit::ArrayAt(*response, {"trades", "trade"});
  if (total == 0 || trades == nullptr) return std::nullopt;

  kit::PageBatch batch;
  kit::ReportList report;
  for (const auto& trade : *trades) {
    if (!trade.is_object()) continue;
    const std::string tid = Trim(api::ReadJsonText(trade, "tid"));
    // Listed twice on one page: the second sighting would only repeat the same update.
    if (!batch.FirstSighting(tid)) continue;
    report.Add(tid);
    ++ctx.tally.pending_refreshed;
    ctx.log.Progress(Stamped(ctx.clock, "：" + tid + "-交易完成"));
    batch.Add(TradeStatusUpdateText(tid, trade));
    if (const api::Json* orders = kit::ArrayAt(trade, {"orders", "order"})) {
      for (const auto& order : *orders) {
        if (order.is_object()) batch.Add(OrderStatusUpdateText(order));
      }
    }
  }
  if (!batch.blank() && ctx.risk) {
    ctx.risk->ReportRiskEvent(ctx.shop().ShopNo, report.Text(), "order", "同步交易成功订单");
  }
  kit::RunPageBatch(ctx, batch);
  return total;
}

}  // namespace

std::string TradeStatusUpdateText(std::string_view tid, const api::Json& trade) {
  const std::string status = kit::ColumnLiteral(trade, kTrades, {"status"});
  const std::string end_time = kit::ColumnLiteral(trade, kTrades, {"end_time", "null"});
  return " UPDATE sTaoBao_Trades SET status =" + status + "  , end_time =" + end_time +
         "  , modified =" + kit::ColumnLiteral(trade, kTrades, {"modified", "null"}) +
         " WHERE tid = " + SqlLiteral(tid) + "   AND (status <>" + status + "     or end_time <>" +
         end_time + ")";
}

std::string OrderStatusUpdateText(const api::Json& order) {
  const std::string status = kit::ColumnLiteral(order, kOrders, {"status"});
  const std::string end_time = kit::ColumnLiteral(order, kOrders, {"end_time", "null"});
  // The oid is a key: compared as the text the column holds.
  return " UPDATE sTaoBao_Order SET status =" + status + "  , end_time =" + end_time +
         " WHERE oid = " + SqlLiteral(Trim(api::ReadJsonText(order, "oid"))) + "   AND (status <>" +
         status + "     or end_time <>" + end_time + ")";
}

void SyncTaobaoTradeStatus(DownloadContext& ctx, std::string_view status, const ChinaTime& start,
                           const ChinaTime& end) {
  const kit::Window window{start, end};
  kit::PageThrough(ctx.page, ctx.waiter, kStatusSyncPageWait,
                   [&] { return SyncPage(ctx, status, window); });
}

}  // namespace ob::taobao
