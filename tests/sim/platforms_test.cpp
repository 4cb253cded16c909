// Every platform's request check: a request built from the platform's rule is accepted, a
// wrong signature or token gets the platform's own refusal, and answers have its shapes.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <ctime>
#include <functional>

#include "core/text.h"
#include "core/time.h"
#include "tests/sim/relay_forms.h"
#include "tools/sim/direct.h"
#include "tools/sim/generator.h"
#include "tools/sim/jd.h"
#include "tools/sim/oauth.h"
#include "tools/sim/pdd.h"
#include "tools/sim/risk.h"
#include "tools/sim/taobao.h"

namespace ob::sim {
namespace {

// Gives each test a freshly generated world and a clock fixed at its anchor. The checks take both
// as arguments, so a test can move the time by passing another value, or change settings and shops
// in world_ without touching other tests.
class SimPlatforms : public ::testing::Test {
 protected:
  void SetUp() override {
    GeneratorOptions o;
    // A fixed seed and anchor keep the world repeatable; the literal dates in the requests below
    // all lie around this anchor.
    o.seed = 11;
    o.days = 2;
    o.trades_per_day = 12;
    o.anchor = ParseSimTime("2024-03-10 12:00:00");
    world_ = Generate(o);
    now_ = o.anchor;
  }
  // Returns the first shop of the platform, as a reference into world_.shops. It becomes invalid
  // when world_ is replaced, so a test that generates another world must look up its shops
  // afterwards.
  const Shop& ShopOf(const std::string& platform) {
    for (const Shop& s : world_.shops) {
      if (s.platform == platform) return s;
    }
    throw std::runtime_error("no shop");
  }
  World world_;
  int64_t now_ = 0;
};

// The weak JD field format read the way JD's client libraries describe it.
std::optional<std::string> ReadJdField(const std::string& b64, const std::string& service,
                                       const std::string& key_string_b64) {
  // Layout of the decoded bytes: 0 and 1 hold the values 0 and 4, 2 to 17 an MD5 digest, 18 to 33
  // the initialisation vector, and the cipher text starts at 34.
  std::string bytes = Base64DecodeLenient(b64);
  // 50 is the 34-byte head plus one AES block, the least a padded CBC text can have. The check
  // also keeps the substr calls below within range.
  if (bytes.size() < 50 || bytes[0] != 0 || bytes[1] != 4) return std::nullopt;
  // The digest ties the field to a service, so a field made for another service is refused before
  // decryption.
  if (bytes.substr(2, 16) != Md5(service + "1")) return std::nullopt;
  std::string key = Base64DecodeLenient(key_string_b64).substr(0, 16);
  std::string iv = bytes.substr(18, 16), cipher = bytes.substr(34);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // OpenSSL may write up to one block more than the input during an update, hence the 16 extra
  // bytes.
  std::string out(cipher.size() + 16, '\0');
  int n1 = 0, n2 = 0;
  // The steps are chained so that a failure stops the rest. The final step checks the padding,
  // which is where a wrong key usually shows.
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr,
                               reinterpret_cast<const unsigned char*>(key.data()),
                               reinterpret_cast<const unsigned char*>(iv.data())) == 1 &&
            EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n1,
                              reinterpret_cast<const unsigned char*>(cipher.data()),
                              static_cast<int>(cipher.size())) == 1 &&
            EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n1, &n2) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  // Cuts the buffer to the bytes really written; the padding is no part of n1 + n2.
  out.resize(static_cast<size_t>(n1 + n2));
  return out;
}

