// "店铺授权" and "获取用户授权" with real widgets (offscreen) against the simulator's token
// endpoints, the real Qt transport and a real embedded database.
#include <gtest/gtest.h>

#include <QAction>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "core/text.h"
#include "db/shop_registry.h"
#include "shops/authorization.h"
#include "tests/shops/sim_world.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/pages_fixture.h"
#include "tests/ui/ui_fakes.h"
#include "transport/qt_http_client.h"
#include "ui/auth_window.h"
#include "ui/data_grid.h"
#include "ui/pages/shop_page.h"

namespace ob::ui {
namespace {

using pages_testing::PagesTest;
using test::SimJson;
using Texts = std::vector<std::string>;

// The registry, the page's services and the helpers below all use this one key. Tokens written
// under it could not be read back with Stored if any of them used another.
constexpr const char* kStorageKey = "0123456789abcd";
constexpr const char* kRelayKey = "Rk7#mQ2!zT9p";
// The key and secret pairs go both into the simulator's world and into the registry rows, so the
// two sides hold the same credentials for each shop.
constexpr const char* kJdKey = "0123456789ABCDEF0123456789ABCDEF";
constexpr const char* kJdSecret = "fedcba9876543210fedcba9876543210";
constexpr const char* kVipKey = "a1b2c3d4";
constexpr const char* kVipSecret = "0123456789ABCDEF0123456789ABCDEF";

// Waits in 10 ms slices that run the Qt event loop, so network replies and timers are handled
// meanwhile. The condition is evaluated again for the return value, so it must be free of side
// effects; a timeout returns false rather than failing the test.
bool WaitFor(const std::function<bool()>& done, int ms = 15000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QTest::qWait(10);
  return done();
}

// Seeds three shops, each with an old token, and points the deploy settings at the running
// simulator. Tests then drive either a whole ShopPage or a bare AuthWindow, and compare what the
// database holds (Stored) or the window returns with what the simulator issued (SimToken).
class AuthWindowSimTest : public PagesTest {
 protected:
  void SetUp() override {
    PagesTest::SetUp();
    sim_ = std::make_unique<test::SimProcess>(
        shops::testing::WriteAuthWorld(temp_.path(),
                                       {{201, "jd", kJdKey, kJdSecret},
                                        {202, "jd", kJdKey, kJdSecret},
                                        {401, "vip", kVipKey, kVipSecret}},
                                       kRelayKey));
    // The endpoint addresses are known only once the simulator runs, so the settings are filled
    // from it after the start.
    const SimJson s = sim_->Settings();
    deploy_.Set(shops::keys::kOAuthRedirectUrl, s["oauth_redirect_url"].get<std::string>());
    deploy_.Set(shops::keys::kJdTokenUrl, s["jd_token_url"].get<std::string>());
    deploy_.Set(shops::keys::kVipTokenUrl, s["vip_token_url"].get<std::string>());
    // Only the JD market address is set. The last test needs the Taobao one to be absent, to see
    // the message for an entry that is not configured.
    deploy_.Set(shops::keys::kJdMarketUrl, "https://market.example.cn/jd");

    db::ShopRegistry registry(*db_, Result<std::string>::Ok(kStorageKey));
    // Shops 201 and 202 share platform, key and secret, so only the shop number separates them. A
    // token stored on the wrong one would show as a changed "old-201".
    for (const auto& [no, key, secret, source, api] :
         {std::tuple{201, kJdKey, kJdSecret, db::PlatformSource::kJd, "jd_authorize_url"},
          std::tuple{202, kJdKey, kJdSecret, db::PlatformSource::kJd, "jd_authorize_url"},
          std::tuple{401, kVipKey, kVipSecret, db::PlatformSource::kVipshop,
                     "vip_authorize_url"}}) {
      db::NewShop n;
      n.ShopNo = no;
      n.ShopName = "模拟店" + std::to_string(no);
      n.AppKey = key;
      n.AppSecret = secret;
      n.SessionUrl = sim_->BaseUrl() + "/relay";
      n.APIUrl = s[api].get<std::string>();
      n.ShopSource = source;
      ASSERT_EQ(registry.Add(n), "");
      // An empty string means success here. The "old-" tokens let a test tell an untouched shop
      // from one that was written to.
      ASSERT_EQ(registry.SaveToken(no, "old-" + std::to_string(no), "user-" + std::to_string(no)),
                "");
    }
  }

