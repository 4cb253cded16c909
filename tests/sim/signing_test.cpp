/*
 * Pins the simulator's signing rules to fixed inputs and literal digests, so a change in item
 * order, letter case or hashed bytes shows up as a failed comparison. The pair-signing tests first
 * order the items with SortedWithoutSign, check the key order, then hash that list with
 * Md5PairSignature. CheckMd5PairSign is tested on a list signed in the test itself and then
 * altered one way at a time. The tests share no state.
 */
#include "tools/sim/signing.h"

#include <gtest/gtest.h>

#include "core/crypto.h"
#include "core/text.h"

namespace ob::sim {
namespace {

std::vector<std::string> Keys(const FormItems& items) {
  std::vector<std::string> k;
  for (const auto& it : items) k.push_back(it.first);
  return k;
}

// Expected digests below were computed apart from this code, from the written rules.
TEST(SimSigning, TaobaoOrderAndSignatureOfTheWorkedExample) {
  FormItems items = {{"v", "2.0"},           {"tid", "1"},
                     {"session", "S"},       {"timestamp", "2024-01-05 17:03:09"},
                     {"sign_method", "md5"}, {"method", "taobao.trade.fullinfo.get"},
                     {"format", "json"},     {"app_key", "K"}};
  FormItems sorted = SortedWithoutSign(items, SortRule::kCaseInsensitive);
  EXPECT_EQ(Keys(sorted), (std::vector<std::string>{"app_key", "format", "method", "session",
                                                    "sign_method", "tid", "timestamp", "v"}));
  // By the pair rule the hashed text has the secret at both ends:
  // "SECRETapp_keyKformatjson...v2.0SECRET", with no separators.
  EXPECT_EQ(Md5PairSignature(sorted, "SECRET"), "B03ECEB734C3A44754B371C274C2BFA2");
}

TEST(SimSigning, SortRules) {
  FormItems risk = {{"timestamp", "1"}, {"time", "2"}, {"appName", "x"}, {"appkey", "1"}};
  // Ignoring case, 'k' sorts before 'n', so appkey leads; by raw bytes 'N' (0x4E) would put
  // appName first.
  EXPECT_EQ(Keys(SortedWithoutSign(risk, SortRule::kCaseInsensitive)),
            (std::vector<std::string>{"appkey", "appName", "time", "timestamp"}));
  FormItems pdd = {{"client_id", "abc"},
                   {"access_token", "t"},
                   {"Type", "x"},
                   {"timestamp", "1704067200"},
                   {"data_type", "JSON"}};
  FormItems ordinal = SortedWithoutSign(pdd, SortRule::kOrdinal);
  // 'T' (0x54) is below 'a' (0x61), so Type leads here but not in the case-insensitive check
  // below.
  EXPECT_EQ(Keys(ordinal), (std::vector<std::string>{"Type", "access_token", "client_id",
                                                     "data_type", "timestamp"}));
  EXPECT_EQ(Md5PairSignature(ordinal, "PS"), "EAF90F6EB7DA5B20D0CF836936B392FA");
  EXPECT_EQ(Keys(SortedWithoutSign(pdd, SortRule::kCaseInsensitive))[0], "access_token");
}

TEST(SimSigning, CheckRefusesMisplacedOrWrongSigns) {
  FormItems good = {{"a", "1"}, {"b", "2"}};
  // Signing without sorting works because a and b are already in order.
  good.emplace_back("sign", Md5PairSignature(good, "s"));
  EXPECT_TRUE(CheckMd5PairSign(good, "s", SortRule::kCaseInsensitive).ok);
  EXPECT_FALSE(CheckMd5PairSign(good, "t", SortRule::kCaseInsensitive).ok);

  FormItems lower = good;
  lower.back().second = ToLowerAscii(lower.back().second);
  EXPECT_EQ(CheckMd5PairSign(lower, "s", SortRule::kCaseInsensitive).reason, "signature mismatch");

  FormItems not_last = {good[2], good[0], good[1]};
  EXPECT_EQ(CheckMd5PairSign(not_last, "s", SortRule::kCaseInsensitive).reason,
            "sign is missing or not the last item");
  FormItems twice = good;
  // The last item is still sign, so looking only at the final position would not catch the
  // duplicate.
  twice.insert(twice.begin(), good.back());
  EXPECT_FALSE(CheckMd5PairSign(twice, "s", SortRule::kCaseInsensitive).ok);
}

TEST(SimSigning, OtherPlatformsRules) {
  FormItems vip = {{"appKey", "ak"},
                   {"format", "json"},
                   {"service", "vipapis.delivery.DvdDeliveryService"},
                   {"method", "getOrderList"},
                   {"timestamp", "1704067200"},
                   {"version", "1.0.0"},
                   {"accessToken", "ABCDEFGHIJKL"}};
  EXPECT_EQ(VipSignature(vip, "{\"page\":1}", "vsecret"), "34EA78AA74C838FBDE6FC0CA53323A4B");

  // The signature covers GBK bytes, two per Chinese character here against three in UTF-8, so
  // passing the UTF-8 text would change the digest.
  std::string gbk = *Utf8ToGbk("{\"a\":\"苏宁\"}");
  EXPECT_EQ(SuningSignInfo("ssecret", "suning.custom.ord.query", "2024/1/5 17:03:09", "sak", gbk),
            "9170676fb438155623c6ed10ea8b184b");

  WebShopPairs p{"AK1", "1", "0", "1", "50", "2024-01-01 00:00:00", "2024-01-01 23:59:59"};
  EXPECT_EQ(WebShopToken("IWQBOpenAPI.GetOnLineOrder", "Sec1", p),
            "a50c907c5dd1bcc1c5cc8889520bc79d");
}

}  // namespace
}  // namespace ob::sim
