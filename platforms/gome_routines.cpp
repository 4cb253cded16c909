#include "platforms/gome_routines.h"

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

constexpr std::string_view kTrades = "sGome_Trades";
constexpr std::string_view kItems = "sGome_Order";
constexpr const char* kResponseMember = "orders_get_response";

// The Gome gateway answers every page on its own; pages follow each other without a pause.
constexpr std::chrono::milliseconds kPageWait{0};

std::string OrderLookup(std::string_view order_no) {
  return "select Num =count(*) from sGome_Trades WITH(NOLOCK)    where order_no =" +
         SqlLiteral(order_no);
}

std::string TradeInsert(int64_t shop_no, std::string_view order_no, const api::Json& order,
                        const api::Json& consignee) {
  std::string text =
      "INSERT INTO sGome_Trades(shopno,order_no,order_id,vendor_id,pay_type,status,"
      "customer_remark,freight_price,order_time,order_change_time,item_total_price,"
      "order_total_price,payment,part_discount_price,coupon_value,pay_status,ex_time,"
      "tracking_no,gome_freight,address_short_name,package_num,tracking_company,warehouse_id,"
      "warehouse_name,pay_time,blacklist_id,blacklist_type,reason,userid,opinion_desc,head_type,"
      "name,province,city,county,address,post,telephone,mobilephone,email,want_send_time,"
      "invoice,customer_tax_num,invoice_title)VALUES (";
  text += std::to_string(shop_no) + "," + SqlLiteral(order_no) + ",";
  text += kit::ValuesList(order, kTrades,
                          {{"order_id"},
                           {"vendor_id"},
                           {"pay_type"},
                           {"status"},
                           {"customer_remark"},
                           {"freight_price", "0"},
                           {"order_time", "null"},
                           {"order_change_time", "null"},
                           {"item_total_price", "0"},
                           {"order_total_price", "0"},
                           {"payment", "0"},
                           {"part_discount_price", "0"},
                           {"coupon_value", "0"},
                           {"pay_status"},
                           {"ex_time", "null"},
                           {"tracking_no"},
                           {"gome_freight"},
                           {"address_short_name"},
                           {"package_num"},
                           {"tracking_company"},
                           {"warehouse_id"},
                           {"warehouse_name"},
                           {"pay_time", "null"},
                           {"blacklist_id"},
                           {"blacklist_type"},
                           {"reason"},
                           {"userid"},
                           {"opinion_desc"},
                           {"head_type"}});
  text += ",";
  // The gateway's two phone members land in each other's columns: the ERP reads the mobile
  // number from `telephone`.
  text += kit::ValuesList(consignee, kTrades,
                          {{"name"},
                           {"province"},
                           {"city"},
                           {"county"},
                           {"address"},
                           {"post"},
                           {"mobilephone", "", Literal::kValue, "telephone"},
                           {"telephone", "", Literal::kValue, "mobilephone"},
                           {"email"},
                           {"want_send_time", "null"},
                           {"invoice"},
                           {"customer_tax_num"},
                           {"invoice_title"}});
  text += ")";
  return text;
}

std::string ItemInsert(std::string_view order_no, const api::Json& item) {
  std::string text =
      "INSERT INTO sGome_Order(sorder_no,main_id,price,item_id,item_type,item_name,outId,"
      "\"size\",color,part_discount_price,amount,coupon_value)VALUES (";
  text += SqlLiteral(order_no) + ",";
  text += kit::ValuesList(item, kItems,
                          {{"main_id"},
                           {"price", "0"},
                           {"item_id"},
                           {"item_type"},
                           {"item_name"},
                           {"outId"},
                           {"size"},
                           {"color"},
                           {"part_discount_price", "0"},
                           {"count", "0", Literal::kValue, "amount"},
                           {"coupon_value", "0"}});
  text += ")";
  return text;
}

// The status guard: a known order whose status did not change is left as it is, times too.
std::string StatusGuard(std::string_view order_no, const api::Json& order) {
  return " WHERE order_no = " + SqlLiteral(order_no) + "  AND status <>" +
         kit::ColumnLiteral(order, kTrades, Column{"status"});
}