// Follows a client's whole path: search for orders, fetch the voucher, sign a master-key request
// with the voucher's key, and decrypt a consignee field with the key that comes back. Each step
// uses data from the answer before it, so the order cannot be changed.
TEST_F(SimPlatforms, JdSignatureTokenAndEncryptedConsignee) {
  const Shop& jd = ShopOf("jd");
  const std::string search =
      R"({"start_date":"2024-03-08 00:00:00","end_date":"2024-03-10 12:00:00","order_state":"WAIT_SELLER_STOCK_OUT,WAIT_GOODS_RECEIVE_CONFIRM","page":"1","page_size":"40"})";
  // Sends one request through the check and the answer as the gateway would. The form is split
  // without decoding here, and a refused request still goes to AnswerJd, which turns the verdict
  // into JD's error answer.
  auto call = [&](const std::string& method, const std::string& param, const std::string& token,
                  bool tamper) {
    FormItems items =
        ParseForm(simtest::JdQuery(method, param, jd.app_key, jd.app_secret, token, tamper), false);
    JdAuth auth = CheckJdRequest(world_, now_, items);
    return std::make_pair(auth.verdict, Json::parse(AnswerJd(world_, now_, auth)));
  };
  auto [verdict, answer] = call("jingdong.pop.order.search", search, jd.session_key, false);
  EXPECT_EQ(verdict, "ok");
  // The spelling "responce" is JD's own in its answer names; correcting it here would look up a
  // member that does not exist.
  Json result = answer["jingdong_pop_order_search_responce"]["searchorderinfo_result"];
  ASSERT_GT(result["orderTotal"].get<int>(), 0);
  Json first = result["orderInfoList"][0];
  EXPECT_TRUE(first["orderId"].is_string());
  EXPECT_TRUE(first["itemInfoList"].is_array());

  auto bad = call("jingdong.pop.order.search", search, jd.session_key, true);
  EXPECT_EQ(bad.second["error_response"]["en_desc"], "Invalid signature");
  // The request is correctly signed with the wrong token, so this refusal comes from the token
  // check and not from the signature.
  auto expired = call("jingdong.pop.order.search", search, "not-a-token", false);
  EXPECT_EQ(expired.second["error_response"]["en_desc"], "Invalid access_token");

  // Keys as the key service hands them out decrypt the consignee fields.
  Json voucher_answer = call("jingdong.jos.voucher.info.get",
                             "{\"access_token\":\"" + jd.session_key + "\"}", jd.session_key, false)
                            .second;
  Json response = voucher_answer["jingdong_jos_voucher_info_get_responce"]["response"];
  EXPECT_EQ(response["errorMsg"], "成功");
  Json voucher = Json::parse(Base64DecodeLenient(response["data"]["voucher"].get<std::string>()));
  // The id becomes the tid of the master-key request, and the service name is needed later to
  // verify the digest inside the encrypted field.
  const std::string vid = voucher["data"]["id"], service = voucher["data"]["service"];
  // The master-key request is signed with the voucher key (Base64 of HMAC-SHA256 keyed with
  // the decoded voucher key over {"sdk_ver":2,"ts":N,"tid":"T"}).
  const std::string signed_text = "{\"sdk_ver\":2,\"ts\":1710043200000,\"tid\":\"" + vid + "\"}";
  // The signature covers the exact text, so spacing and member order count. Its ts, 1710043200000
  // milliseconds, is 12:00:00 on 2024-03-10 in China, the fixture's clock.
  const std::string sig = simtest::B64(
      HmacSha256(Base64DecodeLenient(voucher["data"]["key"].get<std::string>()), signed_text));
  auto master = [&](const std::string& param) {
    return call("jingdong.jos.master.key.get", param, jd.session_key, false)
        .second["jingdong_jos_master_key_get_responce"]["response"];
  };
  // Drops the closing brace and appends the signature as a last member: {"a":1} becomes
  // {"a":1,"sig":"..."}. The signed part is kept byte for byte instead of being built again.
  auto with_sig = [&](const std::string& text, const std::string& s) {
    return text.substr(0, text.size() - 1) + ",\"sig\":\"" + s + "\"}";
  };
  Json keys = master(with_sig(signed_text, sig));
  EXPECT_NE(keys["errorMsg"].get<std::string>().find("Success"), std::string::npos);
  EXPECT_EQ(keys["status_code"], 0);
  EXPECT_EQ(keys["status_message"], "Success");
  // Each case departs from the accepted request in one point: the signature bytes, the ts by one
  // millisecond, the encoding of the signature, or the JSON type of ts.
  struct Refused {
    const char* what;
    std::string param;
  } refused[] = {
      {"another signature", with_sig(signed_text, simtest::B64(std::string(32, 'x')))},
      {"signed over another ts",
       with_sig("{\"sdk_ver\":2,\"ts\":1710043200001,\"tid\":\"" + vid + "\"}", sig)},
      {"hex instead of Base64",
       with_sig(signed_text,
                HexEncode(HmacSha256(Base64DecodeLenient(voucher["data"]["key"].get<std::string>()),
                                     signed_text),
                          false))},
      {"ts as a text",
       with_sig("{\"sdk_ver\":2,\"ts\":\"1710043200000\",\"tid\":\"" + vid + "\"}", sig)},
  };
  // A refusal has to be visible in all three places a client may look: the status code, the
  // message and the absence of a key list.
  for (const Refused& r : refused) {
    Json no = master(r.param);
    EXPECT_NE(no["status_code"], 0) << r.what;
    EXPECT_EQ(no["errorMsg"].get<std::string>().find("Success"), std::string::npos) << r.what;
    EXPECT_FALSE(no.contains("service_key_list")) << r.what;
  }
  Json key_list = keys["service_key_list"][0]["keys"];
  // The size is asserted first because both entries are read by index; the current key is entry 0.
  ASSERT_EQ(key_list.size(), 2u);
  EXPECT_EQ(key_list[1]["key_status"], 1);  // retired: kept for decrypting older fields only
  std::string key_string = key_list[0]["key_string"];
  // This works only if the search answer, the voucher's service name and the key from the key
  // service all belong together.
  auto name = ReadJdField(first["consigneeInfo"]["fullname"], service, key_string);
  ASSERT_TRUE(name);
  EXPECT_FALSE(name->empty());
  // The simulator's own decryption must agree with the independent reading above, so an error
  // shared by its encryption and decryption would still be noticed.
  EXPECT_EQ(JdDecrypt(jd, first["consigneeInfo"]["fullname"]), name);
}

