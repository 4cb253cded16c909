/*
 * Checks and answers simulated JD requests from the world's records. CheckJdRequest runs first and
 * returns a JdAuth holding either a finished error answer or the shop, method and parsed
 * parameters. AnswerJd passes a stored error through unchanged and otherwise picks the handler by
 * method name. Keys are derived afresh from the shop on each call, so the order handler encrypts
 * and the key handler publishes the same keys without storing them. Handlers that read orders or
 * refunds take each record as it stands at the caller's `now`; the key report is the one that
 * writes to the world.
 */
#include "tools/sim/jd.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <set>

#include "core/crypto.h"
#include "core/text.h"
#include "tools/sim/signing.h"

namespace ob::sim {

namespace {

// AES-128-CBC with PKCS#7 padding; JD's field cipher, which the shared primitives lack.
bool Aes128Cbc(bool encrypt, const std::string& key, const std::string& iv, const std::string& in,
               std::string* out) {
  // AES-128 reads only the first 16 key bytes, so a longer key is accepted, while the IV must be
  // exactly one block.
  if (key.size() < 16 || iv.size() != 16) return false;
  // The deleter frees the context on every return path below, including the failures.
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      &EVP_CIPHER_CTX_free);
  if (!ctx ||
      EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr,
                        reinterpret_cast<const unsigned char*>(key.data()),
                        reinterpret_cast<const unsigned char*>(iv.data()), encrypt ? 1 : 0) != 1) {
    return false;
  }
  // Room for the padding, which adds 1 to 16 bytes: a 5-byte text gets a 37-byte buffer and fills
  // 16 of it. The resize below cuts the rest.
  out->assign(in.size() + 32, '\0');
  int n1 = 0, n2 = 0;
  auto* dst = reinterpret_cast<unsigned char*>(out->data());
  // Final writes behind what Update produced, hence dst + n1. When decrypting, it fails if the
  // padding is malformed or the input is not whole blocks; `out` then still has its oversized,
  // partly written content and must not be used.
  if (EVP_CipherUpdate(ctx.get(), dst, &n1, reinterpret_cast<const unsigned char*>(in.data()),
                       static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), dst + n1, &n2) != 1) {
    return false;
  }
  out->resize(static_cast<size_t>(n1 + n2));
  return true;
}

// The methods CheckJdRequest lets through. A name added here also needs a branch in AnswerJd, or
// the request passes every check and still ends in error 22.
const std::set<std::string>& KnownMethods() {
  static const std::set<std::string> m = {"jingdong.pop.order.search",
                                          "jingdong.order.venderRemark.queryByOrderId",
                                          "jingdong.pop.afs.soa.refundapply.queryPageList",
                                          "jingdong.jos.voucher.info.get",
                                          "jingdong.jos.master.key.get",
                                          "jingdong.jos.secret.api.report.get"};
  return m;
}

// Taking a Json lets the handlers pass a bare brace list: a list of pairs that each start with a
// string converts to a JSON object.
std::string Dump(const Json& j) { return j.dump(); }

// Keys a fixture can name in an order's "_jd_keys" ({"member": "current" | "retired" | "bill" |
// "unknown" | "mismatched"}): "unknown" is a key id the key service never lists, "mismatched"
// a key it lists with a digest that does not match its bytes.
constexpr const char* kJdKeyChoice = "_jd_keys";
// JdKeysOf lists only versions 0 and 1, so neither of these two versions can collide with a
// granted key, and JdDecrypt finds no key for values written under them.
constexpr int kUnknownVersion = 9;
constexpr int kMismatchedVersion = 2;

