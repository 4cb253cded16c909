/*
 * Plays the order interfaces of Suning, Vipshop, Gome and one web shop system against the
 * simulated world. Each call function reads the request, finds a shop by its app key or vendor id,
 * and checks signature, time and token as far as that platform has them. It then passes the shop
 * to an answer builder, which takes the shop's orders as they stand at `now` from Views, filters
 * them and writes JSON. A refusal carries the platform's own error form as the answer and a short
 * verdict for the simulator. The shop number is filled in only after the token or authorisation
 * check has passed.
 */
#include "tools/sim/direct.h"

#include <algorithm>
#include <set>

#include "core/text.h"
#include "tools/sim/signing.h"
#include "tools/sim/taobao.h"

namespace ob::sim {

namespace {

// Builds the state of one shop's orders at `now`. Records for which ViewAt gives nothing are left
// out. The order of the records is kept, and the callers' paging relies on it being the same from
// one request to the next.
std::vector<Json> Views(const World& w, const char* platform, const Shop& shop, int64_t now) {
  std::vector<Json> out;
  for (const Json& rec : w.Records(platform, "orders")) {
    if (rec.value("shop", 0) != shop.shop_no) continue;
    auto v = ViewAt(rec, now);
    if (v) out.push_back(std::move(*v));
  }
  return out;
}

// Both ends are inclusive. If the member or either limit cannot be read as a time the answer is
// false, so a bad limit matches nothing instead of everything.
bool InWindow(const Json& v, const char* member, const std::string& start, const std::string& end) {
  auto t = TryParseSimTime(AsText(v.value(member, Json(""))));
  auto s = TryParseSimTime(start);
  auto e = TryParseSimTime(end);
  return t && s && e && *t >= *s && *t <= *e;
}

// Members starting with "_" are the simulator's own (status times); answers leave them out.
Json Public(const Json& v, const char* items_as) {
  Json o = Json::object();
  for (auto it = v.begin(); it != v.end(); ++it) {
    // The order lines appear under the name the platform uses for them. With a null items_as they
    // fall through to the next test and are dropped like other "_" members.
    if (it.key() == "_items" && items_as) {
      o[items_as] = it.value();
    } else if (!it.key().empty() && it.key()[0] != '_') {
      o[it.key()] = it.value();
    }
  }
  return o;
}

// Takes the first match in the order of w.shops and returns a pointer to that entry, not a copy;
// nullptr when there is none.
template <typename Fn>
const Shop* FindShop(const World& w, std::initializer_list<const char*> platforms, Fn match) {
  for (const Shop& s : w.shops) {
    for (const char* p : platforms) {
      if (s.platform == p && match(s)) return &s;
    }
  }
  return nullptr;
}

// --- Suning ---------------------------------------------------------------------------------

std::string SuningError(const std::string& code, const std::string& msg) {
  return Json({{"sn_responseContent", {{"sn_error", {{"error_code", code}, {"error_msg", msg}}}}}})
      .dump();
}

// Serves two methods with different filters. suning.custom.ord.query looks at the status and
// change time of the single lines; the other method looks at the total status of the order and its
// sale time.
std::string SuningOrders(const World& w, int64_t now, const Shop& shop, const std::string& method,
                         const Json& q) {
  const bool line_status = method == "suning.custom.ord.query";
  const std::string status =
      AsText(q.value(line_status ? "orderLineStatus" : "orderStatus", Json("")));
  const std::string start = AsText(q.value("startTime", Json(""))),
                    end = AsText(q.value("endTime", Json("")));
  int64_t page = SmallCount(q.value("pageNo", Json("1")), -1),
          size = SmallCount(q.value("pageSize", Json("10")), -1);
  // A -1 from SmallCount fails this test too. Page and size must be positive before the index
  // arithmetic and the division further down.
  if (!TryParseSimTime(start) || !TryParseSimTime(end) || page < 1 || size < 1 || size > 50) {
    return SuningError("biz.custom.order.query:param-invalid", "参数不正确");
  }
  std::vector<Json> hits;
  for (Json& v : Views(w, "suning", shop, now)) {
    bool match = false;
    if (line_status) {
      for (const Json& line : v.value("_items", Json::array())) {
        // Status and time must hold for the same line; one line with the status and another inside
        // the window do not make a match. One matching line brings in the whole order with all its
        // lines.
        match = match || (AsText(line.value("orderLineStatus", Json(""))) == status &&
                          InWindow(line, "orderLineStatusChangeTime", start, end));
      }
    } else {
      match = AsText(v.value("orderTotalStatus", Json(""))) == status &&
              InWindow(v, "orderSaleTime", start, end);
    }
    if (match) hits.push_back(Public(v, "orderDetail"));
  }
  // No match at all is an error answer here. A page beyond the last one is not: it gives the
  // counts and an empty orderQuery.
  if (hits.empty()) return SuningError("biz.handler.data-get:no-result", "查询数据为空");
  Json list = Json::array();
  // Pages count from 1: page 2 with size 50 covers hits 50 to 99.
  for (int64_t i = (page - 1) * size; i < page * size && i < static_cast<int64_t>(hits.size());
       ++i) {
    list.push_back(hits[static_cast<size_t>(i)]);
  }
  int64_t total = static_cast<int64_t>(hits.size());
  // pageTotal rounds up: 101 hits at size 50 give (101 + 49) / 50 = 3. The counts are sent as
  // strings.
  return Json({{"sn_responseContent",
                {{"sn_head",
                  {{"pageTotal", std::to_string((total + size - 1) / size)},
                   {"totalSize", std::to_string(total)},
                   {"pageNo", std::to_string(page)}}},
                 {"sn_body", {{"orderQuery", list}}}}}})
      .dump();
}

// Public strips "_note" from the order lists, so the note reaches the client through this answer.
// An order without a note gets the same no-result answer as an unknown code.
std::string SuningNote(const World& w, int64_t now, const Shop& shop, const Json& q) {
  const std::string code = AsText(q.value("orderCode", Json("")));
  for (const Json& v : Views(w, "suning", shop, now)) {
    if (AsText(v.value("orderCode", Json(""))) != code || !v.contains("_note")) continue;
    return Json({{"sn_responseContent",
                  {{"sn_body",
                    {{"orderNote",
                      {{"orderCode", code},
                       {"noteContent", v["_note"]},
                       {"colorMarkFlag", v.value("_note_flag", Json("1"))}}}}}}}})
        .dump();
  }
  return SuningError("biz.handler.data-get:no-result", "查询数据为空");
}

// --- Vipshop --------------------------------------------------------------------------------

std::string VipError(const std::string& code, const std::string& message) {
  return Json({{"returnCode", code}, {"returnMessage", message}}).dump();
}

std::string DvdOrderList(const World& w, int64_t now, const Shop& shop, const Json& b) {
  // The vendor id may be either the shop's user id or its session key.
  const std::string vendor = AsText(b.value("vendor_id", Json("")));
  if (vendor != shop.user_id && vendor != shop.session_key)
    return VipError("vipapis.vendor-invalid", "vendor_id不属于该应用");
  int64_t page = SmallCount(b.value("page", Json("1")), -1),
          limit = SmallCount(b.value("limit", Json("50")), -1);
  if (page < 1 || limit < 1 || limit > 200) return VipError("vipapis.param-invalid", "page/limit");
  const std::string status = AsText(b.value("order_status", Json("")));
  std::vector<Json> hits;
  for (Json& v : Views(w, "vip", shop, now)) {
    // An empty status means no status filter, whereas the time window below applies to each order.
    // A window that cannot be read therefore gives a successful answer with total 0.
    if (!status.empty() && AsText(v.value("order_status", Json(""))) != status) continue;
    if (!InWindow(v, "add_time", AsText(b.value("st_add_time", Json(""))),
                  AsText(b.value("et_add_time", Json("")))))
      continue;
    hits.push_back(std::move(v));
  }
  Json list = Json::array();
  for (int64_t i = (page - 1) * limit; i < page * limit && i < static_cast<int64_t>(hits.size());
       ++i) {
    // The order lines are left out of the list; getOrderDetail delivers them.
    list.push_back(Public(hits[static_cast<size_t>(i)], nullptr));
  }
  // total counts the matches before paging, so a client can work out how many pages to fetch.
  return Json({{"returnCode", "0"}, {"result", {{"total", hits.size()}, {"dvd_order_list", list}}}})
      .dump();
}

// Takes the ids as one comma-separated text. The set removes duplicates, so an id named twice does
// not deliver its lines twice.
std::string DvdOrderDetail(const World& w, int64_t now, const Shop& shop, const Json& b) {
  std::set<std::string> ids;
  std::string text = AsText(b.value("order_id", Json("")));
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t c = text.find(',', pos);
    if (c == std::string::npos) c = text.size();
    ids.insert(Trim(text.substr(pos, c - pos)));
    pos = c + 1;
  }
  int64_t page = SmallCount(b.value("page", Json(1)), 1),
          limit = SmallCount(b.value("limit", Json(50)), 50);
  // Lines of all requested orders go into one flat list. Paging and total therefore count lines,
  // not orders, and one order can be split across two pages.
  std::vector<Json> lines;
  for (const Json& v : Views(w, "vip", shop, now)) {
    if (!ids.count(AsText(v.value("order_id", Json(""))))) continue;
    for (Json line : v.value("_items", Json::array())) {
      // Once flattened, a line no longer shows which order it belongs to, so the id is written
      // into it. `line` is a copy, which leaves the view unchanged.
      line["order_id"] = v["order_id"];
      lines.push_back(line);
    }
  }
  Json list = Json::array();
  for (int64_t i = (page - 1) * limit; i < page * limit && i < static_cast<int64_t>(lines.size());
       ++i) {
    list.push_back(lines[static_cast<size_t>(i)]);
  }
  return Json({{"returnCode", "0"}, {"result", {{"total", lines.size()}, {"orderDetails", list}}}})
      .dump();
}

std::string SovOrders(const World& w, int64_t now, const Shop& shop, const Json& b) {
  // The filters sit one level down, in "request". Without that member the defaults apply: no
  // status filter, no window, page 1 of 50.
  const Json r = b.value("request", Json::object());
  std::set<std::string> statuses;
  for (const Json& s : r.value("status", Json::array())) statuses.insert(AsText(s));
  int64_t page = SmallCount(r.value("page", Json("1")), -1),
          limit = SmallCount(r.value("limit", Json("50")), -1);
  if (page < 1 || limit < 1 || limit > 200) return VipError("vipapis.param-invalid", "page/limit");
  // The window is optional here, unlike in DvdOrderList. The flag also guards
  // r["query_start_time"] below, since r is const and reading an absent key from it is not
  // allowed.
  const bool timed = r.contains("query_start_time");
  std::vector<Json> hits;
  for (Json& v : Views(w, "vipmp", shop, now)) {
    if (!statuses.empty() && !statuses.count(AsText(v.value("status", Json(""))))) continue;
    // Filters on the time of the status, a "_" member that Public later removes, so the client
    // cannot see the value it was matched on.
    if (timed && !InWindow(v, "_status_time", AsText(r["query_start_time"]),
                           AsText(r.value("query_end_time", Json("")))))
      continue;
    hits.push_back(std::move(v));
  }
  Json list = Json::array();
  for (int64_t i = (page - 1) * limit; i < page * limit && i < static_cast<int64_t>(hits.size());
       ++i) {
    list.push_back(Public(hits[static_cast<size_t>(i)], nullptr));
  }
  return Json({{"returnCode", "0"}, {"result", {{"total", hits.size()}, {"orders", list}}}}).dump();
}

// Returns the matching orders unpaged and in record order, not in the order of the requested ids.
// Ids that match no order are simply absent from the result.
std::string SovOrderDetail(const World& w, int64_t now, const Shop& shop, const Json& b) {
  std::set<std::string> ids;
  for (const Json& id : b.value("order_ids", Json::array())) ids.insert(AsText(id));
  Json list = Json::array();
  for (const Json& v : Views(w, "vipmp", shop, now)) {
    if (!ids.count(AsText(v.value("order_id", Json(""))))) continue;
    list.push_back(
        {{"order_id", v["order_id"]}, {"order_products", v.value("_items", Json::array())}});
  }
  return Json({{"returnCode", "0"}, {"result", list}}).dump();
}

// --- Gome -----------------------------------------------------------------------------------

std::string GomeOrders(const World& w, int64_t now, const Shop& shop, const FormItems& items) {
  // A missing parameter and an empty one both read as "".
  auto v = [&](const char* k) { return FormValue(items, k).value_or(""); };
  int64_t page = SmallCount(Json(v("pageNo")), -1), size = SmallCount(Json(v("pageSize")), -1);
  if (page < 1 || size < 1 || size > 100 || !TryParseSimTime(v("startDate")) ||
      !TryParseSimTime(v("endDate"))) {
    return TaobaoError(41, "Invalid arguments", "isv.invalid-parameter", "", 0);
  }
  std::set<std::string> fields;
  std::string f = v("fields");
  size_t pos = 0;
  // Without the empty test, a request with no `fields` would put "" into the set. The set would
  // then count as a filter and strip every named member from the orders.
  while (!f.empty() && pos <= f.size()) {
    size_t c = f.find(',', pos);
    if (c == std::string::npos) c = f.size();
    fields.insert(Trim(f.substr(pos, c - pos)));
    pos = c + 1;
  }
  std::vector<Json> hits;
  for (Json& o : Views(w, "gome", shop, now)) {
    if (AsText(o.value("status", Json(""))) != v("status")) continue;
    if (!InWindow(o, "order_change_time", v("startDate"), v("endDate"))) continue;
    Json p = Public(o, nullptr);
    // The lines are added before the field filter, so a request that names fields gets them only
    // if order_details is among them.
    if (o.contains("_items")) p["order_details"] = {{"order_detail", o["_items"]}};
    if (!fields.empty()) {
      Json only = Json::object();
      for (auto it = p.begin(); it != p.end(); ++it) {
        if (fields.count(it.key())) only[it.key()] = it.value();
      }
      p = only;
    }
    hits.push_back(p);
  }
  Json list = Json::array();
  for (int64_t i = (page - 1) * size; i < page * size && i < static_cast<int64_t>(hits.size());
       ++i) {
    list.push_back(hits[static_cast<size_t>(i)]);
  }
  Json body = {{"total_result", hits.size()}};
  // An empty page has no "orders" member at all, while total_result still gives the full number of
  // matches.
  if (!list.empty()) body["orders"] = {{"order", list}};
  return Json({{"orders_get_response", body}}).dump();
}

// --- 又一城 -----------------------------------------------------------------------------------

std::string WebShopOrders(const World& w, int64_t now, const Shop& shop, const FormItems& items) {
  auto v = [&](const char* k) { return FormValue(items, k).value_or(""); };
  int64_t page = SmallCount(Json(v("pageIndex")), -1);
  // The page size is fixed. The pageSize of the request plays no part here; WebShopCall uses it in
  // the token check.
  const int64_t size = 50;
  const bool finished = v("timeType") == "6";
  std::vector<Json> hits;
  for (Json& o : Views(w, "webshop", shop, now)) {
    if (AsText(o.value("_status", Json(""))) != v("orderStatus")) continue;
    // timeType "6" applies the window to the finishing time; other values apply it to the time the
    // order was added.
    if (!InWindow(o, finished ? "_finished_time" : "AddTime", v("startTime"), v("endTime")))
      continue;
    Json p = Public(o, "ProSpec");
    hits.push_back(p);
  }
  // Must come before the loop, where a page below 1 would give a negative index.
  if (page < 1) return Json({{"Code", -1}, {"Msg", "pageIndex不正确"}}).dump();
  Json list = Json::array();
  for (int64_t i = (page - 1) * size; i < page * size && i < static_cast<int64_t>(hits.size());
       ++i) {
    list.push_back(hits[static_cast<size_t>(i)]);
  }
  return Json({{"SumNum", hits.size()}, {"Result", list}}).dump();
}

}  // namespace

