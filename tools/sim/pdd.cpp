#include "tools/sim/pdd.h"

#include <algorithm>
#include <set>

#include "core/crypto.h"
#include "core/text.h"
#include "tools/sim/oauth.h"
#include "tools/sim/signing.h"
#include "tools/sim/taobao.h"

namespace ob::sim {

namespace {

std::optional<int64_t> Whole(const std::optional<std::string>& t) {
  if (!t || t->empty() || t->size() > 12) return std::nullopt;
  int64_t v = 0;
  for (char c : *t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

std::string ShopKey(const Shop& shop) {
  return Sha256("pdd-buyer|" + std::to_string(shop.shop_no) + "|" + shop.app_secret);
}

std::vector<Json> ShopViews(const World& w, const char* kind, const Shop& shop, int64_t now,
                            bool encrypted) {
  std::vector<Json> out;
  for (const Json& rec : w.Records("pdd", kind)) {
    if (rec.value("shop", 0) != shop.shop_no) continue;
    auto v = ViewAt(rec, now, &shop, encrypted ? &PddEncrypt : nullptr);
    if (v) out.push_back(std::move(*v));
  }
  return out;
}

struct Window {
  int64_t start = 0, end = 0, page = 1, size = 20;
};

// The order list takes a day at most; the increment methods half an hour.
constexpr int64_t kListSpan = 86400;
constexpr int64_t kIncrementSpan = 1800;

std::optional<std::string> ReadWindow(const FormItems& items, const char* start_key,
                                      const char* end_key, int64_t max_span, Window* w) {
  auto s = Whole(FormValue(items, start_key));
  auto e = Whole(FormValue(items, end_key));
  if (!s || !e || *e < *s)
    return PddError(10000, std::string("参数错误：") + start_key + "/" + end_key);
  if (*e - *s > max_span) {
    return PddError(10000, std::string("参数错误：") + start_key + "与" + end_key +
                               "的间隔不能超过" + (max_span == kListSpan ? "24小时" : "30分钟"));
  }
  w->start = *s;
  w->end = *e;
  auto page = Whole(FormValue(items, "page"));
  auto size = Whole(FormValue(items, "page_size"));
  if (FormValue(items, "page") && (!page || *page < 1)) return PddError(10000, "参数错误：page");
  if (FormValue(items, "page_size") && (!size || *size < 1 || *size > 100)) {
    return PddError(10000, "参数错误：page_size");
  }
  w->page = page.value_or(1);
  w->size = size.value_or(20);
  return std::nullopt;
}

// Order times are "yyyy-MM-dd HH:mm:ss" texts, refund times Unix seconds in a string.
bool In(const Json& v, const char* member, const Window& w) {
  std::string text = AsText(v.value(member, Json("")));
  auto t = TryParseSimTime(text);
  if (!t) t = Whole(text);
  return t && *t >= w.start && *t <= w.end;
}

Json Slice(const std::vector<Json>& hits, const Window& w) {
  Json list = Json::array();
  for (int64_t i = (w.page - 1) * w.size;
       i < w.page * w.size && i < static_cast<int64_t>(hits.size()); ++i) {
    list.push_back(hits[static_cast<size_t>(i)]);
  }
  return list;
}

bool HasNext(const std::vector<Json>& hits, const Window& w) {
  return static_cast<int64_t>(hits.size()) > w.page * w.size;
}

std::string OrderList(const World& world, int64_t now, const Shop& shop, const FormItems& items) {
  Window w;
  if (auto err = ReadWindow(items, "start_confirm_at", "end_confirm_at", kListSpan, &w))
    return *err;
  std::string status = FormValue(items, "order_status").value_or("5");
  std::string refund = FormValue(items, "refund_status").value_or("5");
  std::vector<Json> hits;
  for (Json& v : ShopViews(world, "orders", shop, now, true)) {
    if (!In(v, "confirm_time", w)) continue;
    if (status != "5" && AsText(v.value("order_status", Json(""))) != status) continue;
    if (refund != "5" && AsText(v.value("refund_status", Json(""))) != refund) continue;
    if (v.contains("_items")) {
      v["item_list"] = v["_items"];
      v.erase("_items");
    }
    hits.push_back(std::move(v));
  }
  return Json({{"order_list_get_response",
                {{"total_count", hits.size()},
                 {"has_next", HasNext(hits, w)},
                 {"order_list", Slice(hits, w)},
                 {"request_id", "obsim"}}}})
      .dump();
}

std::string NumberList(const World& world, int64_t now, const Shop& shop, const FormItems& items) {
  Window w;
  if (auto err = ReadWindow(items, "start_updated_at", "end_updated_at", kIncrementSpan, &w))
    return *err;
  std::string status = FormValue(items, "order_status").value_or("5");
  std::vector<Json> hits;
  for (const Json& v : ShopViews(world, "orders", shop, now, false)) {
    if (!In(v, "updated_at", w)) continue;
    if (status != "5" && AsText(v.value("order_status", Json(""))) != status) continue;
    Json o = Json::object();
    for (const char* m :
         {"order_sn", "order_status", "refund_status", "receive_time", "remark", "updated_at"}) {
      if (v.contains(m)) o[m] = v[m];
    }
    hits.push_back(o);
  }
  return Json({{"order_sn_increment_get_response",
                {{"total_count", hits.size()},
                 {"has_next", HasNext(hits, w)},
                 {"order_sn_list", Slice(hits, w)}}}})
      .dump();
}

std::string Refunds(const World& world, int64_t now, const Shop& shop, const FormItems& items) {
  Window w;
  if (auto err = ReadWindow(items, "start_updated_at", "end_updated_at", kIncrementSpan, &w))
    return *err;
  std::string status = FormValue(items, "after_sales_status").value_or("");
  std::vector<Json> hits;
  for (Json& v : ShopViews(world, "refunds", shop, now, false)) {
    if (!In(v, "updated_time", w)) continue;
    if (!status.empty() && AsText(v.value("after_sales_status", Json(""))) != status) continue;
    hits.push_back(std::move(v));
  }
  return Json({{"refund_increment_get_response",
                {{"total_count", hits.size()},
                 {"has_next", HasNext(hits, w)},
                 {"refund_list", Slice(hits, w)}}}})
      .dump();
}

std::string DecryptBatch(const World& world, int64_t now, const Shop& shop, const FormItems& items,
                         bool wrong_tag) {
  Json list = Json::parse(FormValue(items, "data_list").value_or(""), nullptr, false);
  if (!list.is_array() || list.empty() || list.size() > 100)
    return PddError(10000, "参数错误：data_list");
  std::set<std::string> own;
  for (const Json& v : ShopViews(world, "orders", shop, now, false))
    own.insert(AsText(v.value("order_sn", Json(""))));
  Json out = Json::array();
  for (const Json& e : list) {
    std::string tag = AsText(e.value("data_tag", Json("")));
    std::string cipher = AsText(e.value("encrypted_data", Json("")));
    auto plain = PddDecrypt(shop, cipher);
    Json d = {{"data_tag", wrong_tag ? tag + "-X" : tag}, {"encrypted_data", cipher}};
    if (!own.count(tag)) {
      d["error_code"] = 47001;
      d["error_msg"] = "data_tag与订单不匹配";
    } else if (!plain) {
      d["error_code"] = 47002;
      d["error_msg"] = "密文无法解密";
    } else {
      d["error_code"] = 0;
      d["decrypted_data"] = *plain;
    }
    out.push_back(d);
  }
  return Json({{"open_decrypt_batch_response", {{"data_decrypt_list", out}}}}).dump();
}

std::string TokenCreate(World& world, int64_t now, const FormItems& items) {
  auto code = FormValue(items, "code").value_or("");
  auto grant = RedeemCode(world, now, "pdd", FormValue(items, "client_id").value_or(""), code);
  if (!grant) return PddError(10019, "code无效或已过期");
  return Json({{"pop_auth_token_create_response",
                {{"access_token", grant->access_token},
                 {"refresh_token", grant->refresh_token},
                 {"expires_in", 86400 * 30},
                 {"owner_id", grant->user_id},
                 {"owner_name", grant->shop_name},
                 {"scope", Json::array({"pdd.order.list.get"})}}}})
      .dump();
}

std::string TokenRefresh(World& world, int64_t now, const FormItems& items) {
  auto grant = RefreshGrant(world, now, "pdd", FormValue(items, "client_id").value_or(""),
                            FormValue(items, "refresh_token").value_or(""));
  if (!grant) return PddError(10019, "refresh_token无效或已过期");
  return Json({{"pop_auth_token_refresh_response",
                {{"access_token", grant->access_token},
                 {"refresh_token", grant->refresh_token},
                 {"expires_in", 86400 * 30},
                 {"owner_id", grant->user_id},
                 {"owner_name", grant->shop_name},
                 {"scope", Json::array({"pdd.order.list.get"})}}}})
      .dump();
}

}  // namespace

bool PddTokenMethod(const std::string& type) {
  return type == "pdd.pop.auth.token.create" || type == "pdd.pop.auth.token.refresh";
}

std::string PddError(int code, const std::string& msg) {
  return Json({{"error_response",
                {{"error_code", code},
                 {"error_msg", msg},
                 {"sub_msg", ""},
                 {"sub_code", nullptr},
                 {"request_id", "obsim"}}}})
      .dump();
}

std::string PddEncrypt(const Shop& shop, const std::string& /*member*/, const std::string& plain) {
  return EncryptBuyerField(ShopKey(shop), plain, "~0~~");
}

std::optional<std::string> PddDecrypt(const Shop& shop, const std::string& text) {
  return DecryptBuyerField(ShopKey(shop), text, "~0~~");
}

PddAuth CheckPddRequest(const World& world, int64_t now, const FormItems& items) {
  PddAuth a;
  auto refuse = [&](int code, const std::string& msg, const std::string& verdict) {
    a.error = PddError(code, msg);
    a.verdict = verdict;
    return a;
  };
  auto v = [&](const char* key) { return FormValue(items, key); };
  a.type = v("type").value_or("");
  auto client = v("client_id");
  if (!client || client->empty()) return refuse(10001, "client_id不能为空", "missing-client-id");
  auto secret = world.SecretOf(*client, {"pdd"});
  if (!secret) return refuse(10016, "client_id不存在", "unknown-client-id");
  static const std::set<std::string> kTypes = {
      "pdd.order.list.get", "pdd.order.number.list.increment.get", "pdd.refund.list.increment.get",
      "pdd.open.decrypt.batch", "pdd.pop.auth.token.create", "pdd.pop.auth.token.refresh"};
  if (!kTypes.count(a.type)) return refuse(10001, "公共参数错误:type", "unknown-type");
  if (v("data_type").value_or("") != "JSON")
    return refuse(10000, "data_type应为JSON", "bad-data-type");
  auto stamp = Whole(v("timestamp"));
  if (!stamp) return refuse(10001, "公共参数错误:timestamp", "bad-timestamp");
  if (!TimestampFresh(world, now, *stamp))
    return refuse(10001, "公共参数错误:timestamp", "stale-timestamp");
  SignCheck sc = CheckMd5PairSign(items, *secret, SortRule::kOrdinal);
  if (!sc.ok) return refuse(10017, "sign签名验证失败", "bad-sign: " + sc.reason);
  if (PddTokenMethod(a.type)) {
    if (v("access_token"))
      return refuse(10000, "创建或刷新令牌时不应带access_token", "token-with-create");
    a.verdict = "ok";
    return a;
  }
  const std::string token = v("access_token").value_or("");
  const Shop* shop = world.FindShopByToken(token, {"pdd"});
  if (!shop || shop->app_key != *client || TokenExpired(*shop, now)) {
    return refuse(10019, "access_token已过期", shop ? "expired-token" : "unknown-token");
  }
  a.shop = shop;
  a.verdict = "ok";
  return a;
}

std::string AnswerPdd(World& world, int64_t now, const PddAuth& auth, const FormItems& items,
                      bool wrong_tag) {
  if (!auth.error.empty()) return auth.error;
  if (auth.type == "pdd.pop.auth.token.create") return TokenCreate(world, now, items);
  if (auth.type == "pdd.pop.auth.token.refresh") return TokenRefresh(world, now, items);
  const Shop& shop = *auth.shop;
  if (auth.type == "pdd.order.list.get") return OrderList(world, now, shop, items);
  if (auth.type == "pdd.order.number.list.increment.get")
    return NumberList(world, now, shop, items);
  if (auth.type == "pdd.refund.list.increment.get") return Refunds(world, now, shop, items);
  if (auth.type == "pdd.open.decrypt.batch")
    return DecryptBatch(world, now, shop, items, wrong_tag);
  return PddError(10001, "公共参数错误:type");
}

}  // namespace ob::sim