// Builds an extra key under the shop's own service name. Its id follows the usual rule, so for
// shop 1 and version 2 it is the MD5 of "sim-jd-svc-12". EncryptField and MasterKeys must pass the
// same version and seed for the mismatched key, or the listed bytes would not be the ones that
// encrypted the field.
JdGrantedKey OwnServiceKey(const Shop& shop, int version, const std::string& seed) {
  const JdKey k = JdKeyOf(shop);
  return {k.service, version, 0, Base64Encode(Md5(k.service + std::to_string(version))),
          Base64Encode(Sha256(seed + "|" + std::to_string(shop.shop_no) + "|" + shop.app_secret))};
}

// Looks at the shop's raw order records without regard to time, so the mismatched key is listed
// even while the order that needs it has no view yet. One member of one order is enough.
bool ShopUsesMismatchedKey(const World& w, const Shop& shop) {
  for (const Json& rec : w.Records("jd", "orders")) {
    if (rec.value("shop", 0) != shop.shop_no || !rec.contains("fields")) continue;
    const Json& fields = rec["fields"];
    if (!fields.contains(kJdKeyChoice) || !fields[kJdKeyChoice].is_object()) continue;
    for (const auto& [member, choice] : fields[kJdKeyChoice].items()) {
      if (AsText(choice) == "mismatched") return true;
    }
  }
  return false;
}

// A page of orders carries fields under more than one key, as after a rotation: the address
// under the retired version of the shop's own service, the mobile under the second granted
// service, the rest under the current key; an order's "_jd_keys" overrides this per member.
std::string EncryptField(const Shop& shop, const Json& fields, const std::string& member,
                         const std::string& plain) {
  // The indexes used below depend on the order JdKeysOf returns: 0 current, 1 retired, 2 second
  // service.
  const std::vector<JdGrantedKey> keys = JdKeysOf(shop);
  std::string choice = member == "fullAddress" ? "retired"
                       : member == "mobile"    ? "bill"
                                               : "current";
  // The override is per member: an order that names only "mobile" keeps the defaults for its other
  // members.
  if (fields.contains(kJdKeyChoice) && fields[kJdKeyChoice].is_object() &&
      fields[kJdKeyChoice].contains(member)) {
    choice = AsText(fields[kJdKeyChoice][member]);
  }
  if (choice == "retired") return JdEncryptWith(keys[1], plain);
  if (choice == "bill") return JdEncryptWith(keys[2], plain);
  if (choice == "unknown") {
    return JdEncryptWith(OwnServiceKey(shop, kUnknownVersion, "jd-unknown-key"), plain);
  }
  if (choice == "mismatched") {
    return JdEncryptWith(OwnServiceKey(shop, kMismatchedVersion, "jd-mismatched-key"), plain);
  }
  // Reached for "current" and also for any choice not recognised above.
  return JdEncryptWith(keys[0], plain);
}

// Collects the shop's records of one kind as they stand at `now`, leaving out those with no view
// at that time. With `encrypted` set, the members named by a record's "secret" are replaced by
// ciphertext in the view; the record itself is const and keeps its plain text.
std::vector<Json> ShopViews(const World& w, const char* kind, const Shop& shop, int64_t now,
                            bool encrypted) {
  std::vector<Json> out;
  for (const Json& rec : w.Records("jd", kind)) {
    if (rec.value("shop", 0) != shop.shop_no) continue;
    auto v = ViewAt(rec, now);
    if (!v) continue;
    if (encrypted && rec.contains("secret")) {
      // The key a member is written under depends on the record, so encrypt here rather
      // than through the shared view's per-member hook.
      const std::string inside = rec.value("secret_in", "");
      Json& target = inside.empty() ? *v : (*v)[inside];
      // Only the key names of "secret" matter here; the plain text comes from the view, so an edit
      // that the view applies is what gets encrypted. An empty text stays empty instead of
      // becoming a block of encrypted padding.
      for (auto it = rec["secret"].begin(); it != rec["secret"].end(); ++it) {
        const std::string plain = AsText(target[it.key()]);
        if (!plain.empty()) target[it.key()] = EncryptField(shop, rec["fields"], it.key(), plain);
      }
    }
    out.push_back(std::move(*v));
  }
  return out;
}

