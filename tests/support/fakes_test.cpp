// The fake relay against the product's own request builders and answer reading: every state
// and direct form gets its scripted answer back through api::DecodeAnswer, and a request sent
// under a state that is not its platform's gets nothing.
#include "tests/support/fakes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "api/answer_form.h"
#include "api/decrypt.h"
#include "api/requests.h"
#include "core/time.h"
#include "db/database.h"

namespace ob::test {
namespace {

// Shared by the request builders (through RequestEnv) and by FakeRelay; both sides need the same
// key, or the fake can't unwrap what the builder sent.
constexpr const char* kRelayKey = "relay-key-for-tests";
constexpr const char* kSessionUrl = "http://relay.invalid/gateway";

// One row of the round-trip table. `send` sees only the HttpClient interface, so a row goes
// through the product's own builder and leaves the reading to the fake. `answer` and `decoded`
// differ only for JD, whose answer passes through GBK.
struct Case {
  const char* name;
  api::Platform platform;
  std::function<std::string(api::HttpClient&, const api::RequestEnv&)> send;
  std::string state;    // the state item the builder sent, "" for a direct form
  std::string method;   // as the fake should read it
  std::string answer;   // the script's UTF-8 answer
  std::string decoded;  // what the product reads back
};

// Each row sends one request to a fresh relay, decodes the reply by the platform's form, then
// checks how the fake classified the request. This covers both directions: the builder's wrapping
// against the fake's reading, and the fake's coding against DecodeAnswer.
TEST(FakeRelayTest, EveryStateAndDirectFormRoundTripsItsScriptedAnswer) {
  FakeClock clock(FromChinaTime(ChinaTime{2024, 6, 1, 8, 30, 0, 0}));
  const api::RequestEnv env{clock, kRelayKey};
  // Escaped quotes and Chinese text test the coding. The flower is one character of four UTF-8
  // bytes that GBK lacks; GbkOrMarks steps by the lead byte, so it becomes a single "?" and not
  // four.
  const std::string chinese = R"({"title":"连衣裙 \"夏\" 🌸","n":1})";
  const Case cases[] = {
      {"a Taobao call through the relay", api::Platform::kTaobao,
       [](api::HttpClient& http, const api::RequestEnv& e) {
         return http.FetchUrl(api::BuildTaobaoRequest(
             {"method=taobao.trades.sold.increment.get", "fields=tid,title"}, "tb-key", "tb-secret",
             "session-1", kSessionUrl, e));
       },
       "taobao", "taobao.trades.sold.increment.get", chinese, chinese},
      {"a buyer record for decryption", api::Platform::kTaobao,
       [](api::HttpClient& http, const api::RequestEnv& e) {
         // The fake puts this request in `record` and `session_key` and leaves `params` empty,
         // which is why the row expects an empty method.
         api::TaobaoBuyerRecord record;
         record.tid = "1001";
         record.receiver_name = "~enc~name~";
         return http.FetchUrl(api::BuildTaobaoCryptRequest(record, "session-2", kSessionUrl, e));
       },
       "taobaodec", "", R"([{"tid":"1001","receiver_name":"张三"}])",
       R"([{"tid":"1001","receiver_name":"张三"}])"},
      // Characters GBK lacks come back as "?", as on the real relay.
      {"a JD call through the relay, answered in GBK", api::Platform::kJd,
       [](api::HttpClient& http, const api::RequestEnv& e) {
         return http.FetchUrl(api::BuildJdRequest(
             {"method=jingdong.pop.order.search", R"(360buy_param_json={"page":"1"})"}, "jd-key",
             "jd-secret", "jd-token", kSessionUrl, e));
       },
       "jd", "jingdong.pop.order.search", chinese, R"({"title":"连衣裙 \"夏\" ?","n":1})"},
      {"a Pinduoduo call through the relay, named by its type", api::Platform::kPdd,
       [](api::HttpClient& http, const api::RequestEnv& e) {
         return http.FetchUrl(
             api::BuildPddRequest({"type=pdd.order.number.list.increment.get", "page=1"},
                                  "pdd-client", "pdd-secret", "pdd-token", kSessionUrl, e));
       },
       "PDDDD", "pdd.order.number.list.increment.get", chinese, chinese},
      {"a Gome request URL", api::Platform::kGome,
       [](api::HttpClient& http, const api::RequestEnv& e) {
         // No state item here: the fake knows a Gome request by its venderId and signMethod items
         // and returns the answer without Base64.
         return http.FetchUrl(api::BuildGomeRequest({"method=gome.order.list", "page=1"}, "v-1",
                                                    "gome-secret", "http://gome.invalid/api",
                                                    e.clock));
       },
       "", "gome.order.list", chinese, chinese},
      {"a 又一城 request URL", api::Platform::kWebShop,
       [](api::HttpClient& http, const api::RequestEnv&) {
         // The environment goes unused because this builder takes its times as text. The fake
         // recognises the request by its token and user items.
         return http.FetchUrl(api::BuildWebShopRequest(
             "http://webshop.invalid/api", "iw-key", "iw-secret", "2024-06-01 00:00:00",
             "2024-06-01 08:00:00", "50", "1", "1", "2", "webshop.order.get"));
       },
       "", "webshop.order.get", chinese, chinese},
      {"a Vipshop post, named by its method", api::Platform::kVip,
       [](api::HttpClient& http, const api::RequestEnv& e) {
         return api::PostVipRequest("vip-key", "vip-secret", "vip-token-long-enough",
                                    "vipapis.order.OrderService", "getOrderList", R"({"page":1})",
                                    "http://vip.invalid/gw", e.clock, http);
       },
       "", "getOrderList", chinese, chinese},
      {"a Suning post, named by its header", api::Platform::kSuning,
       [](api::HttpClient& http, const api::RequestEnv& e) {
         // Suning's method travels in the appMethod header, which the fake checks before it looks
         // for Vipshop's query items.
         return api::PostSuningRequest("sn-key", "sn-secret", "sn-token",
                                       "suning.custom.order.query", R"({"page":"1 2"})",
                                       "http://suning.invalid/api", e.clock, http);
       },
       "", "suning.custom.order.query", chinese, chinese},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRelay relay(kRelayKey,
                    [&](const RelayRequest&) -> std::optional<std::string> { return c.answer; });
    const std::string received = c.send(relay, env);
    EXPECT_EQ(api::DecodeAnswer(api::FormOf(c.platform), received), c.decoded);
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(relay.mismatches.empty()) << relay.mismatches.front();
    // ASSERT rather than EXPECT, because the next line indexes the first request.
    ASSERT_EQ(relay.requests.size(), 1u);
    const RelayRequest& r = relay.requests[0];
    EXPECT_EQ(r.platform, c.platform);
    EXPECT_EQ(r.method(), c.method);
    EXPECT_EQ(r.state, c.state);
  }
}

