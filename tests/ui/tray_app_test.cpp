// The tray program on a fresh configuration with the embedded database: start-up through the
// window, the log page driving the runtime's timers, closing, and "退出系统".
#include "ui/tray_app.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

#include "db/shop_registry.h"
#include "shell/runtime.h"
#include "tests/ui/ui_fakes.h"
#include "ui/auth_window.h"
#include "ui/data_grid.h"
#include "ui/log_page.h"
#include "ui/main_window.h"
#include "ui/pages/refund_page.h"
#include "ui/pages/shop_page.h"
#include "ui/pages/trade_page.h"
#include "ui/qt_activity_log.h"
#include "ui/shop_settings_dialog.h"
#include "ui/tray.h"

namespace ob::ui {
namespace {

int FreePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

void ClickBox(QCheckBox* box) {
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
}

class TrayProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    config_ = dir_.path().toStdString();
    SettingsFile settings = SettingsFile::InDir(config_);
    TcpServerSettings tcp;
    tcp.ListenPort = FreePort();
    settings.WriteTcpServer(tcp);
    for (const auto& [key, value] : brindle_) settings.Set(kSectionBrindle, key, value);
    ASSERT_TRUE(settings.Save());
    if (!deploy_.empty()) {
      const std::string path = PathsIn(config_).deploy_file;
      QFile file(QString::fromStdString(path));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
      file.write(("[Deployment]\n" + deploy_).c_str());
    }
    ServiceOptions options;
    options.config_dir = config_;
    options.database = "sqlite:" + config_ + "/orderbridge.db";
    program_ = std::make_unique<TrayProgram>(options, clock_, &messages_);
    // An empty shop table opens the new-shop dialog during start-up; the test closes it.
    WhenModalOpens<ShopSettingsDialog>([this](ShopSettingsDialog* d) {
      ++new_shop_dialogs_;
      d->reject();
    });
    ASSERT_EQ(program_->Start(), kServiceExitOk) << program_->service().problem();
  }

  int64_t Count(const std::string& table) {
    return program_->service()
        .startup()
        .database()
        ->QueryValue("SELECT COUNT(*) FROM " + table)
        .value()
        .AsInteger();
  }

  // Set before SetUp: "Brindle" keys and deploy.ini lines of the configuration.
  std::vector<std::pair<std::string, std::string>> brindle_;
  std::string deploy_;
  // Daytime, outside the default quiet hours (0 to 6), so a fired timer runs its pass.
  FakeClock clock_{FromChinaTime({2024, 5, 6, 10, 0, 0})};
  QTemporaryDir dir_;
  std::string config_;
  RecordingMessenger messages_;
  std::unique_ptr<TrayProgram> program_;
  int new_shop_dialogs_ = 0;
};

TEST_F(TrayProgramTest, StartsIntoTheTrayAndAsksForAShopOnAnEmptyShopTable) {
  MainWindow& w = program_->window();
  // The new embedded database has no shop: start-up turned to the shop page and opened the
  // new-shop dialog.
  EXPECT_EQ(w.current_page(), MainWindow::kShopPage);
  EXPECT_EQ(new_shop_dialogs_, 1);
  EXPECT_TRUE(messages_.shown.empty()) << messages_.shown[0].text;
  // The data pages are in place, the trade page's period preset to the last three days.
  EXPECT_NE(qobject_cast<ShopPage*>(w.page(MainWindow::kShopPage)), nullptr);
  auto* trades = qobject_cast<TradePage*>(w.page(MainWindow::kTradePage));
  ASSERT_NE(trades, nullptr);
  const ChinaTime today = clock_.ChinaNow();
  EXPECT_EQ(FormatDate(trades->start()), FormatDate(AddSeconds(today, -3 * 86400)));
  EXPECT_EQ(FormatDate(trades->end()), FormatDate(today));
  EXPECT_TRUE(w.right_pane()->text().startsWith("启动时间："));
  EXPECT_TRUE(w.windowTitle().endsWith("V3.5")) << w.windowTitle().toStdString();
  // The offscreen platform has no notification area: minimised, still reachable.
  EXPECT_TRUE(w.isMinimized());
  EXPECT_FALSE(w.log_page()->progress_pane()->toPlainText().isEmpty());
}