  std::string Code(int shop_no) {
    return sim_->GetJson("/_sim/oauth/code?shop=" + std::to_string(shop_no))["code"];
  }
  // Reads the column with plain SQL, past the registry, and deciphers it. A blank value returns ""
  // before the cipher is reached, as for shop 150, which is inserted without a token.
  std::string Stored(int shop_no) {
    const std::string v = db_->OpenQuery("SELECT SessionKey FROM sTaoBao_Shop WHERE ShopNo =" +
                                         std::to_string(shop_no))
                              ->rows.at(0)
                              .at(0)
                              .AsText();
    return IsBlank(v) ? "" : db::AppSecretCipher::Decipher(v, kStorageKey);
  }
  // The session key the simulator now holds for the shop, or an empty string if it does not list
  // the shop.
  std::string SimToken(int shop_no) {
    for (const SimJson& s : sim_->Shops()) {
      if (s["shop_no"] == shop_no) return s["session_key"];
    }
    return {};
  }
  // The services point into the fixture, so a page using them must not outlive the test. The
  // browser callback records the address and reports success; no browser is started.
  ShopAuthServices Auth() {
    return ShopAuthServices{&deploy_, [] { return Result<std::string>::Ok(kStorageKey); }, &http_,
                            &log_,
                            [this](const QUrl& url) {
                              opened_.push_back(url.toString().toStdString());
                              return true;
                            }};
  }
  // Builds the window's input from the database row, by the same query, record loader and key as
  // the rest of the fixture. A shop number without a row gives a default AuthShop.
  shops::AuthShop Noted(int shop_no) {
    auto rows = db_->OpenQuery(db::kShopQuery);
    for (size_t r = 0; r < rows->rows.size(); ++r) {
      if (rows->Get(r, "ShopNo").AsInteger() != shop_no) continue;
      return *shops::AuthShopOf(
          *db::LoadShopRecord(*rows, r, Result<std::string>::Ok(kStorageKey)));
    }
    return {};
  }
  // Looks the row up by its displayed number, since positions shift when a shop is added. The
  // assertion leaves only this helper, not the calling test.
  static void MakeCurrent(ShopPage& page, const std::string& shop_no) {
    Texts nos = Column(*page.shop_grid(), "ShopNo");
    auto it = std::find(nos.begin(), nos.end(), shop_no);
    ASSERT_NE(it, nos.end()) << shop_no;
    page.shop_grid()->SetCurrentRow(static_cast<int>(it - nos.begin()));
  }

