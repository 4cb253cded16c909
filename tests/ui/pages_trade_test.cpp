#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <algorithm>

#include "db/connection.h"
#include "db/procedures.h"
#include "download/erp_generation.h"
#include "tests/ui/pages_fixture.h"
#include "ui/pages/trade_page.h"

namespace ob::ui {
namespace {

using pages_testing::China;
using pages_testing::PagesTest;
using Texts = std::vector<std::string>;

Texts Sorted(Texts t) {
  std::sort(t.begin(), t.end());
  return t;
}

TEST(TradeQueryTest, TheTwoStatementsOfRefresh) {
  EXPECT_EQ(TradePage::TradeQuery("2026-03-20", "2026-03-25"),
            "select * from sTaoBao_Trades WITH(NOLOCK)   where modified BETWEEN "
            "'2026-03-20 00:00:00' AND'2026-03-25 23:59:59'");
  EXPECT_EQ(TradePage::OrderQuery("2026-03-20", "2026-03-25"),
            "select * from sTaoBao_Order  WITH(NOLOCK)    where EXISTS(select id from "
            "sTaoBao_Trades  WITH(NOLOCK)  where modified BETWEEN '2026-03-20 00:00:00' "
            "AND'2026-03-25 23:59:59'                and  tradeKey =tid )");
}

class TradePageTest : public PagesTest {
 protected:
  void SetUp() override {
    PagesTest::SetUp();
    // Two trades at the bounds of 20-25 March, two just outside; sub-orders for each.
    Exec(
        "INSERT INTO sTaoBao_Trades(tid, buyer_nick, payment, modified, shopno, status, "
        "tradeno) VALUES('1001', '张三', 120.5, '2026-03-20 00:00:00', 7, "
        "'WAIT_SELLER_SEND_GOODS', 'SO-1')\r"
        "INSERT INTO sTaoBao_Trades(tid, buyer_nick, payment, modified, shopno, status) "
        "VALUES('1002', '李四', 9.9, '2026-03-25 23:59:59', 7, 'TRADE_FINISHED')\r"
        "INSERT INTO sTaoBao_Trades(tid, buyer_nick, modified, shopno) "
        "VALUES('1003', '王五', '2026-03-19 23:59:59', 7)\r"
        "INSERT INTO sTaoBao_Trades(tid, buyer_nick, modified, shopno) "
        "VALUES('1004', '赵六', '2026-03-26 00:00:00', 8)\r"
        "INSERT INTO sTaoBao_Order(tradeKey, oid, title, num) VALUES('1001', '11', '连衣裙', 1)\r"
        "INSERT INTO sTaoBao_Order(tradeKey, oid, title, num) VALUES('1001', '12', '腰带', 2)\r"
        "INSERT INTO sTaoBao_Order(tradeKey, oid, title, num) VALUES('1002', '21', '衬衫', 1)\r"
        "INSERT INTO sTaoBao_Order(tradeKey, oid, title, num) VALUES('1003', '31', '帽子', 1)\r"
        "INSERT INTO sTaoBao_Order(tradeKey, oid, title, num) VALUES('1004', '41', '围巾', 1)");
  }