std::string KnownOrderUpdate(std::string_view order_no, const api::Json& order) {
  return kit::SetList(
             order, kTrades,
             {{" UPDATE sGome_Trades SET status =", {"status", "", Literal::kValue, "status"}},
              {"    , pay_time = ", {"pay_time", "null"}},
              {"    , order_time = ", {"order_time", "null"}},
              {"    , order_change_time = ", {"order_change_time", "null"}}}) +
         StatusGuard(order_no, order);
}

std::string FinishedUpdate(std::string_view order_no, const api::Json& order) {
  return kit::SetList(
             order, kTrades,
             {{" UPDATE sGome_Trades SET status =", {"status", "", Literal::kValue, "status"}},
              {"   , end_time =getdate(), order_change_time = ",
               {"order_change_time", "null", Literal::kValue, "order_change_time"}}}) +
         StatusGuard(order_no, order);
}

// The items of an order; a single item may come as an object instead of an array.
std::vector<const api::Json*> ItemsOf(const api::Json& order) {
  std::vector<const api::Json*> out;
  const api::Json* details = kit::ObjectAt(order, {"order_details"});
  if (details == nullptr) return out;
  auto it = details->find("order_detail");
  if (it == details->end()) return out;
  if (it->is_object()) {
    out.push_back(&*it);
  } else if (it->is_array()) {
    for (const auto& item : *it) {
      if (item.is_object()) out.push_back(&item);
    }
  }
  return out;
}

// The orders of one answer, or nullptr when the call ends with it. The answer is already on
// the progress pane.
const api::Json* OrdersOf(DownloadContext& ctx, const kit::Answer& answer, int64_t* total) {
  if (!Contains(answer.text, kResponseMember) || !Contains(answer.text, "order_no")) {
    if (!Contains(answer.text, "total_result")) ++ctx.tally.error_answers;
    return nullptr;
  }
  // Named members that do not parse: nothing of the page is written.
  if (!answer.json || !answer.json->is_object()) {
    ++ctx.tally.error_answers;
    return nullptr;
  }
  const api::Json* response = kit::ObjectAt(*answer.json, {kResponseMember});
  if (response == nullptr || !response->contains("total_result")) {
    ++ctx.tally.error_answers;
    return nullptr;
  }
  *total = kit::ReadCount(*response, "total_result");
  if (*total == 0) return nullptr;
  const api::Json* orders = kit::ArrayAt(*response, {"orders", "order"});
  if (orders == nullptr) ++ctx.tally.error_answers;
  return orders;
}

std::optional<kit::Answer> FetchPage(DownloadContext& ctx, std::string_view status,
                                     const kit::Window& window, bool sync) {
  std::string text = kit::Fetch(
      ctx, api::FormOf(api::Platform::kGome),
      [&] {
        api::ParamList list{"startDate=" + window.FromText(),
                            "endDate=" + window.ToText(),
                            "status=" + std::string(status),
                            "pageNo=" + std::to_string(ctx.page.number()),
                            "pageSize=" + std::to_string(ctx.page.size()),
                            "method=coo8.orders.get"};
        if (sync) list.push_back("fields=order_no,status,order_time,order_change_time");
        // Gome calls the application key the vendor id.
        return api::BuildGomeRequest(list, ctx.auth().app_key, ctx.auth().app_secret,
                                     ctx.auth().session_url, ctx.clock);
      },
      kit::OnFailure::kNetworkLine);
  if (IsBlank(text)) return std::nullopt;
  return kit::Answer(std::move(text));
}