  // Members are destroyed in reverse order: the HTTP client goes before the simulator, and the
  // simulator before the directory its world was written to.
  test::TempDir temp_{"ob-auth-window"};
  std::unique_ptr<test::SimProcess> sim_;
  DeploySettings deploy_;
  transport::QtHttpClient http_;
  MemoryActivityLog log_;
  std::vector<std::string> opened_;
};

TEST_F(AuthWindowSimTest, ThePastedCodeIsExchangedAndStoredOnTheShopTheFlowStartedFor) {
  ShopPage page(Services());
  page.SetAuthServices(Auth());
  page.Reload();
  MakeCurrent(page, "202");
  bool busy_while_open = false;
  std::string shown_url;
  // AuthorizeCurrentShop does not return while the window is open, so the window's script must be
  // registered before the call. The flag and the address are copied out because they are checked
  // after it has closed.
  WhenModalOpens<AuthWindow>([&](AuthWindow* w) {
    busy_while_open = busy_.busy;
    shown_url = w->url_edit()->text().toStdString();
    // The default browser opens by itself a second after the window.
    EXPECT_TRUE(WaitFor([&] { return opened_.size() == 1; }, 5000));
    // A pass reloads the shop list meanwhile: another shop sorts first and takes the row.
    Exec(
        "INSERT INTO sTaoBao_Shop(ShopNo, ShopName, AppKey, ShopSource) VALUES(150, '新店', "
        "'k', '京东')");
    page.Reload();
    MakeCurrent(page, "150");
    const std::string code = Code(202);
    // The paste button opens a second modal dialog, so its handler too has to be in place before
    // the click.
    WhenModalOpens<OtherAuthDialog>([code](OtherAuthDialog* d) {
      EXPECT_EQ(d->windowTitle().toStdString(), "输入店铺订购授权码");
      // The blanks and the line break imitate a careless paste; the exchange can succeed only if
      // they are stripped from the code.
      d->memo()->setPlainText(QString::fromStdString("  " + code + "\n"));
      d->ok_button()->click();
    });
    w->paste_button()->click();
  });
  page.AuthorizeCurrentShop();

  EXPECT_TRUE(busy_while_open);
  EXPECT_FALSE(busy_.busy);
  // The expected address is rebuilt from shop 202, although 150 is the grid's current row by now.
  EXPECT_EQ(shown_url, shops::AuthorizationUrl(Noted(202), shops::ReadAuthSettings(deploy_)));
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0], shown_url);
  ASSERT_FALSE(messenger_.shown.empty());
  EXPECT_EQ(messenger_.shown.back().text, "授权成功！");
  EXPECT_EQ(Stored(202), SimToken(202));
  // Without this check, two empty strings would satisfy the comparison above.
  EXPECT_FALSE(Stored(202).empty());
  EXPECT_EQ(Stored(201), "old-201");
  EXPECT_EQ(Stored(150), "");
  // The new access token must not leak into the activity log.
  EXPECT_FALSE(Contains(log_.AllText(), SimToken(202)));
}

TEST_F(AuthWindowSimTest, ARedeemedCodeShowsThePlatformsErrorAndTheWindowStays) {
  const std::string code = Code(201);
  RecordingMessenger messages;
  {
    AuthWindow first(Noted(201), AuthWindowDeps{deploy_, http_, log_, clock_, messages, {}});
    first.show();
    // "获取令牌": the code typed into the input box.
    messages.answers.push_back(QString::fromStdString(code));
    first.token_button()->click();
    ASSERT_EQ(messages.asked, (Texts{"输入授权码|输入授权码"}));
    ASSERT_TRUE(WaitFor([&] { return first.result() == QDialog::Accepted; }));
    ASSERT_TRUE(first.token());
    EXPECT_EQ(first.token()->access_token, SimToken(201));
  }
  // The first window has already redeemed this code, so the simulator must refuse it a second
  // time.
  AuthWindow again(Noted(201), AuthWindowDeps{deploy_, http_, log_, clock_, messages, {}});
  again.show();
  again.ExchangeInput(QString::fromStdString(code));
  // A failed exchange leaves the window open, so the wait is for the end of the request and not
  // for a dialog result.
  ASSERT_TRUE(WaitFor([&] { return !again.exchanging(); }));
  // Both windows share this recorder, so a count of one also shows that the successful exchange
  // displayed no message of its own.
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(messages.shown[0].kind, MessageKind::kError);
  // A search limited to position 0 is a prefix test: the text must begin with the caption and
  // status 400.
  EXPECT_EQ(messages.shown[0].text.rfind("获取令牌错误:400", 0), 0u) << messages.shown[0].text;
  EXPECT_TRUE(Contains(messages.shown[0].text, "invalid_grant"));
  EXPECT_NE(again.result(), QDialog::Accepted);
  EXPECT_FALSE(again.token());
}