// What each form hands the script: the items a handler keys its answers on.
TEST(FakeRelayTest, HandsTheScriptTheItemsOfEachForm) {
  FakeClock clock(FromChinaTime(ChinaTime{2024, 6, 1, 8, 30, 0, 0}));
  const api::RequestEnv env{clock, kRelayKey};
  std::vector<RelayRequest> seen;
  // Keeps a copy of each request and answers nothing, so FetchUrl and PostJson return an empty
  // string before any coding takes place.
  FakeRelay relay(kRelayKey, [&](const RelayRequest& r) -> std::optional<std::string> {
    seen.push_back(r);
    return std::nullopt;
  });

  // The "&" inside the value must stay URL-encoded within the envelope: FormItems splits at "&"
  // before decoding, so a bare one would cut q down to "a b".
  EXPECT_EQ(relay.FetchUrl(api::BuildTaobaoRequest({"method=m", "q=a b&c"}, "k", "s", "sess",
                                                   kSessionUrl, env)),
            "")
      << "a handler without an answer gives nothing";
  // The lone "%" shows that JD values are not decoded. UrlDecode would take the two characters
  // after it, a quote and a brace, as hex digits, and std::stoi would throw.
  EXPECT_EQ(relay.FetchUrl(api::BuildJdRequest({"method=jm", R"(360buy_param_json={"a":"%"})"}, "k",
                                               "s", "tok", kSessionUrl, env)),
            "");
  api::TaobaoBuyerRecord record;
  record.tid = "1001";
  record.buyer_nick = "~enc~nick~";
  relay.FetchUrl(api::BuildTaobaoCryptRequest(record, "sess-dec", kSessionUrl, env));
  api::PostSuningRequest("sk", "ss", "st", "sm", R"({"a":"b c"})", "http://sn.invalid/x", clock,
                         relay);
  api::PostVipRequest("vk", "vs", "", "svc.Name", "vm", "{}", "http://vip.invalid/gw", clock,
                      relay);
  // A state that is none of the relay's: ReadRelay accepts it without unwrapping, so quorinfh
  // reaches the handler as the plain 53996.
  relay.FetchUrl("http://echo.invalid/ip?state=publicip&quorinfh=53996");

  // The indexes below follow the order of the calls above: Taobao, JD, buyer record, Suning,
  // Vipshop, echo. A call added in between shifts them.
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[0].Item("q"), "a b&c") << "Taobao values are decoded";
  EXPECT_EQ(seen[0].Item("session"), "sess");
  EXPECT_EQ(seen[1].Item("360buy_param_json"), R"({"a":"%"})") << "JD values travel as they are";
  EXPECT_EQ(seen[1].Item("access_token"), "tok");
  EXPECT_EQ(seen[2].state, "taobaodec");
  EXPECT_EQ(seen[2].session_key, "sess-dec");
  EXPECT_NE(seen[2].record.find("~enc~nick~"), std::string::npos) << seen[2].record;
  EXPECT_EQ(seen[3].body, R"({"a":"b c"})");
  EXPECT_EQ(seen[3].headers.at("access_token"), "st");
  EXPECT_EQ(seen[4].service(), "svc.Name");
  EXPECT_EQ(seen[4].method(), "vm");
  EXPECT_EQ(seen[5].platform, std::nullopt) << "the echo is no platform";
  EXPECT_EQ(seen[5].Item("quorinfh"), "53996");
  EXPECT_TRUE(relay.mismatches.empty());
}

