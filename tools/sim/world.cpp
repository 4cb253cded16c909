/*
 * Turns a JSON world into records that can be read as they stood at a chosen second, and writes it
 * back. Loading runs from LoadWorld through WorldReader to FromJson, which stamps and sorts each
 * record's events; the time functions below depend on that having happened. A record is its
 * starting "fields" plus dated patches: MemberAt replays one member, ViewAt a whole record.
 * Searches go through look-ups that RecordIndexes builds on first use and shares between the World
 * methods. Code that edits records in place must call RecordsChanged when an indexed value may
 * have changed.
 */
#include "tools/sim/world.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <tuple>
#include <unordered_map>

#include "core/crypto.h"
#include "core/text.h"
#include "core/time.h"
#include "tools/sim/codec.h"

namespace ob::sim {

namespace {

// Every kind of record list per platform; unknown kinds in a fixture are refused so that a
// misspelt name does not silently serve nothing.
const std::map<std::string, std::vector<std::string>>& Kinds() {
  // FromJson, Normalize and ToJson all walk this table, so a new kind has to be entered here
  // before it can be loaded or saved. The map sorts platforms by name, while the kinds of a
  // platform keep the order written here.
  static const std::map<std::string, std::vector<std::string>> kinds = {
      {"taobao",
       {"trades", "refunds", "rates", "areas", "inventory", "inventory_adjustments", "ag_cancels"}},
      {"pdd", {"orders", "refunds"}},
      {"suning", {"orders"}},
      {"vip", {"orders"}},
      {"vipmp", {"orders"}},
      {"gome", {"orders"}},
      {"webshop", {"orders"}},
      {"risk", {"reports"}},
      {"oauth", {"grants"}},
      {"jd", {"orders", "refunds", "key_reports"}},
  };
  return kinds;
}

// Events get a numeric time "_t" beside their text so views need not parse dates.
void NormalizeRecord(Json& rec) {
  if (!rec.is_object()) throw std::runtime_error("a record is not a JSON object");
  // ViewAt reads "fields" from a const record without testing for it, so the member has to exist
  // from here on.
  if (!rec.contains("fields")) rec["fields"] = Json::object();
  if (rec.contains("events")) {
    Json& ev = rec["events"];
    if (!ev.is_array()) throw std::runtime_error("events is not an array");
    for (Json& e : ev) {
      if (!e.is_object() || !e.contains("at") || !e["at"].is_string()) {
        throw std::runtime_error("an event has no \"at\" time");
      }
      // Derived from "at" on every pass, so normalizing a record again gives the same number.
      e["_t"] = ParseSimTime(e["at"].get<std::string>());
    }
    // Readers stop at the first event later than the asked time, and FirstEventTime takes element
    // 0, so the order must be ascending. A stable sort keeps events of the same second in file
    // order, which lets the later one in the file win.
    std::stable_sort(ev.begin(), ev.end(),
                     [](const Json& a, const Json& b) { return a["_t"] < b["_t"]; });
  }
}

// ToJson calls this on copies; the world itself must keep "_t", because the views read it.
void StripInternal(Json& rec) {
  if (rec.contains("events")) {
    for (Json& e : rec["events"]) e.erase("_t");
  }
}

// The merge is shallow: a nested object in the patch replaces the old one whole, and a null is
// stored as a value and does not remove the member.
void MergeInto(Json& target, const Json& patch) {
  for (auto it = patch.begin(); it != patch.end(); ++it) target[it.key()] = it.value();
}

// Builds the document from the parser's events with each object's members gathered first and
// placed once. The library's own builder grows every object member by member, and since its
// members cannot be moved without a throwing key copy, each growth deep-copies the values
// already read: at 100,000 records that alone doubled the peak while a world loaded.
class WorldReader {
 public:
  using string_t = Json::string_t;

