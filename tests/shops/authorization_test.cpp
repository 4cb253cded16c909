// The authorization rules that need no peer: addresses, code capture, request bodies, answers
// and the storing statement on a real embedded database.
#include "shops/authorization.h"

#include <gtest/gtest.h>

#include "core/text.h"
#include "db/shop_registry.h"
#include "shops/shop_settings.h"
#include "tests/shops/stored_shop.h"
#include "tests/support/fakes.h"

namespace ob::shops {
namespace {

// Used for writing and for reading back, so Deciphered can compare plain tokens.
constexpr const char* kStorageKey = "StoreKey123456";

// Every platform address has a host of its own, so a mix-up between platforms shows in the
// compared strings. The relay address and relay key stay unset because no test here goes through
// the relay.
AuthSettings Settings() {
  AuthSettings s;
  s.redirect_url = "https://cb.example.cn/oauth/back";
  s.taobao_authorize_url = "https://tb.example.cn/authorize";
  s.taobao_token_url = "https://tb.example.cn/token";
  s.jd_token_url = "https://jd.example.cn/oauth2/access_token";
  s.suning_token_url = "https://sn.example.cn/api/oauth/token";
  s.suning_oob_result_url = "https://sn.example.cn/oob/result";
  s.vip_token_url = "https://vip.example.cn/oauth2/token";
  s.alibaba_1688_gateway_url = "https://gw.1688.example.cn/";
  return s;
}

// Builds shop 7 for the given platform. api_url is the authorization page for platforms that take
// it from the shop row; Taobao and Tmall use the address in the settings instead.
AuthShop Shop(const std::string& source, const std::string& api_url = "https://p.example.cn/a") {
  return AuthShop{7, "小店", source, "KEY1", "secret1", api_url, "https://p.example.cn/s"};
}

// Compares complete addresses, so parameter order and percent-encoding are part of the rule: ":"
// becomes %3A and "/" becomes %2F. JD names the key app_key where others say client_id, Suning
// sends the out-of-band URN in place of the redirect address, and the last two platforms get an
// empty address because they have no authorization page here.
TEST(AuthorizationUrl, EachPlatformGroupHasItsAddress) {
  const std::string cb = "https%3A%2F%2Fcb.example.cn%2Foauth%2Fback";
  struct Case {
    const char* source;
    std::string url;
  } cases[] = {
      {"天猫", "https://tb.example.cn/authorize?response_type=code&client_id=KEY1&redirect_uri=" +
                   cb + "&state=1212&view=web"},
      {"淘宝", "https://tb.example.cn/authorize?response_type=code&client_id=KEY1&redirect_uri=" +
                   cb + "&state=1212&view=web"},
      {"阿里巴巴1688", "https://p.example.cn/a?client_id=KEY1&site=1688&redirect_uri=" + cb},
      {"京东", "https://p.example.cn/a?response_type=code&app_key=KEY1&redirect_uri=" + cb +
                   "&state=2019520&scope=snsapi_base"},
      {"苏宁",
       "https://p.example.cn/a?response_type=code&client_id=KEY1&redirect_uri=urn%3Aietf%3Awg%"
       "3Aoauth%3A2.0%3Aoob"},
      {"拼多多", "https://p.example.cn/a?response_type=code&client_id=KEY1&redirect_uri=" + cb},
      {"唯品会", "https://p.example.cn/a?response_type=code&client_id=KEY1&redirect_uri=" + cb},
      {"唯品会MP", "https://p.example.cn/a?response_type=code&client_id=KEY1&redirect_uri=" + cb},
      {"1号店", ""},
      {"国美", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AuthorizationUrl(Shop(c.source), Settings()), c.url) << c.source;
  }
}

// There are three results to keep apart: a code; no code but a reason, when a code was present and
// turned down; and neither, when the address holds no code. For JD, a missing state is turned down
// just like a wrong one, while Vipshop passes with any state because its authorization address
// sends none.
TEST(CodeCapture, OnlyTheRedirectPageWithTheSentStateGivesACode) {
  struct Case {
    const char* source;
    const char* url;
    const char* code;  // "" = none taken
    // Follows from whether a code was there to turn down: "?code=P1" on a foreign host gives a
    // reason, but "?xcode=P1" on the right page gives none, since the parameter name has to match
    // in full.
    bool refused;      // a reason is given
  } cases[] = {
      {"京东", "https://cb.example.cn/oauth/back?code=AbC123&state=2019520", "AbC123", false},
      // The code ends at the next item; its place in the query does not matter.
      {"京东", "https://cb.example.cn/oauth/back/?state=2019520&code=X9&scope=snsapi_base", "X9",
       false},
      {"淘宝", "HTTPS://CB.example.cn/oauth/back?code=T1&state=1212", "T1", false},
      {"京东", "https://cb.example.cn/oauth/back?code=AbC123&state=666", "", true},
      {"京东", "https://cb.example.cn/oauth/back?code=AbC123", "", true},
      {"唯品会", "https://cb.example.cn/oauth/back?code=V1&state=anything", "V1", false},
      {"拼多多", "https://cb.example.cn/oauth/back?code=P1", "P1", false},
      // A code on any other page or link is ignored.
      {"拼多多", "https://evil.example.cn/oauth/back?code=P1", "", true},
      {"拼多多", "https://cb.example.cn/other?code=P1", "", true},
      {"拼多多", "https://cb.example.cn/oauth/back?xcode=P1", "", false},
      {"拼多多", "https://cb.example.cn/oauth/back?code=", "", false},
      {"拼多多", "https://cb.example.cn/oauth/back", "", false},
      // Suning returns an out-of-band code on its own result page, not on the redirect page.
      {"苏宁", "https://sn.example.cn/oob/result?code=S1", "S1", false},
      {"苏宁", "https://cb.example.cn/oauth/back?code=S1", "", true},
  };
  for (const Case& c : cases) {
    const CapturedCode got = CodeFromNavigation(c.url, c.source, Settings());
    EXPECT_EQ(got.code, c.code) << c.source << " " << c.url;
    // The reason is checked for presence alone, so its wording can change without touching the
    // table.
    EXPECT_EQ(!got.reason.empty(), c.refused) << c.source << " " << c.url << " " << got.reason;
  }
}

// Input may be a bare code or a whole address copied from the browser, and CodeFromInput has to
// tell them apart.
TEST(CodeCapture, TypedTextIsTheCodeAndAPastedAddressFollowsTheRules) {
  // Surrounding blanks and the line break are cut off, as they easily come along when copying; the
  // state rule does not apply to a bare code.
  EXPECT_EQ(CodeFromInput("  AbC123 \n", "京东", Settings()).code, "AbC123");
  EXPECT_EQ(
      CodeFromInput("https://cb.example.cn/oauth/back?code=Z1&state=2019520\n", "京东", Settings())
          .code,
      "Z1");
  // An address that fails the rules gives nothing. It must not fall back to being taken as a typed
  // code, neither as a whole nor by its code parameter.
  EXPECT_EQ(
      CodeFromInput("https://evil.example.cn/x?code=Z1&state=2019520", "京东", Settings()).code,
      "");
}

// Whole bodies are compared, so the order of the fields is fixed as well as their names. The
// platforms differ in both: JD sends app_key and app_secret and no redirect address, Vipshop adds
// request_client_ip, and 1688 asks for a refresh token with need_refresh_token.
TEST(TokenRequest, BodiesInTheirOrderAndThe1688PathEndsWithTheAppKey) {
  const std::string cb = "https%3A%2F%2Fcb.example.cn%2Foauth%2Fback";
  struct Case {
    const char* source;
    std::string url;
    std::string body;
  } cases[] = {
      {"淘宝", "https://tb.example.cn/token",
       "grant_type=authorization_code&code=C%2B1&client_id=KEY1&client_secret=secret1&"
       "redirect_uri=" +
           cb},
      {"京东", "https://jd.example.cn/oauth2/access_token",
       "grant_type=authorization_code&code=C%2B1&app_key=KEY1&app_secret=secret1"},
      {"苏宁", "https://sn.example.cn/api/oauth/token",
       "grant_type=authorization_code&client_id=KEY1&client_secret=secret1&code=C%2B1&"
       "redirect_uri=urn%3Aietf%3Awg%3Aoauth%3A2.0%3Aoob"},
      {"唯品会MP", "https://vip.example.cn/oauth2/token",
       "grant_type=authorization_code&client_id=KEY1&client_secret=secret1&code=C%2B1&"
       "redirect_uri=" +
           cb + "&request_client_ip=127.0.0.1"},
      {"阿里巴巴1688", "https://gw.1688.example.cn/openapi/http/1/system.oauth2/getToken/KEY1",
       "grant_type=authorization_code&need_refresh_token=true&client_id=KEY1&client_secret="
       "secret1&code=C%2B1&redirect_uri=" +
           cb},
  };
  for (const Case& c : cases) {
    // The code holds a plus sign on purpose. In a form body a bare "+" reads as a space, so "C+1"
    // must go out as "C%2B1" or the platform would receive a different code.
    auto r = TokenRequestFor(Shop(c.source), "C+1", Settings());
    ASSERT_TRUE(r) << c.source;
    EXPECT_EQ(r->url, c.url) << c.source;
    EXPECT_EQ(r->body, c.body) << c.source;
  }
  // Pinduoduo goes through the relay; a platform without a token request sends nothing.
  EXPECT_FALSE(TokenRequestFor(Shop("拼多多"), "C", Settings()));
  EXPECT_FALSE(TokenRequestFor(Shop("1号店"), "C", Settings()));
}

// An answer counts as a token only if the access token is not blank; a missing refresh token is
// accepted and stays empty. Other text, whether JSON or an HTML page, is a refusal, and an answer
// of nothing but white space is kNothing.
TEST(TokenAnswer, BothSpellingsAreReadAndAnAnswerWithoutTokenIsShown) {
  using K = TokenOutcome::Kind;
  struct Case {
    const char* reply;
    K kind;
    const char* access;
    const char* refresh;
  } cases[] = {
      {R"({"access_token":"A1","refresh_token":"R1"})", K::kToken, "A1", "R1"},
      {R"({"accessToken":"A2","refreshToken":"R2","expiresIn":3})", K::kToken, "A2", "R2"},
      {R"({"access_token":"A3"})", K::kToken, "A3", ""},
      {R"({"error":"invalid_grant"})", K::kRefused, "", ""},
      {R"({"access_token":"  "})", K::kRefused, "", ""},
      {"<html>busy</html>", K::kRefused, "", ""},
      {"  \r\n", K::kNothing, "", ""},
  };
  for (const Case& c : cases) {
    const TokenOutcome o = ReadTokenAnswer(c.reply);
    EXPECT_EQ(o.kind, c.kind) << c.reply;
    EXPECT_EQ(o.access_token, c.access) << c.reply;
    EXPECT_EQ(o.refresh_token, c.refresh) << c.reply;
    // A refusal carries the platform's whole reply, trimmed, as its message, so the user sees the
    // platform's own words even if the reply is not JSON.
    if (c.kind == K::kRefused) {
      EXPECT_EQ(o.message, Trim(c.reply));
    }
  }
  // The HTTP status decides before the body is looked at: the same invalid_grant text that is
  // kRefused above becomes kHttpError with status 400. The message is then the label with the
  // status, a line break and the body.
  const TokenOutcome http = ReadFormReply({400, R"({"error":"invalid_grant"})", ""});
  EXPECT_EQ(http.kind, K::kHttpError);
  EXPECT_EQ(http.message, "获取令牌错误:400\n{\"error\":\"invalid_grant\"}");
}

// Two JD shops share one AppKey and differ by number, so a storing statement that picked its row
// by AppKey would overwrite both and fail the test.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int no : {7, 8}) {
      db::NewShop shop;
      shop.ShopName = "店" + std::to_string(no);
      shop.ShopNo = no;
      shop.AppKey = "KEY1";
      shop.AppSecret = "secret1";
      shop.SessionUrl = "https://p.example.cn/s";
      shop.ShopSource = db::PlatformSource::kJd;
      ASSERT_EQ(registry_.Add(shop), "");
    }
  }
  std::string Cell(int shop_no, const std::string& column) {
    return testing::StoredCell(edb_, shop_no, column);
  }
  std::string Deciphered(int shop_no, const std::string& column) {
    return testing::StoredPlain(edb_, shop_no, column, kStorageKey);
  }
  // Wraps the two tokens in a kToken outcome, the form in which StoreAuthorization takes them, and
  // returns its error text, empty on success.
  std::string Store(int shop_no, const char* access, const char* refresh) {
    return StoreAuthorization(edb_.db(), Result<std::string>::Ok(kStorageKey), shop_no,
                              {TokenOutcome::Kind::kToken, access, refresh, {}});
  }

  // Must stay above registry_, which is built from its database handle.
  test::EmbeddedDb edb_;
  db::ShopRegistry registry_{edb_.db(), Result<std::string>::Ok(kStorageKey)};
};