TEST_F(SimPlatforms, JdTextsSurviveTheCodePage) {
  // Thirty days past the anchor, each record is viewed in a late state. The JSON dump leaves
  // non-ASCII characters unescaped, so a character that GBK lacks makes the conversion return
  // nothing and the failure prints the record.
  for (const Json& rec : world_.Records("jd", "orders")) {
    auto v = ViewAt(rec, now_ + 30 * 86400);
    ASSERT_TRUE(v);
    EXPECT_TRUE(Utf8ToGbk(v->dump()).has_value()) << v->dump();
  }
}

TEST_F(SimPlatforms, PinduoduoOrdinalSignatureTokenAndDecryption) {
  const Shop& pdd = ShopOf("pdd");
  // Unlike the JD form, this one is decoded while it is split. The last flag goes to AnswerPdd and
  // makes the decryption answer carry tags that do not fit the request.
  auto call = [&](const simtest::Items& business, const std::string& token, bool tamper,
                  bool wrong = false) {
    FormItems items =
        ParseForm(simtest::PddQuery(business, pdd.app_key, pdd.app_secret, token, tamper), true);
    PddAuth auth = CheckPddRequest(world_, now_, items);
    return std::make_pair(auth.verdict, Json::parse(AnswerPdd(world_, now_, auth, items, wrong)));
  };
  // The window from now_ - 86400 to now_ is exactly one day, the longest the order list accepts.
  simtest::Items list = {{"type", "pdd.order.list.get"},
                         {"order_status", "1"},
                         {"refund_status", "5"},
                         {"start_confirm_at", std::to_string(now_ - 86400)},
                         {"end_confirm_at", std::to_string(now_)},
                         {"page_size", "20"},
                         {"page", "1"}};
  auto [verdict, answer] = call(list, pdd.session_key, false);
  EXPECT_EQ(verdict, "ok");
  Json orders = answer["order_list_get_response"]["order_list"];
  // Asserted because the decryption request below is built from the first order.
  ASSERT_FALSE(orders.empty());
  EXPECT_EQ(call(list, pdd.session_key, true).second["error_response"]["error_code"], 10017);
  EXPECT_NE(call(list, "stale", false).second.dump().find("access_token已过期"), std::string::npos);

  Json first = orders[0];
  std::string sn = first["order_sn"];
  // Each encrypted value travels with the number of its order as data_tag, and the answer returns
  // the tag so that a client can match results to orders.
  Json data_list = Json::array({{{"encrypted_data", first["receiver_name"]}, {"data_tag", sn}},
                                {{"encrypted_data", first["receiver_address"]}, {"data_tag", sn}}});
  simtest::Items dec = {{"type", "pdd.open.decrypt.batch"}, {"data_list", data_list.dump()}};
  Json out =
      call(dec, pdd.session_key, false).second["open_decrypt_batch_response"]["data_decrypt_list"];
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]["error_code"], 0);
  EXPECT_EQ(out[0]["data_tag"], sn);
  EXPECT_FALSE(out[1]["decrypted_data"].get<std::string>().empty());
  Json wrong = call(dec, pdd.session_key, false, true)
                   .second["open_decrypt_batch_response"]["data_decrypt_list"];
  // With the flag set the tag no longer names the order, which gives clients of the simulator a
  // mismatch to detect.
  EXPECT_NE(wrong[0]["data_tag"], sn);
}