  // The scalar callbacks wrap their value and hand it to Add; the true they return tells the
  // parser to go on.
  bool null() { return Add(Json(nullptr)); }
  bool boolean(bool v) { return Add(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return Add(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return Add(Json(v)); }
  bool number_float(Json::number_float_t v, const string_t&) { return Add(Json(v)); }
  bool string(string_t& v) { return Add(Json(std::move(v))); }
  bool binary(Json::binary_t& v) { return Add(Json(std::move(v))); }
  bool start_object(std::size_t) {
    frames_.emplace_back();
    frames_.back().object = true;
    return true;
  }
  // The name waits in its frame until the value is complete. If that value is itself an object or
  // array, it gets a frame of its own on top, so the waiting name is not overwritten.
  bool key(string_t& k) {
    frames_.back().key = std::move(k);
    return true;
  }
  bool end_object() {
    // The frame must leave the stack before Add runs, so that the finished object lands in its
    // parent. In {"a":{"b":1}} the inner object is popped first and then stored under the "a"
    // still waiting in the outer frame.
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    Json obj(Json::value_t::object);
    auto& members = *obj.get_ptr<Json::object_t*>();
    members.reserve(f.members.size());
    for (auto& [k, v] : f.members) {
      // A repeated key keeps its first place and takes the last value, as the parser does.
      auto [it, fresh] = members.emplace(std::move(k), std::move(v));
      // When the key is already present, emplace returns without taking v, so v still holds its
      // value for this move. {"a":1,"b":2,"a":3} thus becomes a=3, b=2.
      if (!fresh) it->second = std::move(v);
    }
    return Add(std::move(obj));
  }
  bool start_array(std::size_t) {
    frames_.emplace_back();
    return true;
  }
  bool end_array() {
    Json arr(Json::value_t::array);
    *arr.get_ptr<Json::array_t*>() = std::move(frames_.back().items);
    // As in end_object, popping comes before Add; the items have to be moved out before the pop
    // destroys them.
    frames_.pop_back();
    return Add(std::move(arr));
  }
  // A template keeps the exception's own type when it is thrown on, so LoadWorld can catch it as a
  // library exception and put the file's path in front.
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& ex) {
    throw ex;
  }

  // Leaves the reader without its root, so it is meant for one call after parsing has ended.
  Json Take() { return std::move(root_); }

 private:
  // One object or array still being read. `object` decides which half is used: key and members, or
  // items.
  struct Frame {
    bool object = false;
    std::string key;
    std::vector<std::pair<std::string, Json>> members;
    Json::array_t items;
  };

  // Places a finished value: as the root when nothing is open, otherwise under the waiting key or
  // at the end of the innermost open container.
  bool Add(Json&& v) {
    if (frames_.empty()) {
      root_ = std::move(v);
    } else if (Frame& f = frames_.back(); f.object) {
      f.members.emplace_back(std::move(f.key), std::move(v));
    } else {
      f.items.push_back(std::move(v));
    }
    return true;
  }

  std::vector<Frame> frames_;
  Json root_;
};

}  // namespace

// One list's look-ups. They hold positions, so they stay right while records are patched in
// place; a list that grew or shrank (or another list at the same place) is indexed afresh.
struct RecordIndexes::Impl {
  // For fills by_shop and created at once; by_key, by_time and columns gain an entry when a member
  // is first asked for.
  struct ListIndex {
    // Address of the list's storage, kept for comparison and not for reading through.
    const void* array = nullptr;
    size_t size = 0;
    std::map<int, std::vector<size_t>> by_shop;
    // "member" -> value text -> positions
    std::map<std::string, std::unordered_map<std::string, std::vector<size_t>>> by_key;
    // "member" -> (shop, time, position) sorted
    std::map<std::string, std::vector<std::tuple<int, int64_t, size_t>>> by_time;
    std::vector<int64_t> created;  // first event time, INT64_MIN without events
    std::map<std::string, MemberColumn> columns;
  };

  // Sorts the positions into two groups. Without an event that sets the member, a pointer to its
  // value in "fields" is enough; with one, moving_ is 1 and the value is replayed for each query.
  // The pointers lead into the records, so adding members to "fields" can leave them stale until
  // RecordsChanged. Members under "secret" are not seen.
  static MemberColumn MakeColumn(const Json& list, const std::string& member) {
    MemberColumn c;
    c.member_ = member;
    c.list_ = list.get_ptr<const Json::array_t*>();
    c.fixed_.assign(list.size(), nullptr);
    c.moving_.assign(list.size(), 0);
    for (size_t i = 0; i < list.size(); ++i) {
      const Json& rec = list[i];
      if (auto f = rec.find("fields"); f != rec.end() && f->is_object()) {
        if (auto v = f->find(member); v != f->end()) c.fixed_[i] = &*v;
      }
      if (auto ev = rec.find("events"); ev != rec.end() && ev->is_array()) {
        for (const Json& e : *ev) {
          auto set = e.find("set");
          if (set != e.end() && set->is_object() && set->contains(member)) c.moving_[i] = 1;
        }
      }
    }
    return c;
  }
  std::map<std::string, ListIndex> lists;

