// "店铺设置" with real widgets over a real embedded database: the ERP shop list, the platform
// table, vendor against own credentials, the validation and the enciphered row.
#include "ui/shop_settings_dialog.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "db/shop_registry.h"
#include "shops/shop_settings.h"
#include "tests/ui/pages_fixture.h"

namespace ob::ui {
namespace {

using pages_testing::PagesTest;
using Texts = std::vector<std::string>;

constexpr const char* kStorageKey = "0123456789abcd";
constexpr const char* kVendorKey = "12345678";
constexpr const char* kVendorSecret = "0123456789abcdef0123456789abcdef";

class ShopSettingsDialogTest : public PagesTest {
 protected:
  void SetUp() override {
    PagesTest::SetUp();
    Exec(
        "INSERT INTO cCtrSplr(RelCode, Name, comMode, dptKind, isUsed) VALUES"
        "(12, 'O''Neil 旗舰店', 122, 135, 1), (13, '乙店', 122, 143, 1), "
        "(14, '停用店', 122, 135, 0), (15, '供应商', 122, 200, 1), (16, '客户', 100, 135, 1)");
    deploy_.Set(deploy::kVendorTaobaoAppKey, kVendorKey);
    deploy_.Set(shops::keys::kVendorTaobaoAppSecret, kVendorSecret);
    deploy_.Set(shops::keys::kTaobaoContainerUrl, "https://tb.example.cn/container");
    deploy_.Set(shops::keys::kTaobaoRelayUrl, "https://relay.example.cn:8443/relay");
    deploy_.Set(shops::keys::kJdAuthorizeUrl, "https://jd.example.cn/oauth/authorize");
    deploy_.Set(shops::keys::kJdRelayUrl, "https://relay2.example.cn:9443/relay");
    deploy_.Set(shops::keys::kVendorCallbackUrl, "https://vendor.example.cn/callback");
  }

  std::unique_ptr<ShopSettingsDialog> Dialog() {
    return std::make_unique<ShopSettingsDialog>(*db_, deploy_, Result<std::string>::Ok(kStorageKey),
                                                messenger_);
  }
  static Texts Items(const QComboBox& box) {
    Texts out;
    for (int i = 0; i < box.count(); ++i) out.push_back(box.itemText(i).toStdString());
    return out;
  }
  db::ResultSet Shops() {
    return *db_->OpenQuery(
        "SELECT ShopNo, ShopName, AppKey, AppSecret, CallBackUrl, SessionUrl, APIUrl, ShopSource, "
        "IsDownTrade, SessionKey FROM sTaoBao_Shop ORDER BY ShopNo");
  }