TEST_F(StoreTest, OneStatementByShopNoKeepsTheRowsOwnUserId) {
  // Checks the start and the condition of the statement and leaves out the cipher text between
  // them; the stored values are deciphered and compared further down.
  EXPECT_TRUE(StartsWith(AuthorizedShopStatement(7, "A", "R", kStorageKey),
                         "UPDATE sTaoBao_Shop SET SessionKey ='"));
  EXPECT_TRUE(Contains(AuthorizedShopStatement(7, "A", "R", kStorageKey), " WHERE ShopNo ='7'"));

  ASSERT_EQ(registry_.SaveToken(7, "old7", std::string("user-7")), "");
  ASSERT_EQ(registry_.SaveToken(8, "old8", std::string("user-8")), "");
  // Puts shop 8 in the expired state. The mark is kept in taobao_user_id, where kExpiryNote takes
  // the place of "user-8".
  ASSERT_EQ(registry_.MarkExpired("8"), "");
  ASSERT_EQ(Cell(8, "taobao_user_id"), kExpiryNote);

  ASSERT_EQ(Store(7, "new7", "refresh7"), "");
  // An empty refresh token is a valid case and has to leave an empty cell, not the cipher of an
  // empty text.
  ASSERT_EQ(Store(8, "new8", ""), "");
  EXPECT_EQ(Deciphered(7, "SessionKey"), "new7");
  EXPECT_EQ(Deciphered(7, "RefreshToken"), "refresh7");
  // A real user id survives the new authorization, whereas the expiry note of shop 8 is cleared to
  // an empty cell below. The earlier "user-8" does not come back, as the note had overwritten it.
  EXPECT_EQ(Cell(7, "taobao_user_id"), "user-7");
  EXPECT_EQ(Deciphered(8, "SessionKey"), "new8");
  EXPECT_EQ(Cell(8, "RefreshToken"), "");
  EXPECT_EQ(Cell(8, "taobao_user_id"), "");
  // What is stored is the registry's cipher of the token.
  auto rows = registry_.OpenShops();
  ASSERT_TRUE(rows);
  for (size_t r = 0; r < rows->rows.size(); ++r) {
    auto record = registry_.Load(*rows, r);
    ASSERT_TRUE(record) << record.message();
    // record->ShopNo is text, so shop 7 is expected to hold "new7" and shop 8 "new8". Loading
    // through the registry shows that its own reader can decipher what StoreAuthorization wrote.
    EXPECT_EQ(record->SessionKey, "new" + record->ShopNo);
  }
  // Nothing without a storage key or without a token.
  EXPECT_NE(StoreAuthorization(edb_.db(), Result<std::string>::Fail("StorageKey is not set"), 7,
                               {TokenOutcome::Kind::kToken, "x", "", {}}),
            "");
  EXPECT_NE(StoreAuthorization(edb_.db(), Result<std::string>::Ok(kStorageKey), 7,
                               {TokenOutcome::Kind::kRefused, "", "", "no"}),
            "");
  // Both failed calls above were aimed at shop 7, so the unchanged token shows that they returned
  // an error without writing.
  EXPECT_EQ(Deciphered(7, "SessionKey"), "new7");
}

