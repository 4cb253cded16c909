/*
 * Plays the Taobao gateway over the simulated world: it checks a request, answers its method as
 * JSON text, and deciphers buyer fields. CheckTaobaoRequest comes first, and its result goes to
 * AnswerTaobao, which picks the function for the method. The trade, refund and rate lists read
 * their window and page, let Hits choose and order record positions, and build views through
 * PageViews for the page asked alone. The refund cancel and the inventory adjustment change the
 * world, so later calls see their effect. Encryption and decryption share one key per shop and
 * secret.
 */
#include "tools/sim/taobao.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "core/crypto.h"
#include "core/text.h"
#include "tools/sim/signing.h"

namespace ob::sim {

namespace {

// The number alone decides the id, so a run that numbers its requests the same way gets the same
// ids. Ten of the digest's 32 hex digits are kept.
std::string RequestId(uint64_t request_no) {
  return "obsim" + HexEncode(Md5(std::to_string(request_no)), false).substr(0, 10);
}

std::optional<std::string> Param(const FormItems& items, const char* key) {
  return FormValue(items, key);
}

// Accepts plain decimal digits only; a sign, a space or a point fails. Nine digits at most keep
// page number times page size far below the int64_t limit. On failure `out` keeps its old value.
// Zero is accepted, so callers test the lower bound themselves.
bool ParseCount(const std::string& text, int64_t* out) {
  if (text.empty() || text.size() > 9) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

// The "fields" request item: top-level member names, and which members of the sub-orders.
struct FieldSelection {
  std::set<std::string> top;
  bool orders_all = false;
  std::set<std::string> order_members;
  bool Orders() const { return orders_all || !order_members.empty(); }
};

FieldSelection ParseFields(const std::string& fields) {
  FieldSelection sel;
  size_t pos = 0;
  // The bound is <= because the last name ends at the end of the string: `pos` then becomes size +
  // 1 and the loop stops. "tid, orders.oid" gives `top` {tid} and `order_members` {oid}; empty
  // pieces, as in "tid,,status", are skipped.
  while (pos <= fields.size()) {
    size_t comma = fields.find(',', pos);
    if (comma == std::string::npos) comma = fields.size();
    std::string f = Trim(fields.substr(pos, comma - pos));
    if (!f.empty()) {
      if (f == "orders") {
        sel.orders_all = true;
      } else if (StartsWith(f, "orders.")) {
        sel.order_members.insert(f.substr(7));
      } else {
        sel.top.insert(f);
      }
    }
    pos = comma + 1;
  }
  return sel;
}

// Members of a view that the request asked for; internal members ("_...") never go out and,
// as the platform does, members without a value are left out.
Json Select(const Json& view, const std::set<std::string>* members) {
  Json out = Json::object();
  for (auto it = view.begin(); it != view.end(); ++it) {
    const std::string& k = it.key();
    if (k.empty() || k[0] == '_') continue;
    if (members && !members->count(k)) continue;
    if (it.value().is_string() && it.value().get<std::string>().empty()) continue;
    out[k] = it.value();
  }
  return out;
}

Json TradeAnswer(const Json& view, const FieldSelection& sel) {
  Json trade = Select(view, &sel.top);
  // The view keeps sub-orders under "_items", which Select drops for its leading underscore, so
  // they are picked up here and sent as orders.order. A view without "_items" gets no "orders"
  // member.
  if (sel.Orders() && view.contains("_items")) {
    Json orders = Json::array();
    for (const Json& o : view["_items"]) {
      orders.push_back(Select(o, sel.orders_all ? nullptr : &sel.order_members));
    }
    trade["orders"] = {{"order", orders}};
  }
  return trade;
}

std::string Dump(const Json& j) { return j.dump(); }

struct Page {
  int64_t no = 1;
  int64_t size = 40;
};

// Reads page_no / page_size (defaults 1 and 40, at most `max_size`); the error answer when
// they are not numbers in range.
std::optional<std::string> ReadPage(const FormItems& items, int64_t max_size, uint64_t rq,
                                    Page* page, const char* no_key = "page_no",
                                    const char* size_key = "page_size") {
  // An absent item keeps the default already in `page`. A bad one may be stored there before the
  // range test refuses it, so the page is usable only when nullopt comes back.
  if (auto v = Param(items, no_key)) {
    if (!ParseCount(*v, &page->no) || page->no < 1) {
      return TaobaoError(41, std::string("Invalid arguments:") + no_key, "isv.invalid-parameter",
                         "", rq);
    }
  }
  if (auto v = Param(items, size_key)) {
    if (!ParseCount(*v, &page->size) || page->size < 1 || page->size > max_size) {
      return TaobaoError(41, std::string("Invalid arguments:") + size_key, "isv.invalid-parameter",
                         "", rq);
    }
  }
  return std::nullopt;
}

// Required time window items; the error answer when missing, malformed, reversed or (when
// `max_span` > 0) longer than the platform allows.
std::optional<std::string> ReadWindow(const FormItems& items, const char* start_key,
                                      const char* end_key, int64_t max_span, bool required,
                                      uint64_t rq, std::optional<int64_t>* start,
                                      std::optional<int64_t>* end) {
  auto s = Param(items, start_key);
  auto e = Param(items, end_key);
  if (!s || !e) {
    // An optional window may be left out whole, which leaves `start` and `end` empty and Hits
    // unfiltered by time. One end alone is refused even then, so on success both are set or
    // neither is.
    if (!required && !s && !e) return std::nullopt;
    return TaobaoError(40, std::string("Missing required arguments:") + (s ? end_key : start_key),
                       "", "", rq);
  }
  *start = TryParseSimTime(*s);
  *end = TryParseSimTime(*e);
  if (!*start || !*end || s->size() != 19 || e->size() != 19) {
    return TaobaoError(41, std::string("Invalid arguments:") + (*start ? end_key : start_key),
                       "isv.invalid-parameter", "时间格式应为yyyy-MM-dd HH:mm:ss", rq);
  }
  if (**end < **start) {
    return TaobaoError(41, "Invalid arguments:end_modified", "isv.invalid-parameter",
                       "结束时间不能早于开始时间", rq);
  }
  // The longest span itself passes: with 86400, a window of exactly one day is accepted and one
  // second more is refused.
  if (max_span > 0 && **end - **start > max_span) {
    return TaobaoError(41, "Invalid arguments:start_modified", "isv.invalid-parameter",
                       "时间跨度不能超过一天", rq);
  }
  return std::nullopt;
}

bool StatusMatches(const std::string& wanted, std::string_view status) {
  if (wanted.empty()) return true;
  if (wanted == "ALL_WAIT_PAY")
    return status == "WAIT_BUYER_PAY" || status == "TRADE_NO_CREATE_PAY";
  if (wanted == "ALL_CLOSED") return status == "TRADE_CLOSED" || status == "TRADE_CLOSED_BY_TAOBAO";
  return wanted == status;
}

bool TypeMatches(const std::optional<std::string>& types, std::string_view type) {
  if (!types || types->empty()) return true;
  size_t pos = 0;
  while (pos <= types->size()) {
    size_t comma = types->find(',', pos);
    if (comma == std::string::npos) comma = types->size();
    if (Trim(types->substr(pos, comma - pos)) == type) return true;
    pos = comma + 1;
  }
  return false;
}

std::string Text(const Json* member) { return member ? AsText(*member) : std::string(); }

// The same text, read in place when the member is a string (nearly always); any other value
// is written out into `spare`, which must outlive the view.
std::string_view TextView(const Json* member, std::string& spare) {
  if (member && member->is_string()) return member->get_ref<const std::string&>();
  // `spare` is overwritten here, so a view from an earlier call with the same `spare` goes stale.
  // Hits moves the text out before its next call.
  spare = Text(member);
  return spare;
}

// A filter's verdict on the member's text at `pos`, judged once per distinct text of the
// column (`memo`: -1 not judged yet, else the verdict).
template <typename Test>
bool Judged(std::vector<signed char>& memo, const MemberColumn& column, size_t pos, int64_t now,
            Test test) {
  const uint32_t id = column.TextIdAt(pos, now);
  // The memo grows to the column's whole text count at once, and new slots start unjudged. With
  // 1000 trades in five statuses the test runs five times. The verdicts belong to one test, so
  // each filter needs a memo of its own.
  if (id >= memo.size()) memo.resize(column.TextCount(), -1);
  if (memo[id] < 0) memo[id] = test(column.TextOf(id)) ? 1 : 0;
  return memo[id] != 0;
}

// A record of the shop that matches at `now`. Only positions are gathered for every match;
// the views (with their enciphered members) are built for the records of the page asked alone.
struct Hit {
  size_t pos;
};

// The shop's records of `kind` that exist at `now`, whose `time_member` lies in the window
// (when one is given) and that `keep` accepts; sorted by the time member, then by the key,
// so pages are stable between calls; `newest_first` turns both orders round.
std::vector<Hit> Hits(const World& w, const char* kind, const Shop& shop, int64_t now,
                      const char* time_member, const char* key, const std::optional<int64_t>& start,
                      const std::optional<int64_t>& end, const std::function<bool(size_t)>& keep,
                      bool newest_first = false) {
  std::vector<size_t> touching;
  if (start) {
    // `end` is read without a test, so it must be set whenever `start` is; ReadWindow sees to
    // that.
    touching = w.RecordsTouching("taobao", kind, time_member, shop.shop_no, *start, *end);
  }
  const std::vector<size_t>& candidates =
      start ? touching : w.ShopRecords("taobao", kind, shop.shop_no);
  const std::vector<int64_t>& created = w.Creations("taobao", kind);
  const MemberColumn& times = w.Column("taobao", kind, time_member);
  // The sort texts are read in place from the records (held unchanged while a request is
  // answered); only values that are not strings are written out, into `spare`.
  struct Sorted {
    size_t pos;
    int64_t at;
    std::string_view time;
    std::string_view key;
  };
  // A deque leaves its elements where they are when it grows at the end, so views into earlier
  // texts stay valid. A vector would move them, and a short string can carry its characters inside
  // itself.
  std::deque<std::string> spare;
  std::string scratch;
  std::vector<Sorted> sorted;
  // Times written the one way FormatSimTime writes them sort as texts the way they sort as
  // numbers, and are equal as texts when equal as numbers: while every hit's is, the numbers
  // decide and the texts are never read.
  bool by_number = true;
  for (size_t pos : candidates) {
    if (created[pos] > now) continue;
    int64_t at = 0;
    const bool canonical = times.CanonicalTimeAt(pos, now, &at);
    if (start) {
      std::optional<int64_t> t;
      if (canonical) {
        t = at;
      } else {
        t = times.TimeAt(pos, now);
      }
      // Both ends of the window are included, and a record without a readable time is left out.
      // Without a window such a record stays and is placed by its text.
      if (!t || *t < *start || *t > *end) continue;
    }
    if (!keep(pos)) continue;
    // One hit with an unusual time switches the whole list to text comparison, since mixing
    // numbers and texts would give no consistent order. Filtered-out records do not count, as they
    // have already been skipped.
    by_number = by_number && canonical;
    sorted.push_back({pos, at, {}, {}});
  }
  if (!by_number) {
    for (Sorted& s : sorted) {
      s.time = TextView(times.At(s.pos, now), scratch);
      // A view that starts at `scratch` is one TextView had to write out. It is moved into `spare`
      // because a later round can overwrite `scratch`; a text read in place from the record needs
      // no copy.
      if (s.time.data() == scratch.data()) s.time = spare.emplace_back(std::move(scratch));
    }
  }
  const auto before = [newest_first](const auto& a, const auto& b) {
    // Swapping the operands, instead of reversing the list afterwards, keeps the sorts stable:
    // records equal in time and key stay in candidate order in both directions.
    return newest_first ? b < a : a < b;
  };
  const auto same_time = [by_number](const Sorted& a, const Sorted& b) {
    return by_number ? a.at == b.at : a.time == b.time;
  };
  std::stable_sort(sorted.begin(), sorted.end(), [&](const Sorted& a, const Sorted& b) {
    return by_number ? before(a.at, b.at) : before(a.time, b.time);
  });
  // Keys only where times are equal: the same order as sorting by both, for less.
  const MemberColumn& keys = w.Column("taobao", kind, key);
  // Walks runs of equal time, with `i` at the start and `j` one past the end. For times 5, 7, 7, 9
  // the keys of the second and third hit alone are read and sorted.
  for (size_t i = 0; i < sorted.size();) {
    size_t j = i + 1;
    while (j < sorted.size() && same_time(sorted[j], sorted[i])) ++j;
    if (j - i > 1) {
      for (size_t k = i; k < j; ++k) {
        std::string_view text = TextView(keys.At(sorted[k].pos, now), scratch);
        if (text.data() == scratch.data()) text = spare.emplace_back(std::move(scratch));
        sorted[k].key = text;
      }
      std::stable_sort(sorted.begin() + static_cast<std::ptrdiff_t>(i),
                       sorted.begin() + static_cast<std::ptrdiff_t>(j),
                       [&](const Sorted& a, const Sorted& b) { return before(a.key, b.key); });
    }
    i = j;
  }
  std::vector<Hit> hits;
  hits.reserve(sorted.size());
  for (const Sorted& s : sorted) hits.push_back({s.pos});
  return hits;
}

// The views of the hits on the page asked, enciphered as the platform sends them.
template <typename Out>
void PageViews(const World& w, const char* kind, const Shop& shop, int64_t now,
               const std::vector<Hit>& hits, const Page& page, Out out) {
  const Json& list = w.Records("taobao", kind);
  // Pages count from 1: page 2 of 40 covers positions 40 to 79, and a page past the end yields
  // nothing. `hits` must come from the same `kind` and unchanged records, as its positions index
  // that list.
  for (int64_t i = (page.no - 1) * page.size;
       i < page.no * page.size && i < static_cast<int64_t>(hits.size()); ++i) {
    auto v = ViewAt(list[hits[static_cast<size_t>(i)].pos], now, &shop, &TaobaoEncrypt);
    if (v) out(*v);
  }
}

std::string TradesList(const World& w, int64_t now, const Shop& shop, const FormItems& items,
                       uint64_t rq, bool increment) {
  const char* response =
      increment ? "trades_sold_increment_get_response" : "trades_sold_get_response";
  auto fields = Param(items, "fields");
  if (!fields) return TaobaoError(40, "Missing required arguments:fields", "", "", rq);
  std::optional<int64_t> start, end;
  // A limit of 0 turns the span test off in ReadWindow. The increment list also requires its
  // window, while the plain list may go without one.
  int64_t max_span = increment ? w.settings.value("taobao_max_window_seconds", int64_t{86400}) : 0;
  if (auto err = ReadWindow(items, increment ? "start_modified" : "start_created",
                            increment ? "end_modified" : "end_created", max_span, increment, rq,
                            &start, &end)) {
    return *err;
  }
  Page page;
  if (auto err = ReadPage(items, 100, rq, &page)) return *err;
  std::string status = Param(items, "status").value_or("");
  auto types = Param(items, "type");
  std::vector<signed char> status_ok, type_ok;
  // The increment list comes newest change first, as the platform documents it.
  std::vector<Hit> hits = Hits(
      w, "trades", shop, now, increment ? "modified" : "created", "tid", start, end,
      [&, st = &w.Column("taobao", "trades", "status"),
       ty = &w.Column("taobao", "trades", "type")](size_t pos) {
        return Judged(status_ok, *st, pos, now,
                      [&](const std::string& t) { return StatusMatches(status, t); }) &&
               Judged(type_ok, *ty, pos, now,
                      [&](const std::string& t) { return TypeMatches(types, t); });
      },
      increment);
  FieldSelection sel = ParseFields(*fields);
  Json trades = Json::array();
  PageViews(w, "trades", shop, now, hits, page,
            [&](const Json& v) { trades.push_back(TradeAnswer(v, sel)); });
  // The total counts all matches, not the page. With 45 hits and pages of 40, page 2 carries 5
  // trades and page 3 none, both with total_results 45. An empty page has no "trades" member
  // instead of an empty array.
  Json body = {{"total_results", hits.size()}};
  if (!trades.empty()) body["trades"] = {{"trade", trades}};
  return Dump({{response, body}});
}

std::string FullInfo(const World& w, int64_t now, const Shop& shop, const FormItems& items,
                     uint64_t rq) {
  auto tid = Param(items, "tid");
  if (!tid || tid->empty()) return TaobaoError(40, "Missing required arguments:tid", "", "", rq);
  auto fields = Param(items, "fields");
  if (!fields) return TaobaoError(40, "Missing required arguments:fields", "", "", rq);
  FieldSelection sel = ParseFields(*fields);
  // The search is bound to the shop, so another shop's tid looks the same as an unknown one. The
  // first record found decides: if it has no view at `now`, the answer is the not-exist error as
  // well.
  for (size_t pos : w.FindRecords("taobao", "trades", "tid", *tid, shop.shop_no)) {
    auto v = ViewAt(w.Records("taobao", "trades")[pos], now, &shop, &TaobaoEncrypt);
    if (!v) break;
    return Dump({{"trade_fullinfo_get_response", {{"trade", TradeAnswer(*v, sel)}}}});
  }
  return TaobaoError(15, "Remote service error", "isv.trade-not-exist", "交易不存在", rq);
}

std::string Refunds(const World& w, int64_t now, const Shop& shop, const FormItems& items,
                    uint64_t rq) {
  auto fields = Param(items, "fields");
  if (!fields) return TaobaoError(40, "Missing required arguments:fields", "", "", rq);
  std::optional<int64_t> start, end;
  if (auto err = ReadWindow(items, "start_modified", "end_modified", 0, false, rq, &start, &end))
    return *err;
  Page page;
  if (auto err = ReadPage(items, 100, rq, &page)) return *err;
  std::string status = Param(items, "status").value_or("");
  FieldSelection sel = ParseFields(*fields);
  std::vector<Hit> hits =
      Hits(w, "refunds", shop, now, "modified", "refund_id", start, end,
           [&, st = &w.Column("taobao", "refunds", "status")](size_t pos) {
             // Status is matched by exact text here, without the ALL_ names that trades know.
             // `spare` is declared inside the filter so that it outlives the view being compared.
             std::string spare;
             return status.empty() || TextView(st->At(pos, now), spare) == status;
           });
  Json list = Json::array();
  PageViews(w, "refunds", shop, now, hits, page,
            [&](const Json& v) { list.push_back(Select(v, &sel.top)); });
  Json body = {{"total_results", hits.size()}};
  if (!list.empty()) body["refunds"] = {{"refund", list}};
  return Dump({{"refunds_receive_get_response", body}});
}

// Cancels by adding an event to the refund's record and leaves its base fields alone, so the
// change is tied to the moment `now`. A refund that exists but is not waiting for the seller stays
// untouched and is still answered with success; one that cannot be found for this shop, or does
// not exist yet, gives REFUND_NOT_EXIST.
std::string AgCancel(World& w, int64_t now, const Shop& shop, const FormItems& items, uint64_t rq) {
  auto param = Param(items, "param");
  if (!param) return TaobaoError(40, "Missing required arguments:param", "", "", rq);
  Json p = Json::parse(*param, nullptr, false);
  if (!p.is_object() || !p.contains("refund_id")) {
    return TaobaoError(41, "Invalid arguments:param", "isv.invalid-parameter", "", rq);
  }
  std::string refund_id = AsText(p["refund_id"]);
  bool found = false;
  for (size_t pos : w.FindRecords("taobao", "refunds", "refund_id", refund_id, shop.shop_no)) {
    Json& rec = w.Records("taobao", "refunds")[pos];
    auto view = ViewAt(rec, now);
    found = view.has_value();
    if (!found || AsText(view->value("status", Json(""))) != "WAIT_SELLER_AGREE") continue;
    // The platform refunds the buyer at once and closes the unshipped trade.
    Json refunded = {{"at", FormatSimTime(now)},
                     {"_t", now},
                     {"set",
                      {{"status", "SUCCESS"},
                       {"order_status", "TRADE_CLOSED"},
                       {"modified", FormatSimTime(now)}}}};
    // The non-const operator[] inserts a null member when the record has no events, so it is made
    // an array before `begin` is taken.
    Json& events = rec["events"];
    if (!events.is_array()) events = Json::array();
    // Relies on events being in time order and keeps them so, with the new one behind those of the
    // same second: with events at 100 and 300 and a cancel at 200, it goes between them.
    auto at = events.begin();
    while (at != events.end() && (*at)["_t"].get<int64_t>() <= now) ++at;
    events.insert(at, refunded);
    // The record was edited in place, so the world has to be told; otherwise answers drawn from
    // its lookups could miss the new status and time.
    w.RecordsChanged("taobao", "refunds");
  }
  // Refused cancels are recorded too, with `accepted` telling them apart. A malformed `param` has
  // already returned and leaves no entry.
  w.Records("taobao", "ag_cancels")
      .push_back({{"shop", shop.shop_no},
                  {"fields", {{"at", FormatSimTime(now)}, {"param", p}, {"accepted", found}}}});
  if (!found) {
    return Dump({{"rdc_aligenius_sendgoods_cancel_response",
                  {{"result",
                    {{"success", false},
                     {"fail_code", "REFUND_NOT_EXIST"},
                     {"fail_info", "退款单不存在"}}}}}});
  }
  return Dump({{"rdc_aligenius_sendgoods_cancel_response",
                {{"result", {{"success", true}, {"result_data", {{"refund_id", refund_id}}}}}}}});
}

std::string Rates(const World& w, int64_t now, const Shop& shop, const FormItems& items,
                  uint64_t rq) {
  auto fields = Param(items, "fields");
  if (!fields) return TaobaoError(40, "Missing required arguments:fields", "", "", rq);
  if (Param(items, "rate_type").value_or("") != "get" &&
      Param(items, "rate_type").value_or("") != "give") {
    return TaobaoError(41, "Invalid arguments:rate_type", "isv.invalid-parameter", "", rq);
  }
  std::optional<int64_t> start, end;
  if (auto err = ReadWindow(items, "start_date", "end_date", 0, false, rq, &start, &end))
    return *err;
  Page page;
  if (auto err = ReadPage(items, 150, rq, &page)) return *err;
  std::string role = Param(items, "role").value_or("");
  FieldSelection sel = ParseFields(*fields);
  std::vector<Hit> hits = Hits(w, "rates", shop, now, "created", "oid", start, end,
                               [&, ro = &w.Column("taobao", "rates", "role")](size_t pos) {
                                 std::string spare;
                                 return role.empty() || TextView(ro->At(pos, now), spare) == role;
                               });
  Json list = Json::array();
  PageViews(w, "rates", shop, now, hits, page,
            [&](const Json& v) { list.push_back(Select(v, &sel.top)); });
  Json body = {{"total_results", hits.size()}};
  if (!list.empty()) body["trade_rates"] = {{"trade_rate", list}};
  return Dump({{"traderates_get_response", body}});
}

std::string Feeds(const World& w, int64_t now, const Shop& shop, const FormItems& items,
                  uint64_t rq) {
  // The feed belongs to Tmall's rating service; a Taobao shop is not allowed to call it.
  if (shop.platform != "tmall") {
    return TaobaoError(11, "Insufficient isv permissions", "isv.permission-api-package-limit",
                       "仅限天猫商家调用", rq);
  }
  auto child = Param(items, "child_trade_id");
  if (!child || child->empty())
    return TaobaoError(40, "Missing required arguments:child_trade_id", "", "", rq);
  for (size_t pos : w.FindRecords("taobao", "rates", "oid", *child, shop.shop_no)) {
    auto v = ViewAt(w.Records("taobao", "rates")[pos], now);
    // The first rating found decides. The appended comment sits in underscore members, which
    // Select keeps out of the Rates answer, so it is read from the view directly. A rating without
    // one gives an empty response, the same as an unknown sub-order.
    if (!v || !v->contains("_append_content")) break;
    return Dump({{"tmall_traderate_feeds_get_response",
                  {{"tmall_rate_info",
                    {{"append_content", (*v)["_append_content"]},
                     {"append_time", (*v)["_append_time"]}}}}}});
  }
  return Dump({{"tmall_traderate_feeds_get_response", Json::object()}});
}

std::string Areas(const World& w, const FormItems& items, uint64_t rq) {
  auto fields = Param(items, "fields");
  if (!fields) return TaobaoError(40, "Missing required arguments:fields", "", "", rq);
  FieldSelection sel = ParseFields(*fields);
  Json list = Json::array();
  // The stored fields are used without ViewAt, so this answer needs neither shop nor clock and can
  // be given without a session.
  for (const Json& rec : w.Records("taobao", "areas"))
    list.push_back(Select(rec["fields"], &sel.top));
  return Dump({{"areas_get_response", {{"areas", {{"area", list}}}}}});
}

std::string InventoryQuery(const World& w, const Shop& shop, const FormItems& items, uint64_t rq) {
  auto ids = Param(items, "sc_item_ids");
  if (!ids || ids->empty())
    return TaobaoError(40, "Missing required arguments:sc_item_ids", "", "", rq);
  std::vector<std::string> wanted;
  size_t pos = 0;
  // Unlike ParseFields, this keeps empty pieces and does not trim, so "a^^b" counts as three of
  // the 20 ids.
  while (pos <= ids->size()) {
    size_t cut = ids->find('^', pos);
    if (cut == std::string::npos) cut = ids->size();
    wanted.push_back(ids->substr(pos, cut - pos));
    pos = cut + 1;
  }
  if (wanted.size() > 20)
    return TaobaoError(41, "Invalid arguments:sc_item_ids", "isv.invalid-parameter", "最多20个",
                       rq);
  Json list = Json::array();
  // The answer follows the order of the ids asked. An item with records for several stores gives
  // one entry for each, a repeated id is answered again, and an unknown id adds nothing.
  for (const std::string& id : wanted) {
    for (const Json& rec : w.Records("taobao", "inventory")) {
      if (rec.value("shop", 0) == shop.shop_no && AsText(rec["fields"]["sc_item_id"]) == id) {
        list.push_back(rec["fields"]);
      }
    }
  }
  return Dump({{"inventory_query_response", {{"item_inventorys", {{"inventory_sum", list}}}}}});
}

std::string InventoryAdjust(World& w, int64_t now, const Shop& shop, const FormItems& items,
                            uint64_t rq) {
  auto check = Param(items, "inventory_check");
  if (!check) return TaobaoError(40, "Missing required arguments:inventory_check", "", "", rq);
  Json c = Json::parse(*check, nullptr, false);
  if (!c.is_object() || !c.contains("detail_list") || !c["detail_list"].is_array()) {
    return TaobaoError(41, "Invalid arguments:inventory_check", "isv.invalid-parameter", "", rq);
  }
  std::string store = AsText(c.value("store_code", Json("")));
  for (const Json& d : c["detail_list"]) {
    std::string id = AsText(d.value("sc_item_id", Json("")));
    // The quantity is a signed change, not a new stock level: a stock of 10 with -3 becomes 7. A
    // value that is missing or not an integer counts as 0.
    int64_t delta =
        d.value("quantity", Json(0)).is_number_integer() ? d["quantity"].get<int64_t>() : 0;
    for (Json& rec : w.Records("taobao", "inventory")) {
      Json& f = rec["fields"];
      // Shop, item and store must all match. A detail that matches no record changes nothing, and
      // the call still answers success.
      if (rec.value("shop", 0) == shop.shop_no && AsText(f["sc_item_id"]) == id &&
          AsText(f.value("store_code", Json(""))) == store) {
        f["quantity"] = f.value("quantity", int64_t{0}) + delta;
      }
    }
  }
  w.Records("taobao", "inventory_adjustments")
      .push_back({{"shop", shop.shop_no},
                  {"fields", {{"at", FormatSimTime(now)}, {"inventory_check", c}}}});
  return Dump({{"inventory_merchant_adjust_response",
                {{"result", {{"success", true}, {"order_id", c.value("order_id", Json(""))}}}}}});
}

// The names CheckTaobaoRequest lets through. AnswerTaobao has its own chain of the same names, so
// a new method has to be added in both; in one place alone it still ends in error 22.
const std::set<std::string>& KnownMethods() {
  static const std::set<std::string> m = {"taobao.trades.sold.increment.get",
                                          "taobao.trade.fullinfo.get",
                                          "taobao.trades.sold.get",
                                          "taobao.refunds.receive.get",
                                          "taobao.rdc.aligenius.sendgoods.cancel",
                                          "taobao.traderates.get",
                                          "tmall.traderate.feeds.get",
                                          "taobao.areas.get",
                                          "taobao.inventory.query",
                                          "taobao.inventory.merchant.adjust"};
  return m;
}

// Derived once per shop and secret: every enciphered member of every answer needs it.
std::string ShopKey(const Shop& shop) {
  static std::mutex mu;
  static std::map<std::pair<int, std::string>, std::string> keys;
  // The lock covers both the map and the copy made by the return, so callers on several threads
  // each get a string of their own.
  std::lock_guard<std::mutex> lock(mu);
  // `fresh` is true only on the first call for the pair, so the digest is computed once. The
  // secret is part of the map key: after a change of secret the shop gets a new entry and not the
  // old key.
  auto [it, fresh] = keys.try_emplace({shop.shop_no, shop.app_secret});
  if (fresh) {
    it->second = Sha256("taobao-buyer|" + std::to_string(shop.shop_no) + "|" + shop.app_secret);
  }
  return it->second;
}

}  // namespace

// Makes the lookups behind the list and search methods and throws the results away; the calls can
// matter only for what the world sets up while answering them. The table mirrors the kinds, time
// members, keys and filters that the answers pass to Hits and FindRecords, so a change there
// belongs here too.
void WarmTaobaoLookups(const World& w) {
  struct List {
    const char* kind;
    const char* time;
    const char* key;
    std::vector<const char*> filters;
  };
  const List lists[] = {{"trades", "modified", "tid", {"status", "type"}},
                        {"trades", "created", "tid", {}},
                        {"refunds", "modified", "refund_id", {"status"}},
                        {"rates", "created", "oid", {"role"}}};
  for (const List& l : lists) {
    // The calls below ask for position 0, which an empty list does not have.
    if (w.Records("taobao", l.kind).empty()) continue;
    w.Creations("taobao", l.kind);
    w.RecordsTouching("taobao", l.kind, l.time, 0, 0, 0);
    w.Column("taobao", l.kind, l.time).TimeAt(0, 0);
    w.Column("taobao", l.kind, l.key);
    w.FindRecords("taobao", l.kind, l.key, "", 0);
    for (const char* f : l.filters) w.Column("taobao", l.kind, f).TextIdAt(0, 0);
  }
}

bool TokenExpired(const Shop& shop, int64_t now) {
  // The expiry second itself already counts as expired, and a shop without an expiry time has a
  // token that does not expire.
  return shop.token_expired_at && *shop.token_expired_at <= now;
}

std::string TaobaoError(int code, const std::string& msg, const std::string& sub_code,
                        const std::string& sub_msg, uint64_t request_no) {
  Json e = {{"code", code}, {"msg", msg}};
  if (!sub_code.empty()) e["sub_code"] = sub_code;
  if (!sub_msg.empty()) e["sub_msg"] = sub_msg;
  e["request_id"] = RequestId(request_no);
  return Json({{"error_response", e}}).dump();
}

std::string TaobaoTimeoutAnswer(uint64_t request_no) {
  return TaobaoError(15, "Remote service error", "isp.remote-service-timeout", "API调用服务超时",
                     request_no);
}

// Runs the checks in a fixed order and stops at the first failure, so a request with several
// faults reports the earliest. The app key comes first because its secret is needed for the
// signature, and the session is looked at only once the signature holds. On failure `error` holds
// the answer and `verdict` the reason; on success `shop` is set, except for an areas call without
// a session.
TaobaoAuth CheckTaobaoRequest(const World& world, int64_t now, const FormItems& items,
                              uint64_t rq) {
  TaobaoAuth a;
  auto refuse = [&](int code, const std::string& msg, const std::string& sub_code,
                    const std::string& sub_msg, const std::string& verdict) {
    a.error = TaobaoError(code, msg, sub_code, sub_msg, rq);
    a.verdict = verdict;
    return a;
  };
  auto app_key = Param(items, "app_key");
  if (!app_key || app_key->empty()) return refuse(28, "Missing app key", "", "", "missing-app-key");
  auto secret = world.SecretOf(*app_key, {"taobao", "tmall"});
  if (!secret) return refuse(29, "Invalid app Key", "", "", "unknown-app-key");
  auto method = Param(items, "method");
  if (!method || method->empty()) return refuse(21, "Missing method", "", "", "missing-method");
  a.method = *method;
  if (!KnownMethods().count(*method)) return refuse(22, "Invalid method", "", "", "unknown-method");
  if (Param(items, "format").value_or("") != "json")
    return refuse(23, "Invalid format", "", "", "bad-format");
  if (Param(items, "v").value_or("") != "2.0")
    return refuse(33, "Invalid version", "", "", "bad-version");
  auto ts = Param(items, "timestamp");
  if (!ts) return refuse(30, "Missing timestamp", "", "", "missing-timestamp");
  if (ts->size() != 19 || !TryParseSimTime(*ts)) {
    return refuse(31, "Invalid timestamp", "", "时间格式应为yyyy-MM-dd HH:mm:ss", "bad-timestamp");
  }
  if (!TimestampFresh(world, now, *TryParseSimTime(*ts))) {
    return refuse(31, "Invalid timestamp", "", "API服务端允许客户端请求时间误差为10分钟",
                  "stale-timestamp");
  }
  if (Param(items, "sign_method").value_or("") != "md5") {
    return refuse(25, "Invalid signature", "", "sign_method应为md5", "bad-sign-method");
  }
  // CheckMd5PairSign would refuse a missing sign as well, but as error 25; this test gives it the
  // separate error 24.
  if (!Param(items, "sign")) return refuse(24, "Missing signature", "", "", "missing-sign");
  SignCheck sc = CheckMd5PairSign(items, *secret, SortRule::kCaseInsensitive);
  if (!sc.ok) return refuse(25, "Invalid signature", "", "", "bad-sign: " + sc.reason);
  auto session = Param(items, "session");
  // The areas answer does not depend on a shop, so the session may be missing, and `shop` then
  // stays null. A session that is sent is still checked below.
  if (*method == "taobao.areas.get" && session.value_or("").empty()) {
    a.verdict = "ok";
    return a;
  }
  if (!session || session->empty()) return refuse(26, "Missing session", "", "", "missing-session");
  const Shop* shop = world.FindShopByToken(*session, {"taobao", "tmall"});
  // The session must belong to a shop of the app that signed. A token of another app's shop gets
  // the same answer as an unknown one.
  if (!shop || shop->app_key != *app_key) {
    return refuse(27, "Invalid session", "invalid-sessionkey", "SessionKey非法", "unknown-session");
  }
  if (TokenExpired(*shop, now)) {
    return refuse(27, "Invalid session", "invalid-sessionkey", "SessionKey已过期",
                  "expired-session");
  }
  a.shop = shop;
  a.verdict = "ok";
  return a;
}

std::string AnswerTaobao(World& world, int64_t now, const TaobaoAuth& auth, const FormItems& items,
                         uint64_t rq) {
  const std::string& m = auth.method;
  if (m == "taobao.areas.get") return Areas(world, items, rq);
  // A null shop is legitimate for the areas call alone, so this test must stay after it and before
  // the dereference.
  if (!auth.shop) return TaobaoError(26, "Missing session", "", "", rq);
  const Shop& shop = *auth.shop;
  if (m == "taobao.trades.sold.increment.get") return TradesList(world, now, shop, items, rq, true);
  if (m == "taobao.trades.sold.get") return TradesList(world, now, shop, items, rq, false);
  if (m == "taobao.trade.fullinfo.get") return FullInfo(world, now, shop, items, rq);
  if (m == "taobao.refunds.receive.get") return Refunds(world, now, shop, items, rq);
  if (m == "taobao.rdc.aligenius.sendgoods.cancel") return AgCancel(world, now, shop, items, rq);
  if (m == "taobao.traderates.get") return Rates(world, now, shop, items, rq);
  if (m == "tmall.traderate.feeds.get") return Feeds(world, now, shop, items, rq);
  if (m == "taobao.inventory.query") return InventoryQuery(world, shop, items, rq);
  if (m == "taobao.inventory.merchant.adjust") return InventoryAdjust(world, now, shop, items, rq);
  return TaobaoError(22, "Invalid method", "", "", rq);
}

// Has the shape of the callback that PageViews and FullInfo hand to ViewAt, hence the unused
// member name. The "~1~~" argument must stay the same as in TaobaoDecrypt.
std::string TaobaoEncrypt(const Shop& shop, const std::string& /*member*/,
                          const std::string& plain) {
  return EncryptBuyerField(ShopKey(shop), plain, "~1~~");
}

std::optional<std::string> TaobaoDecrypt(const Shop& shop, const std::string& text) {
  return DecryptBuyerField(ShopKey(shop), text, "~1~~");
}

// Deciphers the buyer members of one trade record with the key of the shop that the session
// belongs to. nullopt means that no answer was made, for an unknown session or an unreadable
// record, and `verdict` says why; an expired session gets a Taobao error as its answer. With
// `wrong_tid` the answer carries a different trade number from the one sent.
std::optional<std::string> AnswerTaobaoDecrypt(const World& world, int64_t now,
                                               const std::string& record,
                                               const std::string& session_key, bool wrong_tid,
                                               std::string* verdict) {
  const Shop* shop = world.FindShopByToken(session_key, {"taobao", "tmall"});
  if (!shop) {
    *verdict = "unknown-session";
    return std::nullopt;
  }
  if (TokenExpired(*shop, now)) {
    *verdict = "expired-session";
    return TaobaoError(27, "Invalid session", "invalid-sessionkey", "SessionKey已过期", 0);
  }
  std::string text = record;
  // UTF-8 is tested first because many valid UTF-8 texts also decode as GBK, only into other
  // characters.
  if (!IsValidUtf8(text)) {
    // The product writes the record in its code page when it is not UTF-8.
    auto utf8 = GbkToUtf8(text);
    if (!utf8) {
      *verdict = "record-not-text";
      return std::nullopt;
    }
    text = *utf8;
  }
  Json j = Json::parse(text, nullptr, false);
  // One record in brackets is unwrapped. An array of any other length stays an array and fails the
  // object test below.
  if (j.is_array() && j.size() == 1) j = j[0];
  static const char* kSlots[] = {"receiver_name",  "buyer_nick",       "receiver_mobile",
                                 "receiver_phone", "receiver_address", "buyer_alipay_no"};
  if (!j.is_object() || !j.contains("tid")) {
    *verdict = "record-not-json";
    return std::nullopt;
  }
  Json out = Json::object();
  std::string tid = AsText(j["tid"]);
  if (wrong_tid) {
    // Another record of the same shop, or the next number when there is none.
    tid = std::to_string(std::strtoull(tid.c_str(), nullptr, 10) + 1);
    for (const Json& rec : world.Records("taobao", "trades")) {
      std::string other = AsText(rec["fields"].value("tid", Json("")));
      if (rec.value("shop", 0) == shop->shop_no && other != AsText(j["tid"])) {
        tid = other;
        break;
      }
    }
  }
  out["tid"] = tid;
  int undecryptable = 0;
  // All six slots are in the answer, an absent or empty one as "". Other members of the record,
  // apart from tid, are not passed on.
  for (const char* slot : kSlots) {
    std::string v = j.contains(slot) ? AsText(j[slot]) : "";
    if (v.empty()) {
      out[slot] = "";
      continue;
    }
    auto plain = TaobaoDecrypt(*shop, v);
    if (!plain) ++undecryptable;
    // A value that does not decipher goes back as it came, so the call still succeeds. The count
    // shows up in the verdict alone, and not there when `wrong_tid` is set.
    out[slot] = plain.value_or(v);
  }
  *verdict = wrong_tid       ? "fault:wrong-dec-tid"
             : undecryptable ? "ok (some slots not cipher text)"
                             : "ok";
  // The relay encloses the record in brackets as it came, unless told to answer it bare.
  if (world.settings.value("taobaodec_bare", false)) return out.dump();
  return Json::array({out}).dump();
}

}  // namespace ob::sim
