#include "taobao/closed_trades.h"

#include "api/requests.h"
#include "core/text.h"
#include "db/shop_registry.h"
#include "download/columns.h"
#include "download/exchange.h"
#include "download/page_batch.h"
#include "download/paging.h"
#include "taobao/trade_statements.h"

namespace ob::taobao {

namespace {

using kit::ValuesList;

constexpr const char* kResponseMember = "trades_sold_get_response";
constexpr std::string_view kTradesClose = "sTaoBao_TradesClose";
constexpr std::string_view kOrderClose = "sTaoBao_OrderClose";

std::optional<int64_t> ClosedPage(DownloadContext& ctx, int64_t shop_no, std::string_view status,
                                  const kit::Window& window) {
  const kit::Answer answer(kit::Fetch(
      ctx, api::FormOf(api::Platform::kTaobao),
      [&] {
        api::ParamList list{"start_created=" + window.FromText(),
                            "end_created=" + window.ToText(),
                            "status=" + std::string(status),
                            "page_no=" + std::to_string(ctx.page.number()),
                            "page_size=" + std::to_string(ctx.page.size()),
                            "method=taobao.trades.sold.get",
                            std::string("fields=") + kClosedTradeFields};
        return api::BuildTaobaoRequest(list, ctx.auth(), ctx.request_env());
      },
      kit::OnFailure::kSilent));
  if (answer.empty()) return std::nullopt;
  const api::Json* response = kit::ResponseObject(ctx, answer, kResponseMember, "error_response");
  if (response == nullptr) return std::nullopt;
  if (!response->contains("total_results")) {
    kit::LogAnswer(ctx, answer);
    return std::nullopt;
  }
  const int64_t total = kit::ReadCount(*response, "total_results");
  if (total == 0) return std::nullopt;

  kit::PageBatch batch;
  if (const api::Json* trades = kit::ArrayAt(*response, {"trades", "trade"})) {
    for (const auto& trade : *trades) {
      if (!trade.is_object()) continue;
      const std::string tid = Trim(api::ReadJsonText(trade, "tid"));
      if (!batch.FirstSighting(tid)) {
        kit::LogAlreadyStaged(ctx, tid);
        continue;
      }
      const db::QueryResult stored = kit::LookUpStaged(ctx, ClosedTradeLookupText(tid));
      if (stored.IsNull()) {
        kit::LogDownloading(ctx, tid);
        batch.Add(ClosedTradeInsertText(shop_no, tid, trade));
        if (const api::Json* orders = kit::ArrayAt(trade, {"orders", "order"})) {
          for (const auto& order : *orders) {
            if (order.is_object()) batch.Add(ClosedOrderInsertText(tid, order));
          }
        }
        continue;
      }
      kit::LogAlreadyStaged(ctx, tid);
      const std::string stored_state = stored.size() > 1 ? stored.at(1).AsText() : "";
      const std::string stored_name = stored.size() > 2 ? stored.at(2).AsText() : "";
      if (IsBlank(stored_state) || IsBlank(stored_name)) {
        batch.Add(ClosedTradeRefreshText(tid, trade));
      }
    }
  }
  if (!batch.blank()) ctx.log.Progress(batch.text());
  kit::RunPageBatch(ctx, batch);
  return total;
}

}  // namespace

std::string ClosedTradeLookupText(std::string_view tid) {
  return "select tid, receiver_state, receiver_name from sTaoBao_TradesClose  WITH(NOLOCK)   "
         "where tid =" +
         SqlLiteral(tid);
}

std::string ClosedTradeInsertText(int64_t shop_no, std::string_view tid, const api::Json& trade) {
  std::string text =
      "INSERT INTO sTaoBao_TradesClose(shopno,tid,title,total_fee,status,"
      "  seller_nick,seller_flag,receiver_zip,receiver_phone,"
      "  receiver_state,receiver_name,receiver_mobile,receiver_district,"
      "  receiver_city,receiver_town,receiver_address,"
      "  post_fee,payment,pay_time,modified,is_force_wlb,"
      "  is_brand_sale,discount_fee,created,"
      "  buyer_nick,alipay_no,alipay_id,adjust_fee)"
      "VALUES (";
  text += std::to_string(shop_no) + "," + SqlLiteral(tid) + ",";
  text += ValuesList(trade, kTradesClose,
                     {{"title"},
                      {"total_fee", "0"},
                      {"status"},
                      {"seller_nick"},
                      {"seller_flag", "0"},
                      {"receiver_zip"},
                      {"receiver_phone"},
                      {"receiver_state"},
                      {"receiver_name"},
                      {"receiver_mobile"},
                      {"receiver_district"},
                      {"receiver_city"},
                      {"receiver_town"},
                      {"receiver_address"},
                      {"post_fee", "0"},
                      {"payment", "0"},
                      {"pay_time", "null"},
                      {"modified", "null"},
                      {"is_force_wlb", "0"},
                      {"is_brand_sale", "0"},
                      {"discount_fee", "0"},
                      {"created", "null"},
                      {"buyer_nick"},
                      {"alipay_no"},
                      {"alipay_id", "", kit::Literal::kInteger},
                      {"adjust_fee", "0"}});
  text += ")";
  return text;
}

std::string ClosedOrderInsertText(std::string_view trade_tid, const api::Json& order) {
  return OrderRowInsertText(kOrderClose, trade_tid, order, "");
}

std::string ClosedTradeRefreshText(std::string_view tid, const api::Json& trade) {
  std::string text = " UPDATE sTaoBao_TradesClose SET title =" +
                     kit::ColumnLiteral(trade, kTradesClose, {"title"});
  text += kit::SetList(trade, kTradesClose,
                       {{"    , total_fee =", {"total_fee", "0"}},
                        {"    , seller_rate =", {"seller_rate", "0"}},
                        {"    , seller_nick =", {"seller_nick"}},
                        {"    , receiver_zip =", {"receiver_zip"}},
                        {"    , receiver_phone =", {"receiver_phone"}},
                        {"    , receiver_state =", {"receiver_state"}},
                        {"    , receiver_name =", {"receiver_name"}},
                        {"    , receiver_mobile =", {"receiver_mobile"}},
                        {"    , receiver_district =", {"receiver_district"}},
                        {"    , receiver_city =", {"receiver_city"}},
                        {"    , receiver_town =", {"receiver_town"}},
                        {"    , receiver_address =", {"receiver_address"}},
                        {"    , received_payment =", {"received_payment", "0"}},
                        {"    , post_fee =", {"post_fee", "0"}},
                        {"    , point_fee =", {"point_fee", "0"}},
                        {"    , payment =", {"payment", "0"}},
                        {"    , pay_time =", {"pay_time", "null"}},
                        {"    , modified =", {"modified", "null"}},
                        {"    , is_force_wlb =", {"is_force_wlb", "0"}},
                        {"    , is_brand_sale =", {"is_brand_sale", "0"}},
                        {"    , discount_fee =", {"discount_fee", "0"}},
                        {"    , created =", {"created", "null"}},
                        {"    , buyer_nick =", {"buyer_nick"}},
                        {"    , alipay_no =", {"alipay_no"}},
                        {"    , adjust_fee =", {"adjust_fee", "0"}}});
  text += " WHERE tid = " + SqlLiteral(tid);
  return text;
}

void DownloadTaobaoClosedTrades(DownloadContext& ctx, std::string_view status,
                                const ChinaTime& start, const ChinaTime& end) {
  const auto shop_no = kit::ShopNumber(ctx);
  if (!shop_no) return;
  const kit::Window window{start, end};
  kit::PageThrough(ctx.page, ctx.waiter, std::chrono::milliseconds(0),
                   [&] { return ClosedPage(ctx, *shop_no, status, window); });
}

}  // namespace ob::taobao
