// What a seller feels in the grids: opening a month of trades (100,000 rows), sorting by a
// header click, typing into the filter row, following the master-detail link, scrolling,
// and exporting the lot.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include "core/time.h"
#include "db/database.h"
#include "db/pool.h"
#include "db/schema.h"
#include "tests/ui/ui_fakes.h"
#include "ui/data_grid.h"
#include "ui/export.h"
#include "ui/grid_model.h"
#include "ui/pages/trade_page.h"

namespace {

using ob::db::Value;

constexpr int kRows = 100000;

// 40 columns like the trade grid: ids as 19-digit texts, money as decimal texts, nicks
// and addresses in Chinese, a few integers and date texts.
const ob::db::ResultSet& Trades() {
  static const ob::db::ResultSet rs = [] {
    ob::db::ResultSet r;
    for (int c = 0; c < 40; ++c) r.columns.push_back("col" + std::to_string(c));
    r.columns[0] = "tid";
    r.columns[1] = "buyer_nick";
    r.columns[2] = "payment";
    r.columns[3] = "tradeKey";
    std::mt19937 rng(7);
    for (int i = 0; i < kRows; ++i) {
      ob::db::Row row;
      row.push_back(Value::Text(std::to_string(3000000000000000000LL + rng() % 1000000000)));
      row.push_back(Value::Text("买家" + std::to_string(rng() % 5000)));
      row.push_back(
          Value::Text(std::to_string(rng() % 100000) + "." + std::to_string(10 + rng() % 90)));
      row.push_back(Value::Integer(i / 3));
      for (int c = 4; c < 40; ++c) {
        switch (c % 4) {
          case 0:
            row.push_back(Value::Integer(rng() % 1000));
            break;
          case 1:
            row.push_back(
                Value::Text("浙江省杭州市西湖区文三路" + std::to_string(rng() % 999) + "号"));
            break;
          case 2:
            row.push_back(Value::Text("2024-03-" + std::to_string(10 + rng() % 18) + " 12:00:00"));
            break;
          default:
            row.push_back(Value::Null());
        }
      }
      r.rows.push_back(std::move(row));
    }
    return r;
  }();
  return rs;
}

// A fill into a new grid (opening the page) and a refill (刷新订单 again, which also frees
// the previous 100,000 rows).
void BM_FillGrid(benchmark::State& state) {
  const bool refill = state.range(0) != 0;
  const bool fit = state.range(1) != 0;
  auto grid = std::make_unique<ob::ui::DataGrid>();
  for (auto _ : state) {
    state.PauseTiming();
    ob::db::ResultSet copy = Trades();
    if (!refill) grid = std::make_unique<ob::ui::DataGrid>();
    grid->SetFitAfterFill(fit);
    grid->resize(1200, 700);
    grid->show();
    QApplication::processEvents();
    state.ResumeTiming();
    grid->SetResult(std::move(copy));
    QApplication::processEvents();
  }
  state.counters["rows"] = grid->TotalRows();
}
BENCHMARK(BM_FillGrid)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"refill", "fit"})
    ->Unit(benchmark::kMillisecond);