  DeploySettings deploy_;
};

TEST_F(ShopSettingsDialogTest, ListsAndStartState) {
  auto d = Dialog();
  EXPECT_EQ(d->windowTitle().toStdString(), "店铺设置");
  EXPECT_EQ(Items(*d->shop_box()), (Texts{"O'Neil 旗舰店", "乙店"}));
  EXPECT_EQ(d->shop_box()->currentIndex(), 0);
  EXPECT_FALSE(d->shop_box()->isEditable());
  EXPECT_EQ(Items(*d->platform_box()),
            (Texts{"天猫接口", "淘宝接口", "京东接口", "苏宁接口", "1号店接口", "唯品会接口"}));
  EXPECT_EQ(d->platform_box()->currentIndex(), 0);
  EXPECT_TRUE(d->vendor_button()->isChecked());
  EXPECT_EQ(d->callback_edit()->text().toStdString(), "https://vendor.example.cn/callback");
  EXPECT_EQ(d->app_secret_edit()->echoMode(), QLineEdit::Password);
  for (QLineEdit* e : {d->app_key_edit(), d->app_secret_edit(), d->callback_edit()}) {
    EXPECT_FALSE(e->isEnabled());
    d->own_button()->setChecked(true);
    EXPECT_TRUE(e->isEnabled());
    d->vendor_button()->setChecked(true);
  }
}

TEST_F(ShopSettingsDialogTest, OwnCredentialsAreValidatedBeforeAnythingIsWritten) {
  struct Case {
    const char* key;
    const char* secret;
    const char* warning;
  } cases[] = {{"", "s", "AppKey不能为空！"},
               {"  ", "s", "AppKey不能为空！"},
               {"k", "", "AppSecret不能为空！"},
               {"k", "\xE3\x80\x80 ", "AppSecret不能为空！"}};
  for (const Case& c : cases) {
    auto d = Dialog();
    d->own_button()->setChecked(true);
    d->app_key_edit()->setText(QString::fromUtf8(c.key));
    d->app_secret_edit()->setText(QString::fromUtf8(c.secret));
    messenger_.shown.clear();
    d->ok_button()->click();
    ASSERT_EQ(messenger_.shown.size(), 1u) << c.key << "/" << c.secret;
    EXPECT_EQ(messenger_.shown[0].kind, MessageKind::kWarning);
    EXPECT_EQ(messenger_.shown[0].text, c.warning);
    EXPECT_NE(d->result(), QDialog::Accepted);
  }
  EXPECT_TRUE(Shops().rows.empty());
}

TEST_F(ShopSettingsDialogTest, VendorCredentialsReplaceWhatWasTypedAndTheSecretIsEnciphered) {
  auto d = Dialog();
  d->own_button()->setChecked(true);
  d->app_key_edit()->setText("typed-key");
  d->app_secret_edit()->setText("typed-secret");
  d->vendor_button()->setChecked(true);
  d->ok_button()->click();
  ASSERT_EQ(messenger_.shown.size(), 1u);
  EXPECT_EQ(messenger_.shown[0].text, "新增店铺成功！");
  EXPECT_EQ(d->result(), QDialog::Accepted);
  // The user sees the values that were written.
  EXPECT_EQ(d->app_key_edit()->text().toStdString(), kVendorKey);
  EXPECT_EQ(d->callback_edit()->text().toStdString(), "https://relay.example.cn:8443/relay");

  const db::ResultSet rows = Shops();
  ASSERT_EQ(rows.rows.size(), 1u);
  EXPECT_EQ(rows.Get(0, "ShopNo").AsInteger(), 12);
  EXPECT_EQ(rows.Get(0, "ShopName").AsText(), "O'Neil 旗舰店");
  EXPECT_EQ(rows.Get(0, "AppKey").AsText(), kVendorKey);
  EXPECT_EQ(rows.Get(0, "AppSecret").AsText(),
            db::AppSecretCipher::Encipher(kVendorSecret, kStorageKey));
  EXPECT_EQ(rows.Get(0, "CallBackUrl").AsText(), "https://relay.example.cn:8443/relay");
  EXPECT_EQ(rows.Get(0, "SessionUrl").AsText(), "https://relay.example.cn:8443/relay");
  EXPECT_EQ(rows.Get(0, "APIUrl").AsText(), "https://tb.example.cn/container");
  EXPECT_EQ(rows.Get(0, "ShopSource").AsText(), "天猫");
  // The new shop takes part in downloads once it is authorised.
  EXPECT_EQ(rows.Get(0, "IsDownTrade").AsInteger(), 1);
  EXPECT_EQ(rows.Get(0, "SessionKey").AsText(), "");
}

TEST_F(ShopSettingsDialogTest, OwnCredentialsAndTheTypedCallbackAreStoredAsTyped) {
  auto d = Dialog();
  d->shop_box()->setCurrentIndex(1);
  d->platform_box()->setCurrentIndex(2);  // 京东接口
  d->own_button()->setChecked(true);
  d->app_key_edit()->setText("0123456789ABCDEF0123456789ABCDEF");
  d->app_secret_edit()->setText("own-secret");
  d->callback_edit()->setText("not a url, kept");
  d->ok_button()->click();
  ASSERT_EQ(d->result(), QDialog::Accepted) << messenger_.shown.back().text;
  const db::ResultSet rows = Shops();
  ASSERT_EQ(rows.rows.size(), 1u);
  EXPECT_EQ(rows.Get(0, "ShopNo").AsInteger(), 13);
  EXPECT_EQ(rows.Get(0, "AppKey").AsText(), "0123456789ABCDEF0123456789ABCDEF");
  EXPECT_EQ(db::AppSecretCipher::Decipher(rows.Get(0, "AppSecret").AsText(), kStorageKey),
            "own-secret");
  EXPECT_EQ(rows.Get(0, "CallBackUrl").AsText(), "not a url, kept");
  EXPECT_EQ(rows.Get(0, "APIUrl").AsText(), "https://jd.example.cn/oauth/authorize");
  EXPECT_EQ(rows.Get(0, "ShopSource").AsText(), "京东");

  // The same ERP shop again: the database refuses, the window says so and stays open.
  auto again = Dialog();
  again->shop_box()->setCurrentIndex(1);
  again->platform_box()->setCurrentIndex(2);
  again->own_button()->setChecked(true);
  again->app_key_edit()->setText("k");
  again->app_secret_edit()->setText("s");
  messenger_.shown.clear();
  again->ok_button()->click();
  ASSERT_EQ(messenger_.shown.size(), 1u);
  EXPECT_EQ(messenger_.shown[0].kind, MessageKind::kError);
  EXPECT_EQ(messenger_.shown[0].text.rfind("新增店铺失败！", 0), 0u) << messenger_.shown[0].text;
  EXPECT_NE(again->result(), QDialog::Accepted);
  EXPECT_EQ(Shops().rows.size(), 1u);
}

TEST_F(ShopSettingsDialogTest, APlatformWithoutItsSettingsNamesThem) {
  auto d = Dialog();
  d->platform_box()->setCurrentIndex(3);  // 苏宁接口, nothing set for it
  d->ok_button()->click();
  ASSERT_EQ(messenger_.shown.size(), 1u);
  EXPECT_EQ(messenger_.shown[0].kind, MessageKind::kWarning);
  for (const char* key : {shops::keys::kSuningAuthorizeUrl, shops::keys::kSuningGatewayUrl,
                          shops::keys::kVendorSuningAppKey, shops::keys::kVendorSuningAppSecret}) {
    EXPECT_NE(messenger_.shown[0].text.find(key), std::string::npos) << key;
  }
  EXPECT_TRUE(Shops().rows.empty());
}

}  // namespace
}  // namespace ob::ui
