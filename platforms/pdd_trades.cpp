#include "platforms/pdd_trades.h"

#include "api/decrypt.h"
#include "api/requests.h"
#include "core/text.h"
#include "db/shop_registry.h"
#include "download/columns.h"
#include "download/exchange.h"
#include "download/page_batch.h"

namespace ob::platforms {

namespace {

using kit::Column;
using kit::Literal;

constexpr const char* kListResponse = "order_list_get_response";
constexpr const char* kIncrementResponse = "order_sn_increment_get_response";

const kit::SignTable& OrderListSigns() {
  // Only the error object counts: a buyer's remark may hold the same words.
  static const kit::SignTable kSigns{
      kit::ErrorShape{"error_response", {"error_code", "error_msg", "sub_code", "sub_msg"}},
      {{kPddExpirySign, kit::SignAction::kMarkExpired}}};
  return kSigns;
}

const kit::SignTable& NoSigns() {
  static const kit::SignTable kSigns{kit::ErrorShape{"error_response", {}}, {}};
  return kSigns;
}

std::string FetchPage(DownloadContext& ctx, const api::ParamList& list) {
  return kit::Fetch(
      ctx, api::FormOf(api::Platform::kPdd),
      [&] { return api::BuildPddRequest(list, ctx.auth(), ctx.request_env()); },
      kit::OnFailure::kSilent);
}

// The page's records and its total: nullptr when the page ends here (an unusable answer is
// logged; a total of 0 ends it silently).
const api::Json* PageList(DownloadContext& ctx, const kit::Answer& answer, const char* member,
                          const char* list, int64_t* total) {
  const api::Json* response = kit::ResponseObject(ctx, answer, member, "error_response");
  if (response == nullptr) return nullptr;
  if (!response->contains("total_count")) {
    kit::LogAnswer(ctx, answer);
    return nullptr;
  }
  *total = kit::ReadCount(*response, "total_count");
  if (*total == 0) return nullptr;
  const api::Json* records = kit::ArrayAt(*response, {list});
  if (records == nullptr) kit::LogAnswer(ctx, answer);
  return records;
}

bool HasUsableShop(DownloadContext& ctx, std::optional<int64_t>* shop_no) {
  if (IsBlank(ctx.auth().session_key)) {
    ctx.log.Progress(
        Stamped(ctx.clock, "：【" + ctx.shop().ShopName + "】没有可用的拼多多令牌，跳过该店铺"));
    return false;
  }
  *shop_no = kit::ShopNumber(ctx);
  return shop_no->has_value();
}

// The receivers' decryption update for a new order, or empty: the row then keeps the texts
// the platform sent, and a staged order is not sent for decryption again.
std::string DecryptionUpdate(DownloadContext& ctx, const std::string& sn, const api::Json& order) {
  const std::string name = api::ReadJsonText(order, "receiver_name");
  const std::string phone = api::ReadJsonText(order, "receiver_phone");
  const std::string address = api::ReadJsonText(order, "receiver_address");
  // Through the kit, so a request that brings nothing leaves the exchange's line.
  const std::string answer = kit::Fetch(
      ctx, api::FormOf(api::Platform::kPdd),
      [&] {
        return api::BuildPddRequest(api::PddDecryptParams(sn, name, phone, address), ctx.auth(),
                                    ctx.request_env());
      },
      kit::OnFailure::kSilent);
  if (answer.empty()) return {};
  std::string update = api::PddDecryptUpdate(answer, sn, name, phone, address);
  const bool sent_any = !name.empty() || !phone.empty() || !address.empty();
  if (update.empty() && sent_any) kit::LogUnreadDecryption(ctx, sn, kit::LaterRun::kKeepsIt);
  return update;
}

void HandleNewOrStaged(DownloadContext& ctx, int64_t shop_no, const api::Json& order,
                       kit::PageBatch& batch) {
  const std::string sn = Trim(api::ReadJsonText(order, "order_sn"));
  ctx.waiter.Wait(kPddOrderWait);
  // A second sighting on the same page is staged by the first one's insert in this batch.
  const bool first = batch.FirstSighting(sn);
  if (first && kit::LookUpStaged(ctx, PddTradeLookup(sn)).IsNull()) {
    kit::LogDownloading(ctx, sn);
    batch.Add(PddTradeInsert(shop_no, order));
    batch.Add(DecryptionUpdate(ctx, sn, order));
    if (const api::Json* items = kit::ArrayAt(order, {"item_list"})) {
      size_t position = 0;
      for (const auto& item : *items) {
        ++position;
        if (item.is_object()) batch.Add(PddItemInsert(sn, position, item));
      }
    }
    return;
  }
  kit::LogAlreadyStaged(ctx, sn);
  batch.Add(PddStatusUpdate(sn, order));
}

std::optional<int64_t> OrderListPage(DownloadContext& ctx, int64_t shop_no, std::string_view status,
                                     const kit::Window& window) {
  auto answer = kit::FetchWithSigns(ctx, OrderListSigns(), [&] {
    return FetchPage(ctx, PddOrderListParams(status, window, ctx.page.number(), ctx.page.size()));
  });
  if (!answer) return std::nullopt;
  int64_t total = 0;
  const api::Json* orders = PageList(ctx, *answer, kListResponse, "order_list", &total);
  if (orders == nullptr) return std::nullopt;
  kit::PageBatch batch;
  for (const auto& order : *orders) {
    if (order.is_object()) HandleNewOrStaged(ctx, shop_no, order, batch);
  }
  kit::RunPageBatch(ctx, batch);
  return total;
}

std::optional<int64_t> IncrementPage(DownloadContext& ctx, std::string_view status,
                                     const kit::Window& window) {
  auto answer = kit::FetchWithSigns(ctx, NoSigns(), [&] {
    return FetchPage(
        ctx, {"type=pdd.order.number.list.increment.get", "is_lucky_flag=0", "refund_status=5",
              "start_updated_at=" + PddPlatformTime(window.from),
              "end_updated_at=" + PddPlatformTime(window.to), "order_status=" + std::string(status),
              "page_size=" + std::to_string(ctx.page.size()),
              "page=" + std::to_string(ctx.page.number())});
  });
  if (!answer) return std::nullopt;
  if (!Contains(answer->text, "order_sn")) {
    kit::LogAnswer(ctx, *answer);
    return std::nullopt;
  }
  int64_t total = 0;
  const api::Json* orders = PageList(ctx, *answer, kIncrementResponse, "order_sn_list", &total);
  if (orders == nullptr) return std::nullopt;
  kit::PageBatch batch;
  for (const auto& order : *orders) {
    if (!order.is_object()) continue;
    const std::string sn = Trim(api::ReadJsonText(order, "order_sn"));
    ctx.waiter.Wait(kPddOrderWait);
    // Orders not staged yet are the order download's; a failed look-up skips the order.
    if (kit::LookUpStaged(ctx, PddTradeLookup(sn)).IsNull()) continue;
    kit::LogAlreadyStaged(ctx, sn);
    batch.Add(PddStatusUpdate(sn, order));
  }
  kit::RunPageBatch(ctx, batch);
  return total;
}

}  // namespace

std::string PddPlatformTime(const ChinaTime& t) {
  return std::to_string(UnixSeconds(FromChinaTime(t)));
}

api::ParamList PddOrderListParams(std::string_view status, const kit::Window& window, int page,
                                  int page_size) {
  return {"type=pdd.order.list.get",
          "order_status=" + std::string(status),
          "refund_status=5",
          "start_confirm_at=" + PddPlatformTime(window.from),
          "end_confirm_at=" + PddPlatformTime(window.to),
          "page_size=" + std::to_string(page_size),
          "page=" + std::to_string(page)};
}

std::string PddTradeLookup(std::string_view order_sn) {
  return "select orderId from sYHD_Trades WITH(NOLOCK)    where orderId =" + SqlLiteral(order_sn);
}

std::string PddTradeInsert(int64_t shop_no, const api::Json& order) {
  constexpr const char* t = "sYHD_Trades";
  return "INSERT INTO sYHD_Trades(shopno,orderId,total_fee,status,seller_flag,receiver_state,"
         "receiver_name,receiver_mobile,receiver_district,receiver_city,receiver_address,"
         "received_payment,post_fee,payment,pay_time,modified,created,buyer_nick,invoice_name,"
         "buyer_alipay_no,seller_memo,filed1,filed2,filed3)VALUES (" +
         std::to_string(shop_no) + "," +
         kit::ValuesList(order, t,
                         {{"order_sn", "", Literal::kValue, "orderId"},
                          {"goods_amount", "0", Literal::kValue, "total_fee"},
                          {"order_status", "", Literal::kValue, "status"},
                          {"is_lucky_flag", "0", Literal::kValue, "seller_flag"},
                          {"province", "", Literal::kValue, "receiver_state"},
                          {"receiver_name"},
                          {"receiver_phone", "", Literal::kValue, "receiver_mobile"},
                          {"town", "", Literal::kValue, "receiver_district"},
                          {"city", "", Literal::kValue, "receiver_city"},
                          {"receiver_address"},
                          {"discount_amount", "0", Literal::kValue, "received_payment"},
                          {"postage", "0", Literal::kValue, "post_fee"},
                          {"pay_amount", "0", Literal::kValue, "payment"},
                          {"pay_time", "null"},
                          {"updated_at", "null", Literal::kValue, "modified"},
                          {"created_time", "null", Literal::kValue, "created"},
                          {"receiver_name", "", Literal::kValue, "buyer_nick"},
                          {"pay_type", "", Literal::kValue, "invoice_name"},
                          {"pay_no", "", Literal::kValue, "buyer_alipay_no"},
                          {"remark", "", Literal::kValue, "seller_memo"},
                          {"platform_discount", "0", Literal::kValue, "filed1"},
                          {"seller_discount", "0", Literal::kValue, "filed2"},
                          {"capital_free_discount", "0", Literal::kValue, "filed3"}}) +
         ")";
}

std::string PddItemInsert(std::string_view order_sn, size_t position, const api::Json& item) {
  return "INSERT INTO sYHD_Order(orderId,oid,title,price,num,num_iid,sku_id,outer_iid,"
         "outer_sku_id,filed1,pic_path)VALUES (" +
         SqlLiteral(order_sn) + "," +
         SqlLiteral(std::string(order_sn) + "*" + std::to_string(position)) + "," +
         kit::ValuesList(item, "sYHD_Order",
                         {{"goods_name", "", Literal::kValue, "title"},
                          {"goods_price", "0", Literal::kValue, "price"},
                          {"goods_count", "0", Literal::kValue, "num"},
                          {"goods_id", "0", Literal::kInteger, "num_iid"},
                          {"sku_id"},
                          {"outer_goods_id", "", Literal::kValue, "outer_iid"},
                          {"outer_id", "", Literal::kValue, "outer_sku_id"},
                          {"goods_spec", "", Literal::kValue, "filed1"},
                          {"goods_img", "", Literal::kValue, "pic_path"}}) +
         ")";
}

std::string PddStatusUpdate(std::string_view order_sn, const api::Json& order) {
  return "UPDATE sYHD_Trades SET status =" +
         kit::SetList(order, "sYHD_Trades",
                      {{"", {"order_status", "", Literal::kValue, "status"}},
                       {"    , End_Time =", {"receive_time", "null", Literal::kValue, "End_Time"}},
                       {"    , seller_memo =", {"remark", "", Literal::kValue, "seller_memo"}},
                       {"    , modified =", {"updated_at", "null", Literal::kValue, "modified"}}}) +
         " WHERE orderId =" + SqlLiteral(order_sn);
}

std::vector<kit::Window> PddHistorySlices(const kit::Window& period, int64_t slice_minutes) {
  std::vector<kit::Window> slices = kit::Slices(period, slice_minutes);
  // The extra call starts where the period ends; it is never a window ending before it starts.
  slices.push_back(kit::Window{period.to, period.to});
  return slices;
}

void DownloadPddTrades(DownloadContext& ctx, std::string_view status, const kit::Window& window) {
  std::optional<int64_t> shop_no;
  if (!HasUsableShop(ctx, &shop_no)) return;
  // The order list refuses a window over a day; a longer one is asked for a day at a time.
  for (const kit::Window& piece : kit::Slices(window, kPddOrderListMinutes)) {
    ctx.page.Reset();
    kit::PageThrough(ctx.page, ctx.waiter, std::chrono::milliseconds(0),
                     [&] { return OrderListPage(ctx, *shop_no, status, piece); });
  }
}

void SyncPddTrades(DownloadContext& ctx, std::string_view status, const kit::Window& window) {
  std::optional<int64_t> shop_no;
  if (!HasUsableShop(ctx, &shop_no)) return;
  for (const kit::Window& piece : kit::Slices(window, kPddIncrementMinutes)) {
    ctx.waiter.Wait(kPddOrderWait);
    // Every window from its first page: an early end in one must not skip pages of the next.
    ctx.page.Reset();
    kit::PageThrough(ctx.page, ctx.waiter, std::chrono::milliseconds(0),
                     [&] { return IncrementPage(ctx, status, piece); });
  }
}

}  // namespace ob::platforms
