/*
 * Drives a shown DataGrid with real mouse and key events as well as direct calls, and checks
 * sorting, filtering, master-detail links, column layout, copying and export. Most checks read the
 * grid's model, which gives the rows as displayed after sorting and filtering, so they see what a
 * user would see. The fixture fills the grid with four trades before each test, and refilling with
 * the same rows shows which user settings survive. Dialogs are modal and block their opener, so
 * their scripts are queued on the event loop before the dialog is opened.
 */
#include "ui/data_grid.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

#include "tests/ui/xlsx_reader.h"
#include "ui/grid_dialogs.h"
#include "ui/grid_model.h"

namespace ob::ui {
namespace {

using db::Value;
using Texts = std::vector<std::string>;

// Four trades; the ids are 19 digits so a double could not tell them apart.
db::ResultSet Trades() {
  // The payment column mixes a real, a text, a null and an integer on purpose: sorting and filters
  // have to compare such cells by value, while "9.90" keeps its trailing zero on display.
  db::ResultSet rs;
  rs.columns = {"tid", "buyer_nick", "payment", "shopno", "status"};
  rs.rows = {
      {Value::Text("3000000000000000003"), Value::Text("张三"), Value::Real(120.5),
       Value::Integer(2), Value::Text("WAIT_SELLER_SEND_GOODS")},
      {Value::Text("3000000000000000001"), Value::Text("李四"), Value::Text("9.90"),
       Value::Integer(1), Value::Text("TRADE_FINISHED")},
      {Value::Text("3000000000000000002"), Value::Text("王五"), Value::Null(), Value::Integer(1),
       Value::Text("TRADE_FINISHED")},
      {Value::Text("3000000000000000010"), Value::Text("zhao"), Value::Integer(1000),
       Value::Integer(2), Value::Text("TRADE_CLOSED")},
  };
  return rs;
}

// Sub-orders linked by tradeKey (an integer column, as the ERP stores it).
db::ResultSet Orders() {
  // Near 3e18 neighbouring doubles are 512 apart, so the keys ending in 003 and 004 would both
  // round to 3000000000000000000. A link that went through a double would show order 13 under the
  // wrong trade.
  db::ResultSet rs;
  rs.columns = {"oid", "tradeKey", "title"};
  rs.rows = {
      {Value::Integer(11), Value::Integer(3000000000000000003), Value::Text("连衣裙")},
      {Value::Integer(12), Value::Integer(3000000000000000003), Value::Text("腰带")},
      {Value::Integer(13), Value::Integer(3000000000000000004), Value::Text("衬衫")},
      {Value::Integer(14), Value::Integer(3000000000000000001), Value::Text("帽子")},
  };
  return rs;
}

// Returns nothing on a timeout; the assertion after the call has to notice that the condition
// never came true.
void WaitUntil(const std::function<bool()>& done, int ms = 3000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QTest::qWait(10);
}

class DataGridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    grid_.resize(900, 360);
    grid_.show();
    // Clicks, visibility and geometry checks need a window that is really on screen, so nothing
    // starts before it is exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid_));
    grid_.SetResult(Trades());
  }

  // The displayed texts of one column, top to bottom.
  Texts Column(const DataGrid& grid, const std::string& name) const {
    Texts out;
    // Asks the model and not the view, so a column hidden in the header can still be read.
    GridModel* m = grid.model();
    int c = m->ColumnOf(name);
    for (int r = 0; r < m->rowCount(); ++r)
      out.push_back(m->data(m->index(r, c), Qt::DisplayRole).toString().toStdString());
    return out;
  }
  Texts Tids() const { return Column(grid_, "tid"); }

  void ClickHeader(const std::string& name) {
    QHeaderView* header = grid_.view()->horizontalHeader();
    int logical = grid_.model()->ColumnOf(name);
    // Aims at the middle of the section, away from the edges where a press would start a resize.
    // The position is looked up by logical index, so it stays right after a column has been moved.
    QPoint p(header->sectionViewportPosition(logical) + header->sectionSize(logical) / 2,
             header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, p);
  }

