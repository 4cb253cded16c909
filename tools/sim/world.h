// The simulator's data: shops with their credentials and every platform's records, each record
// carrying a timeline so that its state can be read at any moment of the simulator's clock.
//
// A record is a JSON object in the platform's own answer shape:
//   "shop": shop number,
//   "fields": the members as they were created (names and value types as the platform sends),
//   "events": [{"at":"yyyy-MM-dd HH:mm:ss","set":{...},"items_set":{...}}...] patches applied
//             in time order; a record exists from its first event on (always when none),
//   "secret": members that the platform sends encrypted, in plain form ("secret_in": the
//             member of the nested object that holds them, when they are not at the top),
//   "items": sub-records (Taobao orders, JD items...) patched by "items_set".
// The same structure is the fixture file format, so a hand-written case is a small world.json.
#pragma once

#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ob::sim {

using Json = nlohmann::ordered_json;

// Seconds on the simulator's clock: true epoch seconds; shown as China time.
int64_t ParseSimTime(const std::string& text);  // throws std::invalid_argument
std::optional<int64_t> TryParseSimTime(const std::string& text);
std::string FormatSimTime(int64_t seconds);

struct Shop {
  int shop_no = 0;
  std::string name;
  std::string platform;  // taobao tmall jd pdd suning vip vipmp gome webshop
  std::string app_key;
  std::string app_secret;
  std::string session_key;  // access token
  std::string refresh_token;
  std::string user_id;   // taobao_user_id column (Vipshop vendor id)
  std::string endpoint;  // path under the base URL that the shop's SessionUrl names
  std::optional<int64_t> token_expired_at;
  bool sync_store = false;

  // The PlatformSource text of the shop registry ("淘宝", "天猫", ...).
  std::string Source() const;
  bool Relayed() const {
    return platform == "taobao" || platform == "tmall" || platform == "jd" || platform == "pdd";
  }
};

struct CompanionFile {
  std::string name;
  std::string content;                // raw bytes
  bool publish_wrong_digest = false;  // the published digest deliberately does not match
};

// Look-ups into the record lists, built on first use and rebuilt when a list changed length
// (see RecordIndex in world.cpp). Copies of a world start without them.
class RecordIndexes {
 public:
  RecordIndexes();
  ~RecordIndexes();
  RecordIndexes(const RecordIndexes&);
  RecordIndexes& operator=(const RecordIndexes&);
  RecordIndexes(RecordIndexes&&) noexcept;
  RecordIndexes& operator=(RecordIndexes&&) noexcept;
  struct Impl;
  std::unique_ptr<Impl> impl;
};

// One member of every record of a list, read at a moment without building views: the value
// at creation, unless events of the record set it (then its timeline is read).
class MemberColumn {
 public:
  const Json* At(size_t pos, int64_t now) const;
  // The value read as a "yyyy-MM-dd HH:mm:ss" time; nullopt when it is none.
  std::optional<int64_t> TimeAt(size_t pos, int64_t now) const;
  // Whether the value is a time written exactly as FormatSimTime writes it (then two such
  // values compare as texts the way their times compare), with the time in *t.
  bool CanonicalTimeAt(size_t pos, int64_t now, int64_t* t) const;
  // The value's text (as AsText gives it) as a small number: equal texts, equal numbers, so a
  // filter can judge each distinct text once. TextOf gives the text back.
  uint32_t TextIdAt(size_t pos, int64_t now) const;
  const std::string& TextOf(uint32_t id) const { return texts_[id]; }
  size_t TextCount() const { return texts_.size(); }

 private:
  void ReadFixedTimes() const;
  uint32_t Intern(std::string text) const;
  friend struct RecordIndexes::Impl;
  static constexpr int64_t kNoTime = INT64_MIN;
  std::string member_;
  const Json::array_t* list_ = nullptr;
  std::vector<const Json*> fixed_;
  std::vector<char> moving_;
  mutable std::vector<int64_t> fixed_times_;  // parsed on first use
  mutable std::vector<char> fixed_canonical_;
  mutable std::vector<uint32_t> fixed_ids_;  // interned on first use
  mutable std::vector<std::string> texts_;
  mutable std::unordered_map<std::string, uint32_t> text_ids_;
};