// Every gateway that signs a timestamp refuses one more than ten minutes from its clock, in
// its own words; a stamp of the real time passes too, because the product signs with the real
// clock while a fixture holds the simulator's clock elsewhere (here: March 2024).
TEST_F(SimPlatforms, SignedTimestampsFarFromTheClockAreRefused) {
  // The platforms return different types, so each case reduces its result to a verdict and a text:
  // the error for taobao, jd and pdd, the complete answer for vip, gome and suning.
  struct Outcome {
    std::string verdict, answer;
  };
  const std::string search =
      R"({"start_date":"2024-03-08 00:00:00","end_date":"2024-03-10 12:00:00","page":"1","page_size":"40"})";
  // Two timestamp forms are in use: taobao, jd and gome send a date and time text, while pdd and
  // vip send Unix seconds.
  auto china = [](int64_t t) { return FormatSimTime(t); };
  auto unix_text = [](int64_t t) { return std::to_string(t); };
  // Each call builds and signs a complete request for the given time, so the timestamp is the only
  // thing that varies and the signature is valid for it. A request with a stale stamp is therefore
  // refused for its age.
  struct Case {
    const char* platform;
    std::function<Outcome(int64_t)> call;
    std::vector<std::string> refusal;  // texts of the platform's refusal
  } cases[] = {
      {"taobao",
       [&](int64_t t) {
         const Shop& s = ShopOf("taobao");
         FormItems items =
             ParseForm(simtest::TaobaoQuery({{"method", "taobao.trades.sold.increment.get"},
                                             {"fields", "tid"},
                                             {"start_modified", "2024-03-10 00:00:00"},
                                             {"end_modified", "2024-03-10 12:00:00"}},
                                            s.app_key, s.app_secret, s.session_key, china(t)),
                       true);
         TaobaoAuth a = CheckTaobaoRequest(world_, now_, items, 1);
         return Outcome{a.verdict, a.error};
       },
       {"\"code\":31", "Invalid timestamp"}},
      {"jd",
       [&](int64_t t) {
         const Shop& s = ShopOf("jd");
         FormItems items =
             ParseForm(simtest::JdQuery("jingdong.pop.order.search", search, s.app_key,
                                        s.app_secret, s.session_key, false, china(t)),
                       false);
         JdAuth a = CheckJdRequest(world_, now_, items);
         return Outcome{a.verdict, a.error};
       },
       {"\"code\":\"11\"", "Invalid timestamp"}},
      {"pdd",
       [&](int64_t t) {
         const Shop& s = ShopOf("pdd");
         FormItems items =
             ParseForm(simtest::PddQuery({{"type", "pdd.order.list.get"}}, s.app_key, s.app_secret,
                                         s.session_key, false, unix_text(t)),
                       true);
         PddAuth a = CheckPddRequest(world_, now_, items);
         return Outcome{a.verdict, a.error};
       },
       {"\"error_code\":10001", "公共参数错误:timestamp"}},
      {"vip",
       [&](int64_t t) {
         const Shop& s = ShopOf("vip");
         // The same text is signed and posted; building it twice could make the two differ.
         const std::string json = R"({"vendor_id":")" + s.user_id + R"(","page":"1"})";
         DirectCall c = VipCall(world_, now_,
                                simtest::VipQuery(s.app_key, s.app_secret, s.session_key,
                                                  "vipapis.delivery.DvdDeliveryService",
                                                  "getOrderList", json, false, unix_text(t)),
                                simtest::JsonPostBody(json));
         return Outcome{c.verdict, c.answer};
       },
       {"vipapis.timestamp-invalid"}},
      {"gome",
       [&](int64_t t) {
         const Shop& s = ShopOf("gome");
         simtest::Items items = {{"venderId", s.app_key},
                                 {"timestamp", china(t)},
                                 {"v", "2.0"},
                                 {"signMethod", "md5"},
                                 {"format", "json"},
                                 {"method", "coo8.orders.get"},
                                 {"status", "PR"},
                                 {"pageNo", "1"},
                                 {"pageSize", "40"},
                                 {"startDate", "2024-03-08 00:00:00"},
                                 {"endDate", "2024-03-10 12:00:00"}};
         DirectCall c = GomeCall(world_, now_, simtest::SignedForm(items, s.app_secret));
         return Outcome{c.verdict, c.answer};
       },
       {"\"code\":31", "Invalid timestamp"}},
      {"suning",
       [&](int64_t t) {
         const Shop& s = ShopOf("suning");
         const std::string json =
             R"({"sn_request":{"sn_body":{"orderQuery":{"startTime":"2024-03-08 00:00:00","endTime":"2024-03-10 12:00:00","orderLineStatus":"10","pageNo":"1","pageSize":"40"}}}})";
         // The product sends the short date and long time forms of its machine.
         const std::string time = FormatLogStamp(ToChinaTime(FromUnixSeconds(t)));
         // The time goes into a header and into the signature, so both must use the one string
         // formatted above.
         std::multimap<std::string, std::string> h = {
             {"appKey", s.app_key},
             {"format", "json"},
             {"appMethod", "suning.custom.ord.query"},
             {"appRequestTime", time},
             {"versionNo", "v1.2"},
             {"access_token", s.session_key},
             {"signInfo",
              simtest::SuningSign(s.app_secret, "suning.custom.ord.query", time, s.app_key, json)}};
         DirectCall c = SuningCall(world_, now_, h, simtest::JsonPostBody(json));
         return Outcome{c.verdict, c.answer};
       },
       {"sys.check.request-time:invalid"}},
  };
  // Read once, so the cases share one value; the seconds the loop takes are far below the ten
  // minutes allowed.
  const int64_t real_now = static_cast<int64_t>(std::time(nullptr));
  // If the two clocks were close, accepting the real time would prove nothing about the second
  // clock.
  ASSERT_GT(real_now - now_, 86400);  // the fixture's clock is far from the real one
  for (Case& c : cases) {
    SCOPED_TRACE(c.platform);
    // The previous case left the setting at 0. Without the erase, the refusals below would fail
    // for each platform after the first.
    world_.settings.erase("timestamp_skew_seconds");
    // The limit itself is accepted: with the clock at 12:00:00, stamps of 11:50:00 and 12:10:00
    // pass.
    for (int64_t fresh : {now_, now_ - 600, now_ + 600, real_now}) {
      EXPECT_EQ(c.call(fresh).verdict, "ok") << FormatSimTime(fresh);
    }
    // One second beyond the limit on either side is refused, so 11:49:59 and 12:10:01 fail.
    for (int64_t stale : {now_ - 601, now_ + 601, now_ - 86400}) {
      Outcome o = c.call(stale);
      EXPECT_EQ(o.verdict, "stale-timestamp") << FormatSimTime(stale);
      for (const std::string& text : c.refusal) {
        EXPECT_NE(o.answer.find(text), std::string::npos) << o.answer;
      }
    }
    world_.settings["timestamp_skew_seconds"] = 0;  // switched off
    EXPECT_EQ(c.call(now_ - 86400).verdict, "ok");
  }
}

