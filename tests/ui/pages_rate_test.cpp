#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include "db/schema.h"
#include "tests/ui/pages_fixture.h"
#include "ui/pages/rate_page.h"
#include "ui/grid_captions.h"

namespace ob::ui {
namespace {

using pages_testing::China;
using pages_testing::PagesTest;
using Texts = std::vector<std::string>;

TEST_F(PagesTest, ItemPageShowsEveryItemColumnWhenShown) {
  Exec(
      "INSERT INTO sTaoBao_Item(shopno, num_iid, title, nick, price, approve_status) "
      "VALUES(7, 600001, '春季新款连衣裙 修身显瘦 长款', '甲店', 199.00, 'onsale')\r"
      "INSERT INTO sTaoBao_Item(shopno, num_iid, title, nick, price, approve_status) "
      "VALUES(7, 600002, '腰带', '甲店', 29.90, 'instock')");
  pages_testing::SwitchDatabase db(*db_);
  clock_.Set(China(2026, 3, 25, 16, 0, 0));
  RatePage page(PageServices{db, clock_, messenger_, busy_});
  EXPECT_TRUE(db.opened.empty());
  EXPECT_EQ(page.start(), (ChinaTime{2026, 2, 23, 16, 0, 0, 0}));
  EXPECT_EQ(page.end(), (ChinaTime{2026, 3, 25, 16, 0, 0, 0}));
  EXPECT_FALSE(page.download_button()->isEnabled());
  EXPECT_FALSE(page.download_button()->toolTip().isEmpty());

  page.resize(1100, 500);
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  EXPECT_EQ(db.opened, (Texts{"select * from sTaoBao_Item WITH(NOLOCK) "}));
  EXPECT_EQ(Column(*page.grid(), "num_iid"), (Texts{"600001", "600002"}));

  // Every column of the table, each under its Chinese caption (at() fails for one without).
  Texts item_columns;
  for (const auto& t : db::SchemaTables())
    if (t.name == "sTaoBao_Item")
      for (const auto& c : t.columns) item_columns.push_back(ItemCaptions().at(c.name));
  EXPECT_EQ(Headers(*page.grid()), item_columns);
  EXPECT_EQ(item_columns[1], "商品数字ID");

  QHeaderView* header = page.grid()->view()->horizontalHeader();
  EXPECT_GT(header->sectionSize(page.grid()->model()->ColumnOf("title")),
            header->sectionSize(page.grid()->model()->ColumnOf("shopno")));

  // A failed open afterwards: no rows, the columns stay, the status line says why.
  db.mode = pages_testing::SwitchDatabase::Mode::kClosed;
  page.hide();
  page.show();
  EXPECT_EQ(page.grid()->TotalRows(), 0);
  EXPECT_EQ(Headers(*page.grid()), item_columns);
  EXPECT_NE(page.status_label()->text().indexOf(QStringLiteral("查询失败")), -1);
}

}  // namespace
}  // namespace ob::ui