struct World {
  int64_t anchor = 0;  // the generator's "now": data lies before it, later events after it
  Json settings = Json::object();
  std::vector<Shop> shops;
  // Per platform: {"trades":[...], "refunds":[...], ...}; see world.cpp for the kinds.
  Json data = Json::object();
  std::vector<CompanionFile> files;
  mutable RecordIndexes indexes;

  const Shop* FindShop(int shop_no) const;
  Shop* FindShop(int shop_no);
  // The shop whose token this is (any platform in `platforms`, comma-free list of codes).
  const Shop* FindShopByToken(const std::string& token,
                              std::initializer_list<const char*> platforms) const;
  // A secret for an app key of one of the platforms, when the key is known.
  std::optional<std::string> SecretOf(const std::string& app_key,
                                      std::initializer_list<const char*> platforms) const;

  Json& Records(const std::string& platform, const std::string& kind);
  const Json& Records(const std::string& platform, const std::string& kind) const;

  // To be called after records of the list were patched in place (events added, keys or
  // time members changed): its look-ups are built afresh on next use.
  void RecordsChanged(const std::string& platform, const std::string& kind);
  // The time each record of the list comes to exist (INT64_MIN: always), and a member column of the
  // list. Both stay right while handlers patch values in place; a handler that adds members
  // or events calls RecordsChanged.
  const std::vector<int64_t>& Creations(const std::string& platform, const std::string& kind) const;
  const MemberColumn& Column(const std::string& platform, const std::string& kind,
                             const std::string& member) const;
  // Positions in Records(platform, kind) of the shop's records, in list order.
  const std::vector<size_t>& ShopRecords(const std::string& platform, const std::string& kind,
                                         int shop_no) const;
  // Positions of the shop's records whose "fields" member `key` reads `value` (as AsText
  // gives it), in list order.
  std::vector<size_t> FindRecords(const std::string& platform, const std::string& kind,
                                  const std::string& key, const std::string& value,
                                  int shop_no) const;
  // Positions of the shop's records whose time member `member` (a "yyyy-MM-dd HH:mm:ss"
  // text) takes a value within [start, end] at some moment of their timeline, in list order:
  // the candidates for a window, to be checked against the state at the moment asked.
  std::vector<size_t> RecordsTouching(const std::string& platform, const std::string& kind,
                                      const std::string& member, int shop_no, int64_t start,
                                      int64_t end) const;

  // Gives events their numeric times in time order and creates every record list; FromJson
  // does it, a world built in code calls it once.
  void Normalize();

  Json ToJson() const;
  static World FromJson(const Json& j);  // throws std::runtime_error with the reason
  static World FromJson(Json&& j);       // the same, taking the records instead of copying
};

// The record as it stands at `now`, or nullopt when it does not exist yet. Encrypted members
// are given in plain form (the truth); `encrypt` turns them into what the platform sends.
using Encryptor = std::string (*)(const Shop& shop, const std::string& member,
                                  const std::string& plain);
std::optional<Json> ViewAt(const Json& record, int64_t now, const Shop* shop = nullptr,
                           Encryptor encrypt = nullptr);

// Time of the record's first event (creation), or nullopt when it has no events.
std::optional<int64_t> FirstEventTime(const Json& record);

// Whether the record exists at `now`, and one member of its view there without building the
// view (nullptr when the view lacks it). Not for encrypted members, nor "_items".
bool ExistsAt(const Json& record, int64_t now);
const Json* MemberAt(const Json& record, int64_t now, const std::string& member);

// Loads or writes DIR/world.json (companion files travel inside it, Base64-encoded).
World LoadWorld(const std::string& dir);
void SaveWorld(const World& world, const std::string& dir);

// A member as text for comparisons: strings as they are, null as "", numbers in their digits.
std::string AsText(const Json& j);
// A small whole number (at most 9 digits) sent as a number or as digits; fallback otherwise.
int64_t SmallCount(const Json& j, int64_t fallback);

// The buyer-field cipher Taobao and Pinduoduo answers share: AES-256-ECB under the shop's
// key with zero fill, Base64 between "~" and the platform's marker ("~1~~" Taobao, "~0~~"
// Pinduoduo). Decrypting with another shop's key gives nullopt (the text is not UTF-8).
std::string EncryptBuyerField(const std::string& key, const std::string& plain,
                              std::string_view marker);
std::optional<std::string> DecryptBuyerField(const std::string& key, const std::string& text,
                                             std::string_view marker);

}  // namespace ob::sim