TEST_F(TrayProgramTest, TheCheckBoxesSetTheirTimers) {
  MainWindow& w = program_->window();
  w.RestoreFromTray();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  ServiceRuntime& rt = program_->service().runtime();
  LogPage* page = w.log_page();

  page->minute()->setValue(33);
  ASSERT_TRUE(page->auto_down()->isChecked());
  ClickBox(page->auto_down());  // off
  EXPECT_FALSE(rt.timer_active(PassKind::kOrder));
  ClickBox(page->auto_down());  // on again: the interval is the spinner's minutes
  EXPECT_TRUE(rt.timer_active(PassKind::kOrder));
  EXPECT_EQ(rt.timer_interval_ms(PassKind::kOrder), 33 * 60000);

  page->minute_refunds()->setValue(41);
  ASSERT_FALSE(page->refunds_time()->isChecked());
  ClickBox(page->refunds_time());
  EXPECT_TRUE(rt.timer_active(PassKind::kRefund));
  EXPECT_EQ(rt.timer_interval_ms(PassKind::kRefund), 41 * 60000);

  page->ys_time()->setValue(200);
  ClickBox(page->is_ys_trade());  // loaded on: now off
  EXPECT_FALSE(rt.timer_active(PassKind::kPresale));
  ClickBox(page->is_ys_trade());
  EXPECT_TRUE(rt.timer_active(PassKind::kPresale));
  EXPECT_EQ(rt.timer_interval_ms(PassKind::kPresale), 200 * 60000);

  // What the boxes changed is saved on close.
  w.close();
  SettingsFile saved = SettingsFile::InDir(config_);
  ASSERT_TRUE(saved.Load());
  EXPECT_EQ(saved.Read().brindle.Minute, 33);
  EXPECT_TRUE(saved.Read().brindle.RefundsTime);
  EXPECT_EQ(program_->service().runtime().stopping(), false);
}

TEST_F(TrayProgramTest, ATimedPassEmptiesTheProgressPaneOnlyAboveItsLimit) {
  ActivityLog& log = *program_->window().activity_log();
  QPlainTextEdit* progress = program_->window().log_page()->progress_pane();
  QPlainTextEdit* errors = program_->window().log_page()->error_pane();
  ServiceRuntime& rt = program_->service().runtime();
  log.ClearProgress();
  log.Error("an error from before");
  for (int i = 0; i < 3000; ++i) log.Progress("old line " + std::to_string(i));
  ASSERT_EQ(rt.FireTimer(PassKind::kOrder), FireResult::kStarted);
  EXPECT_TRUE(progress->toPlainText().startsWith("old line 0"));  // 3000 is not above

  log.Progress("one more");
  ASSERT_EQ(rt.FireTimer(PassKind::kRefund), FireResult::kStarted);
  EXPECT_FALSE(progress->toPlainText().contains("old line"));
  EXPECT_LT(log.ProgressLineCount(), 100u);
  EXPECT_TRUE(errors->toPlainText().contains("an error from before"));
}

TEST_F(TrayProgramTest, APassShowsTheBusyCursorAndTheStoreEncryptedItRead) {
  ServiceRuntime& rt = program_->service().runtime();
  db::Database& db = *program_->service().startup().database();
  QCheckBox* box = program_->window().log_page()->store_encrypted();
  EXPECT_FALSE(box->isChecked());  // no company record yet
  std::optional<Qt::CursorShape> during;
  QObject::connect(&rt, &ServiceRuntime::PassStarted, &program_->window(), [&] {
    const QCursor* c = QApplication::overrideCursor();
    during = c ? c->shape() : Qt::ArrowCursor;
  });
  // StoreEncrypted is the 35th "|" piece of the company record's CtryName.
  for (const char* flag : {"1", "0"}) {
    SCOPED_TRACE(flag);
    ASSERT_EQ(db.ExecBatch("DELETE FROM cCtrSplr"), "");
    ASSERT_EQ(db.ExecBatch("INSERT INTO cCtrSplr(Name, CtryName, comMode) VALUES ('公司', '" +
                           std::string(34, '|') + flag + "', 120)"),
              "");
    during.reset();
    ASSERT_EQ(rt.FireTimer(PassKind::kOrder), FireResult::kStarted);
    EXPECT_EQ(during, Qt::WaitCursor);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);  // given back when the pass ended
    EXPECT_EQ(box->isChecked(), std::string(flag) == "1");
  }
}

TEST_F(TrayProgramTest, TheRefundListTotalIsShownOnTheRefundPage) {
  auto* refunds = qobject_cast<RefundPage*>(program_->window().page(MainWindow::kRefundPage));
  ASSERT_NE(refunds, nullptr);
  ActivityLog& log = *program_->window().activity_log();
  log.Status("当前40条/共95条");  // a trade page's label stays on the log page
  QCoreApplication::processEvents();
  EXPECT_TRUE(refunds->page_total_label()->text().isEmpty());
  log.Status("共12条");
  QCoreApplication::processEvents();
  EXPECT_EQ(refunds->page_total_label()->text(), QStringLiteral("共12条"));
}