// SuningCall and VipCall compute their signatures over this result, so a change to the decoding or
// trimming also changes which requests pass.
std::string DecodeJsonPostBody(const std::string& body) { return Trim(FormDecode(body)); }

// Checks run in a fixed order, and the first failure decides the answer and the verdict: app key,
// version, signature, time, token, body, method. A request with several faults reports the
// earliest one.
DirectCall SuningCall(World& world, int64_t now,
                      const std::multimap<std::string, std::string>& headers,
                      const std::string& body) {
  DirectCall c;
  c.peer = "suning";
  // Header names are compared without regard to case. With repeated headers the first one found
  // counts, and a missing header reads as "".
  auto header = [&](const std::string& name) {
    for (const auto& [k, v] : headers) {
      if (EqualsIgnoreCase(k, name)) return v;
    }
    return std::string();
  };
  c.method = header("appMethod");
  const std::string app_key = header("appKey");
  const Shop* shop =
      FindShop(world, {"suning"}, [&](const Shop& s) { return s.app_key == app_key; });
  std::string json = DecodeJsonPostBody(body);
  // Changes c itself and returns a copy, so a refusal keeps what was already filled in, such as
  // the method.
  auto refuse = [&](const std::string& code, const std::string& msg, const std::string& verdict) {
    c.verdict = verdict;
    c.answer = SuningError(code, msg);
    return c;
  };
  if (!shop) return refuse("sys.check.app-key:invalid", "appKey不存在", "unknown-app-key");
  if (header("versionNo") != "v1.2" || header("format") != "json") {
    return refuse("sys.check.version:invalid", "versionNo或format不正确", "bad-version");
  }
  // The signature covers the GBK bytes of the body. `json` stays in UTF-8, since that is what gets
  // parsed later.
  auto gbk = Utf8ToGbk(json);
  if (!gbk) return refuse("sys.check.body:invalid", "报文无法转换为GBK", "body-not-gbk");
  if (header("signInfo") !=
      SuningSignInfo(shop->app_secret, c.method, header("appRequestTime"), app_key, *gbk)) {
    return refuse("sys.check.sign:invalid", "签名验证失败", "bad-sign");
  }
  // The request time is checked when it is in a form the gateway reads as a time.
  if (auto t = ParseRequestTime(header("appRequestTime")); t && !TimestampFresh(world, now, *t)) {
    return refuse("sys.check.request-time:invalid", "appRequestTime与服务器时间相差超过10分钟",
                  "stale-timestamp");
  }
  // The app key supplied the secret for the signature; the token decides whose orders are served.
  // The two lookups may give different shops, so the owner's app key is compared with the one in
  // the header.
  const Shop* owner = FindShop(
      world, {"suning"}, [&](const Shop& s) { return s.session_key == header("access_token"); });
  if (!owner || owner->app_key != app_key || TokenExpired(*owner, now)) {
    return refuse("sys.check.access-token:invalid", "access_token无效或已过期",
                  owner ? "expired-token" : "unknown-token");
  }
  c.shop = owner->shop_no;
  // With exceptions turned off, invalid text gives a discarded value. It is not an object, so it
  // ends in the body refusal below.
  Json j = Json::parse(json, nullptr, false);
  const Json* req = nullptr;
  if (j.is_object() && j.contains("sn_request") && j["sn_request"].is_object() &&
      j["sn_request"].contains("sn_body") && j["sn_request"]["sn_body"].is_object()) {
    // Points into j, so j has to stay alive and unchanged until the answer is built.
    req = &j["sn_request"]["sn_body"];
  }
  if (!req) return refuse("sys.check.body:invalid", "报文不是sn_request", "body-not-sn-request");
  c.verdict = "ok";
  if (c.method == "suning.custom.ord.query" || c.method == "suning.custom.order.query") {
    c.answer = SuningOrders(world, now, *owner, c.method, req->value("orderQuery", Json::object()));
  } else if (c.method == "suning.custom.ordernote.get") {
    c.answer = SuningNote(world, now, *owner, req->value("orderNote", Json::object()));
  } else {
    // refuse overwrites the "ok" verdict set before the dispatch.
    return refuse("sys.check.method:invalid", "appMethod不存在", "unknown-method");
  }
  return c;
}