// Reads a time parameter. A missing member, a text that is not 19 characters long (the length of
// "yyyy-MM-dd HH:mm:ss") and an unparsable one all give nullopt, which the callers answer with
// error 70.
std::optional<int64_t> ParamTime(const Json& p, const char* key) {
  if (!p.contains(key)) return std::nullopt;
  std::string t = AsText(p[key]);
  if (t.size() != 19) return std::nullopt;
  return TryParseSimTime(t);
}

// Filters the shop's orders by modification time and state, sorts them, cuts out one page and then
// drops the members that were not asked for. Encryption has already happened in ShopViews, for
// every order with a view and not just for the page returned.
std::string OrderSearch(const World& w, int64_t now, const Shop& shop, const Json& p) {
  auto start = ParamTime(p, "start_date");
  auto end = ParamTime(p, "end_date");
  if (!start || !end) return JdError("70", "参数错误：start_date/end_date", "Invalid parameter");
  std::set<std::string> states;
  std::string st = AsText(p.value("order_state", Json("")));
  size_t pos = 0;
  // Splits at commas. The last piece has no comma, so c becomes the size and pos ends one past it,
  // which stops the loop. "A, B" gives A and B; an empty text gives one blank piece, which is
  // skipped, and so no state filter.
  while (pos <= st.size()) {
    size_t c = st.find(',', pos);
    if (c == std::string::npos) c = st.size();
    std::string s = Trim(st.substr(pos, c - pos));
    if (!s.empty()) states.insert(s);
    pos = c + 1;
  }
  int64_t page = SmallCount(p.value("page", Json("1")), -1);
  int64_t size = SmallCount(p.value("page_size", Json("20")), -1);
  // Pages count from 1. The -1 passed to SmallCount above makes an unusable number fail here
  // instead of silently becoming a default page.
  if (page < 1 || size < 1 || size > 100)
    return JdError("70", "参数错误：page/page_size", "Invalid parameter");
  // The same comma split as for the states; an empty set means every public member is returned.
  std::set<std::string> wanted;
  std::string fields = AsText(p.value("optional_fields", Json("")));
  pos = 0;
  while (pos <= fields.size()) {
    size_t c = fields.find(',', pos);
    if (c == std::string::npos) c = fields.size();
    std::string f = Trim(fields.substr(pos, c - pos));
    if (!f.empty()) wanted.insert(f);
    pos = c + 1;
  }
  std::vector<Json> hits;
  for (Json& v : ShopViews(w, "orders", shop, now, true)) {
    auto m = TryParseSimTime(AsText(v.value("modified", Json(""))));
    // Both ends are inclusive, so an order modified exactly on the border of two adjoining windows
    // appears in both.
    if (!m || *m < *start || *m > *end) continue;
    if (!states.empty() && !states.count(AsText(v.value("orderState", Json(""))))) continue;
    hits.push_back(std::move(v));
  }
  // A fixed order keeps an order from moving between pages when the client fetches them one by
  // one. Texts are compared, which matches time order for "yyyy-MM-dd HH:mm:ss"; ids with equal
  // times also sort as text, so "10" comes before "9".
  std::stable_sort(hits.begin(), hits.end(), [](const Json& a, const Json& b) {
    return std::make_pair(AsText(a["modified"]), AsText(a["orderId"])) <
           std::make_pair(AsText(b["modified"]), AsText(b["orderId"]));
  });
  Json list = Json::array();
  // Page 2 with size 20 covers hits 20 to 39. A page past the end gives an empty list and no
  // error.
  for (int64_t i = (page - 1) * size; i < page * size && i < static_cast<int64_t>(hits.size());
       ++i) {
    Json& v = hits[static_cast<size_t>(i)];
    // Must come before the copy below, which drops names starting with an underscore. After the
    // rename the items are also subject to optional_fields under their public name.
    if (v.contains("_items")) {
      v["itemInfoList"] = v["_items"];
      v.erase("_items");
    }
    Json o = Json::object();
    for (auto it = v.begin(); it != v.end(); ++it) {
      // Members with a leading underscore, such as "_vender_remark", belong to the simulator and
      // must not reach the client.
      if (it.key()[0] == '_') continue;
      if (!wanted.empty() && !wanted.count(it.key())) continue;
      o[it.key()] = it.value();
    }
    list.push_back(o);
  }
  // orderTotal counts all matches before paging, so the client can work out how many pages to
  // fetch.
  Json result = {{"orderTotal", hits.size()}, {"orderInfoList", list}};
  return Dump({{"jingdong_pop_order_search_responce",
                {{"code", "0"}, {"searchorderinfo_result", result}}}});
}

