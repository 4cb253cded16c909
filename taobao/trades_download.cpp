#include "taobao/trades_download.h"

#include <charconv>
#include <optional>
#include <set>

#include "api/envelope.h"
#include "api/json_read.h"
#include "api/requests.h"
#include "core/text.h"
#include "db/shop_registry.h"
#include "taobao/full_info.h"
#include "taobao/receiver_correction.h"
#include "taobao/trade_statements.h"

namespace ob::taobao {

namespace {

constexpr const char* kResponseMember = "trades_sold_increment_get_response";

std::optional<int64_t> ParseWhole(std::string_view text) {
  std::string t = Trim(text);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

// The token-expiry statement for the shop; its failure is ignored (the next answer with the
// sign runs it again).
void RunExpiryMark(DownloadContext& ctx) {
  try {
    ctx.db.ExecBatch(db::ExpiryMark(ctx.shop().ShopNo));
  } catch (const std::exception&) {
  }
}

// One page's working state.
struct Page {
  std::string batch;
  std::string report;  // newest first, each tid followed by ";"
  std::string tids;    // quoted, joined by ","
  std::set<std::string> seen;
};

void HandleTrade(DownloadContext& ctx, int64_t shop_no, const api::Json& trade, Page& page) {
  const std::string tid = Trim(api::ReadJsonText(trade, "tid"));
  // A trade listed twice on one page is staged by its first sighting; staging it again in
  // the same batch would only make the whole page fail on its own duplicate.
  if (!page.seen.insert(tid).second) {
    ctx.log.Progress(Stamped(ctx.clock, "：" + tid + "已经下载！"));
    return;
  }
  if (!ctx.options.is_inc_log) page.report = tid + ";" + page.report;

  db::QueryResult stored;
  try {
    stored = ctx.db.QueryValue(TradeLookupText(tid));
  } catch (const std::exception&) {
    stored = db::QueryResult();  // a failed look-up counts as "not staged"
  }

  if (stored.IsNull()) {
    ctx.log.Progress(Stamped(ctx.clock, "：" + tid + "正在下载！"));
    if (ctx.options.is_inc_log) page.report = tid + ";" + page.report;
    page.batch += "\r" + TradeInsertText(shop_no, trade);
    page.batch += "\r" + FullInfoFetch(ctx, tid);
    if (trade.contains("orders") && trade["orders"].is_object()) {
      const api::Json& orders = trade["orders"];
      if (orders.contains("order") && orders["order"].is_array()) {
        for (const auto& order : orders["order"]) {
          if (order.is_object()) page.batch += "\r" + OrderInsertText(tid, order);
        }
      }
    }
    return;
  }

  ctx.log.Progress(Stamped(ctx.clock, "：" + tid + "已经下载！"));
  const std::string stored_state = stored.size() > 1 ? stored.at(1).AsText() : "";
  const std::string stored_name = stored.size() > 2 ? stored.at(2).AsText() : "";
  if (IsBlank(stored_state) || IsBlank(stored_name)) {
    page.batch += "\r" + TradeRefreshText(tid, trade);
  }
  const bool answer_complete = !IsBlank(api::ReadJsonText(trade, "receiver_state")) &&
                               !IsBlank(api::ReadJsonText(trade, "receiver_name"));
  if (!(answer_complete && ctx.options.store_encrypted)) {
    page.batch += "\r" + FullInfoFetch(ctx, tid);
  }
  if (!page.tids.empty()) page.tids += ",";
  page.tids += SqlLiteral(tid);
}

// Fetches one page, repeating it after platform time-outs; the decoded answer, or nullopt
// when the call ends here.
std::optional<std::string> FetchPage(DownloadContext& ctx, std::string_view status,
                                     const std::string& from, const std::string& to) {
  int timeouts = 0;
  for (;;) {
    const auto& shop = ctx.shop();
    api::ParamList list{"start_modified=" + from,
                        "end_modified=" + to,
                        "status=" + std::string(status),
                        "page_no=" + std::to_string(ctx.page.number()),
                        "page_size=" + std::to_string(ctx.page.size()),
                        "method=taobao.trades.sold.increment.get",
                        std::string("fields=") + kIncrementFields};
    std::string received;
    std::string answer;
    try {
      received = ctx.http.FetchUrl(api::BuildTaobaoRequest(
          list, shop.AppKey, shop.AppSecret, shop.SessionKey, shop.SessionUrl, ctx.request_env()));
      answer = api::Base64Decode(received);
    } catch (const std::exception& e) {
      ctx.log.Progress(received);
      ctx.log.Progress(e.what());
      answer.clear();
    }
    ctx.log.Progress("从" + from + "至" + to);
    if (answer.empty()) return std::nullopt;
    if (ErrorAnswerHas(answer, kExpirySign)) RunExpiryMark(ctx);
    if (ErrorAnswerHas(answer, kTimeoutSign)) {
      // Bounded: a platform that keeps timing out must not hold the pass for ever.
      if (timeouts < ctx.options.timeout_retries) {
        ++timeouts;
        ctx.log.Error(StampedIso(ctx.clock, "：" + answer));
        ctx.waiter.Wait(kTimeoutWait);
        continue;
      }
      ctx.log.Progress(answer);
      return std::nullopt;
    }
    return answer;
  }
}

// One page; the total the platform reported, or nullopt when the call ends with this page.
std::optional<int64_t> DownloadPage(DownloadContext& ctx, int64_t shop_no, std::string_view status,
                                    const std::string& from, const std::string& to) {
  auto fetched = FetchPage(ctx, status, from, to);
  if (!fetched) return std::nullopt;
  const std::string& answer = *fetched;
  if (!Contains(answer, kResponseMember)) {
    ctx.log.Progress(answer);
    return std::nullopt;
  }
  auto parsed = api::ParseJson(answer);
  if (!parsed || !parsed->is_object() || parsed->contains("error_response")) {
    ctx.log.Progress(answer);
    return std::nullopt;
  }
  const api::Json& response = (*parsed)[kResponseMember];
  if (!response.is_object() || !response.contains("total_results")) {
    ctx.log.Progress(answer);
    return std::nullopt;
  }
  const int64_t total = ParseWhole(api::ReadJsonText(response, "total_results")).value_or(0);
  ctx.log.Status(PageStatusLabel(ctx.page.number(), ctx.page.size(), total));
  if (total == 0 || !response.contains("trades") || !response["trades"].is_object()) {
    return std::nullopt;
  }
  const api::Json& trades = response["trades"];
  if (!trades.contains("trade") || !trades["trade"].is_array()) return std::nullopt;

  Page page;
  for (const auto& trade : trades["trade"]) {
    if (trade.is_object()) HandleTrade(ctx, shop_no, trade, page);
  }

  if (!IsBlank(page.batch)) {
    if (!IsBlank(page.tids))
      page.batch += "\r" + ReceiverCorrection(ctx.options.edition, page.tids);
    if (ctx.risk) ctx.risk->ReportRiskEvent(ctx.shop().ShopNo, page.report, "order", "下载订单");
    std::string error;
    try {
      error = ctx.db.ExecBatch(page.batch);
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (error.empty()) {
      ctx.log.Progress("OK！");
    } else {
      ctx.log.Progress("Fail！");
      ctx.log.Error(page.batch);
      ctx.log.Error(Stamped(ctx.clock, "Fail：" + error));
    }
  }
  return total;
}

}  // namespace

bool ErrorAnswerHas(std::string_view answer, std::string_view sign) {
  auto parsed = api::ParseJson(answer);
  if (!parsed) return Contains(answer, sign);
  if (!parsed->is_object() || !parsed->contains("error_response")) return false;
  const api::Json& error = (*parsed)["error_response"];
  if (!error.is_object()) return false;
  for (const char* member : {"code", "msg", "sub_code", "sub_msg"}) {
    if (error.contains(member) && Contains(api::ReadJsonText(error, member), sign)) return true;
  }
  return false;
}

std::string PageStatusLabel(int64_t page_number, int64_t page_size, int64_t total) {
  const int64_t shown = page_number * page_size < total ? page_number * page_size : total;
  return "当前" + std::to_string(shown) + "条/共" + std::to_string(total) + "条";
}

void DownloadTaobaoTrades(DownloadContext& ctx, std::string_view status, const ChinaTime& start,
                          const ChinaTime& end) {
  // The shop number is written bare into the inserts, so it must be a number.
  const auto shop_no = db::ParseShopNo(ctx.shop().ShopNo);
  if (!shop_no) {
    ctx.log.Error(Stamped(ctx.clock, "：店铺编码不是数字，不能下载"));
    return;
  }
  const std::string from = FormatDateTime(start);
  const std::string to = FormatDateTime(end);
  for (;;) {
    auto total = DownloadPage(ctx, *shop_no, status, from, to);
    if (!total) return;
    if (*total - static_cast<int64_t>(ctx.page.number()) * ctx.page.size() > 0 && ctx.page.Next()) {
      ctx.waiter.Wait(kPageWait);
      continue;
    }
    ctx.page.Reset();
    return;
  }
}

}  // namespace ob::taobao