  // Runs `act` on the modal dialog that `open` shows, once it is up.
  template <typename Dialog>
  void OnModal(const std::function<void(Dialog*)>& act, const std::function<void()>& open) {
    bool seen = false;
    // The zero timer fires inside the event loop that `open` runs for its dialog. `act` must close
    // the dialog, or `open` never returns.
    QTimer::singleShot(0, [&] {
      WaitUntil([] { return QApplication::activeModalWidget() != nullptr; });
      auto* d = qobject_cast<Dialog*>(QApplication::activeModalWidget());
      seen = d != nullptr;
      if (d) {
        act(d);
      } else if (QApplication::activeModalWidget()) {
        // A dialog of another type is closed, so the test fails on `seen` instead of hanging.
        QApplication::activeModalWidget()->close();
      }
    });
    open();
    EXPECT_TRUE(seen);
  }

  DataGrid grid_;
};

TEST_F(DataGridTest, HeaderClicksSortNumbersByValueAndEmptiesFirst) {
  // Clicks on one header cycle through ascending, descending and unsorted. As texts the order
  // would be 1000, 120.5, 9.90; by value it is 9.90, 120.5, 1000, with the null before them all.
  ClickHeader("payment");
  EXPECT_EQ(Column(grid_, "payment"), (Texts{"", "9.90", "120.5", "1000"}));
  ClickHeader("payment");
  EXPECT_EQ(Column(grid_, "payment"), (Texts{"1000", "120.5", "9.90", ""}));
  ClickHeader("payment");  // third click: back to the query's order
  EXPECT_EQ(Tids(), (Texts{"3000000000000000003", "3000000000000000001", "3000000000000000002",
                           "3000000000000000010"}));

  // A newly clicked column starts ascending, whatever state the previous one was in.
  ClickHeader("tid");
  EXPECT_EQ(Tids(), (Texts{"3000000000000000001", "3000000000000000002", "3000000000000000003",
                           "3000000000000000010"}));
  ClickHeader("buyer_nick");  // texts by code point: Latin before Chinese
  // The code points are z U+007A, 张 U+5F20, 李 U+674E and 王 U+738B, which gives this order.
  EXPECT_EQ(Column(grid_, "buyer_nick"), (Texts{"zhao", "张三", "李四", "王五"}));
}

TEST_F(DataGridTest, SortSurvivesRefillAndFiltersAndKeepsTheCurrentRow) {
  ClickHeader("tid");
  ClickHeader("tid");      // descending
  // Descending ids are 010, 003, 002, 001, so row 1 is 003. By ascending payment its 120.5 comes
  // after the null and 9.90, so the same trade must then be current at row 2.
  grid_.SetCurrentRow(1);  // ...003
  ASSERT_EQ(grid_.CurrentValue("tid")->AsText(), "3000000000000000003");
  ClickHeader("payment");
  EXPECT_EQ(grid_.CurrentValue("tid")->AsText(), "3000000000000000003");
  EXPECT_EQ(grid_.view()->currentIndex().row(), 2);

  // Lower-case "trade" matches the two finished trades and the closed one, but not the waiting
  // one; 120.5 drops out and the payment order remains.
  grid_.SetColumnFilterText("status", "trade");
  EXPECT_EQ(Column(grid_, "payment"), (Texts{"", "9.90", "1000"}));
  grid_.SetResult(Trades());
  EXPECT_EQ(Column(grid_, "payment"), (Texts{"", "9.90", "1000"}));
  // The header arrow must survive the refill too, not just the row order.
  EXPECT_EQ(grid_.view()->horizontalHeader()->sortIndicatorSection(),
            grid_.model()->ColumnOf("payment"));
}

