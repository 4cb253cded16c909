// The SMS window against the simulator's risk service, through the product's risk reporter
// and HTTP client: token, code request, a wrong code, the right code.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "core/text.h"
#include "risk/risk_report.h"
#include "tests/support/sim_process.h"
#include "tests/ui/ui_fakes.h"
#include "transport/qt_http_client.h"
#include "ui/sms_window.h"

namespace ob::ui {
namespace {

// Records what the reporter would write to the ERP's operation log.
class RecordingDatabase final : public db::Database {
 public:
  std::string ExecBatch(const std::string& text) override {
    batches.push_back(text);
    return {};
  }
  db::QueryResult QueryValue(const std::string&) override { return {}; }
  std::optional<db::ResultSet> OpenQuery(const std::string&) override { return std::nullopt; }
  std::vector<std::string> batches;
};

bool WaitFor(const std::function<bool()>& done, int ms = 10000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QTest::qWait(10);
  return done();
}

TEST(SmsWindowOnTheSimulator, VerifiesThePhoneWithTheCodeTheServiceSent) {
  test::SimProcess sim;
  const test::SimJson s = sim.Settings();
  risk::RiskConfig config;
  config.app_key = s["risk_app_key"].get<std::string>();
  config.secret = s["risk_secret"].get<std::string>();
  config.vendor_app_key = s["vendor_taobao_app_key"].get<std::string>();
  config.account_url = s["risk_account_url"].get<std::string>();
  config.event_url = s["risk_event_url"].get<std::string>();
  config.address_echo_url = s["address_echo_url"].get<std::string>();
  const std::string code = s.value("sms_code", "246810");

  transport::QtHttpClient http;
  RecordingDatabase db;
  MemoryActivityLog log;
  SystemClock clock;
  risk::RiskService service(
      config, /*is_hc_log=*/[] { return true; }, "0f1e2d3c4b5a69788796a5b4c3d2e1f0",
      risk::MakeReportSessionId(), http, db, log, clock);
  RecordingMessenger messages;
  SmsWindow window("13812345678", "0f1e2d3c4b5a69788796a5b4c3d2e1f0", service, messages);
  window.show();
  ASSERT_TRUE(WaitFor([&] { return !window.token().empty() || !messages.shown.empty(); }));
  ASSERT_TRUE(messages.shown.empty()) << messages.shown[0].text;

  QTest::mouseClick(window.send_button(), Qt::LeftButton);
  ASSERT_TRUE(messages.shown.empty()) << messages.shown[0].text;
  EXPECT_TRUE(window.timer()->isActive());
  EXPECT_FALSE(window.send_button()->isEnabled());

  window.code_field()->setText("000000");
  QTest::mouseClick(window.ok_button(), Qt::LeftButton);
  EXPECT_EQ(messages.texts(), std::vector<std::string>{"验证码不对！"});
  EXPECT_TRUE(window.isVisible());

  messages.shown.clear();
  window.code_field()->setText(QString::fromStdString(code));
  QTest::mouseClick(window.ok_button(), Qt::LeftButton);
  EXPECT_TRUE(messages.shown.empty());
  EXPECT_EQ(window.result(), QDialog::Accepted);
  EXPECT_FALSE(window.isVisible());

  // Every report was sent (none fell back to the operation log), and the service secret
  // is nowhere in what the progress pane shows.
  EXPECT_TRUE(db.batches.empty());
  EXPECT_FALSE(Contains(log.AllText(), config.secret));
  EXPECT_TRUE(Contains(log.AllText(), "getVerifyToken"));
}

}  // namespace
}  // namespace ob::ui