// Finds the order by the id in its raw fields, then reads the remark from its view at `now`, so a
// later edit of the remark shows up once the view includes it.
std::string VenderRemark(const World& w, int64_t now, const Shop& shop, const Json& p) {
  std::string id = AsText(p.value("order_id", Json("")));
  for (const Json& rec : w.Records("jd", "orders")) {
    if (rec.value("shop", 0) != shop.shop_no ||
        AsText(rec["fields"].value("orderId", Json(""))) != id)
      continue;
    auto v = ViewAt(rec, now);
    // An order with no view at `now` gets the same answer as an id that does not exist.
    if (!v) break;
    Json result = {{"api_jos_result", {{"success", true}, {"result_code", "0"}}}};
    // An order without a remark is still a success; the member is simply absent.
    if (v->contains("_vender_remark")) result["vender_remark"] = (*v)["_vender_remark"];
    return Dump({{"jingdong_order_venderRemark_queryByOrderId_responce",
                  {{"code", "0"}, {"venderRemarkQueryResult", result}}}});
  }
  // The outer code stays "0" even here, so the client has to read api_jos_result to learn that the
  // lookup failed.
  return Dump(
      {{"jingdong_order_venderRemark_queryByOrderId_responce",
        {{"code", "0"},
         {"venderRemarkQueryResult",
          {{"api_jos_result", {{"success", false}, {"result_describe", "订单不存在"}}}}}}}});
}

// Works like OrderSearch with an inclusive window on applyTime, but the members go out unencrypted
// and the hits keep the order of the records. totalCount again counts all matches, not the page.
std::string Refunds(const World& w, int64_t now, const Shop& shop, const Json& p) {
  auto start = ParamTime(p, "applyTimeStart");
  auto end = ParamTime(p, "applyTimeEnd");
  int64_t page = SmallCount(p.value("pageIndex", Json("1")), -1);
  int64_t size = SmallCount(p.value("pageSize", Json("20")), -1);
  if (!start || !end || page < 1 || size < 1 || size > 100) {
    return JdError("70", "参数错误", "Invalid parameter");
  }
  std::vector<Json> hits;
  for (Json& v : ShopViews(w, "refunds", shop, now, false)) {
    auto t = TryParseSimTime(AsText(v.value("applyTime", Json(""))));
    if (!t || *t < *start || *t > *end) continue;
    hits.push_back(std::move(v));
  }
  Json list = Json::array();
  for (int64_t i = (page - 1) * size; i < page * size && i < static_cast<int64_t>(hits.size());
       ++i) {
    list.push_back(hits[static_cast<size_t>(i)]);
  }
  return Dump(
      {{"jingdong_pop_afs_soa_refundapply_queryPageList_responce",
        {{"code", "0"},
         {"queryResult", {{"success", true}, {"totalCount", hits.size()}, {"result", list}}}}}});
}