// Pinduoduo's answers in its own shapes: the after-sales list with a numeric id, amounts as
// texts and Unix-second texts for its times; has_next on every list; half an hour at most
// for the increment methods, a day for the order list; sub_code null in refusals.
TEST_F(SimPlatforms, PinduoduoListsWindowsAndRefusals) {
  // A larger world of one platform supplies refunds and more than ten orders in a day, which the
  // paging checks need. It replaces world_, so the shop is looked up only after this.
  GeneratorOptions o;
  o.seed = 5;
  o.days = 3;
  o.trades_per_day = 60;
  o.anchor = now_;
  o.platforms = {"pdd"};
  world_ = Generate(o);
  const int64_t later = now_ + 30 * 86400;  // every refund has happened
  const Shop& pdd = ShopOf("pdd");
  // Signs with the later time and checks against it too; a stamp of now_ would be thirty days old
  // and refused before the business rules are reached.
  auto call = [&](simtest::Items business) {
    FormItems items = ParseForm(simtest::PddQuery(business, pdd.app_key, pdd.app_secret,
                                                  pdd.session_key, false, std::to_string(later)),
                                true);
    PddAuth auth = CheckPddRequest(world_, later, items);
    return Json::parse(AnswerPdd(world_, later, auth, items, false));
  };
  // The check for an empty text is needed because all_of is true for an empty range.
  auto is_digits = [](const Json& j) {
    if (!j.is_string() || j.get<std::string>().empty()) return false;
    const std::string t = j;
    return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
  };

  ASSERT_FALSE(world_.Records("pdd", "refunds").empty());
  const Json truth = *ViewAt(world_.Records("pdd", "refunds")[0], later);
  // The request window ends at the very second of the refund's last change and starts 1800 seconds
  // earlier, the longest span accepted. The refund is found only if the end of the window is
  // inclusive.
  const int64_t changed = std::stoll(truth["updated_time"].get<std::string>());
  Json r = call({{"type", "pdd.refund.list.increment.get"},
                 {"after_sales_type", "1"},
                 {"after_sales_status", AsText(truth["after_sales_status"])},
                 {"start_updated_at", std::to_string(changed - 1800)},
                 {"end_updated_at", std::to_string(changed)},
                 {"page_size", "50"},
                 {"page", "1"}})["refund_increment_get_response"];
  // Other refunds may fall in the same half hour, so at least one is expected and not exactly one.
  ASSERT_GE(r["total_count"].get<int>(), 1) << r.dump();
  EXPECT_EQ(r["has_next"], false);
  for (const Json& refund : r["refund_list"]) {
    SCOPED_TRACE(refund.dump());
    // The id has to be a JSON number, while amounts and times in the same record are texts; a
    // client that reads by type depends on the difference.
    EXPECT_TRUE(refund["id"].is_number_unsigned());
    for (const char* m : {"order_amount", "refund_amount"}) {
      EXPECT_TRUE(refund[m].is_string()) << m;
      EXPECT_GT(std::stod(refund[m].get<std::string>()), 0) << m;
    }
    for (const char* m : {"confirm_time", "created_time", "updated_time"}) {
      EXPECT_TRUE(is_digits(refund[m])) << m;
    }
    const int64_t t = std::stoll(refund["updated_time"].get<std::string>());
    EXPECT_TRUE(t >= changed - 1800 && t <= changed);
  }

  // has_next says whether a page follows this one.
  simtest::Items list = {{"type", "pdd.order.list.get"},
                         {"order_status", "5"},
                         {"refund_status", "5"},
                         {"start_confirm_at", std::to_string(now_ - 86400)},
                         {"end_confirm_at", std::to_string(now_)},
                         {"page_size", "10"}};
  // The page is added to a copy, so the shared list stays without one and the next call can add
  // its own.
  Json first = call([&] {
    auto l = list;
    l.push_back({"page", "1"});
    return l;
  }())["order_list_get_response"];
  const int total = first["total_count"];
  // More than ten orders at ten a page means a second page exists, without which has_next could
  // not be true.
  ASSERT_GT(total, 10);
  EXPECT_EQ(first["has_next"], true);
  Json last = call([&] {
    auto l = list;
    // Rounds up to the number of the last page: 11 orders give (11 + 9) / 10 = 2, 20 give 2, and
    // 21 give 3.
    l.push_back({"page", std::to_string((total + 9) / 10)});
    return l;
  }())["order_list_get_response"];
  EXPECT_EQ(last["has_next"], false);

  // Each method is tried at its longest span and one second beyond it, so a change of the limit in
  // either direction fails one of the two rows.
  struct WindowCase {
    const char* type;
    const char* start_key;
    const char* end_key;
    int64_t span;
    bool accepted;
  } windows[] = {
      {"pdd.order.number.list.increment.get", "start_updated_at", "end_updated_at", 1800, true},
      {"pdd.order.number.list.increment.get", "start_updated_at", "end_updated_at", 1801, false},
      {"pdd.refund.list.increment.get", "start_updated_at", "end_updated_at", 1800, true},
      {"pdd.refund.list.increment.get", "start_updated_at", "end_updated_at", 1801, false},
      {"pdd.order.list.get", "start_confirm_at", "end_confirm_at", 86400, true},
      {"pdd.order.list.get", "start_confirm_at", "end_confirm_at", 86401, false},
  };
  for (const WindowCase& w : windows) {
    SCOPED_TRACE(std::string(w.type) + " " + std::to_string(w.span));
    // One set of fields serves all three methods; the accepted rows show that fields belonging to
    // another method do not cause a refusal.
    Json a = call({{"type", w.type},
                   {"after_sales_type", "1"},
                   {"after_sales_status", "2"},
                   {"order_status", "1"},
                   {w.start_key, std::to_string(now_ - w.span)},
                   {w.end_key, std::to_string(now_)}});
    EXPECT_EQ(a.contains("error_response"), !w.accepted) << a.dump();
    // The sub_code must be present as null in a refusal.
    if (!w.accepted) {
      EXPECT_EQ(a["error_response"]["error_code"], 10000);
      EXPECT_TRUE(a["error_response"]["sub_code"].is_null());
    }
  }

  Json unknown = call({{"type", "pdd.order.nonexistent.get"}})["error_response"];
  EXPECT_EQ(unknown["error_code"], 10001);
  EXPECT_EQ(unknown["error_msg"], "公共参数错误:type");
  EXPECT_TRUE(unknown["sub_code"].is_null());
  EXPECT_EQ(unknown["sub_msg"], "");
}

