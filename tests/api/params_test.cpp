#include "api/params.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "api/envelope.h"
#include "api/requests.h"
#include "core/crypto.h"
#include "tests/api/test_support.h"

namespace ob::api {
namespace {

using testing::FixedClock;
using testing::kRelayKey;

TEST(TaobaoRequestTest, SortsSignsEncodesAndWrapsLikeThePlatformExpects) {
  FakeClock clock = FixedClock();
  RequestEnv env{clock, kRelayKey};
  ParamList params = {"method=taobao.trade.fullinfo.get", "tid=1"};
  PreparedRequest r = PrepareTaobaoRequest(params, "K", "SECRET", "S", "http://relay/x", env);

  EXPECT_EQ(r.items,
            (ParamList{"app_key=K", "format=json", "method=taobao.trade.fullinfo.get", "session=S",
                       "sign_method=md5", "tid=1", "timestamp=2024-01-05 17:03:09", "v=2.0",
                       "sign=B0178E1A5F481C263DCCF46F6BE1D990"}));
  // MD5 of SECRET app_keyK formatjson methodtaobao.trade.fullinfo.get sessionS
  // sign_methodmd5 tid1 timestamp2024-01-05 17:03:09 v2.0 SECRET, computed independently.
  EXPECT_EQ(r.signature, "B0178E1A5F481C263DCCF46F6BE1D990");
  EXPECT_EQ(r.query,
            "app_key=K&format=json&method=taobao.trade.fullinfo.get&session=S&sign_method=md5&"
            "tid=1&timestamp=2024-01-05+17%3A03%3A09&v=2.0&sign=B0178E1A5F481C263DCCF46F6BE1D990");

  const std::string prefix = "http://relay/x?state=taobao&quorinfh=";
  ASSERT_EQ(r.url.rfind(prefix, 0), 0u);
  ASSERT_TRUE(r.url.ends_with("&shop="));
  std::string envelope = r.url.substr(prefix.size(), r.url.size() - prefix.size() - 6);
  EXPECT_EQ(UnwrapEnvelope(envelope, kRelayKey), r.query);
  // The caller's list is left as it was.
  EXPECT_EQ(params, (ParamList{"method=taobao.trade.fullinfo.get", "tid=1"}));
}

TEST(TaobaoRequestTest, EmptySessionStillSendsTheItemAndEnvelopesDiffer) {
  FakeClock clock = FixedClock();
  RequestEnv env{clock, kRelayKey};
  PreparedRequest a = PrepareTaobaoRequest({"method=m"}, "K", "S", "", "u", env);
  PreparedRequest b = PrepareTaobaoRequest({"method=m"}, "K", "S", "", "u", env);
  EXPECT_NE(std::find(a.items.begin(), a.items.end(), "session="), a.items.end());
  EXPECT_EQ(a.query, b.query);  // same second, same list
  EXPECT_NE(a.url, b.url);      // fresh session key per envelope
}

TEST(TaobaoRequestTest, ValueWithSpaceEqualsAndChineseIsRawInSignAndEncodedInQuery) {
  FakeClock clock = FixedClock();
  RequestEnv env{clock, kRelayKey};
  PreparedRequest r = PrepareTaobaoRequest({"memo=a b=c 中"}, "K", "SEC", "S", "u", env);
  EXPECT_NE(r.query.find("memo=a+b%3Dc+%E4%B8%AD&"), std::string::npos);
  ParamList unsigned_items(r.items.begin(), r.items.end() - 1);
  std::string text = "SEC";
  for (const auto& i : unsigned_items)
    text += std::string(ParamKey(i)) + std::string(ParamValue(i));
  text += "SEC";
  EXPECT_NE(text.find("memoa b=c 中"), std::string::npos);
  EXPECT_EQ(r.signature, Md5Hex(text));
}

TEST(TaobaoRequestTest, SignIsLastEvenAfterKeysThatSortBehindIt) {
  FakeClock clock = FixedClock();
  RequestEnv env{clock, kRelayKey};
  PreparedRequest r = PrepareTaobaoRequest({"zzz=1", "method=m"}, "K", "S", "T", "u", env);
  EXPECT_TRUE(r.items.back().starts_with("sign="));
  EXPECT_TRUE(r.query.ends_with("&sign=" + r.signature));
  EXPECT_EQ(r.items[r.items.size() - 2], "zzz=1");
}

TEST(ParamsTest, KeyIsTextBeforeTheFirstEquals) {
  EXPECT_EQ(ParamKey("param={\"a\":\"b=c\"}"), "param");
  EXPECT_EQ(ParamValue("param={\"a\":\"b=c\"}"), "{\"a\":\"b=c\"}");
  EXPECT_EQ(JoinParams({"q=a=b"}, true), "q=a%3Db");
  EXPECT_EQ(ParamSignature({"q=a=b"}, "s"), Md5Hex("sqa=bs"));
}

TEST(ParamsTest, CaseInsensitiveSortIgnoresLetterCaseAndEndsKeysFirst) {
  ParamList items = {"timestamp=1", "appName=x", "time=2", "appkey=y", "Beta=1", "alpha=2"};
  SortParamsCaseInsensitive(&items);
  EXPECT_EQ(items,
            (ParamList{"alpha=2", "appkey=y", "appName=x", "Beta=1", "time=2", "timestamp=1"}));
}

TEST(ParamsTest, JoinParamsCopiesOrEncodesValuesButNeverKeys) {
  EXPECT_EQ(JoinParams({}, true), "");
  EXPECT_EQ(JoinParams({"a b=x y", "c=1"}, false), "a b=x y&c=1");
  EXPECT_EQ(JoinParams({"a b=x y", "c=1"}, true), "a b=x+y&c=1");
}

TEST(ParamsTest, UrlEncodeValueKeepsExactlyTheListedCharacters) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"AZaz09", "AZaz09"},
      {"!$'()*,-.@_", "!$'()*,-.@_"},
      {" ", "+"},
      {"\"#%&+/:;<=>?[\\]^`{|}~",
       "%22%23%25%26%2B%2F%3A%3B%3C%3D%3E%3F%5B%5C%5D%5E%60%7B%7C%7D%7E"},
      {"\x01\t\r\n\x7F", "%01%09%0D%0A%7F"},
      {"\xE4\x80\xFF", "%E4%80%FF"},
      {std::string("ab\0cd", 5), "ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlEncodeValue(c.in), c.out) << c.in;
}

TEST(ParamsTest, DigestsInTheirHexForms) {
  EXPECT_EQ(Md5Hex("abc"), "900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(HmacMd5Hex("Jefe", "what do ya want for nothing?"), "750c783e6ab0b503eaa86e310a5db738");
  // A key longer than the 64-byte block is replaced by its MD5 digest first.
  std::string long_key(100, 'k');
  EXPECT_EQ(HmacMd5Hex(long_key, "data"), "38a034384b6cbf08275f34dc859e6d6b");
  EXPECT_EQ(HmacMd5Hex(long_key, "data"), HmacMd5Hex(Md5(long_key), "data"));
}

}  // namespace
}  // namespace ob::api