// Hands out the voucher id and key that the client needs for its master-key call: the id goes back
// as tid, the key signs the request. The voucher itself travels as Base64 of its JSON.
std::string Voucher(const Shop& shop, int64_t now) {
  JdKey k = JdKeyOf(shop);
  // Seconds become milliseconds. The validity runs from one day before `now` to 30 days after it,
  // so a voucher is always current when fetched.
  Json data = {{"act", "decrypt"},
               {"effective", (now - 86400) * 1000},
               {"expired", (now + 30 * 86400) * 1000},
               {"id", k.voucher_id},
               {"key", k.voucher_key},
               {"service", k.service},
               {"stype", 2}};
  // The digest covers `data` alone, so `data` must be complete before this line.
  Json voucher = {{"sig", Base64Encode(Sha256(data.dump()))},
                  {"data", data},
                  {"externalData", {{"zone", "CN-0"}}}};
  return Dump({{"jingdong_jos_voucher_info_get_responce",
                {{"code", "0"},
                 {"response",
                  {{"errorCode", "0"},
                   {"errorMsg", "成功"},
                   {"data", {{"voucher", Base64Encode(voucher.dump())}}}}}}}});
}

// The key service's signature: Base64 of HMAC-SHA256, keyed with the Base64-decoded voucher
// key, over the compact JSON of sdk_ver, ts and tid in this order.
std::string MasterKeySig(const std::string& voucher_key, const Json& p) {
  // Values keep their JSON type, so the number 5 and the text "5" give different signatures. An
  // absent member goes in as null and keeps the three-member shape.
  Json text = {{"sdk_ver", p.value("sdk_ver", Json())},
               {"ts", p.value("ts", Json())},
               {"tid", p.value("tid", Json())}};
  return Base64Encode(HmacSha256(Base64DecodeLenient(voucher_key), text.dump()));
}

// Answers the key service's call after four checks: voucher id, number types, signature, age. The
// first one that fails decides the status code, and the HTTP-level code stays "0" in every case.
std::string MasterKeys(const World& w, const Shop& shop, int64_t now, const Json& p) {
  JdKey k = JdKeyOf(shop);
  auto refuse = [](int code, const std::string& message) {
    // The member the client reads (errorMsg) never says "Success" on a refusal.
    return Dump(
        {{"jingdong_jos_master_key_get_responce",
          {{"code", "0"},
           {"response",
            {{"status_code", code}, {"status_message", message}, {"errorMsg", message}}}}}});
  };
  if (AsText(p.value("tid", Json(""))) != k.voucher_id) return refuse(1001, "tid-not-found");
  // Must precede the age check below, which reads ts as an integer without testing it again.
  if (!p.value("sdk_ver", Json()).is_number_integer() || !p.value("ts", Json()).is_number_integer())
    return refuse(1002, "request-invalid: sdk_ver and ts must be numbers");
  if (AsText(p.value("sig", Json(""))) != MasterKeySig(k.voucher_key, p))
    return refuse(1003, "request-verify-failed");
  // The key service takes ts as true epoch milliseconds and refuses a stale request (a ts
  // read from a China-time clock as if it were UTC is eight hours ahead).
  if (!TimestampFresh(w, now, p["ts"].get<int64_t>() / 1000))
    return refuse(1004, "request-expired: ts is not the current time");
  // Every granted service with all its keys, the retired ones too (the client must still
  // decrypt what was written under them).
  std::vector<JdGrantedKey> granted = JdKeysOf(shop);
  // Decided per shop, so a shop whose orders never name the mismatched key gets the plain
  // three-key list.
  const bool mismatched = ShopUsesMismatchedKey(w, shop);
  if (mismatched) {
    // Position 2 puts the extra key behind the shop's two own keys and before the second service.
    // The loop below compares only with the last group, so a key appended at the end would open
    // another group under the same service name.
    granted.insert(granted.begin() + 2,
                   OwnServiceKey(shop, kMismatchedVersion, "jd-mismatched-key"));
  }
  Json list = Json::array();
  for (const JdGrantedKey& key : granted) {
    // A new group starts whenever the service changes; this relies on keys of one service standing
    // next to each other.
    if (list.empty() || list.back()["service"] != key.service) {
      list.push_back({{"service", key.service},
                      {"current_key_version", 1},
                      {"grant_usage", key.service == k.service ? "ED" : "D"},
                      {"keys", Json::array()}});
    }
    const std::string bytes = Base64DecodeLenient(key.key_string);
    const bool retired = key.status != 0;
    // The digest is taken over the decoded key bytes, not the Base64 text; the mismatched key gets
    // one over altered input so that the client's comparison fails. A retired key ran from 400 to
    // 30 days ago, an active one runs from yesterday to 365 days ahead.
    list.back()["keys"].push_back({{"id", key.key_id},
                                   {"key_string", key.key_string},
                                   {"key_digest", mismatched && key.version == kMismatchedVersion
                                                      ? Base64Encode(Sha256("not-the-key|" + bytes))
                                                      : Base64Encode(Sha256(bytes))},
                                   {"version", std::to_string(key.version)},
                                   {"key_effective", (now - (retired ? 400 : 1) * 86400) * 1000},
                                   {"key_exp", (now + (retired ? -30 : 365) * 86400) * 1000},
                                   {"key_type", 0},
                                   {"key_status", key.status}});
  }
  return Dump({{"jingdong_jos_master_key_get_responce",
                {{"code", "0"},
                 {"response",
                  {{"status_code", 0},
                   {"status_message", "Success"},
                   {"errorMsg", "Success"},
                   {"enc_service", k.service},
                   {"tid", k.voucher_id},
                   {"service_key_list", list}}}}}});
}

