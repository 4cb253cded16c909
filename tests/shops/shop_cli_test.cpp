// orderbridge-nox shop add --platform and shop authorize run as an administrator runs them on
// a server: a fresh configuration directory, the real simulator and an embedded database, the
// code (or the address the browser landed on) on standard input.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>

#include "core/settings.h"
#include "core/text.h"
#include "db/shop_registry.h"
#include "shops/authorization.h"
#include "shops/shop_settings.h"
#include "tests/shops/sim_world.h"
#include "tests/shops/stored_shop.h"
#include "tests/support/fakes.h"
#include "tests/support/program_process.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_dir.h"

namespace ob::shops {
namespace {

using test::SimJson;

// OB_BINARY_DIR has to be a string literal macro, because the path is formed by joining adjacent
// literals at compile time.
const std::string kNox = OB_BINARY_DIR "/app/orderbridge-nox";
// The program enciphers with this key from deploy.ini and the tests decipher with the constant, so
// both must stay the same value.
constexpr const char* kStorageKey = "StoreKey123456";
constexpr const char* kRelayKey = "Rk7#mQ2!zT9p";
constexpr const char* kJdKey = "0123456789ABCDEF0123456789ABCDEF";
constexpr const char* kJdSecret = "fedcba9876543210fedcba9876543210";

// Each test gets its own directory, database and simulator process. SetUp prepares the
// configuration, Run starts the program as a separate process, and the tests then read the
// database directly through StoredCell and StoredPlain.
class ShopCli : public ::testing::Test {
 protected:
  // The simulator starts first because its redirect, token and authorize addresses go into
  // deploy.ini. The JD key pair and the relay key are given to both sides, otherwise the simulator
  // would not recognise what the program sends.
  void SetUp() override {
    sim_ = std::make_unique<test::SimProcess>(
        testing::WriteAuthWorld(temp_.path(), {{12, "jd", kJdKey, kJdSecret}}, kRelayKey));
    const SimJson s = sim_->Settings();

    DeploySettings deploy(config_ + "/deploy.ini");
    const std::pair<const char*, std::string> values[] = {
        {deploy::kStorageKey, kStorageKey},
        {deploy::kRelayKey, kRelayKey},
        {keys::kOAuthRedirectUrl, s["oauth_redirect_url"]},
        {keys::kJdTokenUrl, s["jd_token_url"]},
        {keys::kTaobaoContainerUrl, "https://tb.example.cn/container"},
        {keys::kTaobaoRelayUrl, "https://relay.example.cn:8443/relay"},
        {deploy::kVendorTaobaoAppKey, "12345678"},
        {keys::kVendorTaobaoAppSecret, "0123456789abcdef0123456789abcdef"},
        {keys::kJdAuthorizeUrl, s["jd_authorize_url"]},
        {keys::kJdRelayUrl, sim_->BaseUrl() + "/relay"},
        {keys::kVendorJdAppKey, kJdKey},
        {keys::kVendorJdAppSecret, kJdSecret},
        {keys::kSuningAuthorizeUrl, "https://sn.example.cn/api/oauth/authorize"},
        {keys::kSuningGatewayUrl, "https://sn.example.cn/api/http/sopRequest"},
        {keys::kVendorSuningAppKey, "00112233445566778899aabbccddeeff"},
        {keys::kVendorSuningAppSecret, "ffeeddccbbaa99887766554433221100"},
        {keys::kYhdAuthorizeUrl, "https://yhd.example.cn/login/authorize.do"},
        {keys::kYhdGatewayUrl, "https://yhd.example.cn/app/api/rest/router"},
        {keys::kVendorYhdAppKey, "12345678901234567890"},
        {keys::kVendorYhdAppSecret, "0123456789abcdef0123456789abcdef"},
        {keys::kVipGatewayUrl, "https://vip.example.cn/"},
        {keys::kVendorVipAppKey, "a1b2c3d4"},
        {keys::kVendorVipAppSecret, "0123456789ABCDEF0123456789ABCDEF"},
    };
    for (const auto& [key, value] : values) deploy.Set(key, value);
    // The program runs in its own process and sees the settings from the file alone, so they must
    // be saved before the first Run.
    ASSERT_TRUE(deploy.Save());
    // The ERP's shop list gets number 12 only. The doubled quote is SQL for one apostrophe, so the
    // stored name is O'Neil 京东店 and later shows whether the program quotes names correctly.
    ASSERT_EQ(edb_.db().ExecBatch("INSERT INTO cCtrSplr(RelCode, Name, comMode, dptKind, isUsed) "
                                  "VALUES(12, 'O''Neil 京东店', 122, 135, 1)"),
              "");
  }