TEST_F(TrayProgramTest, AManualDownloadShowsTheBusyCursorWhileItRuns) {
  ServiceRuntime& rt = program_->service().runtime();
  std::optional<Qt::CursorShape> during;
  ASSERT_TRUE(rt.RunUserAction([&] {
    const QCursor* c = QApplication::overrideCursor();
    during = c ? c->shape() : Qt::ArrowCursor;
  }));
  EXPECT_EQ(during, Qt::WaitCursor);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// "回传订单日志" ticked in the running window reaches the reporter without a restart.
class TrayProgramReportTest : public TrayProgramTest {
 protected:
  TrayProgramReportTest() {
    brindle_ = {{"IsHCLog", "0"}};
    // Complete risk settings; the address echo cannot answer, so every report that is made
    // is recorded in sOprLogHis instead of being sent.
    deploy_ =
        "RiskAppKey=12345678\nRiskSecret=abcdefghij0123456789\nVendorTaobaoAppKey=23456789\n"
        "RiskAccountUrl=http://127.0.0.1:1/\nRiskEventUrl=http://127.0.0.1:1/event/\n"
        "AddressEchoUrl=http://127.0.0.1:1/ip\n";
  }
};

TEST_F(TrayProgramReportTest, TickingIsHCLogCountsFromTheNextReport) {
  RiskReporter* risk = program_->service().startup().risk();
  ASSERT_NE(risk, nullptr);
  QCheckBox* box = program_->window().log_page()->is_hc_log();
  ASSERT_FALSE(box->isChecked());
  program_->window().RestoreFromTray();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&program_->window()));
  int64_t expected = 0;
  for (bool tick : {false, true, true, false}) {
    SCOPED_TRACE(tick);
    if (tick) ClickBox(box);
    const bool on = box->isChecked();
    risk->ReportRiskEvent("1", "2024050600001;", "order", "下载订单");
    if (on) ++expected;
    EXPECT_EQ(Count("sOprLogHis"), expected);
  }
}

class TrayAuthorizeTest : public TrayProgramTest {
 protected:
  TrayAuthorizeTest() { deploy_ = "StorageKey=0123456789abcd\n"; }
};

TEST_F(TrayAuthorizeTest, TheAuthorizationWindowHoldsTheBusyFlagAndLeavesAutoDownAsItWas) {
  MainWindow& w = program_->window();
  ServiceRuntime& rt = program_->service().runtime();
  db::ShopRegistry registry(*program_->service().startup().database(),
                            Result<std::string>::Ok("0123456789abcd"));
  db::NewShop shop;
  shop.ShopNo = 5;
  shop.ShopName = "授权店";
  shop.AppKey = "12345678";
  shop.AppSecret = "secret";
  shop.SessionUrl = "http://127.0.0.1:1/relay";
  shop.ShopSource = db::PlatformSource::kTmall;
  ASSERT_EQ(registry.Add(shop), "");
  auto* shops = qobject_cast<ShopPage*>(w.page(MainWindow::kShopPage));
  ASSERT_NE(shops, nullptr);
  shops->Reload();
  shops->shop_grid()->SetCurrentRow(0);
  LogPage* page = w.log_page();
  for (bool auto_down : {false, true}) {
    SCOPED_TRACE(auto_down);
    if (page->auto_down()->isChecked() != auto_down) ClickBox(page->auto_down());
    ASSERT_EQ(rt.timer_active(PassKind::kOrder), auto_down);
    bool busy_inside = false, pass_refused = false;
    WhenModalOpens<AuthWindow>([&](AuthWindow* window) {
      busy_inside = rt.scheduler().busy();
      // A timer that fires meanwhile starts no pass.
      if (rt.TryBeginUserAction()) {
        rt.EndUserAction();
      } else {
        pass_refused = true;
      }
      window->reject();
    });
    shops->AuthorizeCurrentShop();
    EXPECT_TRUE(busy_inside);
    EXPECT_TRUE(pass_refused);
    EXPECT_FALSE(rt.scheduler().busy());
    EXPECT_EQ(page->auto_down()->isChecked(), auto_down);
    EXPECT_EQ(rt.timer_active(PassKind::kOrder), auto_down);
  }
  // Closed without a token: the row is as it was.
  auto rows = registry.OpenShops();
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->Get(0, "SessionKey").AsText(), "");
}

TEST_F(TrayProgramTest, ExitEndsTheRuntimeAndThenQuits) {
  int quits = 0;
  program_->SetQuitFunction([&] { ++quits; });
  program_->window().tray()->exit_action()->trigger();
  EXPECT_TRUE(program_->service().runtime().stopping());
  QElapsedTimer t;
  t.start();
  while (quits == 0 && t.elapsed() < 5000) QTest::qWait(10);
  EXPECT_EQ(quits, 1);
  EXPECT_FALSE(program_->window().isVisible());
}

}  // namespace
}  // namespace ob::ui