std::optional<int64_t> DownloadPage(DownloadContext& ctx, int64_t shop_no, std::string_view status,
                                    const kit::Window& window) {
  auto answer = FetchPage(ctx, status, window, false);
  if (!answer) return std::nullopt;
  kit::LogAnswer(ctx, *answer);
  int64_t total = 0;
  const api::Json* orders = OrdersOf(ctx, *answer, &total);
  if (orders == nullptr) return std::nullopt;

  kit::PageBatch batch;
  for (const auto& order : *orders) {
    if (!order.is_object()) continue;
    const std::string order_no = Trim(api::ReadJsonText(order, "order_no"));
    if (!batch.FirstSighting(order_no)) continue;
    const db::QueryResult count = kit::LookUpStaged(ctx, OrderLookup(order_no));
    if (!count.IsNull() && count.value().AsInteger() >= 1) {
      kit::LogAlreadyStaged(ctx, order_no);
      batch.Add(KnownOrderUpdate(order_no, order));
      continue;
    }
    const api::Json* consignee = kit::ObjectAt(order, {"consignee"});
    const auto items = ItemsOf(order);
    if (consignee == nullptr || items.empty()) {
      // An order without its buyer or its items would be staged half; the page waits for a
      // complete answer instead.
      ++ctx.tally.error_answers;
      ctx.tally.pending_new = 0;
      ctx.tally.pending_refreshed = 0;
      ctx.log.Progress(Stamped(ctx.clock, "：" + order_no + "缺少收货人或商品明细，本页不写入"));
      return std::nullopt;
    }
    kit::LogDownloading(ctx, order_no);
    batch.Add(TradeInsert(shop_no, order_no, order, *consignee));
    for (const api::Json* item : items) batch.Add(ItemInsert(order_no, *item));
  }
  kit::RunPageBatch(ctx, batch);
  return total;
}

std::optional<int64_t> SyncPage(DownloadContext& ctx, std::string_view status,
                                const kit::Window& window) {
  auto answer = FetchPage(ctx, status, window, true);
  if (!answer) return std::nullopt;
  int64_t total = 0;
  const api::Json* orders = OrdersOf(ctx, *answer, &total);
  if (orders == nullptr) {
    if (total == 0 && Contains(answer->text, "total_result")) return std::nullopt;
    kit::LogAnswer(ctx, *answer);
    return std::nullopt;
  }
  kit::PageBatch batch;
  for (const auto& order : *orders) {
    if (!order.is_object()) continue;
    const std::string order_no = Trim(api::ReadJsonText(order, "order_no"));
    if (!batch.FirstSighting(order_no)) continue;
    ctx.log.Progress(order_no + "-" + api::ReadJsonLiteral(order, "order_change_time", "null"));
    batch.Add(FinishedUpdate(order_no, order));
  }
  kit::RunPageBatch(ctx, batch);
  return total;
}

}  // namespace

void DownloadGomeTrades(DownloadContext& ctx, std::string_view status, const kit::Window& window) {
  const auto shop_no = kit::ShopNumber(ctx);
  if (!shop_no) return;
  ctx.page.Reset();
  kit::PageThrough(ctx.page, ctx.waiter, kPageWait,
                   [&] { return DownloadPage(ctx, *shop_no, status, window); });
  ctx.page.Reset();
}

void SyncGomeTrades(DownloadContext& ctx, std::string_view status, const kit::Window& window) {
  ctx.page.Reset();
  kit::PageThrough(ctx.page, ctx.waiter, kPageWait, [&] { return SyncPage(ctx, status, window); });
  ctx.page.Reset();
}

std::string FetchGomeOrderPage(DownloadContext& ctx, std::string_view status,
                               const kit::Window& window, bool list_only) {
  auto answer = FetchPage(ctx, status, window, list_only);
  return answer ? answer->text : std::string();
}

void AddGomeRoutines(RoutineTable& table) {
  Routine download;
  download.name = "DownloadGomeTrades";
  download.platforms = {db::PlatformSource::kGome};
  download.default_status = kGomeNewStatus;
  download.takes_status = true;
  download.run = [](DownloadContext& ctx, const RoutineRequest& request) {
    DownloadGomeTrades(ctx, request.status.empty() ? kGomeNewStatus : request.status,
                       request.window);
  };
  table.Add(std::move(download));

  Routine sync;
  sync.name = "SyncGomeTrades";
  sync.platforms = {db::PlatformSource::kGome};
  sync.default_status = kGomeFinishedStatus;
  sync.takes_status = true;
  sync.run = [](DownloadContext& ctx, const RoutineRequest& request) {
    SyncGomeTrades(ctx, request.status.empty() ? kGomeFinishedStatus : request.status,
                   request.window);
  };
  table.Add(std::move(sync));
}

}  // namespace ob::platforms
