#include "platforms/webshop_routines.h"

#include "api/requests.h"
#include "core/text.h"
#include "db/shop_registry.h"
#include "download/columns.h"
#include "download/exchange.h"
#include "download/page_batch.h"
#include "download/paging.h"

namespace ob::platforms {

namespace {

using kit::Column;
using kit::Literal;

constexpr std::string_view kTrades = "sQor_Trades";
constexpr std::string_view kItems = "sQor_Items";
constexpr std::string_view kFinishedTimeType = "6";
constexpr int kPageSize = 50;  // the service's fixed page
constexpr std::chrono::milliseconds kOrderWait{400};
constexpr std::chrono::milliseconds kPageWait{0};

std::string OrderLookup(std::string_view tid) {
  return "select tid from sQor_Trades WITH(NOLOCK)    where tid =" + SqlLiteral(tid);
}

std::string TradeInsert(int64_t shop_no, std::string_view tid, const api::Json& order) {
  std::string text =
      "INSERT INTO sQor_Trades(tid,shopNo,customerNo,receiver_name,receiver_mobile,"
      "receiver_phone,receiver_state,receiver_city,receiver_district,receiver_town,"
      "receiver_address,remark,SaleRemark,Paytime,Addtime,Payment,Postfee,Filed1,Filed2,"
      "status)VALUES (";
  text += SqlLiteral(tid) + "," + std::to_string(shop_no) + ",";
  text += kit::ValuesList(order, kTrades,
                          {{"C_UserName", "", Literal::kValue, "customerNo"},
                           {"C_Name", "", Literal::kValue, "receiver_name"},
                           {"MobiTel", "", Literal::kValue, "receiver_mobile"},
                           {"Phone", "", Literal::kValue, "receiver_phone"},
                           {"Province", "", Literal::kValue, "receiver_state"},
                           {"City", "", Literal::kValue, "receiver_city"},
                           {"County", "", Literal::kValue, "receiver_district"},
                           {"Town", "", Literal::kValue, "receiver_town"},
                           {"Address", "", Literal::kValue, "receiver_address"},
                           {"C_Remark", "", Literal::kValue, "remark"},
                           {"O_Remark", "", Literal::kValue, "SaleRemark"},
                           {"C_Paytime", "null", Literal::kValue, "Paytime"},
                           {"AddTime", "null", Literal::kValue, "Addtime"},
                           {"OrderSumPrice", "0", Literal::kValue, "Payment"},
                           {"EShop_Exp_Price", "0", Literal::kValue, "Postfee"},
                           {"EShopName", "", Literal::kValue, "Filed1"},
                           {"StoreName", "", Literal::kValue, "Filed2"},
                           {"Order_Flag", "0", Literal::kValue, "status"}});
  text += ")";
  return text;
}

std::string ItemInsert(std::string_view tid, const api::Json& item) {
  std::string text =
      "INSERT INTO sQor_Items(sTid,itemSku,itemNo,itemName,itemNumber,itemValue,itemPrice,"
      "itemRemark,itemPicPath)VALUES (";
  text += SqlLiteral(tid) + ",";
  // The service sends no picture; the ERP finds it by the product number.
  text += kit::ValuesList(item, kItems,
                          {{"proSku", "", Literal::kValue, "itemSku"},
                           {"proNo", "", Literal::kValue, "itemNo"},
                           {"proTitle", "", Literal::kValue, "itemName"},
                           {"proCount", "0", Literal::kValue, "itemNumber"},
                           {"proPrice", "0", Literal::kValue, "itemValue"},
                           {"fxPrice", "0", Literal::kValue, "itemPrice"},
                           {"ProSizesName", "", Literal::kValue, "itemRemark"},
                           {"proNo", "", Literal::kValue, "itemPicPath"}});
  text += ")";
  return text;
}

// Left as it is when the status did not change. Without Order_Flag the status becomes empty.
std::string KnownOrderUpdate(std::string_view tid, const api::Json& order) {
  const Column flag{"Order_Flag", "", Literal::kValue, "status"};
  return kit::SetList(order, kTrades,
                      {{" UPDATE sQor_Trades SET Paytime = ",
                        {"C_Paytime", "null", Literal::kValue, "Paytime"}},
                       {"    ,ExpTime = ", {"ExpTime", "null", Literal::kValue, "ExpTime"}},
                       {"    ,status = ", flag}}) +
         " WHERE tid = " + SqlLiteral(tid) + "  AND status <>" +
         kit::ColumnLiteral(order, kTrades, flag);
}

std::optional<int64_t> DownloadPage(DownloadContext& ctx, PageCounter& page, int64_t shop_no,
                                    const WebShopQuery& query, const kit::Window& window) {
  std::string text = kit::Fetch(
      ctx, api::FormOf(api::Platform::kWebShop),
      [&] {
        return api::BuildWebShopRequest(ctx.auth().session_url, ctx.auth().app_key,
                                        ctx.auth().app_secret, window.FromText(), window.ToText(),
                                        std::to_string(kPageSize), std::to_string(page.number()),
                                        query.time_type, query.order_status, kWebShopMethod);
      },
      kit::OnFailure::kNetworkLine);
  if (IsBlank(text)) return std::nullopt;
  const kit::Answer answer(std::move(text));
  if (!Contains(answer.text, "SumNum") || !answer.json || !answer.json->is_object()) {
    // Without the count, or not readable as a whole: nothing of the page is written.
    ++ctx.tally.error_answers;
    kit::LogAnswer(ctx, answer);
    return std::nullopt;
  }
  const int64_t total = kit::ReadCount(*answer.json, "SumNum");
  if (total == 0) return std::nullopt;
  const api::Json* orders = kit::ArrayAt(*answer.json, {"Result"});
  if (orders == nullptr) {
    ++ctx.tally.error_answers;
    kit::LogAnswer(ctx, answer);
    return std::nullopt;
  }

  const bool finished = query.time_type == kFinishedTimeType;
  kit::PageBatch batch;
  for (const auto& order : *orders) {
    if (!order.is_object()) continue;
    const std::string tid = Trim(api::ReadJsonText(order, "OrderNo"));
    if (!batch.FirstSighting(tid)) continue;
    ctx.waiter.Wait(kOrderWait);
    const bool staged = !kit::LookUpStaged(ctx, OrderLookup(tid)).IsNull();
    if (staged || finished) {
      // The finished-order list only refreshes: an order never staged matches no row.
      kit::LogAlreadyStaged(ctx, tid);
      batch.Add(KnownOrderUpdate(tid, order));
      continue;
    }
    const api::Json* items = kit::ArrayAt(order, {"ProSpec"});
    if (items == nullptr) {
      // An order without its items would be staged half; the page waits for a complete
      // answer instead.
      ++ctx.tally.error_answers;
      ctx.tally.pending_new = 0;
      ctx.tally.pending_refreshed = 0;
      ctx.log.Progress(Stamped(ctx.clock, "：" + tid + "缺少商品明细，本页不写入"));
      return std::nullopt;
    }
    kit::LogDownloading(ctx, tid);
    batch.Add(TradeInsert(shop_no, tid, order));
    for (const auto& item : *items) {
      if (item.is_object()) batch.Add(ItemInsert(tid, item));
    }
  }
  kit::RunPageBatch(ctx, batch);
  return total;
}

}  // namespace

void DownloadWebShopTrades(DownloadContext& ctx, const WebShopQuery& query,
                           const kit::Window& window) {
  const auto shop_no = kit::ShopNumber(ctx);
  if (!shop_no) return;
  // Every call starts at the first page, whatever an earlier call left behind.
  PageCounter page(kPageSize, kFixedFiftyBounds);
  kit::PageThrough(page, ctx.waiter, kPageWait,
                   [&] { return DownloadPage(ctx, page, *shop_no, query, window); });
}

void AddWebShopRoutines(RoutineTable& table) {
  Routine download;
  download.name = "DownloadWebShopTrades";
  download.platforms = {db::PlatformSource::kWebShop};
  download.run = [](DownloadContext& ctx, const RoutineRequest& request) {
    DownloadWebShopTrades(ctx, kWebShopNewOrders, request.window);
  };
  table.Add(std::move(download));

  Routine finished;
  finished.name = "SyncWebShopTrades";
  finished.platforms = {db::PlatformSource::kWebShop};
  finished.run = [](DownloadContext& ctx, const RoutineRequest& request) {
    DownloadWebShopTrades(ctx, kWebShopFinishedOrders, request.window);
  };
  table.Add(std::move(finished));
}

}  // namespace ob::platforms
