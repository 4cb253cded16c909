#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include "tests/ui/pages_fixture.h"
#include "ui/pages/refund_page.h"

namespace ob::ui {
namespace {

using pages_testing::China;
using pages_testing::PagesTest;

TEST(RefundPeriodTest, FromTheMonthTwentyDaysBackToTheEndOfThisMonth) {
  struct Case {
    ChinaTime today;
    const char* from;
    const char* to;
  };
  const Case cases[] = {
      {{2026, 3, 5, 9, 0, 0}, "2026-02-01 00:00:00", "2026-03-31 23:59:59"},
      {{2026, 3, 25, 9, 0, 0}, "2026-03-01 00:00:00", "2026-03-31 23:59:59"},
      {{2026, 3, 21, 0, 0, 1}, "2026-03-01 00:00:00", "2026-03-31 23:59:59"},
      {{2026, 3, 20, 23, 59, 59}, "2026-02-01 00:00:00", "2026-03-31 23:59:59"},
      {{2026, 1, 10, 12, 0, 0}, "2025-12-01 00:00:00", "2026-01-31 23:59:59"},
      {{2028, 2, 10, 12, 0, 0}, "2028-01-01 00:00:00", "2028-02-29 23:59:59"},
      {{2027, 2, 28, 12, 0, 0}, "2027-02-01 00:00:00", "2027-02-28 23:59:59"},
      {{2026, 4, 30, 12, 0, 0}, "2026-04-01 00:00:00", "2026-04-30 23:59:59"},
  };
  for (const auto& c : cases) {
    RefundPage::Period p = RefundPage::ShownPeriod(c.today);
    EXPECT_EQ(p.from, c.from) << FormatDateTime(c.today);
    EXPECT_EQ(p.to, c.to) << FormatDateTime(c.today);
  }
  EXPECT_EQ(RefundPage::RefundQuery({"2026-02-01 00:00:00", "2026-03-31 23:59:59"}),
            "select * from sTaoBao_RefundsOrder WITH(NOLOCK)  where modified BETWEEN "
            "'2026-02-01 00:00:00' AND'2026-03-31 23:59:59'");
}

class RefundPageTest : public PagesTest {
 protected:
  void SetUp() override {
    PagesTest::SetUp();
    // Rows just inside and just outside both periods (5 March and 25 March).
    const std::pair<const char*, const char*> rows[] = {
        {"R-jan-end", "2026-01-31 23:59:59"},  {"R-feb-first", "2026-02-01 00:00:00"},
        {"R-feb-last", "2026-02-28 23:59:59"}, {"R-mar-first", "2026-03-01 00:00:00"},
        {"R-mar-last", "2026-03-31 23:59:59"}, {"R-apr-first", "2026-04-01 00:00:00"},
    };
    std::string batch;
    for (const auto& [id, modified] : rows) {
      batch += std::string(
                   "\rINSERT INTO sTaoBao_RefundsOrder(refund_id, tid, modified, Pdesc, "
                   "shopno, title) VALUES('") +
               id + "', '100', '" + modified + "', '描述" + id + "', 7, '很长的商品标题" + id +
               "很长的商品标题很长的商品标题')";
    }
    Exec(batch);
  }

  static void ShowPage(RefundPage& page) {
    page.resize(1100, 500);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  }
};

TEST_F(RefundPageTest, ShowingThePageFillsThePeriodOfTheDay) {
  clock_.Set(China(2026, 3, 5));
  RefundPage page(Services());
  EXPECT_EQ(page.grid()->TotalRows(), 0) << "nothing is read before the page is shown";
  ShowPage(page);
  EXPECT_EQ(Column(*page.grid(), "refund_id"),
            (std::vector<std::string>{"R-feb-first", "R-feb-last", "R-mar-first", "R-mar-last"}));
  EXPECT_EQ(page.status_label()->text().toStdString(),
            "列表：2026-02-01 00:00:00 至 2026-03-31 23:59:59 修改的退款");

  // Shown again later in the month: the period moved to 1 March.
  page.hide();
  clock_.Set(China(2026, 3, 25));
  page.show();
  EXPECT_EQ(Column(*page.grid(), "refund_id"),
            (std::vector<std::string>{"R-mar-first", "R-mar-last"}));
}

TEST_F(RefundPageTest, ColumnsCaptionsAndFittedWidths) {
  RefundPage page(Services());
  ShowPage(page);
  EXPECT_EQ(
      Headers(*page.grid()),
      (std::vector<std::string>{"ERP退款单号", "退款单号", "淘宝单号", "子订单号", "买家昵称",
                                "卖家昵称", "退款申请日期", "修改日期", "退款对应的订单交易状态",
                                "退款状态", "货物状态", "需要退货", "交易总额", "退还金额",
                                "支付金额", "退款原因", "退款说明", "商品标题", "店铺编码"}));
  // The description is read from Pdesc.
  EXPECT_EQ(Column(*page.grid(), "Pdesc").front(), "描述R-mar-first");
  // Fitted: the long titles get a wider column than the short shop numbers.
  QHeaderView* header = page.grid()->view()->horizontalHeader();
  const int title = header->sectionSize(page.grid()->model()->ColumnOf("title"));
  const int shopno = header->sectionSize(page.grid()->model()->ColumnOf("shopno"));
  const QFontMetrics fm = page.grid()->view()->fontMetrics();
  EXPECT_GE(title, fm.horizontalAdvance(QStringLiteral("很长的商品标题R-mar-first很长的商品标题")));
  EXPECT_LT(shopno, title);
}

TEST_F(RefundPageTest, InputsOfTheManualDownload) {
  clock_.Set(China(2026, 3, 25, 14, 30, 15));
  RefundPage page(Services());
  EXPECT_EQ(page.start(), (ChinaTime{2026, 3, 22, 14, 30, 15, 0}));
  EXPECT_EQ(page.end(), (ChinaTime{2026, 3, 25, 14, 30, 15, 0}));
  EXPECT_EQ(page.status_key(), "WAIT_SELLER_AGREE");
  EXPECT_EQ(page.status_list()->count(), 6);
  page.status_list()->setCurrentIndex(5);
  EXPECT_EQ(page.status_key(), "SUCCESS");
  EXPECT_FALSE(page.download_button()->isEnabled());
  EXPECT_FALSE(page.download_button()->toolTip().isEmpty());
}

TEST_F(RefundPageTest, AFailedOpenLeavesTheGridEmptyAndSaysSo) {
  using Mode = pages_testing::SwitchDatabase::Mode;
  pages_testing::SwitchDatabase db(*db_);
  RefundPage page(PageServices{db, clock_, messenger_, busy_});
  ShowPage(page);
  ASSERT_EQ(page.grid()->TotalRows(), 2);
  for (Mode mode : {Mode::kClosed, Mode::kThrow}) {
    db.mode = mode;
    page.hide();
    page.show();
    EXPECT_EQ(page.grid()->TotalRows(), 0) << "no stale rows";
    EXPECT_EQ(Headers(*page.grid()).size(), 19u) << "the columns stay, with no rows";
    EXPECT_NE(page.status_label()->text().indexOf(QStringLiteral("查询失败")), -1);
  }
  EXPECT_NE(page.status_label()->text().indexOf(QString::fromUtf8(db::kPoolBusy)), -1);
  EXPECT_EQ(db.opened.size(), 3u);
  EXPECT_TRUE(messenger_.shown.empty());
}

}  // namespace
}  // namespace ob::ui
