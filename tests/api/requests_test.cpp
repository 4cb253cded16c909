#include "api/requests.h"

#include <gtest/gtest.h>

#include "api/answer_form.h"
#include "api/envelope.h"
#include "tests/api/test_support.h"

namespace ob::api {
namespace {

using testing::FakeHttp;
using testing::FixedClock;
using testing::kRelayKey;

// The inner query of a relay URL "base?state=S&quorinfh=ENV".
std::string InnerQuery(const std::string& url, std::string_view state) {
  std::string marker = "?state=" + std::string(state) + "&quorinfh=";
  size_t at = url.find(marker);
  EXPECT_NE(at, std::string::npos) << url;
  if (at == std::string::npos) return {};
  return UnwrapEnvelope(url.substr(at + marker.size()), kRelayKey);
}

TEST(JdRequestTest, SortedSignedAndSentUnencodedInsideTheEnvelope) {
  FakeClock clock = FixedClock();
  RequestEnv env{clock, kRelayKey};
  const std::string json = R"({"start_date":"2024-01-01 00:00:00","note":"中"})";
  ParamList params = {"method=jingdong.pop.order.search", "360buy_param_json=" + json};
  PreparedRequest r = PrepareJdRequest(params, "JK", "JS", "JT", "http://relay/jd", env);
  EXPECT_EQ(r.items,
            (ParamList{"360buy_param_json=" + json, "access_token=JT", "app_key=JK", "format=json",
                       "method=jingdong.pop.order.search", "timestamp=2024-01-05 17:03:09", "v=2.0",
                       "sign=BEE8F199EF2BCDDA93237256E5EA024F"}));
  EXPECT_EQ(r.query, JoinParams(r.items, false));
  EXPECT_NE(r.query.find("360buy_param_json=" + json + "&"), std::string::npos);
  EXPECT_EQ(r.url.rfind("http://relay/jd?state=jd&quorinfh=", 0), 0u);
  EXPECT_EQ(InnerQuery(r.url, "jd"), r.query);

  // The same list through the Taobao builder is percent-encoded.
  PreparedRequest t = PrepareTaobaoRequest(params, "JK", "JS", "JT", "u", env);
  EXPECT_EQ(t.query.find(json), std::string::npos);
  EXPECT_NE(t.query.find("%22start_date%22"), std::string::npos);
}

TEST(PddRequestTest, OrdinalOrderPutsCapitalKeysFirst) {
  FakeClock clock = FixedClock();
  RequestEnv env{clock, kRelayKey};
  PreparedRequest r =
      PreparePddRequest({"type=pdd.order.list.get", "Type=odd"}, "abc", "PS", "x", "u", env);
  EXPECT_EQ(r.items, (ParamList{"Type=odd", "access_token=x", "client_id=abc", "data_type=JSON",
                                "timestamp=1704445389", "type=pdd.order.list.get",
                                "sign=157104C9DDFBE6B7FBA52CEB914A0291"}));
  EXPECT_EQ(InnerQuery(r.url, "PDDDD"), r.query);
}

TEST(PddRequestTest, BlankTokenAddsNoAccessTokenItem) {
  FakeClock clock = FixedClock();
  RequestEnv env{clock, kRelayKey};
  for (std::string token : {"", "   ", "\xE3\x80\x80", " \r "}) {
    PreparedRequest r = PreparePddRequest({"type=t"}, "c", "s", token, "u", env);
    for (const auto& item : r.items) EXPECT_FALSE(item.starts_with("access_token")) << item;
  }
}

TEST(GomeRequestTest, DirectUrlWithEncodedSortedQuery) {
  FakeClock clock = FixedClock();
  PreparedRequest r = PrepareGomeRequest({"method=coo8.orders.get", "pageNo=1"}, "V1", "GS",
                                         "http://gome/api", clock);
  EXPECT_EQ(r.signature, "967FD7793F4884ACCCC1FFBA3575B01C");
  EXPECT_EQ(r.url,
            "http://gome/api?format=json&method=coo8.orders.get&pageNo=1&signMethod=md5&"
            "timestamp=2024-01-05+17%3A03%3A09&v=2.0&venderId=V1&"
            "sign=967FD7793F4884ACCCC1FFBA3575B01C");
}

TEST(WebShopRequestTest, TokenIsMd5OfTheByteSortedSigningText) {
  const std::string method = "IWQBOpenAPI.GetOnLineOrder";
  std::string text = WebShopSigningText(method, "Sec", "AK1", "1", "0", "1", "50",
                                        "2024-01-05 00:00:00", "2024-01-05 17:03:09");
  // Every character of method, secret, keys and values once, lowercased and sorted; the
  // blanks between date and time are gone.
  EXPECT_EQ(text,
            "----.0000000000000000111111222234455579::::aaaaaaabcddddeeeeeeeeeeeeeeeegggiiiiiiiikk"
            "lmmmnnnnnoooopppppppqrrrrrssssstttttttttuwxyyz");
  PreparedRequest r = PrepareWebShopRequest("http://shop/api", "AK1", "Sec", "2024-01-05 00:00:00",
                                            "2024-01-05 17:03:09", "50", "1", "0", "1", method);
  EXPECT_EQ(r.signature, "7f1e2c9d74ad81067a063bfe6bbe1d76");
  EXPECT_EQ(r.url,
            "http://shop/api?user=AK1&method=IWQBOpenAPI.GetOnLineOrder&format=json&appKey=AK1&"
            "orderStatus=1&timeType=0&startTime=2024-01-05+00%3A00%3A00&"
            "endTime=2024-01-05+17%3A03%3A09&pageIndex=1&pageSize=50&"
            "token=7f1e2c9d74ad81067a063bfe6bbe1d76");
}

TEST(PlatformWordTest, EachWordNamesItsPlatformAndIwqbStaysAnAliasOfWebShop) {
  const std::pair<const char*, std::optional<Platform>> cases[] = {
      {"taobao", Platform::kTaobao},   {"JD", Platform::kJd},
      {"pdd", Platform::kPdd},         {"gome", Platform::kGome},
      {"webshop", Platform::kWebShop}, {"IWQB", Platform::kWebShop},
      {"vip", Platform::kVip},         {"suning", Platform::kSuning},
      {"web-shop", std::nullopt},      {"", std::nullopt}};
  for (const auto& [word, platform] : cases) {
    EXPECT_EQ(ParsePlatformWord(word), platform) << word;
    // Every platform is shown by its one name, whichever word named it.
    if (platform) {
      EXPECT_EQ(ParsePlatformWord(PlatformWord(*platform)), platform) << word;
    }
  }
  EXPECT_EQ(PlatformWord(Platform::kWebShop), "webshop");
  // The alias answers like the name: a direct service, plain answers.
  EXPECT_FALSE(UsesRelay(*ParsePlatformWord("iwqb")));
}

TEST(JsonPostTest, BodyIsTrimmedAndFormEncoded) {
  EXPECT_EQ(EncodeJsonPostBody(R"({"page":1})"), "%7B%22page%22%3A1%7D");
  EXPECT_EQ(EncodeJsonPostBody(" \t{\"a b\":\"*-._~\"}\r\n"), "%7B%22a+b%22%3A%22*-._%7E%22%7D");
  EXPECT_EQ(EncodeJsonPostBody("\"中\""), "%22%E4%B8%AD%22");
}

TEST(VipRequestTest, TokenOfTenCharactersOrFewerIsNotSent) {
  FakeClock clock = FixedClock();
  const std::string body = R"({"page":1})";
  const std::string service = "vipapis.delivery.DvdDeliveryService";
  PreparedJsonPost no_token =
      BuildVipRequest("AK", "VS", "TOKEN12345", service, "getOrderList", body, "https://v/", clock);
  EXPECT_EQ(no_token.signature, "ED0C1B11BE9AF33CCE7F4D1642C0A741");
  EXPECT_EQ(no_token.post.address,
            "https://v/?appKey=AK&format=json&method=getOrderList&service=" + service +
                "&timestamp=1704445389&version=1.0.0&sign=ED0C1B11BE9AF33CCE7F4D1642C0A741");
  EXPECT_EQ(no_token.post.body, "%7B%22page%22%3A1%7D");
  EXPECT_TRUE(no_token.post.headers.empty());

  PreparedJsonPost with_token = BuildVipRequest("AK", "VS", "TOKEN123456", service, "getOrderList",
                                                body, "https://v/", clock);
  EXPECT_EQ(with_token.signature, "EE6F2153732DA0ADDB9BB5C29EBFA88E");
  EXPECT_EQ(with_token.items.front(), "accessToken=TOKEN123456");
}

TEST(SuningRequestTest, SignInfoAndHeaders) {
  FakeClock clock = FixedClock();
  const std::string body = R"({"sn_request":{"sn_body":{"orderQuery":{"pageNo":"1"}}}})";
  PreparedJsonPost r = BuildSuningRequest("SK", "SS", "TOK", "suning.custom.ord.query", body,
                                          "http://sn/api/http/sopRequest", clock);
  EXPECT_EQ(r.signature, "2c7c267bd9930319a117963929bc2423");
  EXPECT_EQ(r.post.address, "http://sn/api/http/sopRequest");
  EXPECT_EQ(r.post.body, EncodeJsonPostBody(body));
  using Headers = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(r.post.headers, (Headers{{"appKey", "SK"},
                                     {"format", "json"},
                                     {"appMethod", "suning.custom.ord.query"},
                                     {"appRequestTime", "2024/1/5 17:03:09"},
                                     {"versionNo", "v1.2"},
                                     {"signInfo", "2c7c267bd9930319a117963929bc2423"},
                                     {"access_token", "TOK"}}));
  // The signed Base64 is of the body in GBK, as the gateway reads it.
  PreparedJsonPost gbk = BuildSuningRequest("SK", "SS", "TOK", "suning.custom.ord.query",
                                            R"({"note":"张三"})", "u", clock);
  EXPECT_EQ(gbk.signature, "e7372409050dea26f189d2160ca3f791");
}

TEST(JsonPostTest, PostersSendThroughThePortAndReturnItsAnswer) {
  FakeClock clock = FixedClock();
  FakeHttp http;
  http.answers = {"vip answer", ""};
  EXPECT_EQ(PostVipRequest("AK", "VS", "", "svc", "m", "{}", "https://v/", clock, http),
            "vip answer");
  EXPECT_EQ(PostSuningRequest("SK", "SS", "T", "m", "{}", "http://sn/", clock, http), "");
  ASSERT_EQ(http.posted.size(), 2u);
  EXPECT_TRUE(http.posted[0].address.starts_with("https://v/?appKey=AK&"));
  EXPECT_EQ(http.posted[1].address, "http://sn/");
  EXPECT_EQ(http.posted[1].body, "%7B%7D");
}

}  // namespace
}  // namespace ob::api
