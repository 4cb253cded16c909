#include "platforms/vip_orders.h"

#include <charconv>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>

#include "api/requests.h"
#include "core/text.h"
#include "db/shop_registry.h"
#include "download/columns.h"
#include "download/page_batch.h"

namespace ob::platforms {

namespace {

using kit::Column;
using OrderedJson = nlohmann::ordered_json;
using Columns = std::vector<Column>;

constexpr const char* kTrades = "sVip_Trades";
constexpr const char* kItems = "sVip_Order";

// Column tables: staging column, the member it is read from.
const Columns& DeliveryTradeColumns() {
  static const Columns kColumns = {{"order_id"},
                                   {"order_status"},
                                   {"buyer"},
                                   {"address"},
                                   {"mobile"},
                                   {"tel"},
                                   {"country_id"},
                                   {"province"},
                                   {"city"},
                                   {"country"},
                                   {"postcode"},
                                   {"invoice"},
                                   {"carriage"},
                                   {"remark"},
                                   {"transport_day"},
                                   {"vendor_id"},
                                   {"vendor_name"},
                                   {"promo_discount_amount"},
                                   {"discount_amount"},
                                   {"product_money"},
                                   {"add_time"},
                                   {"po_no"}};
  return kColumns;
}

Column As(const char* member, const char* column) {
  return Column{member, "", kit::Literal::kValue, column};
}

const Columns& MarketplaceTradeColumns() {
  static const Columns kColumns = {As("order_id", "order_id"),
                                   As("status", "order_status"),
                                   As("receiver_name", "buyer"),
                                   As("receiver_address", "address"),
                                   As("receiver_mobile", "mobile"),
                                   As("receiver_phone", "tel"),
                                   As("country_id", "country_id"),
                                   As("receiver_state", "province"),
                                   As("receiver_city", "city"),
                                   As("receiver_district", "country"),
                                   As("receiver_zip", "postcode"),
                                   As("invoice_title", "invoice"),
                                   As("post_fee", "carriage"),
                                   As("remark", "remark"),
                                   As("transport_day", "transport_day"),
                                   As("ex_discount_fee", "promo_discount_amount"),
                                   As("discount_fee", "discount_amount"),
                                   As("total_fee", "product_money"),
                                   As("store_add_time", "add_time"),
                                   As("old_order_id", "po_no")};
  return kColumns;
}

const Columns& DeliveryItemColumns() {
  static const Columns kColumns = {{"order_id"}, {"brand_name"}, {"product_name"}, {"size"},
                                   {"art_no"},   {"barcode"},    {"amount"},       {"sell_price"}};
  return kColumns;
}

// The marketplace's item rows take the order's id first, then these.
const Columns& MarketplaceItemColumns() {
  static const Columns kColumns = {
      As("customization", "brand_name"), As("title", "product_name"),   As("size", "size"),
      As("outer_spu_id", "art_no"),      As("outer_sku_id", "barcode"), As("num", "amount"),
      As("price", "sell_price")};
  return kColumns;
}

std::string Names(const Columns& columns) {
  std::string out;
  for (const Column& c : columns) {
    if (!out.empty()) out += ",";
    out += c.ColumnName();
  }
  return out;
}

std::string Values(const api::Json& object, std::string_view table, const Columns& columns) {
  std::string out;
  for (const Column& c : columns) {
    if (!out.empty()) out += ",";
    out += kit::ColumnLiteral(object, table, c);
  }
  return out;
}

bool HasAll(const api::Json& object, const Columns& columns) {
  for (const Column& c : columns) {
    if (!object.contains(c.member)) return false;
  }
  return true;
}

std::optional<int64_t> WholeNumber(std::string_view text) {
  const std::string t = Trim(text);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

std::string Post(DownloadContext& ctx, std::string_view service, std::string_view method,
                 const std::string& body) {
  return kit::Post(
      ctx,
      [&] {
        const api::TAuth& a = ctx.auth();
        return api::BuildVipRequest(a.app_key, a.app_secret, a.session_key, service, method, body,
                                    a.session_url, ctx.clock)
            .post;
      },
      kit::OnFailure::kNetworkLine);
}

// Marks the shop when the answer carries one of the token signs in its error members.
bool TokenRefused(DownloadContext& ctx, const kit::Answer& answer) {
  for (const char* sign : {kVipSignatureSign, kVipPermissionSign}) {
    if (!VipErrorHas(answer, sign)) continue;
    kit::MarkTokenExpired(ctx);
    kit::LogAnswer(ctx, answer);
    return true;
  }
  return false;
}

// The root of an answer that reports success (returnCode "0", no error_response); nullptr,
// with the answer on the progress pane, otherwise.
const api::Json* Succeeded(DownloadContext& ctx, const kit::Answer& answer) {
  const api::Json* root = answer.json ? &*answer.json : nullptr;
  if (root == nullptr || !root->is_object() || root->contains("error_response") ||
      !root->contains("returnCode") || Trim(api::ReadJsonText(*root, "returnCode")) != "0") {
    kit::LogAnswer(ctx, answer);
    return nullptr;
  }
  return root;
}

// One answer of a service: nullptr when nothing came back, the token was refused or the
// answer reports a failure.
const api::Json* Exchange(DownloadContext& ctx, const kit::Answer& answer) {
  if (IsBlank(answer.text)) return nullptr;
  if (TokenRefused(ctx, answer)) return nullptr;
  return Succeeded(ctx, answer);
}

// The statements of a page's items; nullopt when they cannot all be had (the page's new
// orders then wait for a later pass instead of being staged without items).
using Items = std::optional<std::vector<std::string>>;

Items DeliveryItems(DownloadContext& ctx, const std::vector<std::string>& ids,
                    const std::string& vendor_id) {
  std::string joined;
  for (const std::string& id : ids) joined += (joined.empty() ? "" : ",") + id;
  std::vector<std::string> out;
  for (int page = 1;; ++page) {
    OrderedJson body = {{"order_id", joined},
                        {"vendor_id", vendor_id},
                        {"page", page},
                        {"limit", kVipItemPageSize}};
    const kit::Answer answer(Post(ctx, kVipDeliveryService, "getOrderDetail", body.dump()));
    const api::Json* root = Exchange(ctx, answer);
    if (root == nullptr) return std::nullopt;
    const api::Json* result = kit::ObjectAt(*root, {"result"});
    const api::Json* details = result ? kit::ArrayAt(*result, {"orderDetails"}) : nullptr;
    if (details == nullptr) {
      kit::LogAnswer(ctx, answer);
      return std::nullopt;
    }
    for (const api::Json& detail : *details) {
      auto insert = detail.is_object() ? VipItemInsert(detail) : std::nullopt;
      if (!insert) {
        kit::LogAnswer(ctx, answer);
        return std::nullopt;
      }
      out.push_back(std::move(*insert));
    }
    if (static_cast<int64_t>(page) * kVipItemPageSize >= kit::ReadCount(*result, "total")) break;
  }
  return out;
}

Items MarketplaceItems(DownloadContext& ctx, const std::vector<std::string>& ids,
                       const std::string& /*vendor_id*/) {
  OrderedJson body = {{"order_ids", ids}};
  const kit::Answer answer(Post(ctx, kVipMarketplaceService, "getOrderDetail", body.dump()));
  const api::Json* root = Exchange(ctx, answer);
  if (root == nullptr) return std::nullopt;
  const api::Json* orders = kit::ArrayAt(*root, {"result"});
  if (orders == nullptr) {
    kit::LogAnswer(ctx, answer);
    return std::nullopt;
  }
  std::vector<std::string> out;
  for (const api::Json& order : *orders) {
    if (!order.is_object()) continue;
    const std::string id = Trim(api::ReadJsonText(order, "order_id"));
    if (const api::Json* products = kit::ArrayAt(order, {"order_products"})) {
      for (const api::Json& product : *products) {
        if (product.is_object()) out.push_back(VipMpItemInsert(id, product));
      }
    }
  }
  return out;
}

// What tells the two services apart.
struct VipKind {
  const char* service;
  const char* list_method;
  const char* list_member;  // the order array under "result"
  const char* sync_status;  // the trade-success pass's status
  const char* lookup;       // the staged-count query, the quoted id follows
  std::chrono::milliseconds lookup_wait;
  std::function<std::string(std::string_view status, const kit::Window&, const std::string& vendor,
                            int page, int limit)>
      list_body;
  std::function<std::optional<std::string>(int64_t shop_no, const api::Json& order)> insert;
  std::function<std::string(std::string_view id, const api::Json& order)> status_update;
  std::function<Items(DownloadContext&, const std::vector<std::string>&, const std::string&)> items;
};

const VipKind& Delivery() {
  static const VipKind kKind{
      kVipDeliveryService,
      "getOrderList",
      "dvd_order_list",
      kVipFinishedStatus,
      "select Num = count(*) from sVip_Trades WITH(NOLOCK)    where order_id =",
      std::chrono::milliseconds(0),
      [](std::string_view status, const kit::Window& w, const std::string& vendor, int page,
         int limit) { return VipOrderListBody(status, w, vendor, page, limit); },
      VipTradeInsert,
      VipStatusUpdate,
      DeliveryItems};
  return kKind;
}

const VipKind& Marketplace() {
  static const VipKind kKind{
      kVipMarketplaceService,
      "getOrders",
      "orders",
      kVipMpFinishedStatus,
      "select Num =COUNT(*) from sVip_Trades WITH(NOLOCK)    where order_id =",
      std::chrono::milliseconds(400),
      [](std::string_view status, const kit::Window& w, const std::string&, int page, int limit) {
        return VipMpOrdersBody(status, w, page, limit);
      },
      [](int64_t shop_no, const api::Json& order) -> std::optional<std::string> {
        return VipMpTradeInsert(shop_no, order);
      },
      VipMpStatusUpdate,
      MarketplaceItems};
  return kKind;
}

std::optional<int64_t> OnePage(DownloadContext& ctx, const VipKind& kind, int64_t shop_no,
                               std::string_view status, const kit::Window& window) {
  const std::string vendor = VipVendorId(ctx.auth());
  const int page = ctx.page.number(), size = ctx.page.size();
  const std::string body = kind.list_body(status, window, vendor, page, size);
  // The logged copy never shows the token standing in for the vendor id.
  const bool vendor_is_token = vendor == ctx.auth().session_key;
  ctx.log.Progress(vendor_is_token ? kind.list_body(status, window, "***", page, size) : body);

  const kit::Answer answer(Post(ctx, kind.service, kind.list_method, body));
  const api::Json* root = Exchange(ctx, answer);
  if (root == nullptr) return std::nullopt;
  const api::Json* result = kit::ObjectAt(*root, {"result"});
  const api::Json* orders = result ? kit::ArrayAt(*result, {kind.list_member}) : nullptr;
  if (orders == nullptr) {
    kit::LogAnswer(ctx, answer);
    return std::nullopt;
  }
  const int64_t total = kit::ReadCount(*result, "total");
  const bool sync = status == kind.sync_status;

  kit::PageBatch batch;
  std::vector<std::string> new_ids;
  for (const api::Json& order : *orders) {
    if (!order.is_object()) continue;
    const std::string id = Trim(api::ReadJsonText(order, "order_id"));
    if (!batch.FirstSighting(id)) {
      kit::LogAlreadyStaged(ctx, id);
      continue;
    }
    int64_t staged = 1;
    if (!sync) {
      if (kind.lookup_wait.count() > 0) ctx.waiter.Wait(kind.lookup_wait);
      const db::QueryResult r = kit::LookUpStaged(ctx, kind.lookup + SqlLiteral(id));
      const auto count = WholeNumber(r.IsNull() ? "0" : r.value().AsText());
      if (!count) break;  // the count cannot be read: the page's batch so far still runs
      staged = *count;
    }
    if (staged < 1) {
      auto insert = kind.insert(shop_no, order);
      if (!insert) {
        kit::LogAnswer(ctx, answer);
        ctx.log.Progress(Stamped(ctx.clock, "：" + id + "缺少字段，本页订单未写入"));
        return std::nullopt;
      }
      kit::LogDownloading(ctx, id);
      new_ids.push_back(id);
      batch.Add(*insert);
      continue;
    }
    kit::LogAlreadyStaged(ctx, id);
    if (sync) batch.Add(kind.status_update(id, order));
  }

  if (!new_ids.empty()) {
    auto items = kind.items(ctx, new_ids, vendor);
    if (!items) {
      // Staged without items they would stay so: items are never fetched again.
      ctx.log.Progress(Stamped(ctx.clock, "：订单明细未能取得，本页订单留待下次下载"));
      return total;
    }
    for (const std::string& s : *items) batch.Add(s);
  }
  kit::RunPageBatch(ctx, batch);
  return total;
}

void Download(DownloadContext& ctx, const VipKind& kind, std::string_view status,
              const kit::Window& window) {
  const auto shop_no = kit::ShopNumber(ctx);
  if (!shop_no) return;
  if (!kit::HasToken(ctx)) return;
  kit::PageThrough(ctx.page, ctx.waiter, std::chrono::milliseconds(0),
                   [&] { return OnePage(ctx, kind, *shop_no, status, window); });
}

}  // namespace

void DownloadVipTrades(DownloadContext& ctx, std::string_view status, const kit::Window& window) {
  Download(ctx, Delivery(), status, window);
}

void DownloadVipMpTrades(DownloadContext& ctx, std::string_view status, const kit::Window& window) {
  Download(ctx, Marketplace(), status, window);
}

std::string VipVendorId(const api::TAuth& auth) {
  return IsBlank(auth.user_id) ? auth.session_key : auth.user_id;
}

std::string VipOrderListBody(std::string_view status, const kit::Window& window,
                             std::string_view vendor_id, int page, int limit) {
  return OrderedJson{{"st_add_time", window.FromText()},    {"et_add_time", window.ToText()},
                     {"order_status", std::string(status)}, {"vendor_id", std::string(vendor_id)},
                     {"page", std::to_string(page)},        {"limit", std::to_string(limit)}}
      .dump();
}

std::string VipMpOrdersBody(std::string_view status, const kit::Window& window, int page,
                            int limit) {
  OrderedJson request = OrderedJson::object();
  // The new orders are asked for whenever they came; a status change within the window.
  if (status != kVipMpNewStatus) {
    request["query_start_time"] = window.FromText();
    request["query_end_time"] = window.ToText();
  }
  request["status"] = OrderedJson::array({std::string(status)});
  request["page"] = std::to_string(page);
  request["limit"] = std::to_string(limit);
  return OrderedJson{{"request", request}}.dump();
}

bool VipErrorHas(const kit::Answer& answer, std::string_view sign) {
  if (!answer.json) return Contains(answer.text, sign);
  const api::Json& root = *answer.json;
  if (!root.is_object()) return false;
  auto holds = [&](const api::Json& object) {
    for (auto it = object.begin(); it != object.end(); ++it) {
      const auto text = api::JsonValueText(it.value());
      if (text && Contains(*text, sign)) return true;
    }
    return false;
  };
  if (auto it = root.find("error_response"); it != root.end() && it->is_object() && holds(*it)) {
    return true;
  }
  // An answer that reports a failure has no order data beside its code and message.
  if (root.contains("returnCode") && Trim(api::ReadJsonText(root, "returnCode")) != "0") {
    return holds(root);
  }
  return false;
}

std::optional<std::string> VipTradeInsert(int64_t shop_no, const api::Json& order) {
  if (!HasAll(order, DeliveryTradeColumns())) return std::nullopt;
  return "INSERT INTO sVip_Trades(shopno," + Names(DeliveryTradeColumns()) + ")VALUES (" +
         std::to_string(shop_no) + "," + Values(order, kTrades, DeliveryTradeColumns()) + ")";
}

std::string VipMpTradeInsert(int64_t shop_no, const api::Json& order) {
  return "INSERT INTO sVip_Trades(shopno," + Names(MarketplaceTradeColumns()) + ")VALUES (" +
         std::to_string(shop_no) + "," + Values(order, kTrades, MarketplaceTradeColumns()) + ")";
}

std::optional<std::string> VipItemInsert(const api::Json& detail) {
  if (!HasAll(detail, DeliveryItemColumns())) return std::nullopt;
  return "INSERT INTO sVip_Order(" + Names(DeliveryItemColumns()) + ")VALUES (" +
         Values(detail, kItems, DeliveryItemColumns()) + ")";
}

std::string VipMpItemInsert(std::string_view order_id, const api::Json& product) {
  return "INSERT INTO sVip_Order(order_id," + Names(MarketplaceItemColumns()) + ")VALUES (" +
         SqlLiteral(order_id) + "," + Values(product, kItems, MarketplaceItemColumns()) + ")";
}

std::string VipStatusUpdate(std::string_view order_id, const api::Json& order) {
  const std::string status = kit::ColumnLiteral(order, kTrades, {"order_status"});
  return " UPDATE sVip_Trades SET order_status =" + status + "   ,  EndTime =GetDate()" +
         " WHERE order_id =" + SqlLiteral(order_id) + " AND order_status <>" + status;
}

std::string VipMpStatusUpdate(std::string_view order_id, const api::Json& order) {
  const std::string status = kit::ColumnLiteral(order, kTrades, As("status", "order_status"));
  return " UPDATE sVip_Trades SET EndTime =GetDate(),  " + std::string("   order_status =") +
         status + " WHERE order_id =" + SqlLiteral(order_id) + " AND order_status <>" + status;
}

std::string PostVip(DownloadContext& ctx, std::string_view service, std::string_view method,
                    const std::string& body) {
  return Post(ctx, service, method, body);
}

}  // namespace ob::platforms
