// JD's key service and field cipher: the keys by the id a field carries, the try limits, the
// reports and their counters, and no token or key in any log line.
#include "api/jd_keys.h"

#include <gtest/gtest.h>

#include "core/text.h"
#include "platforms/jd_key_service.h"
#include "platforms/jd_orders.h"
#include "tests/platforms/jd_fake.h"

namespace ob::platforms {
namespace {

using test::JdFixture;
using test::JdTestEncrypt;
using test::MakeJdKey;

api::JdKeyRow RowOf(const test::JdTestKey& k, const std::string& shop = "12") {
  return api::JdKeyRow{shop,          k.service,
                       "VID",         "VKEY",
                       k.Id(),        std::to_string(k.status),
                       k.KeyString(), std::to_string(k.version)};
}

TEST(JdFieldCipher, PicksTheKeyByTheIdTheFieldCarriesWhateverItsStatus) {
  const auto current = MakeJdKey("svc-own", 2, 0);
  const auto retired = MakeJdKey("svc-own", 1, 1);
  const auto other = MakeJdKey("svc-bill", 1, 0);
  const auto unknown = MakeJdKey("svc-own", 3, 0);
  api::JdKeyStore store;
  for (const auto& k : {current, retired, other}) store.Add(RowOf(k));
  store.Add(RowOf(unknown, "13"));  // another shop's key is not this shop's

  struct Case {
    const char* what;
    std::string text;
    std::string expected;
    api::JdFieldOutcome outcome;
  } cases[] = {
      {"current key", JdTestEncrypt(current, "张三"), "张三", api::JdFieldOutcome::kDecrypted},
      {"retired key", JdTestEncrypt(retired, "浙江省杭州市 \"信义路\" O'Hare"),
       "浙江省杭州市 \"信义路\" O'Hare", api::JdFieldOutcome::kDecrypted},
      {"other granted service", JdTestEncrypt(other, "13812345678"), "13812345678",
       api::JdFieldOutcome::kDecrypted},
      {"key of another shop", JdTestEncrypt(unknown, "李四"), JdTestEncrypt(unknown, "李四"),
       api::JdFieldOutcome::kFailed},
      {"plain phone", "13812345678", "13812345678", api::JdFieldOutcome::kPlain},
      {"plain name", "王五", "王五", api::JdFieldOutcome::kPlain},
      {"Base64 that is no cipher", "QUJDRA==", "QUJDRA==", api::JdFieldOutcome::kPlain},
      {"empty", "", "", api::JdFieldOutcome::kPlain},
  };
  for (const Case& c : cases) {
    api::JdField f = store.Decrypt("12", c.text);
    EXPECT_EQ(f.text, c.expected) << c.what;
    EXPECT_EQ(f.outcome, c.outcome) << c.what;
  }
  // A ciphertext under the right id but with another key's bytes fails and stays as it was.
  auto forged = current;
  forged.bytes = retired.bytes;
  const std::string wrong = JdTestEncrypt(forged, "张三");
  EXPECT_EQ(store.Decrypt("12", wrong).text, wrong);
  const api::JdCounts counts = store.TakeCounts();
  EXPECT_EQ(counts.decrypted, 3);
  EXPECT_EQ(counts.failed, 2);
  EXPECT_EQ(store.counts().decrypted, 0);
}

TEST(JdKeyService, SignatureIsBase64HmacOverTheFixedText) {
  EXPECT_EQ(api::JdMasterKeySigningText(1710043200000, "VID\"1"),
            R"({"sdk_ver":2,"ts":1710043200000,"tid":"VID\"1"})");
  const std::string key = api::Base64Encode("secret-bytes");
  EXPECT_EQ(api::JdHmacSha256(" text ", key),
            api::Base64Encode(HmacSha256("secret-bytes", "text")));
}

class JdKeyServiceTest : public ::testing::Test {
 protected:
  JdFixture f;
};

TEST_F(JdKeyServiceTest, VoucherThenKeysOfEveryServiceThenReports) {
  f.clock.Set(FromChinaTime({2026, 3, 5, 10, 14, 59}));
  ASSERT_TRUE(JdKeyStep(f.ctx));
  const auto rows = f.keys.Rows();
  ASSERT_EQ(rows.size(), 3u);  // both services, the retired key too
  EXPECT_EQ(rows[1].key_status, "1");
  EXPECT_EQ(rows[2].service, "svc-bill");
  // The master-key request: true epoch milliseconds, signed with the voucher key.
  auto master = f.Of(kJdMasterKeyMethod);
  ASSERT_EQ(master.size(), 1u);
  auto p = api::ParseJson(master[0].Item("360buy_param_json"));
  const int64_t ts = (*p)["ts"].get<int64_t>();
  EXPECT_EQ(ts, UnixSeconds(f.clock.Now()) * 1000);
  EXPECT_EQ((*p)["sig"],
            api::JdHmacSha256(api::JdMasterKeySigningText(ts, f.jd.voucher_id), f.jd.voucher_key));
  // INIT, one EVENT per service, then STATISTIC at minute 14.
  ASSERT_EQ(f.jd.reports.size(), 4u);
  std::vector<std::string> kinds;
  for (const auto& r : f.jd.reports) kinds.push_back(r["text"]);
  EXPECT_EQ(kinds, (std::vector<std::string>{"INIT", "EVENT", "EVENT", "STATISTIC"}));
  auto event = api::ParseJson(f.jd.reports[2]["attribute"].get<std::string>());
  EXPECT_EQ((*event)["type"], 4);
  EXPECT_EQ((*event)["service"], "svc-bill");
  EXPECT_EQ((*event)["code"], "229");
  EXPECT_EQ(f.jd.reports[0]["access_token"], test::kJdToken);
  EXPECT_EQ(f.jd.reports[0]["businessId"].get<std::string>().size(), 40u);
  EXPECT_EQ(f.jd.reports[0]["server_url"], "http://router.invalid/routerjson");
}

TEST_F(JdKeyServiceTest, StatisticsCarryTheCountsAndResetThemOnlyBeforeMinuteFifteen) {
  ASSERT_TRUE(JdKeyStep(f.ctx));  // minute 20: keys fetched, no statistics
  const size_t before = f.jd.reports.size();
  const auto k = f.jd.keys[0];
  for (int i = 0; i < 3; ++i) f.keys.Decrypt("12", JdTestEncrypt(k, "x" + std::to_string(i)));
  f.keys.Decrypt("12", JdTestEncrypt(MakeJdKey("svc-own", 9), "y"));
  f.clock.Set(FromChinaTime({2026, 3, 5, 11, 15, 0}));
  JdKeyStep(f.ctx);
  EXPECT_EQ(f.jd.reports.size(), before);
  f.clock.Set(FromChinaTime({2026, 3, 5, 11, 14, 0}));
  JdKeyStep(f.ctx);
  ASSERT_EQ(f.jd.reports.size(), before + 1);
  auto a = api::ParseJson(f.jd.reports.back()["attribute"].get<std::string>());
  EXPECT_EQ((*a)["type"], 3);
  EXPECT_EQ((*a)["deccnt"], "3");
  EXPECT_EQ((*a)["decerrcnt"], "1");
  EXPECT_EQ((*a)["enccnt"], "0");
  EXPECT_EQ(f.keys.counts().decrypted, 0);
  EXPECT_EQ(f.keys.counts().failed, 0);
  // No key request again: the shop has its keys.
  EXPECT_EQ(f.Of(kJdVoucherMethod).size(), 1u);
}

TEST_F(JdKeyServiceTest, TryLimitsAndWhatCountsAsSuccess) {
  const std::string voucher_refused =
      R"({"jingdong_jos_voucher_info_get_responce":{"code":"0","response":{"errorCode":"1","errorMsg":"系统繁忙"}}})";
  const std::string voucher_null =
      R"({"jingdong_jos_voucher_info_get_responce":{"code":"0","response":{"errorCode":"2","errorMsg":"The voucher is null"}}})";
  const std::string master_refused =
      R"({"jingdong_jos_master_key_get_responce":{"code":"0","response":{"status_code":1003,"errorMsg":"request-verify-failed"}}})";
  struct Case {
    const char* what;
    std::vector<std::string> voucher, master;
    size_t voucher_calls, master_calls;
    bool keys;
  } cases[] = {
      {"voucher refused every time",
       std::vector<std::string>(20, voucher_refused),
       {},
       9,
       0,
       false},
      {"voucher is null: no repeat", {voucher_null}, {}, 1, 0, false},
      {"voucher refused twice", {voucher_refused, voucher_refused}, {}, 3, 1, true},
      {"master keys refused every time",
       {},
       std::vector<std::string>(20, master_refused),
       1,
       11,
       false},
      {"codes only, no words",
       {},
       {R"({"jingdong_jos_master_key_get_responce":{"code":"0","response":{"status_code":0,"service_key_list":[]}}})"},
       1,
       1,
       false},
  };
  for (const Case& c : cases) {
    JdFixture g;
    g.jd.scripted["jingdong.jos.voucher.info.get"] = c.voucher;
    g.jd.scripted["jingdong.jos.master.key.get"] = c.master;
    EXPECT_EQ(JdKeyStep(g.ctx), c.keys) << c.what;
    EXPECT_EQ(g.Of(kJdVoucherMethod).size(), c.voucher_calls) << c.what;
    EXPECT_EQ(g.Of(kJdMasterKeyMethod).size(), c.master_calls) << c.what;
  }
  // A voucher answer with JD's codes and other words is a success.
  JdFixture h;
  h.jd.scripted["jingdong.jos.voucher.info.get"] = {
      R"({"jingdong_jos_voucher_info_get_responce":{"code":"0","response":{"errorCode":"0","errorMsg":"ok","data":{"voucher":")" +
      api::Base64Encode(R"({"data":{"id":"VID-0001-test","key":")" + h.jd.voucher_key +
                        R"(","service":"svc-own"}})") +
      R"("}}}})"};
  EXPECT_TRUE(JdKeyStep(h.ctx));
  EXPECT_EQ(h.Of(kJdVoucherMethod).size(), 1u);
}