// The protocol parameters come in the query and the JSON request in the body; the signature covers
// both.
DirectCall VipCall(World& world, int64_t now, const std::string& query, const std::string& body) {
  DirectCall c;
  c.peer = "vip";
  // The pairs stay undecoded because the signature is computed over them as sent. The comparisons
  // below therefore see raw values as well.
  FormItems items = ParseForm(query, false);
  auto v = [&](const char* k) { return FormValue(items, k).value_or(""); };
  c.method = v("method");
  std::string json = DecodeJsonPostBody(body);
  auto refuse = [&](const std::string& code, const std::string& msg, const std::string& verdict) {
    c.verdict = verdict;
    c.answer = VipError(code, msg);
    return c;
  };
  // This shop is used for its secret only. The app key is looked up across both kinds of Vipshop
  // shop, because the service has not been examined yet.
  const Shop* any =
      FindShop(world, {"vip", "vipmp"}, [&](const Shop& s) { return s.app_key == v("appKey"); });
  if (!any) return refuse("vipapis.app-key-invalid", "appKey不存在", "unknown-app-key");
  // The next step removes the last pair to get the signed ones, so "sign" must be that pair. The
  // empty test has to come first, as back() needs an element.
  if (items.empty() || items.back().first != "sign")
    return refuse("vipapis.sign-missing", "sign必须在最后", "sign-not-last");
  FormItems unsigned_items(items.begin(), items.end() - 1);
  if (v("sign") != VipSignature(unsigned_items, json, any->app_secret)) {
    return refuse("vipapis.sign-invalid", "Signature mismatch", "bad-sign");
  }
  if (v("format") != "json" || v("version") != "1.0.0")
    return refuse("vipapis.version-invalid", "format/version", "bad-version");
  {
    const std::string stamp = v("timestamp");
    // The limit of 12 digits keeps the number within long long, so std::stoll below can neither
    // throw nor overflow.
    const bool digits =
        !stamp.empty() && stamp.size() <= 12 &&
        std::all_of(stamp.begin(), stamp.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    if (!digits) return refuse("vipapis.timestamp-invalid", "timestamp不是Unix秒", "bad-timestamp");
    if (!TimestampFresh(world, now, std::stoll(stamp))) {
      return refuse("vipapis.timestamp-invalid", "timestamp与服务器时间相差超过10分钟",
                    "stale-timestamp");
    }
  }
  const std::string service = v("service");
  // The service picks the kind of shop as well as the set of methods. A token of a "vip" shop sent
  // to the marketplace service finds no owner and is refused as unknown-token.
  const bool mp = service == "vipapis.marketplace.delivery.SovDeliveryService";
  if (!mp && service != "vipapis.delivery.DvdDeliveryService")
    return refuse("vipapis.service-invalid", "service不存在", "unknown-service");
  const Shop* owner = FindShop(world, {mp ? "vipmp" : "vip"}, [&](const Shop& s) {
    return s.session_key == v("accessToken") && s.app_key == v("appKey");
  });
  if (!owner || TokenExpired(*owner, now)) {
    return refuse("vipapis.api-invalidate-permission", "没有调用该接口的权限",
                  owner ? "expired-token" : "unknown-token");
  }
  c.shop = owner->shop_no;
  Json b = Json::parse(json, nullptr, false);
  if (!b.is_object()) return refuse("vipapis.param-invalid", "请求体不是JSON对象", "body-not-json");
  c.verdict = "ok";
  // getOrderDetail exists in both services but reads its ids differently: comma-separated text in
  // order_id for one, an array in order_ids for the other.
  if (!mp && c.method == "getOrderList") {
    c.answer = DvdOrderList(world, now, *owner, b);
  } else if (!mp && c.method == "getOrderDetail") {
    c.answer = DvdOrderDetail(world, now, *owner, b);
  } else if (mp && c.method == "getOrders") {
    c.answer = SovOrders(world, now, *owner, b);
  } else if (mp && c.method == "getOrderDetail") {
    c.answer = SovOrderDetail(world, now, *owner, b);
  } else {
    return refuse("vipapis.method-invalid", "method不存在", "unknown-method");
  }
  return c;
}

DirectCall GomeCall(World& world, int64_t now, const std::string& body) {
  DirectCall c;
  c.peer = "gome";
  // Gome sends its parameters form-encoded in the body, and the signature check below runs over
  // the decoded pairs.
  FormItems items = ParseForm(body, true);
  auto v = [&](const char* k) { return FormValue(items, k).value_or(""); };
  c.method = v("method");
  auto refuse = [&](int code, const std::string& msg, const std::string& verdict) {
    c.verdict = verdict;
    c.answer = TaobaoError(code, msg, "", "", 0);
    return c;
  };
  // The vendor id may be the shop's app key or its token.
  const Shop* shop = FindShop(world, {"gome"}, [&](const Shop& s) {
    // Without the empty test, a request lacking venderId would match a shop that has an empty app
    // key or session key.
    return !v("venderId").empty() && (s.app_key == v("venderId") || s.session_key == v("venderId"));
  });
  if (!shop) return refuse(29, "Invalid venderId", "unknown-vender-id");
  if (v("method") != "coo8.orders.get") return refuse(22, "Invalid method", "unknown-method");
  if (v("v") != "2.0" || v("signMethod") != "md5" || v("format") != "json")
    return refuse(33, "Invalid version", "bad-version");
  // The time must parse here, because the next check dereferences a second parse of the same text
  // without testing it.
  if (v("timestamp").size() != 19 || !TryParseSimTime(v("timestamp")))
    return refuse(31, "Invalid timestamp", "bad-timestamp");
  if (!TimestampFresh(world, now, *TryParseSimTime(v("timestamp"))))
    return refuse(31, "Invalid timestamp", "stale-timestamp");
  // The reason from the signature check goes into the verdict; the client sees just the general
  // message.
  SignCheck sc = CheckMd5PairSign(items, shop->app_secret, SortRule::kCaseInsensitive);
  if (!sc.ok) return refuse(25, "Invalid signature", "bad-sign: " + sc.reason);
  // Expiry counts only when the shop was identified by its token. A request that names the app key
  // carries no token that could expire.
  if (shop->session_key == v("venderId") && TokenExpired(*shop, now))
    return refuse(27, "Invalid session", "expired-token");
  c.shop = shop->shop_no;
  c.verdict = "ok";
  c.answer = GomeOrders(world, now, *shop, items);
  return c;
}

// Here "token" is a signature over the method, the secret and seven parameters, not an access
// token. Whether the shop's authorisation has run out is a separate check after it.
DirectCall WebShopCall(World& world, int64_t now, const std::string& body) {
  DirectCall c;
  c.peer = "webshop";
  FormItems items = ParseForm(body, true);
  auto v = [&](const char* k) { return FormValue(items, k).value_or(""); };
  c.method = v("method");
  auto refuse = [&](const std::string& msg, const std::string& verdict) {
    c.verdict = verdict;
    c.answer = Json({{"Code", -1}, {"Msg", msg}}).dump();
    return c;
  };
  const Shop* shop =
      FindShop(world, {"webshop"}, [&](const Shop& s) { return s.app_key == v("appKey"); });
  if (!shop) return refuse("appKey不存在", "unknown-app-key");
  if (v("user") != v("appKey")) return refuse("user与appKey不一致", "user-differs");
  if (c.method != "IWQBOpenAPI.GetOnLineOrder" || v("format") != "json")
    return refuse("method不存在", "unknown-method");
  // The values are assigned by position, so their order has to match the members of WebShopPairs.
  WebShopPairs p{v("appKey"),   v("orderStatus"), v("timeType"), v("pageIndex"),
                 v("pageSize"), v("startTime"),   v("endTime")};
  // Page, status and window are all part of the token, so changing one of them requires a new
  // token.
  if (v("token") != WebShopToken(c.method, shop->app_secret, p))
    return refuse("token验证失败", "bad-token");
  if (TokenExpired(*shop, now)) return refuse("授权已过期", "expired");
  c.shop = shop->shop_no;
  c.verdict = "ok";
  c.answer = WebShopOrders(world, now, *shop, items);
  return c;
}

}  // namespace ob::sim
