// The main window: captions and panes, closing (saves, then hides to the tray or minimises
// where there is none), "退出系统", and a screenshot of the log page for a person to look at.
#include "ui/main_window.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>

#include "tests/ui/ui_fakes.h"
#include "ui/log_page.h"
#include "ui/qt_activity_log.h"
#include "ui/tray.h"

namespace ob::ui {
namespace {

QByteArray Bytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class MainWindowTest : public ::testing::Test {
 protected:
  MainWindowTest() : clock_(FromChinaTime({2024, 3, 5, 9, 30, 15})) {}
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    settings_path_ = dir_.filePath("orderbridge.ini");
    settings_ = std::make_unique<SettingsFile>(settings_path_.toStdString());
    ASSERT_TRUE(settings_->Load());
    window_ = std::make_unique<MainWindow>(clock_);
    window_->SetSettingsFile(settings_.get());
    window_->SetQuitFunction([this] { ++quits_; });
    window_->LoadSettings();
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }

  FakeClock clock_;
  QTemporaryDir dir_;
  QString settings_path_;
  std::unique_ptr<SettingsFile> settings_;
  std::unique_ptr<MainWindow> window_;
  int quits_ = 0;
};

TEST_F(MainWindowTest, StartsWithItsCaptionsPagesAndPanes) {
  EXPECT_EQ(window_->windowTitle(), "禾鸢科技API接口-V3.0");
  const QStringList captions = {"操作日志", "店铺设置", "淘宝交易", "退款列表", "淘宝评价"};
  for (int i = 0; i < captions.size(); ++i) {
    QAbstractButton* b = window_->page_button(i);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->text(), captions[i]);
    EXPECT_EQ(b->size(), QSize(80, 20));
  }
  EXPECT_EQ(window_->current_page(), MainWindow::kLogPage);
  EXPECT_EQ(window_->log_page()->status_label()->text(), "淘宝店铺数据加解密版本V3.0");
  EXPECT_EQ(window_->right_pane()->text(), "禾鸢科技API接口");
  EXPECT_EQ(window_->clock_pane()->text(), "2024-03-05 09:30:15");

  window_->ShowStartTime(clock_.ChinaNow());
  EXPECT_EQ(window_->right_pane()->text(), "启动时间：2024-03-05 09:30:15");
  window_->SetCaption("禾鸢科技V3.5");
  EXPECT_EQ(window_->windowTitle(), "禾鸢科技V3.5");
  EXPECT_EQ(window_->tray()->hint(), "禾鸢科技V3.5");

  QTest::mouseClick(window_->page_button(MainWindow::kRefundPage), Qt::LeftButton);
  EXPECT_EQ(window_->current_page(), MainWindow::kRefundPage);
}

TEST_F(MainWindowTest, ClosingSavesAndPutsTheWindowAwayButNeverOutOfReach) {
  struct Case {
    bool tray;
    bool visible_after;
    bool minimised_after;
  };
  for (const Case c : {Case{true, false, false}, Case{false, true, true}}) {
    window_->SetTrayAvailability([&] { return c.tray; });
    window_->RestoreFromTray();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    EXPECT_FALSE(window_->close());  // refused: the program keeps running
    EXPECT_EQ(window_->isVisible(), c.visible_after) << "tray " << c.tray;
    EXPECT_EQ(window_->isMinimized(), c.minimised_after) << "tray " << c.tray;
  }
  EXPECT_EQ(quits_, 0);
  // The tray's first command brings it back.
  window_->SetTrayAvailability([] { return true; });
  window_->MinimiseToTray();
  ASSERT_FALSE(window_->isVisible());
  window_->tray()->show_action()->trigger();
  EXPECT_TRUE(window_->isVisible());
  EXPECT_FALSE(window_->isMinimized());
}

TEST_F(MainWindowTest, TheClockTicksOnlyWhileTheWindowIsOnScreen) {
  EXPECT_TRUE(window_->clock_ticking());
  for (const bool tray : {true, false}) {
    SCOPED_TRACE(tray ? "hidden to the tray" : "minimised");
    window_->SetTrayAvailability([tray] { return tray; });
    window_->MinimiseToTray();
    QCoreApplication::processEvents();
    EXPECT_FALSE(window_->clock_ticking());
    clock_.Advance(std::chrono::seconds(5));
    window_->RestoreFromTray();
    QCoreApplication::processEvents();
    EXPECT_TRUE(window_->clock_ticking());
    // Shown again, it tells the time at once, not a second later.
    EXPECT_EQ(window_->clock_pane()->text(),
              QString::fromStdString(FormatDateTime(clock_.ChinaNow())));
  }
}