TEST_F(DataGridTest, FilterRowContainsAndFooterCount) {
  EXPECT_EQ(grid_.FooterText(), "共 4 条");
  QLineEdit* nick = grid_.filter_editor("buyer_nick");
  ASSERT_NE(nick, nullptr);
  EXPECT_TRUE(nick->isVisible());
  QTest::keyClicks(nick, "ZHA");  // typing filters after a short pause, without ASCII case
  // Typed text takes effect only after the pause, so the test polls. SetColumnFilterText applies
  // at once and needs no wait.
  WaitUntil([&] { return grid_.VisibleRows() == 1; });
  EXPECT_EQ(Tids(), (Texts{"3000000000000000010"}));
  EXPECT_EQ(grid_.FooterText(), "共 4 条 (筛选后 1 条)");
  // Relies on the footer being the first label found among the grid's children.
  auto* label = grid_.findChildren<QLabel*>().front();
  EXPECT_EQ(label->text(), "共 4 条 (筛选后 1 条)");

  // Column filters are combined with AND. Status and shop leave trades 001 and 002, and 王 then
  // leaves only 002; the old "ZHA" has to go first or nothing would match.
  grid_.SetColumnFilterText("buyer_nick", "");
  grid_.SetColumnFilterText("status", "FINISHED");
  grid_.SetColumnFilterText("shopno", "1");
  EXPECT_EQ(Tids(), (Texts{"3000000000000000001", "3000000000000000002"}));
  grid_.SetColumnFilterText("buyer_nick", "王");
  EXPECT_EQ(Tids(), (Texts{"3000000000000000002"}));

  // The menu's 清除筛选 empties the boxes and shows every row again.
  for (QAction* a : grid_.options_menu()->actions())
    if (a->text() == "清除筛选") a->trigger();
  EXPECT_EQ(grid_.FooterText(), "共 4 条");
  EXPECT_TRUE(grid_.filter_editor("status")->text().isEmpty());
}

TEST_F(DataGridTest, CustomFilterOperatorsThroughTheGrid) {
  // Each case pairs one condition with the ids that must remain, in query order. For "greater than
  // 100", a text comparison would let "9.90" through; by value only 120.5 and 1000 pass, and the
  // null does not.
  struct Case {
    FilterCondition condition;
    Texts tids;
  } cases[] = {
      {{"payment", FilterOp::kGreater, "100"}, {"3000000000000000003", "3000000000000000010"}},
      {{"payment", FilterOp::kEmpty, ""}, {"3000000000000000002"}},
      {{"status", FilterOp::kStartsWith, "trade_f"},
       {"3000000000000000001", "3000000000000000002"}},
      {{"shopno", FilterOp::kNotEquals, "1"}, {"3000000000000000003", "3000000000000000010"}},
      {{"tid", FilterOp::kEquals, "3000000000000000001"}, {"3000000000000000001"}},
      {{"buyer_nick", FilterOp::kNotContains, "三"},
       {"3000000000000000001", "3000000000000000002", "3000000000000000010"}},
  };
  for (const auto& c : cases) {
    // Added conditions accumulate, so each case has to start from an empty set.
    grid_.ClearUserFilters();
    grid_.AddCustomFilter(c.condition);
    EXPECT_EQ(Tids(), c.tids) << c.condition.column << " " << FilterOpCaption(c.condition.op);
  }
  // Conditions add up: 开头是 TRADE_F and 不为空 payment.
  grid_.ClearUserFilters();
  grid_.AddCustomFilter({"status", FilterOp::kStartsWith, "TRADE_F"});
  grid_.AddCustomFilter({"payment", FilterOp::kNotEmpty, ""});
  // The prefix keeps trades 001 and 002; 002 has a null payment, which the second condition
  // removes.
  EXPECT_EQ(Tids(), (Texts{"3000000000000000001"}));
  EXPECT_EQ(grid_.FooterText(), "共 4 条 (筛选后 1 条)");
}