TEST_F(JdKeyServiceTest, KeyWhoseDigestDoesNotMatchIsNotUsed) {
  f.jd.bad_digest[f.jd.keys[1].Id()] = api::Base64Encode(std::string(32, 'x'));
  ASSERT_TRUE(JdKeyStep(f.ctx));
  const auto rows = f.keys.Rows();
  ASSERT_EQ(rows.size(), 2u);
  const std::string field = JdTestEncrypt(f.jd.keys[1], "旧地址");
  EXPECT_EQ(f.keys.Decrypt("12", field).text, field);
}

TEST_F(JdKeyServiceTest, NoTokenVoucherKeyOrMasterKeyInAnyLogLine) {
  // Short secrets are below the log's own masking, so only our masking can hide them.
  db::ShopRecord shop = f.ctx.shop();
  shop.SessionKey = "tok5";
  f.ctx.SetShop(shop);
  f.jd.voucher_key = api::Base64Encode("vk3");  // "dmsz"
  f.clock.Set(FromChinaTime({2026, 3, 5, 10, 5, 0}));
  // One refused voucher answer that echoes everything, then the normal path.
  f.jd.scripted["jingdong.jos.voucher.info.get"] = {
      R"({"jingdong_jos_voucher_info_get_responce":{"response":{"errorMsg":"busy","access_token":"tok5","data":{"voucher":"dmsz"}}}})"};
  f.jd.scripted["jingdong.jos.master.key.get"] = {
      R"({"jingdong_jos_master_key_get_responce":{"response":{"errorMsg":"again","service_key_list":[{"service":"s","keys":[{"id":"i","key_string":"ks9"}]}]}}})"};
  ASSERT_TRUE(JdKeyStep(f.ctx));
  const std::string all = f.log.AllText();
  ASSERT_NE(all.find("access_token"), std::string::npos);  // the reports are logged
  for (const std::string& secret : {std::string("tok5"), std::string("dmsz"), std::string("ks9"),
                                    f.jd.keys[0].KeyString(), f.jd.keys[2].KeyString()}) {
    EXPECT_EQ(all.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace ob::platforms
