// The token exchange end to end: the real simulator's authorization pages and token endpoints,
// the real Qt transport and a fresh embedded database.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include "core/text.h"
#include "db/shop_registry.h"
#include "download/activity_log.h"
#include "shops/authorization.h"
#include "shops/qt_form_poster.h"
#include "tests/shops/sim_world.h"
#include "tests/shops/stored_shop.h"
#include "tests/support/fakes.h"
#include "tests/support/qt_app.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_dir.h"
#include "transport/qt_http_client.h"

namespace ob::shops {
namespace {

using test::SimJson;

// Goes both into the simulator's world file and into settings_.relay_key, so the two sides of the
// relay hold one shared value.
constexpr const char* kRelayKey = "Rk7#mQ2!zT9p";
// registry_, StoreAuthorization and Stored must work with this same key; with a different one, a
// token written by one would not be read back by another.
constexpr const char* kStorageKey = "StoreKey123456";
constexpr const char* kVendorKey = "12345678";
constexpr const char* kVendorSecret = "0123456789abcdef0123456789abcdef";

using ob::test::EnsureQtApp;

// One row feeds both the simulator's world and the embedded database, so both know a shop under
// the same number and credentials. The platform is in the simulator's spelling, which SetUp
// translates for the database where the two differ.
struct SimShop {
  int no;
  const char* platform;
  const char* key;
  const char* secret;
};
// Two Tmall shops share the vendor's AppKey: the code belongs to the shop that logged in.
const SimShop kShops[] = {
    {101, "tmall", kVendorKey, kVendorSecret},
    {102, "tmall", kVendorKey, kVendorSecret},
    {201, "jd", "0123456789ABCDEF0123456789ABCDEF", "fedcba9876543210fedcba9876543210"},
    {301, "suning", "00112233445566778899aabbccddeeff", "ffeeddccbbaa99887766554433221100"},
    {401, "vip", "a1b2c3d4", "0123456789ABCDEF0123456789ABCDEF"},
    {501, "1688", "7654321", "abcdefabcdefabcdefabcdefabcdefab"},
    {601, "pdd", "0123456789abcdef0123456789abcdef", "fedcba9876543210fedcba9876543210fedc"},
};

// Each test gets its own simulator process, temporary directory and database. A test notes the
// shop with Noted, logs in through Navigate, takes the code from the landing address, trades it in
// Exchange and compares the stored columns with what SimShopState reports.
class AuthorizationSim : public ::testing::Test {
 protected:
  // The order matters: Exchange needs the Qt application for its event loop, the simulator must
  // run before its addresses can be read, and the shops come last because their SessionUrl is
  // built from the simulator's base address.
  void SetUp() override {
    EnsureQtApp();
    std::vector<testing::WorldShop> world;
    for (const SimShop& s : kShops) world.push_back({s.no, s.platform, s.key, s.secret});
    sim_ =
        std::make_unique<test::SimProcess>(testing::WriteAuthWorld(temp_.path(), world, kRelayKey));
    const SimJson s = sim_->Settings();
    settings_.redirect_url = s["oauth_redirect_url"];
    settings_.taobao_authorize_url = s["taobao_authorize_url"];
    settings_.taobao_token_url = s["taobao_token_url"];
    settings_.jd_token_url = s["jd_token_url"];
    settings_.suning_token_url = s["suning_token_url"];
    settings_.suning_oob_result_url = s["suning_oob_result_url"];
    settings_.vip_token_url = s["vip_token_url"];
    settings_.alibaba_1688_gateway_url = s["1688_gateway_url"];
    settings_.pdd_auth_relay_url = s["pdd_auth_relay_url"];
    settings_.relay_key = kRelayKey;
    // The tmall entry is empty because its authorization address comes from
    // settings_.taobao_authorize_url, not from the shop row. It must still be present, since at()
    // throws for a missing platform.
    const std::map<std::string, std::string> authorize = {
        {"jd", s["jd_authorize_url"]},   {"suning", s["suning_authorize_url"]},
        {"vip", s["vip_authorize_url"]}, {"1688", s["1688_authorize_url"]},
        {"pdd", s["pdd_authorize_url"]}, {"tmall", ""}};
    for (const SimShop& shop : kShops) {
      db::NewShop n;
      n.ShopName = std::string("模拟店") + std::to_string(shop.no);
      n.ShopNo = shop.no;
      n.AppKey = shop.key;
      n.AppSecret = shop.secret;
      n.SessionUrl = sim_->BaseUrl() + "/relay";
      n.APIUrl = authorize.at(shop.platform);
      // The database names two platforms differently: vip becomes vipshop and pdd becomes
      // pinduoduo, while the rest pass unchanged. The result is dereferenced at once, so a
      // platform added to kShops needs a name that PlatformSourceFromName knows.
      n.ShopSource =
          *db::PlatformSourceFromName(std::string(shop.platform) == "vip"   ? "vipshop"
                                      : std::string(shop.platform) == "pdd" ? "pinduoduo"
                                                                            : shop.platform);
      ASSERT_EQ(registry_.Add(n), "");
      // The old token and the user id give the later checks something to tell apart: an
      // authorization has to replace the first and leave the second as it was.
      ASSERT_EQ(registry_.SaveToken(shop.no, "old-token-" + std::to_string(shop.no),
                                    "user-" + std::to_string(shop.no)),
                "");
    }
  }