TEST_F(SimPlatforms, SuningSignedHeaders) {
  const Shop& sn = ShopOf("suning");
  const std::string json =
      R"({"sn_request":{"sn_body":{"orderQuery":{"startTime":"2024-03-08 00:00:00","endTime":"2024-03-10 12:00:00","orderLineStatus":"10","pageNo":"1","pageSize":"40"}}}})";
  // The secret and the token vary independently. The token is not among the inputs of SuningSign,
  // so a request with a stale token still has a valid signature and reaches the token check.
  auto call = [&](const std::string& secret, const std::string& token) {
    std::multimap<std::string, std::string> h = {
        {"appKey", sn.app_key},
        {"format", "json"},
        {"appMethod", "suning.custom.ord.query"},
        {"appRequestTime", "2024/3/10 12:00:00"},
        {"versionNo", "v1.2"},
        {"access_token", token},
        {"signInfo", simtest::SuningSign(secret, "suning.custom.ord.query", "2024/3/10 12:00:00",
                                         sn.app_key, json)}};
    return SuningCall(world_, now_, h, simtest::JsonPostBody(json));
  };
  DirectCall good = call(sn.app_secret, sn.session_key);
  EXPECT_EQ(good.verdict, "ok");
  EXPECT_NE(good.answer.find("\"totalSize\""), std::string::npos);
  EXPECT_EQ(good.answer.find("error"), std::string::npos);  // a success answer never holds it
  DirectCall bad = call("wrong", sn.session_key);
  EXPECT_EQ(bad.verdict, "bad-sign");
  EXPECT_NE(bad.answer.find("sn_error"), std::string::npos);
  EXPECT_EQ(call(sn.app_secret, "stale").verdict, "unknown-token");
}

TEST_F(SimPlatforms, VipshopBothServices) {
  // The two services differ in name, method and body: the marketplace one wraps its fields in
  // "request" and takes a list of states, the other names the vendor by the shop's user id.
  for (const char* platform : {"vip", "vipmp"}) {
    const Shop& v = ShopOf(platform);
    const bool mp = std::string(platform) == "vipmp";
    const std::string service = mp ? "vipapis.marketplace.delivery.SovDeliveryService"
                                   : "vipapis.delivery.DvdDeliveryService";
    const std::string method = mp ? "getOrders" : "getOrderList";
    const std::string json =
        mp ? R"({"request":{"status":["10"],"page":"1","limit":"40"}})"
           : R"({"st_add_time":"2024-03-08 00:00:00","et_add_time":"2024-03-10 12:00:00","order_status":"STATUS_10","vendor_id":")" +
                 v.user_id + R"(","page":"1","limit":"40"})";
    // The body is both signed and posted, so it is captured once per platform and shared by the
    // good, tampered and stale calls.
    auto call = [&](const std::string& token, bool tamper) {
      return VipCall(
          world_, now_,
          simtest::VipQuery(v.app_key, v.app_secret, token, service, method, json, tamper),
          simtest::JsonPostBody(json));
    };
    DirectCall good = call(v.session_key, false);
    EXPECT_EQ(good.verdict, "ok") << platform;
    Json a = Json::parse(good.answer);
    EXPECT_EQ(a["returnCode"], "0");
    EXPECT_GT(a["result"]["total"].get<int>(), 0) << platform;
    if (mp) {
      EXPECT_EQ(good.answer.find("error"), std::string::npos);
    }
    // Tampering leaves the token valid, and the stale token below is correctly signed, so each
    // refusal has one cause.
    EXPECT_NE(call(v.session_key, true).answer.find("Signature mismatch"), std::string::npos);
    EXPECT_NE(call("stale-token-123", false).answer.find("vipapis.api-invalidate-permission"),
              std::string::npos);
  }
}

