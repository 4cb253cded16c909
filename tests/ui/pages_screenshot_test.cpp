// Pictures of each data page with seeded rows, saved under the build dir for a person to
// look at (nothing is compared).
#include <QTest>

#include "db/shop_registry.h"
#include "tests/ui/pages_fixture.h"
#include "ui/pages/rate_page.h"
#include "ui/pages/refund_page.h"
#include "ui/pages/shop_page.h"
#include "ui/pages/trade_page.h"

namespace ob::ui {
namespace {

using pages_testing::China;
using pages_testing::PagesTest;

class PagesScreenshotTest : public PagesTest {
 protected:
  void SetUp() override {
    PagesTest::SetUp();
    clock_.Set(China(2026, 3, 25, 14, 30, 0));
    db::ShopRegistry registry(*db_, Result<std::string>::Ok("0123456789abcd"));
    const std::tuple<int, const char*, db::PlatformSource> shops[] = {
        {101, "禾鸢旗舰店", db::PlatformSource::kTmall},
        {102, "禾鸢淘宝小店", db::PlatformSource::kTaobao},
        {103, "禾鸢京东自营", db::PlatformSource::kJd}};
    for (const auto& [no, name, source] : shops) {
      db::NewShop s;
      s.ShopNo = no;
      s.ShopName = name;
      s.AppKey = "2300" + std::to_string(no) + "1";
      s.AppSecret = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
      s.SessionUrl = "http://127.0.0.1:8100/relay";
      s.APIUrl = "https://oauth.example.com/container";
      s.CallBackUrl = "http://127.0.0.1:8100/callback";
      s.ShopSource = source;
      ASSERT_EQ(registry.Add(s), "");
    }
    ASSERT_EQ(registry.SaveToken(101, "6200a8f7c9token", std::string("2200001")), "");

    std::string batch;
    const char* buyers[] = {"张三", "李四", "王五", "赵六", "孙七"};
    const char* states[] = {"浙江省", "江苏省", "广东省", "上海", "北京"};
    for (int i = 0; i < 5; ++i) {
      const std::string tid = "38012345678901" + std::to_string(i);
      const std::string day = "2026-03-2" + std::to_string(i + 1);
      batch +=
          "\rINSERT INTO sTaoBao_Trades(tid, buyer_nick, title, price, total_fee, post_fee, "
          "payment, receiver_name, receiver_state, receiver_city, receiver_address, "
          "created, pay_time, modified, shopno, status, tradeno) VALUES('" +
          tid + "', '" + buyers[i] + "', '春季新款连衣裙', 199.00, 199.00, 0, 189.00, '" +
          buyers[i] + "', '" + states[i] + "', '杭州市', '文一西路 " + std::to_string(100 + i) +
          " 号', '" + day + " 09:12:00', '" + day + " 09:13:30', '" + day +
          " 10:00:00', 101, 'WAIT_SELLER_SEND_GOODS', " +
          (i < 2 ? "'SO2603" + std::to_string(i) + "'" : "NULL") + ")";
      for (int j = 0; j < 1 + i % 3; ++j)
        batch +=
            "\rINSERT INTO sTaoBao_Order(tradeKey, oid, title, num, price, total_fee, "
            "payment, outer_iid, outer_sku_id, modified, refund_status) VALUES('" +
            tid + "', '" + tid + std::to_string(j) + "', '" +
            (j == 0 ? "连衣裙 红色 M" : "腰带 黑色") + "', 1, 99.5, 99.5, 94.5, 'LYQ-0" +
            std::to_string(j) + "', 'LYQ-0" + std::to_string(j) + "-M', '" + day +
            " 10:00:00', 'NO_REFUND')";
      batch +=
          "\rINSERT INTO sTaoBao_RefundsOrder(tradeno, refund_id, tid, oid, buyer_nick, "
          "seller_nick, created, modified, order_status, status, good_status, "
          "has_good_return, total_fee, refund_fee, payment, reason, Pdesc, title, shopno) "
          "VALUES('TK260" +
          std::to_string(i) + "', '15500" + std::to_string(i) + "', '" + tid + "', '" + tid +
          "0', '" + buyers[i] + "', '禾鸢旗舰店', '" + day + " 11:00:00', '" + day +
          " 12:00:00', 'WAIT_SELLER_SEND_GOODS', 'WAIT_SELLER_AGREE', 'BUYER_NOT_RECEIVED', "
          "0, 199.00, 99.50, 189.00, '不想要了', '拍错了尺码', '春季新款连衣裙', 101)";
      batch +=
          "\rINSERT INTO sTaoBao_Item(shopno, num_iid, title, nick, type, outer_id, cid, "
          "num, list_time, price, approve_status) VALUES(101, 60012345" +
          std::to_string(i) + ", '春季新款连衣裙 款" + std::to_string(i) +
          "', '禾鸢旗舰店', 'fixed', 'LYQ-0" + std::to_string(i) + "', 50010850, " +
          std::to_string(20 * i + 3) + ", '2026-03-0" + std::to_string(i + 1) +
          " 08:00:00', 199.00, 'onsale')";
    }
    Exec(batch);
  }

  void Shoot(QWidget& page, const QString& name) {
    page.resize(1280, 720);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    QTest::qWait(50);
    SaveScreenshot(page, name);
  }
};

TEST_F(PagesScreenshotTest, EachPageWithSeededRows) {
  {
    ShopPage page(Services());
    page.Reload();
    Shoot(page, "shop_page");
    EXPECT_EQ(page.shop_grid()->TotalRows(), 3);
  }
  {
    TradePage page(Services());
    page.SetPeriod({2026, 3, 20, 0, 0, 0, 0}, {2026, 3, 25, 23, 59, 59, 0});
    page.RefreshOrders();
    page.trade_grid()->SetCurrentRow(2);
    Shoot(page, "trade_page");
    EXPECT_EQ(page.trade_grid()->TotalRows(), 5);
  }
  {
    RefundPage page(Services());
    Shoot(page, "refund_page");
    EXPECT_EQ(page.grid()->TotalRows(), 5);
  }
  {
    RatePage page(Services());
    Shoot(page, "rate_page");
    EXPECT_EQ(page.grid()->TotalRows(), 5);
  }
}

}  // namespace
}  // namespace ob::ui