// Stores the report's parameters as a record and answers success whatever they contain. The record
// has the same "shop" and "fields" shape as the others.
std::string KeyReport(World& w, int64_t now, const Shop& shop, const Json& p) {
  // The token was checked on the way in; the kept copy (shown by /_sim/truth) goes without it.
  Json kept = p;
  if (kept.contains("access_token")) kept["access_token"] = "***";
  w.Records("jd", "key_reports")
      .push_back(
          {{"shop", shop.shop_no}, {"fields", {{"at", FormatSimTime(now)}, {"param", kept}}}});
  return Dump({{"jingdong_jos_secret_api_report_get_responce",
                {{"code", "0"}, {"response", {{"errorCode", "0"}, {"errorMsg", "成功"}}}}}});
}

}  // namespace

// The common shape of a refusal, used by the request checks and by the handlers. It is never
// empty, which is how AnswerJd recognises a refused request.
std::string JdError(const std::string& code, const std::string& zh, const std::string& en) {
  return Dump({{"error_response", {{"code", code}, {"zh_desc", zh}, {"en_desc", en}}}});
}

// Edits the logged copy in place, not the request. Text that is not a JSON object or holds no
// token is left exactly as it came.
void MaskJdParamJson(Json& logged_params) {
  auto it = logged_params.find("360buy_param_json");
  if (it == logged_params.end() || !it->is_string()) return;
  // With exceptions turned off, a parse failure yields a discarded value, which the object test
  // below rejects.
  Json p = Json::parse(it->get<std::string>(), nullptr, false);
  if (!p.is_object() || !p.contains("access_token")) return;
  p["access_token"] = "***";
  *it = p.dump();
}

// A pure function of the shop number and app secret, so separate calls agree without shared state.
// It must stay so: a voucher from one request has to match the check made in a later one.
JdKey JdKeyOf(const Shop& shop) {
  JdKey k;
  std::string n = std::to_string(shop.shop_no);
  k.service = "sim-jd-svc-" + n;
  k.voucher_id =
      "VID" + HexEncode(Md5("jd-voucher|" + n + "|" + shop.app_secret), true).substr(0, 16);
  k.voucher_key = Base64Encode(Sha256("jd-voucher-key|" + n + "|" + shop.app_secret));
  k.version = 1;
  // The id depends on service and version only, so a changed app secret gives new key bytes under
  // an unchanged id.
  k.key_id = Base64Encode(Md5(k.service + std::to_string(k.version)));
  k.key_string = Base64Encode(Sha256("jd-master-key|" + n + "|" + shop.app_secret));
  return k;
}

