#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <algorithm>

#include "db/shop_registry.h"
#include "tests/ui/pages_fixture.h"
#include "ui/pages/shop_page.h"

namespace ob::ui {
namespace {

using pages_testing::PagesTest;
using Texts = std::vector<std::string>;

constexpr const char* kStorageKey = "0123456789abcd";

class ShopPageTest : public PagesTest {
 protected:
  void SetUp() override {
    PagesTest::SetUp();
    db::ShopRegistry registry(*db_, Result<std::string>::Ok(kStorageKey));
    const std::tuple<int, const char*, const char*> shops[] = {{1, "甲店", "secret-one"},
                                                               {2, "乙店", "secret-two"},
                                                               {3, "丙店", "secret-three"},
                                                               {4, "丁店", "secret-four"}};
    for (const auto& [no, name, secret] : shops) {
      db::NewShop s;
      s.ShopNo = no;
      s.ShopName = name;
      s.AppKey = "key" + std::to_string(no);
      s.AppSecret = secret;
      s.SessionUrl = "http://relay.example/" + std::to_string(no);
      s.APIUrl = "http://auth.example/container";
      s.CallBackUrl = "http://cb.example/";
      s.ShopSource = db::PlatformSource::kTmall;
      ASSERT_EQ(registry.Add(s), "");
    }
    ASSERT_EQ(registry.SaveToken(1, "token-one", std::string("u1")), "");
    ASSERT_EQ(registry.SaveToken(2, "token-two", std::string("u2")), "");
    // Shop 3 has no token yet; shop 4 takes no part in downloads.
    Exec("UPDATE sTaoBao_Shop SET IsDownTrade =0 WHERE ShopNo ='4'");
  }

  Texts ShopNos() {
    auto rows = db_->OpenQuery("SELECT ShopNo FROM sTaoBao_Shop ORDER BY ShopNo");
    Texts out;
    for (const auto& r : rows->rows) out.push_back(r[0].AsText());
    return out;
  }