TEST_F(MainWindowTest, AMissingSettingsFileGivesDefaultsAndIsCreatedOnClose) {
  ASSERT_FALSE(QFile::exists(settings_path_));
  LogPage* page = window_->log_page();
  EXPECT_EQ(page->minute()->value(), 20);
  EXPECT_EQ(page->minute()->minimum(), 15);
  EXPECT_EQ(page->inc_hour()->value(), 1440);
  EXPECT_EQ(page->ys_time()->value(), 120);

  window_->SetTrayAvailability([] { return true; });
  window_->close();
  ASSERT_TRUE(QFile::exists(settings_path_));
  const QByteArray first = Bytes(settings_path_);
  SettingsFile reread(settings_path_.toStdString());
  ASSERT_TRUE(reread.Load());
  Settings s = reread.Read();
  EXPECT_EQ(s.brindle.Minute, 20);
  EXPECT_EQ(s.server.QXRCaption, "甲型");
  EXPECT_TRUE(reread.Get("Brindle", "AutoDown").has_value());
  EXPECT_TRUE(reread.Get("Server", "TaoBaoDownMin").has_value());

  // Closing again, from the tray, writes the same and stays in the tray.
  window_->RestoreFromTray();
  window_->close();
  EXPECT_EQ(Bytes(settings_path_), first);
  EXPECT_FALSE(window_->isVisible());
  EXPECT_EQ(quits_, 0);
}

TEST_F(MainWindowTest, ExitRunsTheLogoutHookThenQuitsWithoutSaving) {
  std::vector<std::string> order;
  window_->SetExitHandler([&] { order.push_back("logout"); });
  window_->SetQuitFunction([&] { order.push_back("quit"); });
  QMenu* menu = window_->tray()->menu();
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[0]->text(), "显示主窗口");
  EXPECT_EQ(menu->actions()[1]->text(), "退出系统");
  menu->actions()[1]->trigger();
  EXPECT_EQ(order, (std::vector<std::string>{"logout", "quit"}));
  EXPECT_FALSE(QFile::exists(settings_path_));
}

TEST_F(MainWindowTest, AFailedSaveIsReportedInTheErrorPane) {
  // The settings path is a directory, so the file cannot be written.
  QDir(dir_.path()).mkpath("blocked.ini");
  SettingsFile blocked(dir_.filePath("blocked.ini").toStdString());
  window_->SetSettingsFile(&blocked);
  window_->SetTrayAvailability([] { return true; });
  window_->close();
  EXPECT_TRUE(window_->log_page()->error_pane()->toPlainText().contains("保存设置失败"));
  EXPECT_FALSE(window_->isVisible());
}

// Not compared with anything: a person looks at it (CJK text, layout).
TEST_F(MainWindowTest, ScreenshotOfTheLogPage) {
  ActivityLog& log = *window_->activity_log();
  log.Progress(Stamped(clock_, "：正在定时下载【天猫旗舰店】店铺订单..."));
  log.Progress(Stamped(clock_, "正在下载！"));
  log.Progress(Stamped(clock_, "OK！"));
  log.Progress(Stamped(clock_, "-生成订单-OK！用时:1.234"));
  log.Error("INSERT INTO sTaoBao_Trades(tid) VALUES (1)");
  log.Error(StampedIso(clock_, "Fail：违反了 UNIQUE KEY 约束"));
  log.Status("第1页/共3页");
  window_->ShowStartTime(clock_.ChinaNow());
  window_->SetCaption("禾鸢科技V3.5");
  window_->resize(1100, 720);
  QTest::qWait(50);
  const std::string dir = std::string(OB_BINARY_DIR) + "/screenshots";
  std::filesystem::create_directories(dir);
  const QString path = QString::fromStdString(dir + "/main_window_log_page.png");
  ASSERT_TRUE(window_->grab().save(path));
  EXPECT_GT(QFile(path).size(), 1000);
}

}  // namespace
}  // namespace ob::ui
