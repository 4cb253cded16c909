#include "taobao/trades_download.h"

#include "api/requests.h"
#include "core/text.h"
#include "db/shop_registry.h"
#include "download/exchange.h"
#include "download/page_batch.h"
#include "download/paging.h"
#include "taobao/full_info.h"
#include "taobao/receiver_correction.h"
#include "taobao/trade_statements.h"

namespace ob::taobao {

namespace {

constexpr const char* kResponseMember = "trades_sold_increment_get_response";

const kit::SignTable& ListSigns() {
  static const kit::SignTable kSigns{
      kit::kTaobaoErrorShape,
      {{kExpirySign, kit::SignAction::kMarkExpired},
       {kTimeoutSign, kit::SignAction::kWaitAndRepeat, kTimeoutWait}}};
  return kSigns;
}

// One page's working state.
struct Page {
  kit::PageBatch batch;
  kit::ReportList report;
  std::string tids;  // staged trades on this page, quoted, joined by ","
};

void HandleTrade(DownloadContext& ctx, int64_t shop_no, const api::Json& trade, Page& page) {
  const std::string tid = Trim(api::ReadJsonText(trade, "tid"));
  if (!page.batch.FirstSighting(tid)) {
    kit::LogAlreadyStaged(ctx, tid);
    return;
  }
  if (!ctx.options.is_inc_log) page.report.Add(tid);

  const db::QueryResult stored = kit::LookUpStaged(ctx, TradeLookupText(tid));
  if (stored.IsNull()) {
    kit::LogDownloading(ctx, tid);
    if (ctx.options.is_inc_log) page.report.Add(tid);
    page.batch.Add(TradeInsertText(shop_no, trade));
    page.batch.Add(FullInfoFetch(ctx, tid));
    if (const api::Json* orders = kit::ArrayAt(trade, {"orders", "order"})) {
      for (const auto& order : *orders) {
        if (order.is_object()) page.batch.Add(OrderInsertText(tid, order));
      }
    }
    return;
  }

  kit::LogAlreadyStaged(ctx, tid);
  const std::string stored_state = stored.size() > 1 ? stored.at(1).AsText() : "";
  const std::string stored_name = stored.size() > 2 ? stored.at(2).AsText() : "";
  if (IsBlank(stored_state) || IsBlank(stored_name)) {
    page.batch.Add(TradeRefreshText(tid, trade));
  }
  const bool answer_complete = !IsBlank(api::ReadJsonText(trade, "receiver_state")) &&
                               !IsBlank(api::ReadJsonText(trade, "receiver_name"));
  if (!(answer_complete && ctx.options.store_encrypted)) page.batch.Add(FullInfoFetch(ctx, tid));
  if (!page.tids.empty()) page.tids += ",";
  page.tids += SqlLiteral(tid);
}

// One page; the total the platform reported, or nullopt when the call ends with this page.
std::optional<int64_t> DownloadPage(DownloadContext& ctx, int64_t shop_no, std::string_view status,
                                    const kit::Window& window) {
  const std::string from = window.FromText();
  const std::string to = window.ToText();
  auto answer = kit::FetchWithSigns(
      ctx, ListSigns(),
      [&] {
        return kit::Fetch(
            ctx, api::FormOf(api::Platform::kTaobao),
            [&] {
              return api::BuildTaobaoRequest(
                  TradeIncrementParams(status, window, ctx.page.number(), ctx.page.size(),
                                       kIncrementFields),
                  ctx.auth(), ctx.request_env());
            },
            kit::OnFailure::kAnswerAndError);
      },
      [&] { ctx.log.Progress("从" + from + "至" + to); });
  if (!answer) return std::nullopt;

  const api::Json* response = kit::ResponseObject(ctx, *answer, kResponseMember, "error_response");
  if (response == nullptr) return std::nullopt;
  if (!response->contains("total_results")) {
    kit::LogAnswer(ctx, *answer);
    return std::nullopt;
  }
  const int64_t total = kit::ReadCount(*response, "total_results");
  ctx.log.Status(PageStatusLabel(ctx.page.number(), ctx.page.size(), total));
  const api::Json* trades = kit::ArrayAt(*response, {"trades", "trade"});
  if (total == 0 || trades == nullptr) return std::nullopt;

  Page page;
  for (const auto& trade : *trades) {
    if (trade.is_object()) HandleTrade(ctx, shop_no, trade, page);
  }

  if (!page.batch.blank()) {
    if (!IsBlank(page.tids)) page.batch.Add(ReceiverCorrection(ctx.options.edition, page.tids));
    if (ctx.risk) {
      ctx.risk->ReportRiskEvent(ctx.shop().ShopNo, page.report.Text(), "order", "下载订单");
    }
    kit::RunPageBatch(ctx, page.batch);
  }
  return total;
}

}  // namespace

bool ErrorAnswerHas(std::string_view answer, std::string_view sign) {
  return kit::ErrorAnswerHas(kit::Answer(std::string(answer)), kit::kTaobaoErrorShape, sign);
}

api::ParamList TradeIncrementParams(std::string_view status, const kit::Window& window, int page_no,
                                    int page_size, std::string_view fields) {
  return {"start_modified=" + window.FromText(),    "end_modified=" + window.ToText(),
          "status=" + std::string(status),          "page_no=" + std::to_string(page_no),
          "page_size=" + std::to_string(page_size), "method=taobao.trades.sold.increment.get",
          "fields=" + std::string(fields)};
}

std::string PageStatusLabel(int64_t page_number, int64_t page_size, int64_t total) {
  const int64_t shown = page_number * page_size < total ? page_number * page_size : total;
  return "当前" + std::to_string(shown) + "条/共" + std::to_string(total) + "条";
}

void DownloadTaobaoTrades(DownloadContext& ctx, std::string_view status, const ChinaTime& start,
                          const ChinaTime& end) {
  const auto shop_no = kit::ShopNumber(ctx);
  if (!shop_no) return;
  const kit::Window window{start, end};
  kit::PageThrough(ctx.page, ctx.waiter, kPageWait,
                   [&] { return DownloadPage(ctx, *shop_no, status, window); });
}

}  // namespace ob::taobao
