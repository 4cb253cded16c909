// The list of each platform, on the request builders and answer shapes of its download
// routines: only the members a comparison needs are read from each record.
#include <chrono>

#include "api/answer_form.h"
#include "api/requests.h"
#include "core/text.h"
#include "db/shop_registry.h"
#include "download/exchange.h"
#include "platforms/gome_routines.h"
#include "platforms/jd_key_service.h"
#include "platforms/jd_orders.h"
#include "platforms/pdd_trades.h"
#include "platforms/suning_orders.h"
#include "platforms/vip_orders.h"
#include "platforms/webshop_routines.h"
#include "reconcile/reconcile.h"
#include "refunds/jd_refunds.h"
#include "refunds/pdd_refunds.h"
#include "refunds/taobao_refunds.h"
#include "taobao/history_download.h"
#include "taobao/trades_download.h"

namespace ob::reconcile {

namespace {

using std::chrono::milliseconds;
using P = db::PlatformSource;

constexpr int64_t kDay = 1440;

// Reads the listed records of an array: number, status and time members.
void ReadRecords(const api::Json* records, const char* key, const char* status, const char* time,
                 std::vector<Listed>& out, bool unix_time = false) {
  if (records == nullptr) return;
  for (const api::Json& r : *records) {
    if (!r.is_object()) continue;
    Listed l;
    l.number = Trim(api::ReadJsonText(r, key));
    l.status = Trim(api::ReadJsonText(r, status));
    l.time = Trim(api::ReadJsonText(r, time));
    if (unix_time) {
      if (auto s = db::ParseShopNo(l.time))
        l.time = FormatDateTime(ToChinaTime(FromUnixSeconds(*s)));
    }
    out.push_back(std::move(l));
  }
}

const kit::SignTable& TaobaoSigns() {
  static const kit::SignTable kSigns{
      kit::kTaobaoErrorShape,
      {{taobao::kExpirySign, kit::SignAction::kMarkExpiredAndEnd},
       {taobao::kTimeoutSign, kit::SignAction::kWaitAndRepeat, taobao::kTimeoutWait}}};
  return kSigns;
}

std::optional<kit::Answer> FetchTaobao(DownloadContext& ctx, const api::ParamList& list) {
  return kit::FetchWithSigns(ctx, TaobaoSigns(), [&] {
    return kit::Fetch(
        ctx, api::FormOf(api::Platform::kTaobao),
        [&] { return api::BuildTaobaoRequest(list, ctx.auth(), ctx.request_env()); },
        kit::OnFailure::kNetworkLine);
  });
}

std::optional<int64_t> TaobaoTradesPage(DownloadContext& ctx, std::string_view status,
                                        const kit::Window& w, std::vector<Listed>& out) {
  auto answer =
      FetchTaobao(ctx, taobao::TradeIncrementParams(status, w, ctx.page.number(), ctx.page.size(),
                                                    "tid,status,modified"));
  if (!answer) return std::nullopt;
  const api::Json* r =
      kit::ResponseObject(ctx, *answer, "trades_sold_increment_get_response", "error_response");
  if (r == nullptr || !r->contains("total_results")) return std::nullopt;
  ReadRecords(kit::ArrayAt(*r, {"trades", "trade"}), "tid", "status", "modified", out);
  return kit::ReadCount(*r, "total_results");
}

std::optional<int64_t> TaobaoRefundsPage(DownloadContext& ctx, std::string_view status,
                                         const kit::Window& w, std::vector<Listed>& out) {
  auto answer =
      FetchTaobao(ctx, refunds::RefundListParams(w, status, ctx.page.number(), ctx.page.size(),
                                                 "refund_id,status,modified"));
  if (!answer) return std::nullopt;
  const api::Json* r =
      kit::ResponseObject(ctx, *answer, "refunds_receive_get_response", "error_response");
  if (r == nullptr || !r->contains("total_results")) return std::nullopt;
  ReadRecords(kit::ArrayAt(*r, {"refunds", "refund"}), "refund_id", "status", "modified", out);
  return kit::ReadCount(*r, "total_results");
}

std::optional<int64_t> JdOrdersPage(DownloadContext& ctx, std::string_view status,
                                    const kit::Window& w, std::vector<Listed>& out) {
  const kit::Answer answer(
      platforms::FetchJd(ctx, platforms::kJdOrderSearchMethod,
                         platforms::JdOrderSearchJson(w, status, ctx.page.number(), ctx.page.size(),
                                                      "orderId,orderState,modified")));
  if (IsBlank(answer.text)) return std::nullopt;
  if (kit::ErrorAnswerHas(answer, platforms::kJdErrorShape, "Invalid access_token")) {
    kit::MarkTokenExpired(ctx);
    kit::LogAnswer(ctx, answer);
    return std::nullopt;
  }
  const api::Json* r =
      kit::ResponseObject(ctx, answer, "jingdong_pop_order_search_responce", "error_response");
  const api::Json* result = r ? kit::ObjectAt(*r, {"searchorderinfo_result"}) : nullptr;
  if (result == nullptr || !result->contains("orderTotal")) return std::nullopt;
  ReadRecords(kit::ArrayAt(*result, {"orderInfoList"}), "orderId", "orderState", "modified", out);
  return kit::ReadCount(*result, "orderTotal");
}

std::optional<int64_t> JdRefundsPage(DownloadContext& ctx, std::string_view, const kit::Window& w,
                                     std::vector<Listed>& out) {
  constexpr const char* kMember = "jingdong_pop_afs_soa_refundapply_queryPageList_responce";
  const kit::Answer answer(
      platforms::FetchJd(ctx, refunds::kJdRefundMethod,
                         refunds::JdRefundSearchJson(w, ctx.page.number(), ctx.page.size())));
  if (IsBlank(answer.text)) return std::nullopt;
  // JD's refund service says every refusal in errorMsg.
  if (!Contains(answer.text, kMember) || Contains(answer.text, "errorMsg")) {
    kit::LogAnswer(ctx, answer);
    return std::nullopt;
  }
  const api::Json* r = kit::ResponseObject(ctx, answer, kMember, "error_response");
  const api::Json* result = r ? kit::ObjectAt(*r, {"queryResult"}) : nullptr;
  if (result == nullptr) return std::nullopt;
  ReadRecords(kit::ArrayAt(*result, {"result"}), "id", "status", "applyTime", out);
  return kit::ReadCount(*result, "totalCount");
}

std::optional<kit::Answer> FetchPdd(DownloadContext& ctx, const api::ParamList& list) {
  static const kit::SignTable kSigns{
      kit::ErrorShape{"error_response", {"error_code", "error_msg", "sub_code", "sub_msg"}},
      {{platforms::kPddExpirySign, kit::SignAction::kMarkExpiredAndEnd}}};
  return kit::FetchWithSigns(ctx, kSigns, [&] {
    return kit::Fetch(
        ctx, api::FormOf(api::Platform::kPdd),
        [&] { return api::BuildPddRequest(list, ctx.auth(), ctx.request_env()); },
        kit::OnFailure::kNetworkLine);
  });
}

std::optional<int64_t> PddOrdersPage(DownloadContext& ctx, std::string_view status,
                                     const kit::Window& w, std::vector<Listed>& out) {
  auto answer =
      FetchPdd(ctx, platforms::PddOrderListParams(status, w, ctx.page.number(), ctx.page.size()));
  if (!answer) return std::nullopt;
  const api::Json* r =
      kit::ResponseObject(ctx, *answer, "order_list_get_response", "error_response");
  if (r == nullptr || !r->contains("total_count")) return std::nullopt;
  ReadRecords(kit::ArrayAt(*r, {"order_list"}), "order_sn", "order_status", "pay_time", out);
  return kit::ReadCount(*r, "total_count");
}

std::optional<int64_t> PddRefundsPage(DownloadContext& ctx, std::string_view status,
                                      const kit::Window& w, std::vector<Listed>& out) {
  auto answer =
      FetchPdd(ctx, refunds::PddRefundListParams(status, w, ctx.page.number(), ctx.page.size()));
  if (!answer) return std::nullopt;
  const api::Json* r =
      kit::ResponseObject(ctx, *answer, "refund_increment_get_response", "error_response");
  if (r == nullptr || !r->contains("total_count")) return std::nullopt;
  ReadRecords(kit::ArrayAt(*r, {"refund_list"}), "id", "after_sales_status", "updated_time", out,
              true);
  return kit::ReadCount(*r, "total_count");
}

std::optional<int64_t> SuningPage(DownloadContext& ctx, std::string_view status,
                                  const kit::Window& w, std::vector<Listed>& out) {
  const auto query = platforms::ParseSuningStatusWord(status);
  if (!query) return std::nullopt;
  const kit::Answer answer(platforms::PostSuning(
      ctx, query->method,
      platforms::SuningOrderQueryBody(*query, w, ctx.page.number(), ctx.page.size())));
  if (IsBlank(answer.text)) return std::nullopt;
  const api::Json* root = answer.json ? &*answer.json : nullptr;
  if (!platforms::SuningAnswerFault(root).empty()) {
    kit::LogAnswer(ctx, answer);
    return std::nullopt;
  }
  const api::Json* content = kit::ObjectAt(*root, {"sn_responseContent"});
  const api::Json* head = content ? kit::ObjectAt(*content, {"sn_head"}) : nullptr;
  if (head == nullptr) return std::nullopt;
  ReadRecords(kit::ArrayAt(*content, {"sn_body", "orderQuery"}), "orderCode", "orderTotalStatus",
              "orderSaleTime", out);
  return kit::ReadCount(*head, "totalSize");
}

// Both Vipshop services: the list method, its member under "result" and the record's members.
std::optional<int64_t> VipPage(DownloadContext& ctx, bool marketplace, std::string_view status,
                               const kit::Window& w, std::vector<Listed>& out) {
  const int page = ctx.page.number(), size = ctx.page.size();
  const std::string body =
      marketplace
          ? platforms::VipMpOrdersBody(status, w, page, size)
          : platforms::VipOrderListBody(status, w, platforms::VipVendorId(ctx.auth()), page, size);
  const kit::Answer answer(platforms::PostVip(
      ctx, marketplace ? platforms::kVipMarketplaceService : platforms::kVipDeliveryService,
      marketplace ? "getOrders" : "getOrderList", body));
  if (IsBlank(answer.text)) return std::nullopt;
  if (platforms::VipErrorHas(answer, platforms::kVipSignatureSign) ||
      platforms::VipErrorHas(answer, platforms::kVipPermissionSign)) {
    kit::MarkTokenExpired(ctx);
    kit::LogAnswer(ctx, answer);
    return std::nullopt;
  }
  const api::Json* root = answer.json ? &*answer.json : nullptr;
  if (root == nullptr || !root->is_object() || root->contains("error_response") ||
      Trim(api::ReadJsonText(*root, "returnCode")) != "0") {
    kit::LogAnswer(ctx, answer);
    return std::nullopt;
  }
  const api::Json* result = kit::ObjectAt(*root, {"result"});
  if (result == nullptr) return std::nullopt;
  if (marketplace) {
    ReadRecords(kit::ArrayAt(*result, {"orders"}), "order_id", "status", "store_add_time", out);
  } else {
    ReadRecords(kit::ArrayAt(*result, {"dvd_order_list"}), "order_id", "order_status", "add_time",
                out);
  }
  return kit::ReadCount(*result, "total");
}

std::optional<int64_t> GomePage(DownloadContext& ctx, std::string_view status, const kit::Window& w,
                                std::vector<Listed>& out) {
  const kit::Answer answer(platforms::FetchGomeOrderPage(ctx, status, w, true));
  if (IsBlank(answer.text)) return std::nullopt;
  const api::Json* r = answer.json ? kit::ObjectAt(*answer.json, {"orders_get_response"}) : nullptr;
  if (r == nullptr) {
    kit::LogAnswer(ctx, answer);
    return std::nullopt;
  }
  ReadRecords(kit::ArrayAt(*r, {"orders", "order"}), "order_no", "status", "order_change_time",
              out);
  return kit::ReadCount(*r, "total_result");
}

std::optional<int64_t> WebShopPage(DownloadContext& ctx, std::string_view status,
                                   const kit::Window& w, std::vector<Listed>& out) {
  const platforms::WebShopQuery query = platforms::kWebShopNewOrders;
  const std::string text = kit::Fetch(
      ctx, api::FormOf(api::Platform::kWebShop),
      [&] {
        return api::BuildWebShopRequest(
            ctx.auth().session_url, ctx.auth().app_key, ctx.auth().app_secret, w.FromText(),
            w.ToText(), std::to_string(ctx.page.size()), std::to_string(ctx.page.number()),
            query.time_type, status.empty() ? query.order_status : status,
            platforms::kWebShopMethod);
      },
      kit::OnFailure::kNetworkLine);
  if (IsBlank(text)) return std::nullopt;
  const kit::Answer answer(text);
  if (!answer.json || !answer.json->is_object() || !answer.json->contains("SumNum")) {
    kit::LogAnswer(ctx, answer);
    return std::nullopt;
  }
  ReadRecords(kit::ArrayAt(*answer.json, {"Result"}), "OrderNo", "Order_Flag", "AddTime", out);
  return kit::ReadCount(*answer.json, "SumNum");
}

std::vector<Lister> BuildListers() {
  constexpr const char* kRefunds = "sTaoBao_RefundsOrder";
  std::vector<Lister> v;
  v.push_back({Kind::kOrders,
               {P::kTaobao, P::kTmall},
               "DownloadTaobaoTrades",
               taobao::kTaobaoMaxSliceMinutes,
               taobao::kPageWait,
               {taobao::kDefaultTradeStatus},
               PageCounter::kMaxSize,
               {"sTaoBao_Trades", "tid", "status", "modified"},
               TaobaoTradesPage});
  v.push_back({Kind::kOrders,
               {P::kJd},
               "DownloadJdOrders",
               kDay,
               milliseconds(0),
               {platforms::kJdOrderStates},
               PageCounter::kMaxSize,
               {"sJD_Trades", "order_id", "order_state", "modified"},
               JdOrdersPage});
  v.push_back({Kind::kOrders,
               {P::kPinduoduo},
               "DownloadPddTrades",
               platforms::kPddOrderListMinutes,
               milliseconds(0),
               {platforms::kPddNewOrderStatus},
               PageCounter::kMaxSize,
               {"sYHD_Trades", "orderId", "status", "pay_time"},
               PddOrdersPage});
  v.push_back({Kind::kOrders,
               {P::kSuning},
               "DownloadSuningOrders",
               kDay,
               milliseconds(0),
               {platforms::kSuningNewStatus},
               PageCounter::kMaxSize,
               {"sSuning_Trades", "orderCode", "orderTotalStatus", "orderSaleTime"},
               SuningPage});
  v.push_back({Kind::kOrders,
               {P::kVipshop},
               "DownloadVipTrades",
               kDay,
               milliseconds(0),
               {platforms::kVipNewStatus},
               PageCounter::kMaxSize,
               {"sVip_Trades", "order_id", "order_status", "add_time"},
               [](DownloadContext& c, std::string_view s, const kit::Window& w,
                  std::vector<Listed>& o) { return VipPage(c, false, s, w, o); }});
  v.push_back({Kind::kOrders,
               {P::kVipshopMp},
               "DownloadVipMpTrades",
               kDay,
               milliseconds(0),
               {platforms::kVipMpNewStatus},
               PageCounter::kMaxSize,
               {"sVip_Trades", "order_id", "order_status", "add_time"},
               [](DownloadContext& c, std::string_view s, const kit::Window& w,
                  std::vector<Listed>& o) { return VipPage(c, true, s, w, o); }});
  v.push_back({Kind::kOrders,
               {P::kGome},
               "DownloadGomeTrades",
               kDay,
               milliseconds(0),
               {platforms::kGomeNewStatus},
               PageCounter::kMaxSize,
               {"sGome_Trades", "order_no", "status", "order_change_time"},
               GomePage});
  v.push_back({Kind::kOrders,
               {P::kWebShop},
               "DownloadWebShopTrades",
               kDay,
               milliseconds(0),
               {std::string(platforms::kWebShopNewOrders.order_status)},
               PageCounter::kMaxSize,
               {"sQor_Trades", "tid", "status", "Addtime", "shopNo"},
               WebShopPage});
  v.push_back({Kind::kRefunds,
               {P::kTaobao, P::kTmall},
               "DownloadTaobaoRefunds",
               kDay,
               milliseconds(0),
               {refunds::kDefaultRefundStatus},
               PageCounter::kMaxSize,
               {kRefunds, "refund_id", "status", "modified"},
               TaobaoRefundsPage});
  v.push_back({Kind::kRefunds,
               {P::kJd},
               "DownloadJdRefunds",
               kDay,
               milliseconds(0),
               {""},
               PageCounter::kMaxSize,
               {kRefunds, "refund_id", "status", "modified"},
               JdRefundsPage});
  // The staged status of a Pinduoduo refund is the product's own text, not the platform's word.
  v.push_back({Kind::kRefunds,
               {P::kPinduoduo},
               "DownloadPddRefunds",
               platforms::kPddIncrementMinutes,
               refunds::kPddRefundCallWait,
               {refunds::kPddRefundWaitingSeller, refunds::kPddReturnWaitingSeller},
               PageCounter::kMaxSize,
               {kRefunds, "refund_id", "status", "modified", "shopno", false},
               PddRefundsPage});
  return v;
}

}  // namespace

const std::vector<Lister>& AllListers() {
  static const std::vector<Lister> kListers = BuildListers();
  return kListers;
}

const Lister* ListerFor(Kind kind, std::optional<db::PlatformSource> source) {
  if (!source) return nullptr;
  for (const Lister& l : AllListers()) {
    if (l.kind != kind) continue;
    for (P p : l.platforms) {
      if (p == *source) return &l;
    }
  }
  return nullptr;
}

}  // namespace ob::reconcile