  // The one entry to a list's look-ups. It notices a new address or a new length, not an edit that
  // keeps both. Re-indexing discards everything held for the list, including columns and vectors
  // that callers still refer to.
  ListIndex& For(const std::string& platform, const std::string& kind, const Json& list) {
    ListIndex& li = lists[platform + "." + kind];
    const void* array = list.is_array() ? list.get_ptr<const Json::array_t*>() : nullptr;
    if (li.array != array || li.size != list.size()) {
      li = ListIndex{};
      li.array = array;
      li.size = list.size();
      // INT64_MIN is not later than any time, so a record without events counts as created at
      // every `now`, in line with ExistsAt.
      li.created.assign(list.size(), INT64_MIN);
      for (size_t i = 0; i < list.size(); ++i) {
        // A record without "shop" is filed under shop 0. Walking the list in order keeps each
        // shop's positions ascending.
        li.by_shop[list[i].value("shop", 0)].push_back(i);
        if (auto first = FirstEventTime(list[i])) li.created[i] = *first;
      }
    }
    return li;
  }
};

RecordIndexes::RecordIndexes() : impl(std::make_unique<Impl>()) {}
RecordIndexes::~RecordIndexes() = default;
// A copy starts with no look-ups, since columns point into the records of the world they were
// built from. They are rebuilt when first needed.
RecordIndexes::RecordIndexes(const RecordIndexes&) : impl(std::make_unique<Impl>()) {}
RecordIndexes& RecordIndexes::operator=(const RecordIndexes&) {
  impl = std::make_unique<Impl>();
  return *this;
}
// A moved Json keeps its arrays where they were, so the look-ups can move along. The source gets a
// new empty Impl because the World methods use impl without testing it for null.
RecordIndexes::RecordIndexes(RecordIndexes&& other) noexcept : impl(std::move(other.impl)) {
  other.impl = std::make_unique<Impl>();
}
RecordIndexes& RecordIndexes::operator=(RecordIndexes&& other) noexcept {
  impl = std::move(other.impl);
  other.impl = std::make_unique<Impl>();
  return *this;
}

// The throwing form, for input that must hold a time. FromJson catches this exception type and
// reports it as a runtime_error.
int64_t ParseSimTime(const std::string& text) {
  auto t = TryParseSimTime(text);
  if (!t) throw std::invalid_argument("not a time \"yyyy-MM-dd HH:mm:ss\": " + text);
  return *t;
}

// Texts are China time and the result is Unix seconds: "2024-01-01 08:00:00" is midnight UTC and
// gives 1704067200.
std::optional<int64_t> TryParseSimTime(const std::string& text) {
  auto ct = ParseDateTime(text);
  if (!ct) return std::nullopt;
  return UnixSeconds(FromChinaTime(*ct));
}

std::string FormatSimTime(int64_t seconds) {
  return FormatDateTime(ToChinaTime(FromUnixSeconds(seconds)));
}

// A platform without an entry is shown under its own code.
std::string Shop::Source() const {
  static const std::map<std::string, std::string> names = {
      {"taobao", "淘宝"},    {"tmall", "天猫"}, {"jd", "京东"},          {"pdd", "拼多多"},
      {"suning", "苏宁"},    {"vip", "唯品会"}, {"vipmp", "唯品会MP"},   {"gome", "国美"},
      {"webshop", "又一城"}, {"yhd", "1号店"},  {"1688", "阿里巴巴1688"}};
  auto it = names.find(platform);
  return it == names.end() ? platform : it->second;
}

// The pointer leads into the shops vector and is lost when a shop is added. FromJson refuses
// repeated numbers, so the first match is the only one in a loaded world.
const Shop* World::FindShop(int shop_no) const {
  for (const auto& s : shops) {
    if (s.shop_no == shop_no) return &s;
  }
  return nullptr;
}

Shop* World::FindShop(int shop_no) {
  for (auto& s : shops) {
    if (s.shop_no == shop_no) return &s;
  }
  return nullptr;
}

const Shop* World::FindShopByToken(const std::string& token,
                                   std::initializer_list<const char*> platforms) const {
  // Shops loaded without a session key hold an empty one, which an empty token would otherwise
  // match.
  if (token.empty()) return nullptr;
  for (const auto& s : shops) {
    if (s.session_key != token) continue;
    // A matching token on a platform outside the list does not end the search; a later shop with
    // the same token may still fit.
    for (const char* p : platforms) {
      if (s.platform == p) return &s;
    }
  }
  return nullptr;
}

// Takes the secret from the first fitting shop. Shops sharing an app key also share its secret,
// which FromJson enforces, so it does not matter which one is found.
std::optional<std::string> World::SecretOf(const std::string& app_key,
                                           std::initializer_list<const char*> platforms) const {
  for (const auto& s : shops) {
    if (s.app_key != app_key) continue;
    for (const char* p : platforms) {
      if (s.platform == p) return s.app_secret;
    }
  }
  return std::nullopt;
}

// The writing form creates what is missing and replaces a value of the wrong type with an empty
// container. Creating a new entry can move its neighbours, so do not hold a reference from an
// earlier call across one that adds a list.
Json& World::Records(const std::string& platform, const std::string& kind) {
  Json& p = data[platform];
  if (!p.is_object()) p = Json::object();
  Json& k = p[kind];
  if (!k.is_array()) k = Json::array();
  return k;
}

// The reading form inserts nothing; whatever is missing or of the wrong type reads as one shared
// empty array, so callers can loop without a test.
const Json& World::Records(const std::string& platform, const std::string& kind) const {
  static const Json empty = Json::array();
  auto p = data.find(platform);
  if (p == data.end() || !p->is_object()) return empty;
  auto k = p->find(kind);
  if (k == p->end() || !k->is_array()) return empty;
  return *k;
}

// Null means the member has no value. The record's own creation is not checked: a fixed value is
// returned even for a `now` before its first event.
const Json* MemberColumn::At(size_t pos, int64_t now) const {
  return moving_[pos] ? MemberAt((*list_)[pos], now, member_) : fixed_[pos];
}

// Parses the whole column once, so later time queries on fixed values are plain array reads. The
// canonical flag is set when formatting the parsed time gives back exactly the stored text, which
// is when the number can stand in for the text without loss.
void MemberColumn::ReadFixedTimes() const {
  fixed_times_.resize(fixed_.size());
  fixed_canonical_.resize(fixed_.size());
  for (size_t i = 0; i < fixed_.size(); ++i) {
    const std::string text = fixed_[i] ? AsText(*fixed_[i]) : std::string();
    auto t = TryParseSimTime(text);
    fixed_times_[i] = t ? *t : kNoTime;
    fixed_canonical_[i] = t && FormatSimTime(*t) == text;
  }
}

// Use *t only after a true result: on false it is left alone for a moving member but overwritten
// for a fixed one, possibly with kNoTime.
bool MemberColumn::CanonicalTimeAt(size_t pos, int64_t now, int64_t* t) const {
  if (fixed_times_.empty() && !fixed_.empty()) ReadFixedTimes();
  if (moving_[pos]) {
    const Json* v = MemberAt((*list_)[pos], now, member_);
    const std::string text = v ? AsText(*v) : std::string();
    auto parsed = TryParseSimTime(text);
    if (!parsed || FormatSimTime(*parsed) != text) return false;
    *t = *parsed;
    return true;
  }
  *t = fixed_times_[pos];
  return fixed_canonical_[pos] != 0;
}

// Numbers texts in the order they first appear: "A", "B", "A" give 0, 1, 0. Within one column
// equal ids mean equal texts; ids of different columns cannot be compared.
uint32_t MemberColumn::Intern(std::string text) const {
  auto [it, fresh] = text_ids_.try_emplace(std::move(text), static_cast<uint32_t>(texts_.size()));
  if (fresh) texts_.push_back(it->first);
  return it->second;
}

// The fixed values get their ids on the first call. A moving value is interned on each query, so
// the table can still grow afterwards. An absent member shares the id of the empty text.
uint32_t MemberColumn::TextIdAt(size_t pos, int64_t now) const {
  if (fixed_ids_.empty() && !fixed_.empty()) {
    fixed_ids_.resize(fixed_.size());
    for (size_t i = 0; i < fixed_.size(); ++i) {
      fixed_ids_[i] = Intern(fixed_[i] ? AsText(*fixed_[i]) : std::string());
    }
  }
  if (moving_[pos]) {
    const Json* v = MemberAt((*list_)[pos], now, member_);
    return Intern(v ? AsText(*v) : std::string());
  }
  return fixed_ids_[pos];
}

// Accepts whatever text parses as a time, where CanonicalTimeAt also demands the exact written
// form.
std::optional<int64_t> MemberColumn::TimeAt(size_t pos, int64_t now) const {
  if (fixed_times_.empty() && !fixed_.empty()) ReadFixedTimes();
  if (moving_[pos]) {
    const Json* v = MemberAt((*list_)[pos], now, member_);
    return TryParseSimTime(v ? AsText(*v) : std::string());
  }
  if (fixed_times_[pos] == kNoTime) return std::nullopt;
  return fixed_times_[pos];
}

// One entry per list position. The reference stays good until the list is indexed afresh.
const std::vector<int64_t>& World::Creations(const std::string& platform,
                                             const std::string& kind) const {
  return indexes.impl->For(platform, kind, Records(platform, kind)).created;
}

// Built on the first request for the member. Adding further columns to the map leaves this
// reference valid; re-indexing the list does not.
const MemberColumn& World::Column(const std::string& platform, const std::string& kind,
                                  const std::string& member) const {
  const Json& list = Records(platform, kind);
  auto& li = indexes.impl->For(platform, kind, list);
  auto it = li.columns.find(member);
  if (it == li.columns.end()) {
    it = li.columns.emplace(member, RecordIndexes::Impl::MakeColumn(list, member)).first;
  }
  return it->second;
}

// Needed after an edit that keeps the list's address and length, which For cannot notice.
// References obtained from the look-ups end here; the next query builds them anew.
void World::RecordsChanged(const std::string& platform, const std::string& kind) {
  indexes.impl->lists.erase(platform + "." + kind);
}

// Positions come in list order and include records whose first event still lies ahead.
const std::vector<size_t>& World::ShopRecords(const std::string& platform, const std::string& kind,
                                              int shop_no) const {
  static const std::vector<size_t> none;
  auto& li = indexes.impl->For(platform, kind, Records(platform, kind));
  auto it = li.by_shop.find(shop_no);
  return it == li.by_shop.end() ? none : it->second;
}

// Looks a value up in "fields" only; events are not consulted. The first search for a key indexes
// it for all shops, so a value patched in later is not found under its new text until
// RecordsChanged.
std::vector<size_t> World::FindRecords(const std::string& platform, const std::string& kind,
                                       const std::string& key, const std::string& value,
                                       int shop_no) const {
  const Json& list = Records(platform, kind);
  auto& li = indexes.impl->For(platform, kind, list);
  auto [it, fresh] = li.by_key.try_emplace(key);
  if (fresh) {
    for (size_t i = 0; i < list.size(); ++i) {
      auto f = list[i].find("fields");
      // Skipped records never enter the index, so the lookup of rec["fields"] further down finds
      // an object.
      if (f == list[i].end() || !f->is_object()) continue;
      auto v = f->find(key);
      // A record lacking the key is filed under the empty text, so a search for "" returns it.
      it->second[v == f->end() ? std::string() : AsText(*v)].push_back(i);
    }
  }
  std::vector<size_t> out;
  auto hit = it->second.find(value);
  if (hit == it->second.end()) return out;
  for (size_t i : hit->second) {
    // Keys are not patched by the handlers; a record whose key did change is not served.
    const Json& rec = list[i];
    if (rec.value("shop", 0) != shop_no) continue;
    if (AsText(rec["fields"].value(key, Json(""))) != value) continue;
    out.push_back(i);
  }
  return out;
}

// Narrows the list to records whose member takes a value in [start, end], both ends included, at
// some point of their history. A value of 100 at creation and 200 from an event makes the record a
// candidate for 50..120 even when the present view shows 200, so callers must still test the view.
// Positions come back ascending and without repeats.
std::vector<size_t> World::RecordsTouching(const std::string& platform, const std::string& kind,
                                           const std::string& member, int shop_no, int64_t start,
                                           int64_t end) const {
  const Json& list = Records(platform, kind);
  auto& li = indexes.impl->For(platform, kind, list);
  auto [it, fresh] = li.by_time.try_emplace(member);
  auto& times = it->second;
  if (fresh) {
    // Every value the member takes: at creation and in each event; a value that is not a
    // time makes the record a candidate for every window (the check on the view decides).
    constexpr int64_t kAny = INT64_MIN;
    for (size_t i = 0; i < list.size(); ++i) {
      const Json& rec = list[i];
      const int shop = rec.value("shop", 0);
      std::vector<int64_t> values;
      auto note = [&](const Json& v) {
        auto t = TryParseSimTime(AsText(v));
        values.push_back(t ? *t : kAny);
      };
      if (auto f = rec.find("fields"); f != rec.end() && f->is_object()) {
        if (auto v = f->find(member); v != f->end()) note(*v);
      }
      if (auto ev = rec.find("events"); ev != rec.end() && ev->is_array()) {
        for (const Json& e : *ev) {
          auto set = e.find("set");
          if (set == e.end() || !set->is_object()) continue;
          if (auto v = set->find(member); v != set->end()) note(*v);
        }
      }
      // ViewAt writes the secret last, over fields and events, and possibly encrypted, so its time
      // cannot be judged here. With "secret_in" set it goes into a nested object and leaves the
      // top-level member alone.
      if (auto sec = rec.find("secret"); sec != rec.end() && sec->is_object() &&
                                         sec->contains(member) &&
                                         rec.value("secret_in", "").empty()) {
        values.push_back(kAny);  // the secret's value is the one the view shows
      }
      // A record that never carries the member has no values here and so is no candidate for any
      // window.
      std::sort(values.begin(), values.end());
      values.erase(std::unique(values.begin(), values.end()), values.end());
      for (int64_t v : values) times.emplace_back(shop, v, i);
    }
    // Ordering by shop, then time, then position puts each shop's entries in one run that a binary
    // search can enter.
    std::sort(times.begin(), times.end());
  }
  std::vector<size_t> out;
  // Position 0 in the search tuple makes lower_bound land on the shop's first entry at or after
  // lo; the walk ends at the next shop or past hi.
  auto collect = [&](int64_t lo, int64_t hi) {
    auto from =
        std::lower_bound(times.begin(), times.end(), std::make_tuple(shop_no, lo, size_t{0}));
    for (auto p = from; p != times.end() && std::get<0>(*p) == shop_no && std::get<1>(*p) <= hi;
         ++p) {
      out.push_back(std::get<2>(*p));
    }
  };
  // The kAny entries stand at the front of the shop's run, outside an ordinary window, so they are
  // fetched separately.
  collect(INT64_MIN, INT64_MIN);
  collect(start, end);
  // Hits arrive in time order, and a record with two values in the window arrives twice: positions
  // 7, 2, 7 become 2, 7.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

Json World::ToJson() const {
  Json j = Json::object();
  j["anchor"] = FormatSimTime(anchor);
  j["settings"] = settings;
  Json shops_json = Json::array();
  for (const auto& s : shops) {
    Json o = {{"shop_no", s.shop_no},
              {"name", s.name},
              {"platform", s.platform},
              {"app_key", s.app_key},
              {"app_secret", s.app_secret},
              {"session_key", s.session_key},
              {"refresh_token", s.refresh_token},
              {"user_id", s.user_id},
              {"endpoint", s.endpoint},
              {"sync_store", s.sync_store}};
    // Left out when unset, so that loading the file again also leaves it unset.
    if (s.token_expired_at) o["token_expired_at"] = FormatSimTime(*s.token_expired_at);
    shops_json.push_back(o);
  }
  j["shops"] = shops_json;
  // A fixed order of platforms and kinds, so equal worlds write equal files.
  for (const auto& [platform, kinds] : Kinds()) {
    // Only kinds from the table are written, and a platform missing from the data is left out.
    auto p = data.find(platform);
    if (p == data.end()) continue;
    Json out = Json::object();
    for (const std::string& kind : kinds) {
      auto k = p->find(kind);
      if (k == p->end()) continue;
      Json list = *k;
      for (Json& rec : list) StripInternal(rec);
      out[kind] = std::move(list);
    }
    j[platform] = std::move(out);
  }
  Json files_json = Json::array();
  for (const auto& f : files) {
    // File contents may be arbitrary bytes, which a JSON string cannot carry, hence Base64.
    files_json.push_back({{"name", f.name},
                          {"content_base64", Base64Encode(f.content)},
                          {"publish_wrong_digest", f.publish_wrong_digest}});
  }
  j["files"] = files_json;
  return j;
}

// The other overload moves the record lists out of its argument, so the caller's document is
// protected by a copy.
World World::FromJson(const Json& j) {
  Json copy = j;
  return FromJson(std::move(copy));
}

// Leaves j with its lists taken out. Every failure reaches the caller as a runtime_error, except
// errors such as running out of memory.
World World::FromJson(Json&& j) {
  if (!j.is_object()) throw std::runtime_error("world is not a JSON object");
  World w;
  try {
    w.anchor = j.contains("anchor") ? ParseSimTime(j["anchor"].get<std::string>()) : 0;
    if (j.contains("settings")) w.settings = j["settings"];
    for (const Json& o : j.value("shops", Json::array())) {
      Shop s;
      // The number and the platform are required, and at() throws without them; the other shop
      // members fall back to empty or false.
      s.shop_no = o.at("shop_no").get<int>();
      s.name = o.value("name", "");
      s.platform = o.at("platform").get<std::string>();
      s.app_key = o.value("app_key", "");
      s.app_secret = o.value("app_secret", "");
      s.session_key = o.value("session_key", "");
      s.refresh_token = o.value("refresh_token", "");
      s.user_id = o.value("user_id", "");
      s.endpoint = o.value("endpoint", "");
      s.sync_store = o.value("sync_store", false);
      if (o.contains("token_expired_at")) {
        s.token_expired_at = ParseSimTime(o["token_expired_at"].get<std::string>());
      }
      if (w.FindShop(s.shop_no)) {
        throw std::runtime_error("shop number " + std::to_string(s.shop_no) + " twice");
      }
      w.shops.push_back(std::move(s));
    }
    // Every list exists from the start, so adding a record later never moves the others;
    // made before the records move in, as a growing object would copy the lists it holds.
    for (const auto& [platform, kinds] : Kinds()) {
      Json& p = w.data[platform];
      p = Json::object();
      for (const std::string& kind : kinds) p[kind] = Json::array();
    }
    for (const auto& [platform, kinds] : Kinds()) {
      if (!j.contains(platform)) continue;
      Json& pj = j[platform];
      for (auto it = pj.begin(); it != pj.end(); ++it) {
        if (std::find(kinds.begin(), kinds.end(), it.key()) == kinds.end()) {
          throw std::runtime_error("unknown record kind " + platform + "." + it.key());
        }
        // Taken, not copied: a large world would otherwise be held twice while it loads.
        Json list = std::move(it.value());
        if (!list.is_array())
          throw std::runtime_error(platform + "." + it.key() + " is not an array");
        for (Json& rec : list) NormalizeRecord(rec);
        w.data[platform][it.key()] = std::move(list);
      }
    }
    for (const Json& f : j.value("files", Json::array())) {
      CompanionFile cf;
      cf.name = f.at("name").get<std::string>();
      cf.content = Base64DecodeLenient(f.value("content_base64", ""));
      cf.publish_wrong_digest = f.value("publish_wrong_digest", false);
      w.files.push_back(std::move(cf));
    }
  } catch (const nlohmann::json::exception& e) {
    // The runtime_errors thrown inside the block match neither handler and pass on with their own
    // text.
    throw std::runtime_error(std::string("world: ") + e.what());
  } catch (const std::invalid_argument& e) {
    throw std::runtime_error(std::string("world: ") + e.what());
  }
  // One app key must mean one secret, as it does on the platforms.
  std::map<std::string, std::string> secrets;
  for (const auto& s : w.shops) {
    // Shops without an app key are left out, or their unrelated secrets would be compared with
    // each other under the empty key.
    if (s.app_key.empty()) continue;
    auto [it, fresh] = secrets.emplace(s.app_key, s.app_secret);
    if (!fresh && it->second != s.app_secret) {
      throw std::runtime_error("app key " + s.app_key + " has two secrets");
    }
  }
  return w;
}

// Brings data that was put together in code into the form FromJson yields. Run it before the first
// look-up: indexes already built keep their old creation times, because the lists keep address and
// length.
void World::Normalize() {
  for (auto pit = data.begin(); pit != data.end(); ++pit) {
    for (auto kit = pit.value().begin(); kit != pit.value().end(); ++kit) {
      for (Json& rec : kit.value()) NormalizeRecord(rec);
    }
  }
  for (const auto& [platform, kinds] : Kinds()) {
    for (const std::string& kind : kinds) {
      if (!data[platform].contains(kind)) data[platform][kind] = Json::array();
    }
  }
}

// Relies on the sorted order and on "_t"; a record with no events, or an empty list of them, has
// no creation time.
std::optional<int64_t> FirstEventTime(const Json& record) {
  auto ev = record.find("events");
  if (ev == record.end() || ev->empty()) return std::nullopt;
  return (*ev)[0]["_t"].get<int64_t>();
}

// The first event's own second counts: with a first event at 100 the record is absent at 99 and
// present at 100.
bool ExistsAt(const Json& record, int64_t now) {
  auto first = FirstEventTime(record);
  return !first || *first <= now;
}

// The last event up to `now` that sets the member wins over "fields"; null means nothing has set
// it yet. With status A in "fields" and an event at 200 setting B, 199 gives A and 200 gives B.
// The pointer leads into the record, and "secret" is not consulted.
const Json* MemberAt(const Json& record, int64_t now, const std::string& member) {
  const Json* value = nullptr;
  if (auto f = record.find("fields"); f != record.end() && f->is_object()) {
    if (auto v = f->find(member); v != f->end()) value = &*v;
  }
  if (auto ev = record.find("events"); ev != record.end()) {
    for (const Json& e : *ev) {
      if (e["_t"].get<int64_t>() > now) break;
      auto set = e.find("set");
      if (set == e.end()) continue;
      if (auto v = set->find(member); v != set->end()) value = &*v;
    }
  }
  return value;
}

// Works on copies, so the record stays as it was. Fields come first, then events up to `now`, then
// the secret, each overwriting what went before; a record not yet created gives nullopt.
std::optional<Json> ViewAt(const Json& record, int64_t now, const Shop* shop, Encryptor encrypt) {
  auto first = FirstEventTime(record);
  if (first && *first > now) return std::nullopt;
  Json view = record["fields"];
  Json items = record.contains("items") ? record["items"] : Json();
  if (record.contains("events")) {
    for (const Json& e : record["events"]) {
      if (e["_t"].get<int64_t>() > now) break;
      if (e.contains("set")) MergeInto(view, e["set"]);
      // The patch carries no item number: it applies to every item alike.
      if (e.contains("items_set") && items.is_array()) {
        for (Json& item : items) MergeInto(item, e["items_set"]);
      }
    }
  }
  if (record.contains("secret")) {
    // Encrypted members sit at the top or inside one nested object ("secret_in").
    std::string inside = record.value("secret_in", "");
    // The nested object is created before its address is taken, since adding a member to the view
    // could move it. After that the loop writes through target alone.
    Json* target = &view;
    if (!inside.empty()) {
      if (!view[inside].is_object()) view[inside] = Json::object();
      target = &view[inside];
    }
    for (auto it = record["secret"].begin(); it != record["secret"].end(); ++it) {
      std::string plain =
          it.value().is_string() ? it.value().get<std::string>() : it.value().dump();
      // An empty value stays empty, because its cipher would be padded to full length and look
      // like real data. Without an encryptor or a shop the plain text is shown.
      if (encrypt && shop && !plain.empty()) {
        (*target)[it.key()] = encrypt(*shop, it.key(), plain);
      } else {
        (*target)[it.key()] = plain;
      }
    }
  }
  if (!items.is_null()) view["_items"] = std::move(items);
  return view;
}

World LoadWorld(const std::string& dir) {
  std::filesystem::path p = std::filesystem::path(dir) / "world.json";
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  // Its callbacks return true or throw, so the result of the parse needs no test.
  WorldReader reader;
  try {
    // Straight from the file: a large world's text is never held beside its records.
    Json::sax_parse(in, &reader);
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(p.string() + ": " + e.what());
  }
  return World::FromJson(reader.Take());
}

void SaveWorld(const World& world, const std::string& dir) {
  std::filesystem::create_directories(dir);
  std::filesystem::path p = std::filesystem::path(dir) / "world.json";
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + p.string());
  out << world.ToJson().dump(1) << "\n";
  // By default a stream records a failed write without throwing, so its state is tested again
  // after the output.
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

// Strings come without quotes and numbers as written in JSON, so 12 and "12" compare equal in
// searches; null reads like an absent member.
std::string AsText(const Json& j) {
  if (j.is_string()) return j.get<std::string>();
  if (j.is_null()) return "";
  return j.dump();
}

// Nine digits are at most 999999999, so the sum cannot overflow. "42" runs 4, then 4*10+2; a sign,
// a decimal point or an empty text gives the fallback.
int64_t SmallCount(const Json& j, int64_t fallback) {
  std::string t = AsText(j);
  if (t.empty() || t.size() > 9) return fallback;
  int64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return fallback;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Pads with zero bytes to whole 16-byte blocks: 5 bytes become 32, 33 become 48. Decryption strips
// trailing zero bytes, so a plain text ending in them would not come back whole.
std::string EncryptBuyerField(const std::string& key, const std::string& plain,
                              std::string_view marker) {
  std::string block = plain;
  // The platforms' buyer ciphers are long even for a short nick or phone, and the product
  // tells a stored cipher from a deciphered nick by that (over 30 characters): at least two
  // blocks, so the shortest cipher here is 49 characters.
  block.resize(std::max<size_t>(32, (plain.size() + 15) / 16 * 16), '\0');
  std::string cipher;
  Aes256EcbEncrypt(key, block, &cipher);
  return "~" + Base64Encode(cipher) + std::string(marker);
}

std::optional<std::string> DecryptBuyerField(const std::string& key, const std::string& text,
                                             std::string_view marker) {
  // The length test comes first because the reads after it need the "~", at least one cipher
  // character and the marker to be there.
  if (text.size() < 2 + marker.size() || text[0] != '~' ||
      std::string_view(text).substr(text.size() - marker.size()) != marker) {
    return std::nullopt;
  }
  // Cuts off the leading "~" and the marker: 49 characters with a marker of 4 leave 44, which
  // decode to 32 bytes.
  auto cipher = Base64DecodeStrict(text.substr(1, text.size() - 1 - marker.size()));
  if (!cipher || cipher->empty()) return std::nullopt;
  std::string plain;
  if (!Aes256EcbDecrypt(key, *cipher, &plain)) return std::nullopt;
  while (!plain.empty() && plain.back() == '\0') plain.pop_back();
  if (!IsValidUtf8(plain)) return std::nullopt;  // another shop's key
  return plain;
}

}  // namespace ob::sim