TEST_F(SimPlatforms, GomeAndWebShop) {
  const Shop& g = ShopOf("gome");
  // venderId must stay the first item, because a later step replaces it by index.
  simtest::Items gome = {{"venderId", g.app_key},
                         {"timestamp", "2024-03-10 12:00:00"},
                         {"v", "2.0"},
                         {"signMethod", "md5"},
                         {"format", "json"},
                         {"method", "coo8.orders.get"},
                         {"startDate", "2024-03-08 00:00:00"},
                         {"endDate", "2024-03-10 12:00:00"},
                         {"status", "PR"},
                         {"pageNo", "1"},
                         {"pageSize", "40"}};
  DirectCall good = GomeCall(world_, now_, simtest::SignedForm(gome, g.app_secret));
  EXPECT_EQ(good.verdict, "ok");
  EXPECT_NE(good.answer.find("order_no"), std::string::npos);
  gome[0].second = g.session_key;  // the token serves as vendor id as well
  // The form is signed again after the change, since the vendor id is one of the signed fields.
  EXPECT_EQ(GomeCall(world_, now_, simtest::SignedForm(gome, g.app_secret)).verdict, "ok");
  EXPECT_NE(GomeCall(world_, now_, simtest::SignedForm(gome, g.app_secret, true))
                .answer.find("Invalid signature"),
            std::string::npos);

  const Shop& q = ShopOf("webshop");
  DirectCall web =
      WebShopCall(world_, now_,
                  simtest::WebShopBody(q.app_key, q.app_secret, "1", "0", "2024-03-08 00:00:00",
                                       "2024-03-10 12:00:00", 1));
  EXPECT_EQ(web.verdict, "ok");
  EXPECT_GT(Json::parse(web.answer)["SumNum"].get<int>(), 0);
  DirectCall bad =
      WebShopCall(world_, now_,
                  simtest::WebShopBody(q.app_key, q.app_secret, "1", "0", "2024-03-08 00:00:00",
                                       "2024-03-10 12:00:00", 1, true));
  EXPECT_EQ(bad.verdict, "bad-token");
  // A refusal must leave out the count altogether, so that it cannot be read as a successful
  // answer with no orders.
  EXPECT_FALSE(Json::parse(bad.answer).contains("SumNum"));
}