  // Makes the row of a shop number current, wherever sorting has put it.
  static void MakeCurrent(ShopPage& page, const std::string& shop_no) {
    Texts nos = Column(*page.shop_grid(), "ShopNo");
    auto it = std::find(nos.begin(), nos.end(), shop_no);
    ASSERT_NE(it, nos.end()) << shop_no;
    page.shop_grid()->SetCurrentRow(static_cast<int>(it - nos.begin()));
  }
};

TEST_F(ShopPageTest, CredentialsAreMaskedEverywhereTheGridCanShowThem) {
  ShopPage page(Services());
  page.Reload();
  EXPECT_EQ(Headers(*page.shop_grid()),
            (Texts{"店铺名称", "店铺编码", "AppKey", "店铺授权码", "AppSecret密钥", "接口容器"}));
  EXPECT_EQ(Column(*page.shop_grid(), "ShopName"), (Texts{"甲店", "乙店", "丙店"}));
  EXPECT_EQ(Column(*page.shop_grid(), "SessionKey"), (Texts{kSecretMask, kSecretMask, ""}))
      << "an unauthorised shop shows an empty authorization code";
  EXPECT_EQ(Column(*page.shop_grid(), "AppSecret"), (Texts(3, kSecretMask)));

  // Neither the stored nor the plain forms reach the grid's rows (copy, export and the
  // column chooser read from them); the page keeps the stored rows for its own work.
  Texts secrets = {"secret-one", "secret-two", "secret-three", "token-one", "token-two"};
  for (size_t r = 0; r < page.shops().rows.size(); ++r)
    for (const char* col : {"AppSecret", "SessionKey"}) {
      std::string stored = page.shops().Get(r, col).AsText();
      if (!stored.empty()) secrets.push_back(stored);
    }
  ASSERT_EQ(secrets.size(), 5u + 5u);
  for (const auto& row : page.shop_grid()->result().rows)
    for (const auto& v : row)
      for (const auto& s : secrets)
        EXPECT_EQ(v.AsText().find(s), std::string::npos) << "the grid holds " << s;
}

TEST_F(ShopPageTest, JdKeysAreMasked) {
  ShopPage page(Services());
  EXPECT_EQ(page.jd_key_grid()->TotalRows(), 0);
  EXPECT_EQ(Headers(*page.jd_key_grid()),
            (Texts{"店铺编码", "服务", "凭证编号", "凭证密钥", "密钥编号", "密钥状态", "密钥",
                   "密钥版本"}));
  db::ResultSet keys;
  keys.columns = {"ShopNo", "service",    "voucher_id", "voucher_key",
                  "key_id", "key_status", "key_string", "key_version"};
  keys.rows = {{db::Value::Integer(5), db::Value::Text("jd"), db::Value::Text("v1"),
                db::Value::Text("VOUCHER-SECRET"), db::Value::Text("k1"), db::Value::Text("0"),
                db::Value::Text("KEY-SECRET"), db::Value::Integer(3)}};
  page.SetJdKeys(keys);
  EXPECT_EQ(Column(*page.jd_key_grid(), "voucher_key"), (Texts{kSecretMask}));
  EXPECT_EQ(Column(*page.jd_key_grid(), "key_string"), (Texts{kSecretMask}));
  EXPECT_EQ(Column(*page.jd_key_grid(), "voucher_id"), (Texts{"v1"}));
}

TEST_F(ShopPageTest, TheKeyGridShowsTheRunningStoreMasked) {
  ShopPage page(Services());
  api::JdKeyStore store;
  store.Add(api::JdKeyRow{"7", "sop", "v9", "VOUCHER-SECRET", "a2V5", "1", "KEY-SECRET", "2"});
  page.ShowJdKeys(store);
  ASSERT_EQ(page.jd_key_grid()->TotalRows(), 1);
  EXPECT_EQ(Column(*page.jd_key_grid(), "ShopNo"), (Texts{"7"}));
  EXPECT_EQ(Column(*page.jd_key_grid(), "key_status"), (Texts{"1"}));
  EXPECT_EQ(Column(*page.jd_key_grid(), "voucher_key"), (Texts{kSecretMask}));
  EXPECT_EQ(Column(*page.jd_key_grid(), "key_string"), (Texts{kSecretMask}));
}

TEST_F(ShopPageTest, DeleteRemovesTheShopAskedAboutEvenWhenAnotherRowBecameCurrent) {
  ShopPage page(Services());
  page.resize(900, 500);
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  page.Reload();
  MakeCurrent(page, "2");
  int changed = 0;
  QObject::connect(&page, &ShopPage::ShopsChanged, [&] { ++changed; });

  // While the question is open the list is refilled in another order and the cursor moves.
  messenger_.while_asking = [&] {
    page.Reload();
    page.shop_grid()->view()->sortByColumn(page.shop_grid()->model()->ColumnOf("ShopNo"),
                                           Qt::DescendingOrder);
    MakeCurrent(page, "3");
  };
  QTest::mouseClick(page.delete_button(), Qt::LeftButton);

  ASSERT_EQ(messenger_.shown.size(), 1u);
  EXPECT_EQ(messenger_.shown[0].kind, MessageKind::kQuestion);
  EXPECT_EQ(messenger_.shown[0].text.rfind("确定删除该店铺！！！", 0), 0u);
  EXPECT_NE(messenger_.shown[0].text.find("乙店"), std::string::npos);
  EXPECT_EQ(ShopNos(), (Texts{"1", "3", "4"}));
  EXPECT_EQ(Column(*page.shop_grid(), "ShopName").size(), 2u) << "the grid was reloaded";
  EXPECT_EQ(changed, 1);
  EXPECT_FALSE(busy_.busy) << "the flag is given back";
}

TEST_F(ShopPageTest, DeleteIsRefusedWhileBusyAndWhenTheAnswerIsNo) {
  ShopPage page(Services());
  page.Reload();
  MakeCurrent(page, "1");

  // Busy already: refused before asking.
  busy_.busy = true;
  page.DeleteCurrentShop();
  ASSERT_EQ(messenger_.shown.size(), 1u);
  EXPECT_EQ(messenger_.shown[0].kind, MessageKind::kWarning);
  EXPECT_EQ(messenger_.shown[0].text, kBusyWarning);
  busy_.busy = false;

  // A pass starts while the question is open: refused after the answer.
  messenger_.shown.clear();
  messenger_.while_asking = [&] { busy_.busy = true; };
  page.DeleteCurrentShop();
  ASSERT_EQ(messenger_.shown.size(), 2u);
  EXPECT_EQ(messenger_.shown[0].kind, MessageKind::kQuestion);
  EXPECT_EQ(messenger_.shown[1].text, kBusyWarning);
  EXPECT_TRUE(busy_.busy) << "the pass's flag is left alone";
  busy_.busy = false;

  // No.
  messenger_.shown.clear();
  messenger_.while_asking = nullptr;
  messenger_.answer = false;
  page.DeleteCurrentShop();
  EXPECT_EQ(messenger_.shown.size(), 1u);
  EXPECT_EQ(ShopNos(), (Texts{"1", "2", "3", "4"}));

  // No current row: nothing is asked.
  messenger_.shown.clear();
  page.shop_grid()->SetCurrentRow(-1);
  page.DeleteCurrentShop();
  EXPECT_TRUE(messenger_.shown.empty());
}

TEST_F(ShopPageTest, AFailedDeleteSaysSoAndKeepsTheList) {
  pages_testing::SwitchDatabase db(*db_);
  ShopPage page(PageServices{db, clock_, messenger_, busy_});
  page.Reload();
  MakeCurrent(page, "2");
  db.exec_error = "错误描述:DELETE statement conflicted\r\n";
  page.DeleteCurrentShop();
  ASSERT_EQ(db.executed.size(), 1u);
  EXPECT_EQ(db.executed[0], db::DeleteShopStatement(2));
  ASSERT_EQ(messenger_.shown.size(), 2u);
  EXPECT_EQ(messenger_.shown[1].kind, MessageKind::kError);
  EXPECT_NE(messenger_.shown[1].text.find("DELETE statement conflicted"), std::string::npos);

  // The pool cannot lend a connection: the same, and the flag is still given back.
  db.mode = pages_testing::SwitchDatabase::Mode::kThrow;
  page.DeleteCurrentShop();
  ASSERT_EQ(messenger_.shown.size(), 4u);
  EXPECT_EQ(messenger_.shown[3].kind, MessageKind::kError);
  EXPECT_NE(messenger_.shown[3].text.find(db::kPoolBusy), std::string::npos);
  EXPECT_EQ(ShopNos(), (Texts{"1", "2", "3", "4"}));
  EXPECT_EQ(Column(*page.shop_grid(), "ShopName").size(), 3u);
  EXPECT_FALSE(busy_.busy);
}

TEST_F(ShopPageTest, ButtonsAndAFailedOpen) {
  using Mode = pages_testing::SwitchDatabase::Mode;
  pages_testing::SwitchDatabase db(*db_);
  ShopPage page(PageServices{db, clock_, messenger_, busy_});
  for (QPushButton* b : {page.add_button(), page.delete_button(), page.authorize_button()}) {
    EXPECT_TRUE(b->isEnabled()) << b->text().toStdString();
  }
  // The area list needs the running service.
  EXPECT_FALSE(page.areas_button()->isEnabled());
  EXPECT_FALSE(page.areas_button()->toolTip().isEmpty());
  page.Reload();
  ASSERT_EQ(page.shop_grid()->TotalRows(), 3);
  db.mode = Mode::kClosed;
  page.Reload();
  EXPECT_EQ(page.shop_grid()->TotalRows(), 0);
  EXPECT_TRUE(page.shops().rows.empty());
  EXPECT_FALSE(page.status_label()->text().isEmpty());
  // With the shop list closed the shop buttons do nothing.
  page.DeleteCurrentShop();
  page.AddShop();
  page.AuthorizeCurrentShop();
  EXPECT_TRUE(messenger_.shown.empty());
  EXPECT_FALSE(busy_.busy);
}

}  // namespace
}  // namespace ob::ui