// The order is part of the contract: JdEncrypt takes the first entry, EncryptField picks by index
// and MasterKeys inserts at position 2.
std::vector<JdGrantedKey> JdKeysOf(const Shop& shop) {
  const JdKey k = JdKeyOf(shop);
  const std::string n = std::to_string(shop.shop_no);
  auto id = [](const std::string& service, int version) {
    return Base64Encode(Md5(service + std::to_string(version)));
  };
  const std::string other = k.service + "-bill";
  return {
      {k.service, k.version, 0, k.key_id, k.key_string},
      {k.service, 0, 1, id(k.service, 0), Base64Encode(Sha256("jd-old-key|" + n).substr(0, 32))},
      {other, 1, 0, id(other, 1), Base64Encode(Sha256("jd-bill-key|" + n + "|" + shop.app_secret))},
  };
}

std::string JdEncrypt(const Shop& shop, const std::string& plain) {
  return JdEncryptWith(JdKeysOf(shop)[0], plain);
}

std::string JdEncryptWith(const JdGrantedKey& k, const std::string& plain) {
  // The stored key is a 32-byte digest, of which the cipher uses the first half.
  std::string key = Base64DecodeLenient(k.key_string).substr(0, 16);
  // A fixed IV per value keeps the generated data repeatable.
  std::string iv = HmacSha256(key, plain).substr(0, 16);
  std::string cipher;
  Aes128Cbc(true, key, iv, plain, &cipher);
  std::string out;
  // The header bytes are appended one by one because a string literal starting with a zero byte
  // would be taken as empty. An 11-digit mobile encrypts to 16 bytes, giving 2 + 16 + 16 + 16 = 50
  // bytes and 68 Base64 characters.
  out += '\x00';
  out += '\x04';
  // The raw 16 digest bytes; key_id in the key list is the Base64 of the same value, which lets a
  // client match the two.
  out += Md5(k.service + std::to_string(k.version));
  out += iv;
  out += cipher;
  return Base64Encode(out);
}

// Reverses JdEncryptWith. Bad Base64, a wrong header, a key id outside JdKeysOf and broken padding
// all give nullopt.
std::optional<std::string> JdDecrypt(const Shop& shop, const std::string& text) {
  auto bytes = Base64DecodeStrict(text);
  // 34 header bytes plus one cipher block is the minimum, since padding makes even an empty text
  // fill a block.
  if (!bytes || bytes->size() < 34 + 16 || (*bytes)[0] != '\x00' || (*bytes)[1] != '\x04')
    return std::nullopt;
  for (const JdGrantedKey& k : JdKeysOf(shop)) {
    // The id in the value selects the key, so there is no trial decryption, and a failure under
    // the named key ends the search.
    if (bytes->substr(2, 16) != Md5(k.service + std::to_string(k.version))) continue;
    std::string plain;
    if (!Aes128Cbc(false, Base64DecodeLenient(k.key_string).substr(0, 16), bytes->substr(18, 16),
                   bytes->substr(34), &plain)) {
      return std::nullopt;
    }
    return plain;
  }
  return std::nullopt;
}