// Walks through the settings path: the typed credentials are validated, the vendor's values
// replace them where chosen, the new shop row is built, and the deployment is checked for missing
// entries.
TEST(ShopSettings, ValidationAndVendorCredentials) {
  struct Case {
    std::string key;
    // A std::string with an explicit length can carry a NUL byte: "\0 " with length 2 keeps both
    // characters and must still count as blank. Built from the bare literal, it would end at the
    // NUL and merely repeat the empty case.
    std::string secret;
    const char* message;
  } cases[] = {
      {"K", "S", ""},
      {"", "S", "AppKey不能为空！"},
      {" \r\xE3\x80\x80", "S", "AppKey不能为空！"},  // blank: spaces, CR, ideographic space
      {"K", "", "AppSecret不能为空！"},
      {"K", std::string("\0 ", 2), "AppSecret不能为空！"},
      {"", "", "AppKey不能为空！"},
  };
  for (const Case& c : cases) {
    ShopChoice choice;
    choice.vendor = false;
    choice.app_key = c.key;
    choice.app_secret = c.secret;
    // AppKey is checked before AppSecret, so with both empty the message speaks of the AppKey.
    EXPECT_EQ(ValidateCredentials(choice), c.message) << c.key << "/" << c.secret;
  }

  // Sets just the Taobao entries. The MissingKeys checks at the end rely on this, since JD and
  // Vipshop are to be reported as incomplete.
  DeploySettings deploy;
  deploy.Set(deploy::kVendorTaobaoAppKey, "12345678");
  deploy.Set(keys::kVendorTaobaoAppSecret, "0123456789abcdef0123456789abcdef");
  deploy.Set(keys::kTaobaoContainerUrl, "https://tb.example.cn/container");
  deploy.Set(keys::kTaobaoRelayUrl, "https://relay.example.cn:8443/relay");
  // Tmall has no entries of its own here; its endpoints and vendor credentials come from the
  // Taobao ones.
  const PlatformEndpoints e = EndpointsFor(db::PlatformSource::kTmall, deploy);
  ShopChoice typed;
  typed.shop_name = "O'Neil 旗舰店";
  typed.rel_code = 12;
  typed.source = db::PlatformSource::kTmall;
  typed.app_key = "typed";
  typed.app_secret = "typed-secret";
  typed.callback = "typed-callback";
  // The vendor's credentials overwrite what was typed; own credentials stay as typed.
  const ShopChoice vendor = WithVendorCredentials(typed, e);
  EXPECT_EQ(vendor.app_key, "12345678");
  EXPECT_EQ(vendor.app_secret, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(vendor.callback, "https://relay.example.cn:8443/relay");
  // WithVendorCredentials returned a separate choice, so `vendor` keeps the vendor's values while
  // `typed` is switched to its own credentials for the next check.
  typed.vendor = false;
  EXPECT_EQ(WithVendorCredentials(typed, e).app_key, "typed");
  // The container address becomes the APIUrl, the relay address the SessionUrl, and rel_code 12
  // the ShopNo.
  const db::NewShop shop = NewShopFor(vendor, e);
  EXPECT_EQ(shop.APIUrl, "https://tb.example.cn/container");
  EXPECT_EQ(shop.SessionUrl, "https://relay.example.cn:8443/relay");
  EXPECT_EQ(shop.ShopSource, db::PlatformSource::kTmall);
  EXPECT_EQ(shop.ShopNo, 12);
  // JD with vendor credentials lacks its keys here; own credentials need only the endpoints.
  EXPECT_EQ(MissingKeys(db::PlatformSource::kJd, true, deploy),
            (std::vector<std::string>{keys::kJdAuthorizeUrl, keys::kJdRelayUrl,
                                      keys::kVendorJdAppKey, keys::kVendorJdAppSecret}));
  // The result is an ordered list of key names. With own credentials, Vipshop lacks nothing but
  // its gateway address, and no vendor key is reported.
  EXPECT_EQ(MissingKeys(db::PlatformSource::kVipshop, false, deploy),
            (std::vector<std::string>{keys::kVipGatewayUrl}));
  // The four entries set above are enough for Taobao with vendor credentials, so a newly required
  // Taobao key would make this check fail.
  EXPECT_TRUE(MissingKeys(db::PlatformSource::kTaobao, true, deploy).empty());
}

}  // namespace
}  // namespace ob::shops
