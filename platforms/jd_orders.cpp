#include "platforms/jd_orders.h"

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "db/shop_registry.h"
#include "download/columns.h"
#include "download/exchange.h"
#include "download/page_batch.h"
#include "platforms/jd_key_service.h"
#include "platforms/jd_remarks.h"

namespace ob::platforms {

namespace {

using kit::Column;

constexpr const char* kSearchMember = "jingdong_pop_order_search_responce";
constexpr std::string_view kTrades = "sJD_Trades";
constexpr std::string_view kItems = "sJD_ItemInfo";
constexpr std::string_view kCoupons = "sJD_CouponDetail";
constexpr std::chrono::milliseconds kPageWait{0};

struct EncryptedMember {
  const char* member;  // in consigneeInfo
  const char* column;
};
constexpr EncryptedMember kEncrypted[] = {{"fullname", "fullname"},
                                          {"fullAddress", "full_address"},
                                          {"telephone", "telephone"},
                                          {"mobile", "mobile"}};

// The seven consignee columns as they are to be stored: the encrypted ones decrypted (unless
// the ERP keeps them encrypted), the region ones as sent.
api::Json ConsigneeValues(DownloadContext& ctx, const api::Json& order, std::string_view order_id) {
  api::Json c = api::Json::object();
  const api::Json* info = kit::ObjectAt(order, {"consigneeInfo"});
  if (info == nullptr) {
    for (const char* column :
         {"fullname", "full_address", "telephone", "mobile", "province", "city", "county"}) {
      c[column] = "";
    }
    return c;
  }
  int failed = 0;
  for (const EncryptedMember& m : kEncrypted) {
    const std::string received = api::ReadJsonText(*info, m.member);
    api::JdField field = ctx.jd_keys->Decrypt(ctx.shop().ShopNo, received);
    if (field.outcome == api::JdFieldOutcome::kFailed) ++failed;
    c[m.column] = ctx.options.store_encrypted ? received : field.text;
  }
  for (const char* member : {"province", "city", "county"}) {
    if (info->contains(member)) c[member] = (*info)[member];
  }
  if (failed > 0 && !ctx.options.store_encrypted) {
    ctx.log.Progress(Stamped(ctx.clock, "：" + std::string(order_id) + "收货人信息有" +
                                            std::to_string(failed) + "项未能解密，按原文保存"));
  }
  return c;
}

std::optional<int64_t> OrdersPage(DownloadContext& ctx, int64_t shop_no, std::string_view states,
                                  const kit::Window& window) {
  kit::Answer answer(FetchJd(
      ctx, kJdOrderSearchMethod,
      JdOrderSearchJson(window, states, ctx.page.number(), ctx.page.size(), kJdOrderFields)));
  if (IsBlank(answer.text)) return std::nullopt;
  // Only JD's error object says so: a buyer's remark may hold the same words.
  if (kit::ErrorAnswerHas(answer, kJdErrorShape, "Invalid access_token")) {
    kit::MarkTokenExpired(ctx);
    kit::LogAnswer(ctx, answer);
    return std::nullopt;
  }
  JdKeyStep(ctx);

  const api::Json* response = kit::ResponseObject(ctx, answer, kSearchMember, "error_response");
  if (response == nullptr) return std::nullopt;
  const api::Json* result = kit::ObjectAt(*response, {"searchorderinfo_result"});
  if (result == nullptr) {
    kit::LogAnswer(ctx, answer);
    return std::nullopt;
  }
  if (!result->contains("orderTotal")) return std::nullopt;
  const int64_t total = kit::ReadCount(*result, "orderTotal");
  const api::Json* orders = kit::ArrayAt(*result, {"orderInfoList"});
  if (total == 0 || orders == nullptr) return std::nullopt;

  kit::PageBatch batch;
  for (const api::Json& order : *orders) {
    if (!order.is_object()) continue;
    const std::string id = Trim(api::ReadJsonText(order, "orderId"));
    // An order listed twice on a page is staged once: a second insert would fail the page.
    if (id.empty() || !batch.FirstSighting(id)) continue;
    const db::QueryResult stored = kit::LookUpStaged(ctx, JdOrderLookupText(id));
    if (stored.IsNull() || stored.value().AsInteger() < 1) {
      kit::LogDownloading(ctx, id);
      batch.Add(QueryJdSellerRemark(ctx, id));
      batch.Add(JdTradeInsertText(shop_no, order, ConsigneeValues(ctx, order, id)));
      if (const api::Json* items = kit::ArrayAt(order, {"itemInfoList"})) {
        for (const api::Json& item : *items) {
          if (item.is_object()) batch.Add(JdItemInsertText(id, item));
        }
      }
      if (const api::Json* coupons = kit::ArrayAt(order, {"couponDetailList"})) {
        for (const api::Json& coupon : *coupons) {
          if (coupon.is_object()) batch.Add(JdCouponInsertText(id, coupon));
        }
      }
    } else {
      kit::LogAlreadyStaged(ctx, id);
      batch.Add(JdStateUpdateText(id, order));
      batch.Add(QueryJdSellerRemark(ctx, id));
    }
  }
  kit::RunPageBatch(ctx, batch);
  return total;
}

std::optional<int64_t> FinishedPage(DownloadContext& ctx, std::string_view state,
                                    const kit::Window& window) {
  kit::Answer answer(FetchJd(
      ctx, kJdOrderSearchMethod,
      JdOrderSearchJson(window, state, ctx.page.number(), ctx.page.size(), kJdFinishedFields)));
  if (IsBlank(answer.text)) return std::nullopt;
  const api::Json* response = kit::ResponseObject(ctx, answer, kSearchMember, "error_response");
  if (response == nullptr) return std::nullopt;
  const api::Json* result = kit::ObjectAt(*response, {"searchorderinfo_result"});
  if (result == nullptr) {
    kit::LogAnswer(ctx, answer);
    return std::nullopt;
  }
  const int64_t total = kit::ReadCount(*result, "orderTotal");
  const api::Json* orders = kit::ArrayAt(*result, {"orderInfoList"});
  if (orders == nullptr) return std::nullopt;
  kit::PageBatch batch;
  for (const api::Json& order : *orders) {
    if (!order.is_object()) continue;
    const std::string id = Trim(api::ReadJsonText(order, "orderId"));
    if (id.empty() || !batch.FirstSighting(id)) continue;
    ctx.log.Progress(Stamped(ctx.clock, "：" + id + " " +
                                            api::ReadJsonText(order, "orderStateRemark") + " " +
                                            api::ReadJsonText(order, "orderEndTime", "null")));
    batch.Add(JdFinishedUpdateText(id, order));
  }
  kit::RunPageBatch(ctx, batch);
  return total;
}

// The shop number, or nullopt with a line when the shop cannot be downloaded.
std::optional<int64_t> UsableShop(DownloadContext& ctx) {
  // Keys, vouchers and every request belong to this shop's own token; without one there is
  // nothing to ask with.
  if (!kit::HasToken(ctx)) return std::nullopt;
  return kit::ShopNumber(ctx);
}

}  // namespace

std::string JdOrderSearchJson(const kit::Window& window, std::string_view states, int page,
                              int page_size, std::string_view fields) {
  nlohmann::ordered_json j;
  j["start_date"] = window.FromText();
  j["end_date"] = window.ToText();
  j["order_state"] = std::string(states);
  j["page"] = std::to_string(page);
  j["page_size"] = std::to_string(page_size);
  j["optional_fields"] = std::string(fields);
  return j.dump();
}

std::string JdOrderLookupText(std::string_view order_id) {
  return "select Num =count(*) from sJD_Trades WITH(NOLOCK)    where order_id =" +
         SqlLiteral(order_id);
}

std::string JdTradeInsertText(int64_t shop_no, const api::Json& order, const api::Json& consignee) {
  std::string text =
      "INSERT INTO sJD_Trades(shopno,order_id,vender_id,pay_type,order_total_price,"
      "order_payment,order_seller_price,freight_price,seller_discount,"
      "order_state,order_state_remark,delivery_type,invoice_info,order_remark,"
      "order_start_time,order_end_time,vender_remark,pin,balance_used,"
      "modified,payment_confirm_time,logistics_id,waybill,parent_order_id,"
      "order_type,fullname,full_address,telephone,mobile,province,city,county)"
      "VALUES (";
  // Ours, parsed as a number: the only bare value.
  text += std::to_string(shop_no) + ",";
  text +=
      kit::ValuesList(order, kTrades,
                      {{"orderId", "", kit::Literal::kValue, "order_id"},
                       {"venderId", "", kit::Literal::kValue, "vender_id"},
                       {"payType", "", kit::Literal::kValue, "pay_type"},
                       {"orderTotalPrice", "0", kit::Literal::kValue, "order_total_price"},
                       {"orderPayment", "0", kit::Literal::kValue, "order_payment"},
                       {"orderSellerPrice", "0", kit::Literal::kValue, "order_seller_price"},
                       {"freightPrice", "0", kit::Literal::kValue, "freight_price"},
                       {"sellerDiscount", "0", kit::Literal::kValue, "seller_discount"},
                       {"orderState", "", kit::Literal::kValue, "order_state"},
                       {"orderStateRemark", "", kit::Literal::kValue, "order_state_remark"},
                       {"deliveryType", "", kit::Literal::kValue, "delivery_type"},
                       {"invoiceInfo", "", kit::Literal::kValue, "invoice_info"},
                       {"orderRemark", "", kit::Literal::kValue, "order_remark"},
                       {"orderStartTime", "null", kit::Literal::kValue, "order_start_time"},
                       {"orderEndTime", "null", kit::Literal::kValue, "order_end_time"},
                       {"venderRemark", "", kit::Literal::kValue, "vender_remark"},
                       {"pin"},
                       {"balanceUsed", "", kit::Literal::kValue, "balance_used"},
                       {"modified", "null"},
                       {"paymentConfirmTime", "null", kit::Literal::kValue, "payment_confirm_time"},
                       {"logisticsId", "", kit::Literal::kValue, "logistics_id"},
                       {"waybill"},
                       {"parentOrderId", "", kit::Literal::kValue, "parent_order_id"},
                       {"orderType", "", kit::Literal::kValue, "order_type"}});
  text += ",";
  text += kit::ValuesList(consignee, kTrades,
                          {{"fullname"},
                           {"full_address"},
                           {"telephone"},
                           {"mobile"},
                           {"province"},
                           {"city"},
                           {"county"}});
  text += ")";
  return text;
}

std::string JdItemInsertText(std::string_view order_id, const api::Json& item) {
  return "INSERT INTO sJD_ItemInfo(order_id,sku_id,outer_sku_id,   sku_name,jd_price,gift_point,"
         "ware_id,item_total,Filed1)VALUES (" +
         SqlLiteral(order_id) + "," +
         kit::ValuesList(item, kItems,
                         {{"skuId", "", kit::Literal::kValue, "sku_id"},
                          {"outerSkuId", "", kit::Literal::kValue, "outer_sku_id"},
                          {"skuName", "", kit::Literal::kValue, "sku_name"},
                          {"jdPrice", "0", kit::Literal::kValue, "jd_price"},
                          {"giftPoint", "0", kit::Literal::kValue, "gift_point"},
                          {"wareId", "", kit::Literal::kValue, "ware_id"},
                          {"itemTotal", "0", kit::Literal::kValue, "item_total"},
                          {"productNo", "", kit::Literal::kValue, "Filed1"}}) +
         ")";
}

std::string JdCouponInsertText(std::string_view order_id, const api::Json& coupon) {
  return "INSERT INTO sJD_CouponDetail(order_id,sku_id,coupon_price,coupon_type)VALUES (" +
         SqlLiteral(order_id) + "," +
         kit::ValuesList(coupon, kCoupons,
                         {{"skuId", "", kit::Literal::kValue, "sku_id"},
                          {"couponPrice", "0", kit::Literal::kValue, "coupon_price"},
                          {"couponType", "", kit::Literal::kValue, "coupon_type"}}) +
         ")";
}

std::string JdStateUpdateText(std::string_view order_id, const api::Json& order) {
  const Column remark{"orderStateRemark", "", kit::Literal::kValue, "order_state_remark"};
  return " UPDATE sJD_Trades SET order_state_remark =" +
         kit::ColumnLiteral(order, kTrades, remark) +
         kit::SetList(order, kTrades,
                      {{"  , order_state =", {"orderState"}},
                       {"  , modified =", {"modified", "null"}},
                       {"  , payment_confirm_time =", {"paymentConfirmTime", "null"}}}) +
         " WHERE order_id =" + SqlLiteral(order_id) + " AND order_state_remark <>" +
         kit::ColumnLiteral(order, kTrades, remark);
}

std::string JdFinishedUpdateText(std::string_view order_id, const api::Json& order) {
  const Column remark{"orderStateRemark", "", kit::Literal::kValue, "order_state_remark"};
  return " UPDATE sJD_Trades SET order_state_remark =" +
         kit::ColumnLiteral(order, kTrades, remark) +
         kit::SetList(order, kTrades,
                      {{"  , order_state =", {"orderState"}},
                       {"  , order_end_time =", {"orderEndTime", "null"}}}) +
         " WHERE order_id =" + SqlLiteral(order_id) + " AND order_state_remark <>" +
         kit::ColumnLiteral(order, kTrades, remark);
}

void DownloadJdOrders(DownloadContext& ctx, std::string_view states, const kit::Window& window) {
  const auto shop_no = UsableShop(ctx);
  if (!shop_no) return;
  const std::string wanted = states.empty() ? std::string(kJdOrderStates) : std::string(states);
  // Every call starts at the first page, whoever called it last.
  ctx.page.Reset();
  kit::PageThrough(ctx.page, ctx.waiter, kPageWait,
                   [&] { return OrdersPage(ctx, *shop_no, wanted, window); });
}

void SyncJdFinishedOrders(DownloadContext& ctx, std::string_view state, const kit::Window& window) {
  if (!UsableShop(ctx)) return;
  const std::string wanted = state.empty() ? std::string(kJdFinishedState) : std::string(state);
  ctx.page.Reset();
  kit::PageThrough(ctx.page, ctx.waiter, kPageWait,
                   [&] { return FinishedPage(ctx, wanted, window); });
}

}  // namespace ob::platforms