  void Refresh(TradePage& page) {
    // Times of day play no part in the refresh, only the dates.
    page.SetPeriod({2026, 3, 20, 18, 0, 0, 0}, {2026, 3, 25, 6, 0, 0, 0});
    QTest::mouseClick(page.refresh_button(), Qt::LeftButton);
  }
};

TEST_F(TradePageTest, RefreshFillsBothGridsForThePeriod) {
  // Another locale's short date must not change the statement.
  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  TradePage page(Services());
  page.link_check()->setChecked(false);
  Refresh(page);
  QLocale::setDefault(before);

  EXPECT_EQ(Sorted(Column(*page.trade_grid(), "tid")), (Texts{"1001", "1002"}));
  EXPECT_EQ(Sorted(Column(*page.order_grid(), "oid")), (Texts{"11", "12", "21"}))
      << "unlinked: the sub-orders of every trade of the period";
  EXPECT_EQ(page.status_label()->text().toStdString(),
            "2026-03-20 00:00:00 至 2026-03-25 23:59:59");
  EXPECT_TRUE(messenger_.shown.empty());
}

TEST_F(TradePageTest, MasterDetailFollowsTheCurrentTradeWhileChecked) {
  TradePage page(Services());
  page.resize(1200, 700);
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  ASSERT_TRUE(page.link_check()->isChecked());
  Refresh(page);

  // After the refresh the first trade is current and its sub-orders show.
  auto current_tid = [&] { return page.trade_grid()->CurrentValue("tid")->AsText(); };
  auto orders_of = [](const std::string& tid) {
    return tid == "1001" ? Texts{"11", "12"} : Texts{"21"};
  };
  ASSERT_EQ(page.trade_grid()->VisibleRows(), 2);
  EXPECT_EQ(Sorted(Column(*page.order_grid(), "oid")), orders_of(current_tid()));

  page.trade_grid()->SetCurrentRow(1);
  EXPECT_EQ(Sorted(Column(*page.order_grid(), "oid")), orders_of(current_tid()));

  page.link_check()->setChecked(false);
  EXPECT_EQ(Sorted(Column(*page.order_grid(), "oid")), (Texts{"11", "12", "21"}));

  page.link_check()->setChecked(true);
  EXPECT_EQ(Sorted(Column(*page.order_grid(), "oid")), orders_of(current_tid()));

  // A refresh keeps the link on the (re-read) current trade.
  Refresh(page);
  EXPECT_EQ(Sorted(Column(*page.order_grid(), "oid")), orders_of(current_tid()));

  // A period without trades: no current trade, so no sub-order belongs to it.
  page.SetPeriod({2025, 1, 1, 0, 0, 0, 0}, {2025, 1, 2, 0, 0, 0, 0});
  QTest::mouseClick(page.refresh_button(), Qt::LeftButton);
  EXPECT_EQ(page.trade_grid()->TotalRows(), 0);
  EXPECT_EQ(page.order_grid()->VisibleRows(), 0);
}

TEST_F(TradePageTest, ColumnsAndCaptions) {
  TradePage page(Services());
  Refresh(page);
  Texts trade = Headers(*page.trade_grid());
  ASSERT_EQ(trade.size(), 40u);
  EXPECT_EQ(trade.front(), "淘宝单号");
  EXPECT_EQ(Texts(trade.end() - 3, trade.end()), (Texts{"店铺编码", "交易状态", "ERP订单号"}));
  // Every column has a Chinese caption: none shows its bare column name.
  for (const std::string& caption : trade) {
    EXPECT_TRUE(std::any_of(caption.begin(), caption.end(), [](char c) {
      return static_cast<unsigned char>(c) >= 0x80;
    })) << caption;
  }
  EXPECT_EQ(Column(*page.trade_grid(), "tradeno").front(), "SO-1");
  EXPECT_EQ(Headers(*page.order_grid()),
            (Texts{"子订单号", "商品标题", "数量", "单价", "优惠金额", "调整金额", "应付金额",
                   "实付金额", "商家编码", "SKU商家编码", "修改时间", "退款单号", "结束时间",
                   "退款状态", "超时时间", "买家已评价"}))
      << "tradeKey links the grids but is not shown";
}

TEST_F(TradePageTest, InputsArePresetFromTheClock) {
  clock_.Set(China(2026, 3, 1, 8, 5, 9));
  TradePage page(Services());
  EXPECT_EQ(page.start(), (ChinaTime{2026, 2, 26, 8, 5, 9, 0}));
  EXPECT_EQ(page.end(), (ChinaTime{2026, 3, 1, 8, 5, 9, 0}));
  EXPECT_EQ(page.status_key(), "WAIT_SELLER_SEND_GOODS");
  EXPECT_EQ(page.status_list()->currentText(), QStringLiteral("等待卖家发货"));
  EXPECT_EQ(page.status_list()->count(), 10);
  EXPECT_EQ(page.slice_minutes(), 300);
  EXPECT_EQ(page.slice_field()->minimum(), 20);
  EXPECT_EQ(page.slice_field()->maximum(), 900000);
  for (QPushButton* later :
       {page.download_button(), page.finished_button(), page.closed_button()}) {
    EXPECT_FALSE(later->isEnabled()) << later->text().toStdString();
    EXPECT_FALSE(later->toolTip().isEmpty()) << later->text().toStdString();
  }
  EXPECT_TRUE(page.refresh_button()->isEnabled());
  EXPECT_TRUE(page.generate_button()->isEnabled());
}

TEST_F(TradePageTest, ManualGenerationShowsItsTwoResults) {
  std::vector<std::string> calls;
  bool refunds_fail = false;
  db::ScopedProcedure trades("AdjustTaoBaoTradeOdr",
                             [&](db::ProcedureContext&, const std::vector<db::Value>& args) {
                               calls.push_back("trades " + args.at(0).AsText());
                             });
  db::ScopedProcedure refunds("AdjustTaoBaoRefundsOrder",
                              [&](db::ProcedureContext&, const std::vector<db::Value>& args) {
                                calls.push_back("refunds " + args.at(0).AsText());
                                if (refunds_fail) throw db::DbError("退款过程出错");
                              });
  TradePage page(Services());

  QTest::mouseClick(page.generate_button(), Qt::LeftButton);
  EXPECT_EQ(calls, (Texts{"trades BRINDLE", "refunds BRINDLE"}));
  ASSERT_EQ(messenger_.shown.size(), 1u);
  EXPECT_EQ(messenger_.shown[0].kind, MessageKind::kInformation);
  EXPECT_EQ(messenger_.shown[0].text, kManualGenerationOk);

  refunds_fail = true;
  QTest::mouseClick(page.generate_button(), Qt::LeftButton);
  ASSERT_EQ(messenger_.shown.size(), 2u);
  EXPECT_EQ(messenger_.shown[1].kind, MessageKind::kWarning);
  // The warning says why, in the database's words.
  EXPECT_EQ(messenger_.shown[1].text.rfind(kManualGenerationFailed, 0), 0u);
  EXPECT_NE(messenger_.shown[1].text.find("退款过程出错"), std::string::npos)
      << messenger_.shown[1].text;
}

// The sub-order grid is fitted to the period's rows on every refresh, not to the rows the
// link happened to leave showing while the trades were re-read (none, after the first refresh).
TEST_F(TradePageTest, EveryRefreshFitsTheSubOrderColumnsToTheirTexts) {
  Exec(
      "INSERT INTO sTaoBao_Order(tradeKey, oid, title, num) VALUES('1001', "
      "'4283412938472938471', '春季新款宽松显瘦百搭长袖衬衫女装上衣', 1)");
  TradePage page(Services());
  page.resize(1400, 700);
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  auto widths = [&] {
    std::map<std::string, int> out;
    const DataGrid& grid = *page.order_grid();
    QHeaderView* header = grid.view()->horizontalHeader();
    for (int c = 0; c < header->count(); ++c) {
      const std::string caption =
          grid.view()->model()->headerData(c, Qt::Horizontal).toString().toStdString();
      if (caption == "子订单号" || caption == "商品标题") out[caption] = header->sectionSize(c);
    }
    return out;
  };
  page.link_check()->setChecked(false);
  Refresh(page);
  const auto fitted = widths();
  ASSERT_EQ(fitted.size(), 2u);
  page.link_check()->setChecked(true);
  for (int i = 0; i < 2; ++i) {
    Refresh(page);
    EXPECT_EQ(widths(), fitted) << "refresh " << i + 1;
  }
}
}  // namespace
}  // namespace ob::ui