TEST_F(DataGridTest, CustomFilterDialog) {
  // The dialog offers captions, but the stored condition must carry the column name, as checked
  // below.
  grid_.SetCaptions({{"payment", "实付金额"}});
  OnModal<FilterDialog>(
      [](FilterDialog* d) {
        d->column_box()->setCurrentIndex(d->column_box()->findText("实付金额"));
        d->op_box()->setCurrentIndex(d->op_box()->findText("小于"));
        d->value_edit()->setText("200");
        d->accept();
      },
      [&] { grid_.EditCustomFilter(); });
  ASSERT_EQ(grid_.custom_filters().size(), 1u);
  EXPECT_EQ(grid_.custom_filters()[0].column, "payment");
  // 120.5 and 9.90 are below 200. The null payment is not treated as zero, so trade 002 stays out.
  EXPECT_EQ(Tids(), (Texts{"3000000000000000003", "3000000000000000001"}));
  bool shown = false;
  for (QLabel* l : grid_.findChildren<QLabel*>()) shown |= l->text().contains("实付金额 小于 200");
  EXPECT_TRUE(shown);

  // 为空 needs no value: the box is disabled and whatever it held is ignored.
  OnModal<FilterDialog>(
      [](FilterDialog* d) {
        // The text is entered before the operator changes, so the box still holds a stale value
        // that condition() has to drop.
        d->value_edit()->setText("x");
        d->op_box()->setCurrentIndex(d->op_box()->findText("为空"));
        EXPECT_FALSE(d->value_edit()->isEnabled());
        EXPECT_EQ(d->condition().value, "");
        d->reject();
      },
      [&] { grid_.EditCustomFilter(); });
  // Rejecting the dialog adds nothing; the condition from the first dialog is still the only one.
  EXPECT_EQ(grid_.custom_filters().size(), 1u);
}

TEST_F(DataGridTest, MasterDetailFilterOnAndOff) {
  DataGrid detail;
  detail.SetResult(Orders());
  bool linked = true;
  std::vector<int> reported;
  // `detail` is the connection's context object, so the link ends when this local grid is
  // destroyed, while grid_ lives on. The signal carries an index into the result set, or -1 for no
  // row.
  QObject::connect(&grid_, &DataGrid::CurrentRowChanged, &detail, [&](int source_row) {
    reported.push_back(source_row);
    auto tid = grid_.CurrentValue("tid");
    if (linked && tid) {
      // The id is passed as text and compared with an integer column, so the match has to be exact
      // across both types.
      detail.SetFilter("tradeKey", tid->AsText());
    } else {
      detail.ClearFilter();
    }
  });

  grid_.SetCurrentRow(0);  // ...003: two sub-orders, not the ...004 one next to it
  EXPECT_EQ(reported, (std::vector<int>{0}));
  EXPECT_EQ(Column(detail, "oid"), (Texts{"11", "12"}));
  EXPECT_EQ(detail.FooterText(), "共 4 条 (筛选后 2 条)");
  grid_.SetCurrentRow(1);
  EXPECT_EQ(Column(detail, "oid"), (Texts{"14"}));
  grid_.SetCurrentRow(2);  // a trade without sub-orders
  // A link value that matches nothing must give an empty grid, not fall back to showing every
  // order.
  EXPECT_EQ(detail.VisibleRows(), 0);

  // The user's own filters combine with the link, and clearing them keeps it.
  grid_.SetCurrentRow(0);
  detail.SetColumnFilterText("title", "腰");
  EXPECT_EQ(Column(detail, "oid"), (Texts{"12"}));
  // The link set by SetFilter is kept apart from the user's filters, so orders 11 and 12 return
  // instead of all four.
  detail.ClearUserFilters();
  EXPECT_EQ(Column(detail, "oid"), (Texts{"11", "12"}));

  // The flag is read only in the handler, so the link is not dropped until the next change of row.
  linked = false;
  grid_.SetCurrentRow(3);
  EXPECT_EQ(Column(detail, "oid"), (Texts{"11", "12", "13", "14"}));
  EXPECT_EQ(detail.FooterText(), "共 4 条");

  // Refilling the master drops its current row and says so.
  grid_.SetResult(Trades());
  EXPECT_EQ(reported.back(), -1);
  EXPECT_EQ(grid_.CurrentSourceRow(), -1);
}