  // Words must hold at least the command, since words[0] is read. The input is written to a file
  // inside its own block, so that the stream is closed and flushed before the program opens it;
  // without input the file is empty.
  test::ProgramOutcome Run(std::vector<std::string> words, const std::string& input = "",
                           std::vector<std::string> env = {}) {
    words.insert(words.end(), {"--config", config_});
    // Only the shop commands are given the database; setup deploy runs with the configuration
    // directory alone.
    if (words[0] == "shop") words.insert(words.end(), {"--db", "sqlite:" + edb_.path()});
    { std::ofstream(temp_.path() + "/in") << input; }
    return test::RunProgram(kNox, words, temp_.path(), {"DISPLAY=", "WAYLAND_DISPLAY=", "OB_"}, env,
                            temp_.path() + "/in");
  }

  // Where the browser of the shop's seller lands after granting access.
  std::string Landed(const std::string& url) {
    // The client does not follow redirects by default, so the 302 and its Location header stay
    // visible. The address must begin with the simulator's base URL, which is cut off because Get
    // takes a path. A failed request gives an empty string, which the caller has to check.
    httplib::Client cli(sim_->BaseUrl());
    auto res = cli.Get(url.substr(sim_->BaseUrl().size()));
    EXPECT_TRUE(res && res->status == 302);
    return res ? res->get_header_value("Location") : "";
  }

  // The world holds one shop, so index 0 is shop 12. The token is asked for anew at each call
  // because every successful authorization may change it.
  std::string SimToken() { return sim_->Shops().at(0)["session_key"]; }