TEST_F(AuthWindowSimTest, AnAnswerAfterTheWindowClosedReachesNothing) {
  // The delay has to be in force before the exchange starts. At 1500 ms the answer comes well
  // after the window is destroyed and well within the 2500 ms wait below.
  sim_->AddFault("latency,peer=oauth,ms=1500");
  RecordingMessenger messages;
  {
    AuthWindow w(Noted(201), AuthWindowDeps{deploy_, http_, log_, clock_, messages, {}});
    w.show();
    w.ExchangeInput(QString::fromStdString(Code(201)));
    // Makes sure a request really is pending; otherwise the silence checked later would prove
    // nothing.
    ASSERT_TRUE(w.exchanging());
    w.reject();
  }
  // The token endpoint answers after the window is gone.
  QTest::qWait(2500);
  EXPECT_TRUE(messages.shown.empty());
  EXPECT_EQ(Stored(201), "old-201");
}

TEST_F(AuthWindowSimTest, AWatchedPageGivesTheCodeOnlyFromTheRedirectPage) {
  RecordingMessenger messages;
  AuthWindow w(Noted(401), AuthWindowDeps{deploy_, http_, log_, clock_, messages, {}});
  w.show();
  const std::string code = Code(401);
  const std::string redirect = deploy_.GetOr(shops::keys::kOAuthRedirectUrl, "");
  // The same valid code on another path of the simulator must be ignored. Starting an exchange
  // sets exchanging() at once, so the check needs no wait.
  w.Navigated(QUrl(QString::fromStdString(sim_->BaseUrl() + "/elsewhere?code=" + code)));
  EXPECT_FALSE(w.exchanging());
  // The extra parameter shows that the code is taken from the query by name, not as everything
  // after "code=".
  w.Navigated(QUrl(QString::fromStdString(redirect + "?code=" + code + "&x=1")));
  ASSERT_TRUE(WaitFor([&] { return w.result() == QDialog::Accepted; }));
  ASSERT_TRUE(w.token());
  EXPECT_EQ(w.token()->access_token, SimToken(401));
  EXPECT_TRUE(messages.shown.empty());
}

TEST_F(AuthWindowSimTest, RefusedWhileBusyAndTheServiceMarketMenu) {
  ShopPage page(Services());
  page.SetAuthServices(Auth());
  page.Reload();
  MakeCurrent(page, "201");
  busy_.busy = true;
  page.AuthorizeCurrentShop();  // no window opens: the call returns at once
  ASSERT_EQ(messenger_.shown.size(), 1u);
  EXPECT_EQ(messenger_.shown[0].text, kBusyWarning);
  busy_.busy = false;

  RecordingMessenger messages;
  std::vector<std::string> opened;
  AuthWindow w(Noted(201),
               AuthWindowDeps{deploy_, http_, log_, clock_, messages, [&](const QUrl& u) {
                                opened.push_back(u.toString().toStdString());
                                return true;
                              }});
  Texts captions;
  // Hidden entries are marked instead of skipped, so the list checks order and visibility
  // together.
  for (QAction* a : w.market_menu()->actions()) {
    if (!a->isSeparator())
      captions.push_back(a->text().toStdString() + (a->isVisible() ? "" : " (hidden)"));
  }
  EXPECT_EQ(captions,
            (Texts{"订购淘宝、天猫API接口...", "订购京东API接口...", "订购拼多多API接口...",
                   "订购苏宁API接口...", "订购唯品会API接口... (hidden)"}));
  // Indexes count separators as well; 0 and 1 are Taobao and JD as long as no separator comes
  // before them.
  w.market_menu()->actions()[1]->trigger();
  EXPECT_EQ(opened, (Texts{"https://market.example.cn/jd"}));
  w.market_menu()->actions()[0]->trigger();  // not configured: said so, nothing opened
  EXPECT_EQ(opened.size(), 1u);
  ASSERT_EQ(messages.shown.size(), 1u);
  // The message must name the missing setting, so the user knows which one to fill in.
  EXPECT_TRUE(Contains(messages.shown[0].text, shops::keys::kTaobaoMarketUrl));
}

}  // namespace
}  // namespace ob::ui