// Checks run in a fixed order and the first failure decides the answer: app key, method,
// timestamp, version, signature, token, parameters. The app key comes first because its secret is
// needed for the signature.
JdAuth CheckJdRequest(const World& world, int64_t now, const FormItems& items) {
  JdAuth a;
  // Returns a copy of `a` with what is filled in so far, so the method is there for the log even
  // on a refusal. A refusal after the token check also carries a shop, so callers must test
  // `error` and not `shop`.
  auto refuse = [&](const std::string& code, const std::string& zh, const std::string& en,
                    const std::string& verdict) {
    a.error = JdError(code, zh, en);
    a.verdict = verdict;
    return a;
  };
  auto v = [&](const char* key) { return FormValue(items, key); };
  a.method = v("method").value_or("");
  auto app_key = v("app_key");
  if (!app_key || app_key->empty())
    return refuse("12", "缺少app_key参数", "Missing app_key", "missing-app-key");
  auto secret = world.SecretOf(*app_key, {"jd"});
  if (!secret) return refuse("15", "无效app_key", "Invalid app_key", "unknown-app-key");
  if (!KnownMethods().count(a.method))
    return refuse("22", "无效方法名", "Invalid method", "unknown-method");
  auto ts = v("timestamp");
  if (!ts || ts->size() != 19 || !TryParseSimTime(*ts)) {
    return refuse("11", "时间戳格式错误", "Invalid timestamp", "bad-timestamp");
  }
  if (!TimestampFresh(world, now, *TryParseSimTime(*ts))) {
    return refuse("11", "时间戳与服务器时间相差超过10分钟", "Invalid timestamp", "stale-timestamp");
  }
  if (v("v").value_or("") != "2.0" || v("format").value_or("") != "json") {
    return refuse("13", "版本或格式错误", "Invalid version or format", "bad-version");
  }
  // Works on the items as received; decoding them first would change the text that was signed.
  SignCheck sc = CheckMd5PairSign(items, *secret, SortRule::kCaseInsensitive);
  if (!sc.ok) return refuse("14", "签名无效", "Invalid signature", "bad-sign: " + sc.reason);
  const std::string token = v("access_token").value_or("");
  const Shop* shop = world.FindShopByToken(token, {"jd"});
  // A valid token is not enough: its shop must also belong to the app key that signed. A token
  // expires at the very second of token_expired_at, and one without that time does not expire.
  if (!shop || shop->app_key != *app_key ||
      (shop && shop->token_expired_at && *shop->token_expired_at <= now)) {
    return refuse("19", "token已过期或被删除，请重新授权", "Invalid access_token",
                  shop ? "expired-token" : "unknown-token");
  }
  a.shop = shop;
  // A missing or malformed text parses to something other than an object and is refused with error
  // 70, without an exception.
  Json p = Json::parse(v("360buy_param_json").value_or(""), nullptr, false);
  if (!p.is_object())
    return refuse("70", "360buy_param_json不是JSON对象", "Invalid parameter", "bad-param-json");
  a.param = p;
  a.verdict = "ok";
  return a;
}

// Takes the result of CheckJdRequest for the same world; auth.shop must still point to a live
// shop.
std::string AnswerJd(World& world, int64_t now, const JdAuth& auth) {
  // Must stay first, since an early refusal leaves the shop null and the next line dereferences
  // it.
  if (!auth.error.empty()) return auth.error;
  const Shop& shop = *auth.shop;
  const std::string& m = auth.method;
  if (m == "jingdong.pop.order.search") return OrderSearch(world, now, shop, auth.param);
  if (m == "jingdong.order.venderRemark.queryByOrderId")
    return VenderRemark(world, now, shop, auth.param);
  if (m == "jingdong.pop.afs.soa.refundapply.queryPageList")
    return Refunds(world, now, shop, auth.param);
  if (m == "jingdong.jos.voucher.info.get") return Voucher(shop, now);
  if (m == "jingdong.jos.master.key.get") return MasterKeys(world, shop, now, auth.param);
  if (m == "jingdong.jos.secret.api.report.get") return KeyReport(world, now, shop, auth.param);
  // Reached only when KnownMethods holds a name that has no branch above.
  return JdError("22", "无效方法名", "Invalid method");
}

}  // namespace ob::sim