  // The order of these members matters: config_ is initialised from temp_, and sim_ comes last so
  // that the simulator is destroyed before the directory with its data files.
  test::TempDir temp_{"ob-shop-cli"};
  std::string config_ = temp_.File("config");
  test::EmbeddedDb edb_;
  std::unique_ptr<test::SimProcess> sim_;
};

// The first five shops give no --app-key and so take the vendor's credentials from deploy.ini;
// tmall and taobao share one pair. The JD shop after them brings its own key and secret.
TEST_F(ShopCli, AddEveryPlatformOfTheTableFromDeploySettings) {
  struct Case {
    const char* platform;
    int no;
    const char* source;
    const char* api_url;
    const char* key;
  } cases[] = {
      {"tmall", 21, "天猫", "https://tb.example.cn/container", "12345678"},
      {"taobao", 22, "淘宝", "https://tb.example.cn/container", "12345678"},
      {"suning", 23, "苏宁", "https://sn.example.cn/api/oauth/authorize",
       "00112233445566778899aabbccddeeff"},
      {"yhd", 24, "1号店", "https://yhd.example.cn/login/authorize.do", "12345678901234567890"},
      {"vipshop", 25, "唯品会", "https://vip.example.cn/", "a1b2c3d4"}};
  // Numbers 21 to 25 are not in the ERP's shop list, so each name is passed explicitly.
  for (const Case& c : cases) {
    const test::ProgramOutcome o = Run({"shop", "add", "--no", std::to_string(c.no), "--platform",
                                        c.platform, "--name", std::string("店") + c.platform});
    // Stop here on failure: StoredCell reads row 0 with at() and would throw if no shop had been
    // stored.
    ASSERT_EQ(o.rc, 0) << c.platform << "\n" << o.err;
    EXPECT_TRUE(Contains(o.out, "新增店铺成功！")) << o.out;
    EXPECT_EQ(testing::StoredCell(edb_, c.no, "ShopSource"), c.source);
    EXPECT_EQ(testing::StoredCell(edb_, c.no, "APIUrl"), c.api_url);
    EXPECT_EQ(testing::StoredCell(edb_, c.no, "AppKey"), c.key);
    EXPECT_FALSE(testing::StoredPlain(edb_, c.no, "AppSecret", kStorageKey).empty());
  }
  // Own credentials: the AppSecret on standard input; the name from the ERP's shop list.
  const test::ProgramOutcome own =
      Run({"shop", "add", "--no", "12", "--platform", "jd", "--app-key", "OWNKEY"}, "own-secret\n");
  ASSERT_EQ(own.rc, 0) << own.err;
  // No --name was given, so this is the name from cCtrSplr, with its apostrophe intact.
  EXPECT_EQ(testing::StoredCell(edb_, 12, "ShopName"), "O'Neil 京东店");
  EXPECT_EQ(testing::StoredCell(edb_, 12, "AppKey"), "OWNKEY");
  EXPECT_EQ(testing::StoredPlain(edb_, 12, "AppSecret", kStorageKey), "own-secret");
  EXPECT_FALSE(Contains(own.out + own.err, "own-secret"));
  // A platform the window offers no item for, and a blank own secret.
  EXPECT_EQ(Run({"shop", "add", "--no", "30", "--platform", "pinduoduo", "--name", "x"}).rc, 2);
  const test::ProgramOutcome blank =
      Run({"shop", "add", "--no", "31", "--platform", "jd", "--name", "x", "--app-key", "K"}, "\n");
  // Exit code 2 stands for input that is refused, here a secret line holding nothing; the
  // authorization test below expects 1 when the platform refuses or the shop does not exist.
  EXPECT_EQ(blank.rc, 2);
  EXPECT_TRUE(Contains(blank.err, "AppSecret不能为空！")) << blank.err;
}

TEST_F(ShopCli, AuthorizeTakesTheLandedAddressAndStoresTheToken) {
  ASSERT_EQ(Run({"shop", "add", "--no", "12", "--platform", "jd"}).rc, 0);
  // Built from the same key, secret and stored APIUrl as the program uses, so that the address
  // computed here can be looked for in the program's output.
  AuthShop shop{
      12, "O'Neil 京东店", "京东", kJdKey, kJdSecret, testing::StoredCell(edb_, 12, "APIUrl"), ""};
  AuthSettings settings;
  settings.redirect_url = sim_->Settings()["oauth_redirect_url"];
  const std::string url = AuthorizationUrl(shop, settings);
  const std::string landed = Landed(url);
  ASSERT_TRUE(Contains(landed, "code=")) << landed;

  const test::ProgramOutcome o = Run({"shop", "authorize", "--shop", "12"}, landed + "\n");
  ASSERT_EQ(o.rc, 0) << o.out << o.err;
  EXPECT_TRUE(Contains(o.out, url)) << o.out;
  EXPECT_TRUE(Contains(o.out, "授权成功！")) << o.out;
  EXPECT_EQ(testing::StoredPlain(edb_, 12, "SessionKey", kStorageKey), SimToken());
  EXPECT_FALSE(Contains(o.out + o.err, SimToken()));

  // The same code again: the platform's refusal, the stored token kept.
  const std::string stored = testing::StoredCell(edb_, 12, "SessionKey");
  // A code can be redeemed once. The second attempt gets the simulator's 400, and the enciphered
  // cell is compared unchanged to show that a failed exchange does not overwrite a working token.
  const test::ProgramOutcome again = Run({"shop", "authorize", "--shop", "12"}, landed + "\n");
  EXPECT_EQ(again.rc, 1);
  EXPECT_TRUE(Contains(again.err, "获取令牌错误:400")) << again.err;
  EXPECT_TRUE(Contains(again.err, "invalid_grant")) << again.err;
  EXPECT_EQ(testing::StoredCell(edb_, 12, "SessionKey"), stored);

  // An address of another page, or with another state, gives no code; a typed code does.
  for (const std::string& wrong : {ReplaceAll(landed, "/oauth/callback", "/elsewhere"),
                                   ReplaceAll(landed, "state=2019520", "state=1")}) {
    // The code in both addresses is already used and would give exit code 1, so the 2 shows that
    // the address was turned down before any exchange was tried.
    const test::ProgramOutcome refused = Run({"shop", "authorize", "--shop", "12"}, wrong + "\n");
    EXPECT_EQ(refused.rc, 2) << wrong;
    EXPECT_TRUE(Contains(refused.err, "已忽略")) << refused.err;
  }
  // A fresh code is needed because the landed one is spent.
  const std::string code = sim_->GetJson("/_sim/oauth/code?shop=12")["code"];
  const test::ProgramOutcome typed = Run({"shop", "authorize", "--shop", "12"}, code + "\n");
  ASSERT_EQ(typed.rc, 0) << typed.err;
  EXPECT_EQ(testing::StoredPlain(edb_, 12, "SessionKey", kStorageKey), SimToken());
  // A shop that is not there.
  EXPECT_EQ(Run({"shop", "authorize", "--shop", "99"}, code + "\n").rc, 1);
}

// Settings arrive as Key=Value lines on standard input and are merged into the deploy.ini that
// SetUp saved; the redirect address and JD secret read back must be the new ones.
TEST_F(ShopCli, SetupDeployTakesTheShopAndAuthorizationKeys) {
  const test::ProgramOutcome o =
      Run({"setup", "deploy"},
          "OAuthRedirectUrl=https://vendor.example.cn/oauth/back\nVendorJdAppSecret=abc123\n"
          "PddAuthRelayUrl=https://pdd-auth.example.cn/relay\n");
  ASSERT_EQ(o.rc, 0) << o.err;
  DeploySettings d(config_ + "/deploy.ini");
  ASSERT_TRUE(d.Load());
  EXPECT_EQ(d.GetOr(keys::kOAuthRedirectUrl, ""), "https://vendor.example.cn/oauth/back");
  EXPECT_EQ(d.GetOr(keys::kVendorJdAppSecret, ""), "abc123");
  EXPECT_FALSE(Contains(o.out + o.err, "abc123"));
  // Checked as what they are: an address must be one.
  const test::ProgramOutcome bad = Run({"setup", "deploy"}, "JdTokenUrl=not an address\n");
  // The message has to name the offending key, so an administrator who enters several lines can
  // tell which was refused.
  EXPECT_NE(bad.rc, 0);
  EXPECT_TRUE(Contains(bad.err, "JdTokenUrl")) << bad.err;
}

}  // namespace
}  // namespace ob::shops