// One header click: builds the column's keys and sorts 100,000 rows.
void BM_SortColumn(benchmark::State& state) {
  ob::ui::DataGrid grid;
  grid.SetFitAfterFill(false);
  grid.SetResult(Trades());
  int column = static_cast<int>(state.range(0));
  bool descending = false;
  for (auto _ : state) {
    grid.model()->sort(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    descending = !descending;
    // Sorting by another column drops the keys, so every click builds them as a first
    // click does.
    state.PauseTiming();
    grid.model()->sort(3, Qt::AscendingOrder);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SortColumn)->Arg(0)->Arg(1)->Arg(2)->ArgName("column")->Unit(benchmark::kMillisecond);

void BM_FilterRowContains(benchmark::State& state) {
  ob::ui::DataGrid grid;
  grid.SetFitAfterFill(false);
  grid.SetResult(Trades());
  bool on = false;
  for (auto _ : state) {
    grid.SetColumnFilterText("buyer_nick", on ? QString() : QString("买家12"));
    on = !on;
  }
  state.counters["shown"] = grid.VisibleRows();
}
BENCHMARK(BM_FilterRowContains)->Unit(benchmark::kMillisecond);

// Moving in the trade grid refilters 100,000 sub-orders to one trade's.
void BM_MasterDetailLink(benchmark::State& state) {
  ob::ui::DataGrid grid;
  grid.SetFitAfterFill(false);
  grid.SetResult(Trades());
  int key = 0;
  for (auto _ : state) grid.SetFilter("tradeKey", std::to_string(key++ % 30000));
  state.counters["shown"] = grid.VisibleRows();
}
BENCHMARK(BM_MasterDetailLink)->Unit(benchmark::kMillisecond);

// A page of rows painted at a random scroll position (rendered into a pixmap, so the
// offscreen platform cannot skip the paint).
// The same paint over 100 rows and over 100,000 shows that the row count does not matter.
void BM_ScrollAndPaint(benchmark::State& state) {
  ob::ui::DataGrid grid;
  grid.resize(1200, 700);
  grid.show();
  ob::db::ResultSet rs = Trades();
  rs.rows.resize(static_cast<size_t>(state.range(0)));
  grid.SetResult(std::move(rs));
  QScrollBar* bar = grid.view()->verticalScrollBar();
  std::mt19937 rng(3);
  for (auto _ : state) {
    bar->setValue(static_cast<int>(rng() % static_cast<unsigned>(bar->maximum() + 1)));
    benchmark::DoNotOptimize(grid.view()->viewport()->grab());
  }
}
BENCHMARK(BM_ScrollAndPaint)->Arg(100)->Arg(kRows)->ArgName("rows")->Unit(benchmark::kMillisecond);

// 刷新订单 on the trade page as a seller clicks it: both queries on the embedded database of a
// month's 100,000 staged trades (one sub-order each, changed within the page's default three
// days) and both grids refilled, the link to the first trade's sub-orders followed.
class NoBusy final : public ob::ui::BusyGuard {
 public:
  bool TryBegin() override { return true; }
  void End() override {}
};

void BM_TradePageRefresh(benchmark::State& state) {
  const std::string path = QDir::temp().filePath("ob_bench_trade_page.db").toStdString();
  std::remove(path.c_str());
  {
    auto conn = ob::db::OpenConnection("sqlite:" + path);
    ob::db::ApplyEmbeddedSchema(*conn);
  }
  ob::db::PoolOptions o;
  o.start_cleanup_thread = false;
  ob::db::TConnectionPools pool(o);
  pool.SetConnectionString("sqlite:" + path);
  ob::db::PooledDatabase db(pool);
  ob::SystemClock clock;
  const ob::ChinaTime now = clock.ChinaNow();
  const ob::db::ResultSet& rows = Trades();
  std::string batch;
  for (int i = 0; i < kRows; ++i) {
    const auto& r = rows.rows[static_cast<size_t>(i)];
    const std::string tid = std::to_string(4000000000000000000LL + i * 10),
                      when = ob::FormatDateTime(ob::AddSeconds(now, -i * 2));
    batch +=
        "INSERT INTO sTaoBao_Trades(shopno,tid,title,payment,buyer_nick,receiver_address,"
        "modified,created) VALUES(1,'" +
        tid + "','商品" + std::to_string(i) + "'," + r[2].AsText() + ",'" + r[1].AsText() + "','" +
        r[5].AsText() + "','" + when + "','" + when + "')\r";
    batch += "INSERT INTO sTaoBao_Order(tradeKey,oid,title,num,payment,modified) VALUES('" + tid +
             "','" + tid + "1','商品" + std::to_string(i) + "',1," + r[2].AsText() + ",'" + when +
             "')\r";
    if (i % 2000 == 1999) {
      if (std::string e = db.ExecBatch(batch); !e.empty()) {
        state.SkipWithError(e.c_str());
        return;
      }
      batch.clear();
    }
  }
  ob::ui::RecordingMessenger messenger;
  NoBusy busy;
  ob::ui::TradePage page({db, clock, messenger, busy});
  page.resize(1200, 800);
  page.show();
  QApplication::processEvents();
  for (auto _ : state) {
    page.RefreshOrders();
    QApplication::processEvents();
  }
  state.counters["trades"] = page.trade_grid()->TotalRows();
  state.counters["sub_orders"] = page.order_grid()->TotalRows();
  std::remove(path.c_str());
}
BENCHMARK(BM_TradePageRefresh)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ExportCsv(benchmark::State& state) {
  auto table = ob::ui::ExportTable::Whole(Trades());
  std::string path = QDir::temp().filePath("ob_bench_export.csv").toStdString();
  for (auto _ : state) benchmark::DoNotOptimize(ob::ui::WriteCsvFile(path, table));
  std::remove(path.c_str());
}
BENCHMARK(BM_ExportCsv)->Unit(benchmark::kMillisecond);

void BM_ExportXlsx(benchmark::State& state) {
  auto table = ob::ui::ExportTable::Whole(Trades());
  std::string path = QDir::temp().filePath("ob_bench_export.xlsx").toStdString();
  for (auto _ : state) benchmark::DoNotOptimize(ob::ui::WriteXlsxFile(path, table));
  std::remove(path.c_str());
}
BENCHMARK(BM_ExportXlsx)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