  // The shop as the flow notes it when it starts, from the loaded row.
  AuthShop Noted(int shop_no) {
    // Finds the row by ShopNo, not by a remembered index, because positions shift when shops are
    // added. If the list can't be opened, the loop is skipped and the failure below is recorded.
    auto rows = registry_.OpenShops();
    for (size_t r = 0; rows && r < rows->rows.size(); ++r) {
      if (rows->Get(r, "ShopNo").AsInteger() != shop_no) continue;
      auto record = registry_.Load(*rows, r);
      EXPECT_TRUE(record) << record.message();
      return *AuthShopOf(*record);
    }
    ADD_FAILURE() << "no shop " << shop_no;
    return {};
  }

  // What the browser does when the seller of `shop_no` logs in: the authorization page
  // answers with a redirect, whose address is where the code is taken from.
  std::string Navigate(const std::string& url, int shop_no) {
    const std::string base = sim_->BaseUrl();
    EXPECT_TRUE(StartsWith(url, base)) << url;
    httplib::Client cli(base);
    // The client already holds the base address, so it is cut off and the path and query remain.
    // The address has a query by now, hence "&": for shop 201 the request ends in "&shop=201",
    // which tells the simulator who logs in.
    auto res = cli.Get(url.substr(base.size()) + "&shop=" + std::to_string(shop_no));
    EXPECT_TRUE(res);
    if (!res) return {};
    // httplib does not follow redirects unless told to, so the 302 itself arrives here and its
    // Location can be read without requesting the redirect page.
    EXPECT_EQ(res->status, 302) << res->body;
    return res->get_header_value("Location");
  }

  // Turns the callback of TokenExchange into a return value. `meanwhile` runs after Start and
  // before the loop, which lets a test change the database while the exchange is under way.
  TokenOutcome Exchange(const AuthShop& shop, const std::string& code,
                        const std::function<void()>& meanwhile = {}) {
    TokenExchange exchange(shop, settings_, poster_, http_, log_, clock_);
    std::optional<TokenOutcome> got;
    QEventLoop loop;
    exchange.Start(code, [&](const TokenOutcome& o) {
      got = o;
      loop.quit();
    });
    if (meanwhile) meanwhile();
    // The callback may already have run inside Start or `meanwhile`. Its quit() would then have
    // come before exec(), and the loop would sit idle until the timeout.
    if (!got) {
      // Ends the wait after 20 seconds, so a lost answer shows as "no outcome" and not as a
      // hanging test. With the loop as context object, a timer still pending is dropped when the
      // loop is destroyed.
      QTimer::singleShot(20000, &loop, &QEventLoop::quit);
      loop.exec();
    }
    EXPECT_TRUE(got) << "no outcome";
    return got.value_or(TokenOutcome{});
  }

  // Deciphers the column with the storage key, whereas Cell returns it as it stands in the table.
  // Token columns are compared through this one, taobao_user_id through Cell.
  std::string Stored(int shop_no, const std::string& column) {
    return testing::StoredPlain(edb_, shop_no, column, kStorageKey);
  }
  std::string Cell(int shop_no, const std::string& column) {
    return testing::StoredCell(edb_, shop_no, column);
  }
  // Asks the simulator at each call, so call it after the exchange whose tokens are to be
  // compared. An unknown number gives an empty SimJson.
  SimJson SimShopState(int shop_no) {
    for (const SimJson& s : sim_->Shops()) {
      if (s["shop_no"] == shop_no) return s;
    }
    return {};
  }

