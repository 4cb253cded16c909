// Start-up's interface in the tray window: each request reaches the window, the dialogs open
// modally and give back what the user entered.
#include "ui/window_startup_ui.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

#include "core/text.h"
#include "tests/ui/ui_fakes.h"
#include "ui/db_dialog.h"
#include "ui/log_page.h"
#include "ui/main_window.h"
#include "ui/sms_window.h"

namespace ob::ui {
namespace {

class AlwaysPasses final : public RiskReporter {
 public:
  std::string ReportRiskEvent(std::string_view, std::string_view, std::string_view kind,
                              std::string_view) override {
    kinds.emplace_back(kind);
    if (kind == "getVerifyToken") return R"({"result":"success","token":"t1"})";
    return R"({"result":"success","verifyResult":"success"})";
  }
  std::vector<std::string> kinds;
};

class WindowStartupUiTest : public ::testing::Test {
 protected:
  WindowStartupUiTest()
      : clock_(FromChinaTime({2024, 5, 1, 8, 0, 0})),
        window_(clock_),
        ui_(window_, messages_, config_.filePath("orderbridge.db").toStdString()) {
    window_.SetTrayAvailability([] { return true; });
    window_.show();
  }
  QTemporaryDir config_;
  FakeClock clock_;
  RecordingMessenger messages_;
  MainWindow window_;
  WindowStartupUi ui_;
};

TEST_F(WindowStartupUiTest, RequestsReachTheWindow) {
  EXPECT_TRUE(ui_.interactive());
  window_.ShowPage(MainWindow::kTradePage);
  ui_.ShowLogPage("启动时间：2024-05-01 08:00:00");
  EXPECT_EQ(window_.current_page(), MainWindow::kLogPage);
  EXPECT_EQ(window_.right_pane()->text(), "启动时间：2024-05-01 08:00:00");

  Settings s;
  s.brindle.Minute = 45;
  ui_.LoadSettings(s);
  EXPECT_EQ(window_.log_page()->minute()->value(), 45);

  ui_.SetCaption("某某公司V3.5");
  EXPECT_EQ(window_.windowTitle(), "某某公司V3.5");

  ui_.ShowMessage(ob::MessageKind::kWarning,
                  "65530端口已经占用，用端口重复判断该程序是否重复运行！");
  ui_.ShowMessage(ob::MessageKind::kError, "连接数据库失败！");
  ASSERT_EQ(messages_.shown.size(), 2u);
  EXPECT_EQ(messages_.shown[0].kind, MessageKind::kWarning);
  EXPECT_EQ(messages_.shown[1].kind, MessageKind::kError);
  EXPECT_EQ(messages_.shown[1].text, "连接数据库失败！");

  messages_.answers = {QString(" 13812345678 "), std::nullopt};
  EXPECT_EQ(ui_.AskPhone(), " 13812345678 ");  // judged by start-up, not here
  EXPECT_EQ(ui_.AskPhone(), std::nullopt);
  EXPECT_EQ(messages_.asked[0], "验证手机号|请输入手机号");

  // The first start with a tray leaves the window open once; later starts go to the tray.
  window_.hide();
  ui_.MinimiseToTray();
  EXPECT_TRUE(window_.isVisible());
  ui_.MinimiseToTray();
  EXPECT_FALSE(window_.isVisible());
}

TEST_F(WindowStartupUiTest, AnEmptyShopTableOpensTheNewShopDialogOverTheShopPage) {
  int opened = 0;
  ui_.SetNewShopHandler([&] {
    EXPECT_EQ(window_.current_page(), MainWindow::kShopPage);
    ++opened;
  });
  ui_.OpenNewShopDialog();
  EXPECT_EQ(opened, 1);
  EXPECT_TRUE(messages_.shown.empty());
}

TEST_F(WindowStartupUiTest, TheDatabaseDialogGivesBackTheStringTheUserBuilt) {
  const QString default_file = config_.filePath("orderbridge.db");
  WhenModalOpens<DbDialog>([default_file](DbDialog* d) {
    EXPECT_EQ(d->file_field()->text(), default_file);
    d->file_field()->setText("/data/erp.db");
    d->accept();
  });
  EXPECT_EQ(ui_.AskConnection(), "sqlite:/data/erp.db");
  WhenModalOpens<DbDialog>([](DbDialog* d) { d->reject(); });
  EXPECT_EQ(ui_.AskConnection(), std::nullopt);
}

TEST_F(WindowStartupUiTest, TheSmsWindowReportsWhetherTheUserPassed) {
  AlwaysPasses risk;
  WhenModalOpens<SmsWindow>([](SmsWindow* w) {
    w->code_field()->setText("123456");
    QTest::mouseClick(w->ok_button(), Qt::LeftButton);
  });
  EXPECT_TRUE(ui_.VerifySms("13812345678", "MID1234", risk));
  EXPECT_EQ(risk.kinds,
            (std::vector<std::string>{"getVerifyToken", "checkVerifyCode", "isVerifyPassed"}));
  WhenModalOpens<SmsWindow>(
      [](SmsWindow* w) { QTest::mouseClick(w->quit_button(), Qt::LeftButton); });
  EXPECT_FALSE(ui_.VerifySms("13812345678", "MID1234", risk));
}

}  // namespace
}  // namespace ob::ui