TEST_F(DataGridTest, CaptionsVisibleColumnsAndChooserShapeTheExport) {
  // "SHOPNO" still captions the column shopno, so names match without regard to case. payment gets
  // no caption and shows its own name.
  grid_.SetCaptions({{"SHOPNO", "店铺编码"}, {"tid", "淘宝单号"}, {"buyer_nick", "买家昵称"}});
  // The unknown name is skipped, which leaves four columns in the given order, shopno at index 2;
  // status is left out.
  grid_.SetVisibleColumns({"tid", "buyer_nick", "missing", "shopno", "payment"});
  EXPECT_EQ(grid_.model()->columnCount(), 4);
  EXPECT_EQ(grid_.model()->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), "店铺编码");

  OnModal<ColumnChooserDialog>(
      [](ColumnChooserDialog* d) {
        d->SetShown("buyer_nick", false);
        d->accept();
      },
      [&] { grid_.ChooseColumns(); });
  EXPECT_TRUE(grid_.IsColumnHidden("buyer_nick"));
  EXPECT_FALSE(grid_.filter_editor("buyer_nick")->isVisible());
  // The user dragged the shop column to the front.
  QHeaderView* header = grid_.view()->horizontalHeader();
  // moveSection takes visual positions, hence the conversion. The model's column indexes stay as
  // they were.
  header->moveSection(header->visualIndex(grid_.model()->ColumnOf("shopno")), 0);
  ClickHeader("payment");
  grid_.AddCustomFilter({"shopno", FilterOp::kEquals, "2"});

  QTemporaryDir dir;
  QString path = dir.filePath("trades.csv");
  ASSERT_TRUE(grid_.ExportCsv(path));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // The file follows the view: columns in dragged order without the hidden one, captions as
  // headings, only shop 2's rows, sorted by payment. It starts with a UTF-8 byte order mark, and
  // its lines end in CR LF.
  EXPECT_EQ(f.readAll().toStdString(),
            "\xEF\xBB\xBF"
            "店铺编码,淘宝单号,payment\r\n"
            "2,3000000000000000003,120.5\r\n"
            "2,3000000000000000010,1000\r\n");

  // A refill keeps the hidden column and the moved one.
  grid_.SetResult(Trades());
  QString xlsx = dir.filePath("trades.xlsx");
  ASSERT_TRUE(grid_.ExportXlsx(xlsx));
  auto cells = testing::ReadSheet(xlsx.toStdString());
  EXPECT_EQ(cells["A1"].text, "店铺编码");
  EXPECT_EQ(cells["B1"].text, "淘宝单号");
  EXPECT_EQ(cells["C1"].text, "payment");
  // Uses count because operator[] would create the missing cell.
  EXPECT_EQ(cells.count("D1"), 0u);
  EXPECT_EQ(cells["B2"].text, "3000000000000000003");
  // The id must be a text cell: a spreadsheet number keeps about 15 digits and would damage a
  // 19-digit id.
  EXPECT_FALSE(cells["B2"].number);
  EXPECT_TRUE(cells["C3"].number);
  EXPECT_EQ(cells["C3"].text, "1000");

  // The chooser refuses to hide every column.
  OnModal<ColumnChooserDialog>(
      [](ColumnChooserDialog* d) {
        for (auto* b : d->findChildren<QPushButton*>())
          if (b->text() == "全不选") b->click();
        // Looked up after the click on 全不选, since the button's state follows the number of checked
        // columns.
        bool ok_enabled = false;
        for (auto* b : d->findChildren<QPushButton*>())
          if (b->text() == "确定") ok_enabled = b->isEnabled();
        EXPECT_FALSE(ok_enabled);
        d->reject();
      },
      [&] { grid_.ChooseColumns(); });
}