  // Declaration order counts: registry_ is built from edb_.db(), so edb_ comes first, and sim_ is
  // destroyed before temp_, whose directory holds the world it was started with.
  test::TempDir temp_{"ob-shops-sim"};
  test::EmbeddedDb edb_;
  db::ShopRegistry registry_{edb_.db(), Result<std::string>::Ok(kStorageKey)};
  MemoryActivityLog log_;
  SystemClock clock_;
  transport::QtHttpClient http_;
  QtFormPoster poster_;
  AuthSettings settings_;
  std::unique_ptr<test::SimProcess> sim_;
};

TEST_F(AuthorizationSim, EveryPlatformGroupStoresItsTokenOnItsShop) {
  // Collects codes, tokens and app secrets over the whole loop; the end of the test checks that
  // none of them reached the activity log.
  std::vector<std::string> secrets;
  for (const SimShop& s : kShops) {
    SCOPED_TRACE(s.platform + std::string(" ") + std::to_string(s.no));
    const AuthShop shop = Noted(s.no);
    const std::string landed = Navigate(AuthorizationUrl(shop, settings_), s.no);
    const CapturedCode code = CodeFromNavigation(landed, shop.source, settings_);
    ASSERT_FALSE(code.code.empty()) << landed << " " << code.reason;
    secrets.push_back(code.code);

    // A pass reloads the shop list while the answer is out: a shop that sorts first appears.
    const TokenOutcome outcome = Exchange(shop, code.code, [&] {
      // The new number is 50 below the current one, for example 151 for shop 201, and clashes with
      // no shop in kShops. A failed ASSERT in here leaves just the lambda; the exchange still goes
      // on.
      db::NewShop other;
      other.ShopName = "新来的店";
      other.ShopNo = s.no - 50;
      other.AppKey = s.key;
      other.AppSecret = "x";
      other.SessionUrl = "http://127.0.0.1:1/relay";
      ASSERT_EQ(registry_.Add(other), "");
      ASSERT_TRUE(registry_.OpenShops());
    });
    ASSERT_EQ(outcome.kind, TokenOutcome::Kind::kToken) << outcome.message;
    ASSERT_EQ(
        StoreAuthorization(edb_.db(), Result<std::string>::Ok(kStorageKey), shop.shop_no, outcome),
        "");
    const SimJson truth = SimShopState(s.no);
    // The expected values are the simulator's own record of what it issued, so a token altered on
    // the way or written to another shop's row is caught.
    EXPECT_EQ(Stored(s.no, "SessionKey"), truth["session_key"].get<std::string>());
    EXPECT_EQ(Stored(s.no, "RefreshToken"), truth["refresh_token"].get<std::string>());
    EXPECT_EQ(Cell(s.no, "taobao_user_id"), "user-" + std::to_string(s.no));
    // The shop added during the exchange must stay without a token, which shows that the answer
    // was stored by shop number and not by list position.
    EXPECT_EQ(Cell(s.no - 50, "SessionKey"), "");
    secrets.push_back(truth["session_key"]);
    secrets.push_back(truth["refresh_token"]);
    secrets.push_back(s.secret);
  }
  // The other Tmall shop of the same AppKey kept its own token until it was authorised itself.
  EXPECT_NE(Stored(101, "SessionKey"), Stored(102, "SessionKey"));

  const std::string logged = log_.AllText();
  // Proves that the log was written to; without this line the search for secrets would also pass
  // on an empty log.
  EXPECT_TRUE(Contains(logged, "【模拟店601】令牌已获取")) << logged;
  for (const std::string& secret : secrets) EXPECT_FALSE(Contains(logged, secret)) << secret;
}

TEST_F(AuthorizationSim, ARedeemedCodeIsRefusedTheSecondTimeWithThePlatformsError) {
  // These two shops cover both ways a refusal arrives: 201 gets an HTTP error from the token
  // endpoint, 601 an error object through the relay.
  for (int no : {201, 601}) {
    SCOPED_TRACE(no);
    const AuthShop shop = Noted(no);
    const CapturedCode code =
        CodeFromNavigation(Navigate(AuthorizationUrl(shop, settings_), no), shop.source, settings_);
    ASSERT_FALSE(code.code.empty()) << code.reason;
    ASSERT_EQ(Exchange(shop, code.code).kind, TokenOutcome::Kind::kToken);
    // Exchange builds a new TokenExchange for each call, so the refusal comes from the simulator
    // remembering the code and not from state kept on this side.
    const TokenOutcome again = Exchange(shop, code.code);
    if (no == 601) {
      // The relay answers in its own error object.
      EXPECT_EQ(again.kind, TokenOutcome::Kind::kRefused);
      EXPECT_TRUE(Contains(again.message, "code无效或已过期")) << again.message;
    } else {
      EXPECT_EQ(again.kind, TokenOutcome::Kind::kHttpError);
      EXPECT_TRUE(StartsWith(again.message, "获取令牌错误:400\n")) << again.message;
      EXPECT_TRUE(Contains(again.message, "invalid_grant")) << again.message;
    }
    EXPECT_TRUE(again.access_token.empty());
  }
}

TEST_F(AuthorizationSim, OnlyTheRedirectWithTheSentStateGivesACode) {
  const AuthShop shop = Noted(201);
  const std::string landed = Navigate(AuthorizationUrl(shop, settings_), 201);
  // The untouched address has to give a code first; otherwise the empty results below would prove
  // nothing about the state or the page.
  ASSERT_FALSE(CodeFromNavigation(landed, shop.source, settings_).code.empty()) << landed;
  // The same code with another state, or on a page that is not the redirect page.
  std::string wrong_state = ReplaceAll(landed, "state=2019520", "state=1");
  // ReplaceAll leaves the text alone when it finds no match, so this confirms that the address
  // really was changed before it is judged.
  ASSERT_NE(wrong_state, landed);
  EXPECT_EQ(CodeFromNavigation(wrong_state, shop.source, settings_).code, "");
  std::string elsewhere = ReplaceAll(landed, "/oauth/callback", "/oauth/other");
  ASSERT_NE(elsewhere, landed);
  EXPECT_EQ(CodeFromNavigation(elsewhere, shop.source, settings_).code, "");
}

}  // namespace
}  // namespace ob::shops
