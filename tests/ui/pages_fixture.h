// A seeded embedded database and recording stand-ins for the data-page tests: a real SQLite
// file behind the pool, a fixed clock, message boxes that record instead of blocking and a
// busy flag the test can raise.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/time.h"
#include "db/connection.h"
#include "db/database.h"
#include "db/pool.h"
#include "db/schema.h"
#include "ui/data_grid.h"
#include "ui/grid_model.h"
#include "ui/message_box.h"
#include "ui/pages/page_services.h"

namespace ob::ui::pages_testing {

class PagesMessenger final : public Messenger {
 public:
  struct Shown {
    MessageKind kind;
    std::string text;
  };
  bool Show(MessageKind kind, const QString& text) override {
    shown.push_back({kind, text.toStdString()});
    // What may happen while a modal question is open (timers, grid refills).
    if (kind == MessageKind::kQuestion && while_asking) while_asking();
    return kind == MessageKind::kQuestion ? answer : true;
  }
  std::optional<QString> AskText(const QString&, const QString&) override { return std::nullopt; }

  std::vector<Shown> shown;
  std::function<void()> while_asking;
  bool answer = true;
};

class FlagBusy final : public BusyGuard {
 public:
  bool TryBegin() override {
    if (busy) return false;
    busy = true;
    ++begun;
    return true;
  }
  void End() override { busy = false; }
  bool busy = false;
  int begun = 0;
};

// The Database port in front of the real one, able to fail its opens: closed (OpenQuery
// gives nothing) or throwing as the pool does when it cannot lend a connection; its batches
// can be made to fail as well.
class SwitchDatabase final : public db::Database {
 public:
  enum class Mode { kPass, kClosed, kThrow };
  explicit SwitchDatabase(db::Database& real) : real_(real) {}
  std::string ExecBatch(const std::string& text) override {
    executed.push_back(text);
    if (mode == Mode::kThrow) throw db::PoolError(db::kPoolBusy);
    return exec_error.empty() ? real_.ExecBatch(text) : exec_error;
  }
  db::QueryResult QueryValue(const std::string& text) override { return real_.QueryValue(text); }
  std::optional<db::ResultSet> OpenQuery(const std::string& text) override {
    opened.push_back(text);
    if (mode == Mode::kClosed) return std::nullopt;
    if (mode == Mode::kThrow) throw db::PoolError(db::kPoolBusy);
    return real_.OpenQuery(text);
  }
  Mode mode = Mode::kPass;
  std::string exec_error;  // returned by ExecBatch instead of running the text
  std::vector<std::string> opened;
  std::vector<std::string> executed;

 private:
  db::Database& real_;
};

inline TimePoint China(int y, int mo, int d, int h = 10, int mi = 0, int s = 0) {
  return FromChinaTime(ChinaTime{y, mo, d, h, mi, s, 0});
}

class PagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    const std::string cs = "sqlite:" + dir_.filePath("pages.db").toStdString();
    auto conn = db::OpenConnection(cs);
    db::ApplyEmbeddedSchema(*conn);
    conn->Close();
    db::PoolOptions options;
    options.start_cleanup_thread = false;
    pool_ = std::make_unique<db::TConnectionPools>(options);
    pool_->SetConnectionString(cs);
    db_ = std::make_unique<db::PooledDatabase>(*pool_);
  }

  void Exec(const std::string& text) { ASSERT_EQ(db_->ExecBatch(text), "") << text; }

  PageServices Services() { return PageServices{*db_, clock_, messenger_, busy_}; }

  // The displayed texts of one column of a grid, top to bottom.
  static std::vector<std::string> Column(const DataGrid& grid, const std::string& name) {
    std::vector<std::string> out;
    GridModel* m = grid.model();
    int c = m->ColumnOf(name);
    if (c < 0) return out;
    for (int r = 0; r < m->rowCount(); ++r)
      out.push_back(m->data(m->index(r, c), Qt::DisplayRole).toString().toStdString());
    return out;
  }

  // Column names in display order with their header captions.
  static std::vector<std::string> Headers(const DataGrid& grid) {
    std::vector<std::string> out;
    GridModel* m = grid.model();
    for (int c = 0; c < m->columnCount(); ++c)
      out.push_back(m->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString().toStdString());
    return out;
  }

  // Saves what a person would see under the build dir (looked at, never compared).
  static void SaveScreenshot(QWidget& page, const QString& name) {
    QDir out(QString::fromUtf8(OB_BINARY_DIR) + "/screenshots");
    ASSERT_TRUE(out.mkpath("."));
    ASSERT_TRUE(page.grab().save(out.filePath(name + ".png"))) << name.toStdString();
  }

  QTemporaryDir dir_;
  std::unique_ptr<db::TConnectionPools> pool_;
  std::unique_ptr<db::PooledDatabase> db_;
  FakeClock clock_{China(2026, 3, 25)};
  PagesMessenger messenger_;
  FlagBusy busy_;
};

}  // namespace ob::ui::pages_testing