TEST_F(DataGridTest, CopiesTheSelectionAsTabSeparatedText) {
  grid_.SetResult([] {
    db::ResultSet rs = Trades();
    // The tab and line break inside a cell must come out as blanks, or they would shift the pasted
    // columns and rows.
    rs.rows[1][1] = Value::Text("李\t四\n");
    return rs;
  }());
  GridModel* m = grid_.model();
  auto* sel = grid_.view()->selectionModel();
  int tid = m->ColumnOf("tid");
  int nick = m->ColumnOf("buyer_nick");
  int pay = m->ColumnOf("payment");
  sel->select(m->index(0, tid), QItemSelectionModel::Select);
  sel->select(m->index(0, pay), QItemSelectionModel::Select);
  sel->select(m->index(1, nick), QItemSelectionModel::Select);
  grid_.view()->horizontalHeader()->moveSection(pay, 0);
  // The copy covers the rectangle around the selected cells, in visual column order: payment, tid,
  // nick. Cells not selected inside it stay empty, so row 0 ends with a tab and row 1 begins with
  // two.
  EXPECT_EQ(grid_.SelectionText(), "120.5\t3000000000000000003\t\n\t\t李 四 ");

  grid_.view()->setFocus();
  QTest::keySequence(grid_.view(), QKeySequence::Copy);
  EXPECT_EQ(QApplication::clipboard()->text(), "120.5\t3000000000000000003\t\n\t\t李 四 ");

  sel->clearSelection();
  // NoUpdate moves the current cell without selecting it. With an empty selection, the copy falls
  // back to that one cell.
  sel->setCurrentIndex(m->index(3, tid), QItemSelectionModel::NoUpdate);
  grid_.CopySelection();
  EXPECT_EQ(QApplication::clipboard()->text(), "3000000000000000010");
}

TEST_F(DataGridTest, OptionMenuOffersTheGridCommands) {
  QStringList names;
  for (QAction* a : grid_.options_menu()->actions())
    if (!a->isSeparator()) names << a->text();
  EXPECT_EQ(names,
            (QStringList{"复制", "导出CSV", "导出Excel", "列选择", "自定义筛选", "清除筛选"}));
}

TEST_F(DataGridTest, FittedWidthsAreBoundedAndFilterBoxesFollowTheColumns) {
  db::ResultSet rs = Trades();
  // 2000 letters are far wider than the limit, so the fitted width has to stop at exactly 300.
  rs.rows[0][4] = Value::Text(std::string(2000, 'W'));
  // Set before the rows, because fitting happens while the grid is filled.
  grid_.SetMaxColumnWidth(300);
  grid_.SetResult(rs);  // fits after filling
  QHeaderView* header = grid_.view()->horizontalHeader();
  int status = grid_.model()->ColumnOf("status");
  int tid = grid_.model()->ColumnOf("tid");
  EXPECT_EQ(header->sectionSize(status), 300);
  EXPECT_GE(header->sectionSize(tid), grid_.fontMetrics().horizontalAdvance("3000000000000000003"));

  // Lets pending layout and resize events run before positions are compared.
  QApplication::processEvents();
  for (int c : {tid, status}) {
    QLineEdit* e = grid_.filter_editor(grid_.model()->ColumnName(c));
    EXPECT_EQ(e->width(), header->sectionSize(c));
    // The filter box and the header section have different parents, so both left edges are
    // converted to the grid's coordinates.
    EXPECT_EQ(e->mapTo(&grid_, QPoint(0, 0)).x(),
              header->viewport()->mapTo(&grid_, QPoint(header->sectionViewportPosition(c), 0)).x());
  }
}

TEST_F(DataGridTest, ScreenshotOfAFilledGrid) {
  grid_.SetCaptions({{"tid", "淘宝单号"},
                     {"buyer_nick", "买家昵称"},
                     {"payment", "实付金额"},
                     {"shopno", "店铺编码"},
                     {"status", "交易状态"}});
  grid_.SetResult(Trades());
  grid_.SetColumnFilterText("status", "TRADE");
  // Rows are counted after filtering, so this is the first visible trade, the one ending in 001,
  // and not the first of the result set.
  grid_.SetCurrentRow(0);
  QApplication::processEvents();
  QString path = QString(OB_BINARY_DIR) + "/ui_grid_screenshot.png";
  // Checks only that the picture can be rendered and saved; its content is not compared with
  // anything.
  ASSERT_TRUE(grid_.grab().save(path));
  EXPECT_TRUE(QFile::exists(path));
}

}  // namespace
}  // namespace ob::ui