TEST_F(SimPlatforms, RiskServiceReportsAndVerification) {
  const std::string key = world_.settings["risk_app_key"], secret = world_.settings["risk_secret"];
  const std::string vendor = world_.settings["vendor_taobao_app_key"];
  // Holds the verification progress between calls. The calls below share it and depend on their
  // order: token, code sent, code checked, passed.
  RiskState state;
  // Adds the time and key before signing, because the service expects them in the signed form.
  // Each request is recorded with its verdict before it is answered, so refused requests count
  // among the reports as well.
  auto send = [&](const std::string& service, const std::string& kind, simtest::Items items,
                  bool tamper = false) {
    items.insert(items.begin(), {{"time", "2024-03-10 12:00:00"}, {"appkey", key}});
    FormItems form = ParseForm(simtest::SignedForm(items, secret, tamper), true);
    RiskCheck c = CheckRiskRequest(world_, service, kind, form);
    RecordRiskReport(world_, now_, kind, form, c.verdict);
    return Json::parse(c.ok ? AnswerRisk(world_, state, now_, kind, form, -1) : c.answer);
  };
  simtest::Items who = {{"userId", "123456"},
                        {"userIp", "203.0.113.7"},
                        {"ati", "MACHINE-1"},
                        {"appName", "禾鸢软件"}};
  // Copies the identity fields and adds those of one call, leaving the shared list unchanged.
  auto with = [&](simtest::Items extra) {
    simtest::Items all = who;
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  };
  EXPECT_EQ(send("account", "login",
                 with({{"topAppKey", vendor},
                       {"tid", "店铺"},
                       {"loginResult", "success"},
                       {"loginMessage", "登录成功"}}))["result"],
            "success");
  EXPECT_EQ(send("account", "login",
                 with({{"topAppKey", vendor},
                       {"tid", "店铺"},
                       {"loginResult", "success"},
                       {"loginMessage", "登录成功"}}),
                 true)["result"],
            "fail");
  EXPECT_LT(send("account", "computeRisk", with({{"appId", vendor}}))["risk"].get<double>(), 0.5);
  std::string token = send(
      "account", "getVerifyToken",
      with({{"appId", vendor}, {"sessionId", "MACHINE-1"}, {"mobile", "13800000000"}}))["token"];
  // The remaining verification calls are all tied to this token.
  ASSERT_FALSE(token.empty());
  auto tok = [&](simtest::Items extra) {
    simtest::Items all = {{"token", token}, {"topAppKey", vendor}};
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  };
  // Holding a token is not enough: until a code has been checked the answer is fail, and the same
  // question succeeds afterwards.
  EXPECT_EQ(send("account", "isVerifyPassed", tok({}))["verifyResult"], "fail");
  EXPECT_EQ(send("account", "sendVerifyCode", tok({}))["result"], "success");
  EXPECT_EQ(send("account", "checkVerifyCode", tok({{"captcha", "000000"}}))["verifyResult"],
            "fail");
  // A wrong attempt does not use up the token, so the right code is still accepted after it.
  EXPECT_EQ(send("account", "checkVerifyCode", tok({{"captcha", "246810"}}))["verifyResult"],
            "success");
  EXPECT_EQ(send("account", "isVerifyPassed", tok({}))["verifyResult"], "success");
  EXPECT_EQ(send("event", "order",
                 with({{"topAppKey", vendor},
                       {"url", "x"},
                       {"tradeIds", "2;1;"},
                       {"operation", "下载订单"}}))["result"],
            "success");
  EXPECT_EQ(send("account", "order", with({}))["result"],
            "fail");  // order events go to the event service

  const Json& reports = world_.Records("risk", "reports");
  // The eleven calls of send above, including the tampered login and the misdirected order event.
  // Adding or removing a call changes this number and the indexes below.
  ASSERT_EQ(reports.size(), 11u);
  EXPECT_EQ(reports.back()["fields"]["verdict"], "unknown kind order for the account service");
  EXPECT_EQ(reports[9]["fields"]["items"]["tradeIds"], "2;1;");
  // The signature is left out of the recorded items.
  EXPECT_FALSE(reports[0]["fields"]["items"].contains("sign"));
}

TEST_F(SimPlatforms, TokenEndpointsRedeemCodesOnce) {
  // A reference to the shop inside world_, so the token that redeeming stores there can be read
  // through tb.
  Shop& tb = *world_.FindShop(ShopOf("taobao").shop_no);
  // Starts with an expired token, to show that redeeming a code also clears the expiry.
  tb.token_expired_at = now_ - 10;
  std::string code = IssueCode(world_, now_, tb.shop_no);
  // Positions matter here: item 1 is the code and item 3 the secret, and both are replaced by
  // index below.
  FormItems form = {{"grant_type", "authorization_code"},
                    {"code", code},
                    {"client_id", tb.app_key},
                    {"client_secret", tb.app_secret},
                    {"redirect_uri", "http://127.0.0.1/cb"}};
  // A copy, because the session key itself is replaced by the next call.
  std::string before = tb.session_key;
  TokenReply r = AnswerTokenRequest(world_, now_, "taobao", form, "");
  ASSERT_EQ(r.status, 200) << r.body;
  Json j = Json::parse(r.body);
  EXPECT_EQ(j["access_token"], tb.session_key);
  EXPECT_NE(tb.session_key, before);
  EXPECT_FALSE(tb.token_expired_at);
  EXPECT_EQ(AnswerTokenRequest(world_, now_, "taobao", form, "").status, 400);  // used
  // A new code is issued so that the wrong secret is the only reason for the 401; with the used
  // code the answer could be the 400 seen before.
  form[1].second = IssueCode(world_, now_, tb.shop_no);
  form[3].second = "wrong";
  EXPECT_EQ(AnswerTokenRequest(world_, now_, "taobao", form, "").status, 401);
  // A code goes stale after ten minutes.
  const Shop& jd = ShopOf("jd");
  // JD names its credentials app_key and app_secret where the other two forms use client_id and
  // client_secret.
  FormItems jd_form = {{"grant_type", "authorization_code"},
                       {"code", IssueCode(world_, now_, jd.shop_no)},
                       {"app_key", jd.app_key},
                       {"app_secret", jd.app_secret}};
  // The code was issued at now_ and is redeemed 601 seconds later, one second past the ten
  // minutes.
  EXPECT_EQ(AnswerTokenRequest(world_, now_ + 601, "jd", jd_form, "").status, 400);
  const Shop& vip = ShopOf("vip");
  FormItems vip_form = {{"grant_type", "authorization_code"},
                        {"client_id", vip.app_key},
                        {"client_secret", vip.app_secret},
                        {"code", IssueCode(world_, now_, vip.shop_no)}};
  // This platform answers with accessToken, not the access_token read from the taobao reply, so a
  // client needs a separate name for it.
  EXPECT_TRUE(Json::parse(AnswerTokenRequest(world_, now_, "vip", vip_form, "").body)
                  .contains("accessToken"));
}

}  // namespace
}  // namespace ob::sim