// A request built for one platform but sent under another's state, or with an envelope under
// another key, gets no answer: the fault shows up in the test instead of being answered.
TEST(FakeRelayTest, RefusesARequestUnderAnotherPlatformsState) {
  FakeClock clock(FromChinaTime(ChinaTime{2024, 6, 1, 8, 30, 0, 0}));
  const api::RequestEnv env{clock, kRelayKey};
  const api::RequestEnv other_key{clock, "another-relay-key"};
  // Changes only the outer state item and leaves the envelope as built. The 6 is the length of
  // "state="; if `from` is not in the URL, find gives npos and replace throws.
  auto relabel = [](std::string url, const std::string& from, const std::string& to) {
    return url.replace(url.find("state=" + from), 6 + from.size(), "state=" + to);
  };
  struct Wrong {
    const char* name;
    std::string url;
  };
  // ReadRelay stops at the first item that does not fit, so each row leaves one note. The JD
  // request as Taobao's lacks session, the Taobao one as JD's lacks access_token, and as
  // Pinduoduo's it lacks client_id.
  const Wrong wrongs[] = {
      {"a JD request as Taobao's",
       relabel(api::BuildJdRequest({"method=jm"}, "k", "s", "tok", kSessionUrl, env), "jd",
               "taobao")},
      {"a Taobao request as JD's",
       relabel(api::BuildTaobaoRequest({"method=tm"}, "k", "s", "sess", kSessionUrl, env), "taobao",
               "jd")},
      {"a Taobao request as Pinduoduo's",
       relabel(api::BuildTaobaoRequest({"method=tm"}, "k", "s", "sess", kSessionUrl, env), "taobao",
               "PDDDD")},
      {"an envelope under another relay key",
       api::BuildPddRequest({"type=pt"}, "c", "s", "tok", kSessionUrl, other_key)},
  };
  for (const Wrong& w : wrongs) {
    SCOPED_TRACE(w.name);
    // Gives a real answer, so an empty result shows that the handler was not reached.
    FakeRelay relay(kRelayKey, [](const RelayRequest&) -> std::optional<std::string> {
      return "should not be sent";
    });
    EXPECT_EQ(relay.FetchUrl(w.url), "");
    EXPECT_EQ(relay.mismatches.size(), 1u);
    // FetchUrl records a request only after ReadRelay accepts it, so a refused one appears in
    // `mismatches` alone.
    EXPECT_TRUE(relay.requests.empty());
  }
}

TEST(TempDirTest, MakesAFreshDirectoryAndRemovesItWithItsContents) {
  namespace fs = std::filesystem;
  // Declared outside the block so the path can still be checked after both directories are
  // destroyed.
  std::string kept;
  {
    // The same prefix twice: the names must still differ, so tests running side by side do not
    // share a directory.
    TempDir a("ob-tempdir"), b("ob-tempdir");
    EXPECT_NE(a.path(), b.path());
    EXPECT_TRUE(fs::is_directory(a.path()));
    EXPECT_TRUE(fs::is_empty(a.path()));
    // equivalent compares the directories themselves, not their spelling, so a symbolic link in
    // the temporary path does no harm.
    EXPECT_TRUE(fs::equivalent(fs::path(a.path()).parent_path(), fs::temp_directory_path()));
    EXPECT_EQ(fs::path(a.path()).filename().string().rfind("ob-tempdir-", 0), 0u);
    fs::create_directories(a.File("sub"));
    // The stream is a temporary, closed at the end of the statement, so no open handle is left
    // when the directory is removed.
    std::ofstream(a.File("sub/file")) << "x";
    kept = a.path();
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(EmbeddedDbTest, HoldsTheSchemaAndGoesAwayAfterwards) {
  // A copy, since dir() returns a reference into the EmbeddedDb that is gone by the last check.
  std::string dir;
  {
    EmbeddedDb db;
    dir = db.dir();
    // The insert names a table of the product's schema, so it also shows that the constructor
    // applied the schema before opening the pool.
    EXPECT_EQ(db.db().ExecBatch("INSERT INTO sTaoBao_Shop (ShopNo, ShopName) VALUES (3, '店')"),
              "");
    EXPECT_EQ(db.Count("sTaoBao_Shop"), 1);
  }
  // EmbeddedDb's destructor drops the database and the pool before its TempDir member goes, so the
  // file is released before its directory is removed.
  EXPECT_FALSE(std::filesystem::exists(dir));
}

}  // namespace
}  // namespace ob::test
