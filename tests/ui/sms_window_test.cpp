// The SMS window "安全验证" against a scripted risk service: the token on opening, the code
// request with its 60-second countdown, the confirmation, and every message.
#include "ui/sms_window.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <deque>
#include <map>

#include "tests/ui/ui_fakes.h"

namespace ob::ui {
namespace {

// Answers each kind from its own queue (empty when the queue is empty, as a network
// failure would) and records every call.
class ScriptedRisk final : public RiskReporter {
 public:
  struct Call {
    std::string subject, kind, text;
  };
  std::string ReportRiskEvent(std::string_view, std::string_view subject, std::string_view kind,
                              std::string_view text) override {
    calls.push_back({std::string(subject), std::string(kind), std::string(text)});
    auto& q = answers[std::string(kind)];
    if (q.empty()) return {};
    std::string a = q.front();
    q.pop_front();
    return a;
  }
  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(c.kind);
    return out;
  }
  std::map<std::string, std::deque<std::string>> answers;
  std::vector<Call> calls;
};

constexpr const char* kOk = R"({"result":"success"})";
constexpr const char* kToken = R"({"result":"success","token":"tok-42"})";
constexpr const char* kVerified = R"({"result":"success","verifyResult":"success"})";

class SmsWindowTest : public ::testing::Test {
 protected:
  // Opens the window and lets its token request run.
  std::unique_ptr<SmsWindow> Open(std::string phone = "13812345678") {
    auto w = std::make_unique<SmsWindow>(std::move(phone), "MID123456", risk_, messages_);
    w->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    QTest::qWait(0);
    QCoreApplication::processEvents();
    return w;
  }
  ScriptedRisk risk_;
  RecordingMessenger messages_;
};

TEST(MaskedPhone, ShowsThreeDigitsStarsAndTheLastFour) {
  EXPECT_EQ(MaskedPhone("13812345678"), "手机短信(138****5678)");
  EXPECT_EQ(MaskedPhone(""), "手机短信(****)");
  EXPECT_EQ(MaskedPhone("1381234"), "手机短信(138****)");
}

TEST_F(SmsWindowTest, OpeningAsksForTheTokenWithTheMachineIdAndPhone) {
  risk_.answers["getVerifyToken"] = {kToken};
  auto w = Open();
  EXPECT_EQ(w->windowTitle(), "安全验证");
  EXPECT_EQ(w->phone_field()->text(), "手机短信(138****5678)");
  ASSERT_EQ(risk_.calls.size(), 1u);
  EXPECT_EQ(risk_.calls[0].kind, "getVerifyToken");
  EXPECT_EQ(risk_.calls[0].subject, "MID123456");
  EXPECT_EQ(risk_.calls[0].text, "13812345678");
  EXPECT_EQ(w->token(), "tok-42");
  EXPECT_TRUE(messages_.shown.empty());
}

TEST_F(SmsWindowTest, AnUnusableTokenAnswerSaysSo) {
  for (const char* answer : {"", "not json", R"({"result":"fail","token":"x"})", "[1,2]"}) {
    messages_.shown.clear();
    risk_.answers["getVerifyToken"] = {answer};
    auto w = Open();
    EXPECT_EQ(messages_.texts(), std::vector<std::string>{"获取验证令牌失败！重新登录！"})
        << answer;
    EXPECT_EQ(w->token(), "");
  }
}

TEST_F(SmsWindowTest, ASentCodeCountsDownSixtySecondsBeforeItCanBeSentAgain) {
  risk_.answers["getVerifyToken"] = {kToken};
  risk_.answers["sendVerifyCode"] = {kOk};
  auto w = Open();
  QTest::mouseClick(w->send_button(), Qt::LeftButton);
  ASSERT_EQ(risk_.calls.size(), 2u);
  EXPECT_EQ(risk_.calls[1].kind, "sendVerifyCode");
  EXPECT_EQ(risk_.calls[1].subject, "tok-42");
  EXPECT_EQ(risk_.calls[1].text, "13812345678");
  EXPECT_TRUE(w->timer()->isActive());
  EXPECT_EQ(w->timer()->interval(), 1000);
  EXPECT_FALSE(w->send_button()->isEnabled());  // no second code in the first second
  EXPECT_TRUE(w->code_field()->hasFocus());

  for (int left = 59; left >= 1; --left) {
    w->Tick();
    ASSERT_EQ(w->send_button()->text(), QStringLiteral("等待(%1)").arg(left));
    ASSERT_FALSE(w->send_button()->isEnabled());
  }
  w->Tick();
  EXPECT_EQ(w->send_button()->text(), "发送验证码");
  EXPECT_TRUE(w->send_button()->isEnabled());
  EXPECT_FALSE(w->timer()->isActive());
  EXPECT_TRUE(messages_.shown.empty());
}

TEST_F(SmsWindowTest, SendingFailsWithAMessageAndWithoutCountdown) {
  risk_.answers["getVerifyToken"] = {kToken};
  risk_.answers["sendVerifyCode"] = {R"({"result":"fail"})"};
  auto w = Open();
  QTest::mouseClick(w->send_button(), Qt::LeftButton);
  EXPECT_EQ(messages_.texts(), std::vector<std::string>{"发送验证码不成功！请重试！"});
  EXPECT_FALSE(w->timer()->isActive());
  EXPECT_TRUE(w->send_button()->isEnabled());

  // No number at all: nothing is sent.
  messages_.shown.clear();
  risk_.calls.clear();
  auto empty = Open("");
  risk_.calls.clear();
  messages_.shown.clear();
  QTest::mouseClick(empty->send_button(), Qt::LeftButton);
  EXPECT_EQ(messages_.texts(), std::vector<std::string>{"手机号码不能为空！"});
  EXPECT_TRUE(risk_.calls.empty());
}

TEST_F(SmsWindowTest, ConfirmingChecksTheCodeThenAsksWhetherVerificationPassed) {
  struct Case {
    const char* name;
    const char* code;
    std::vector<std::string> check_answers;   // checkVerifyCode
    std::vector<std::string> passed_answers;  // isVerifyPassed
    std::vector<std::string> messages;
    std::vector<std::string> kinds_after_open;
    bool accepted;
  };
  const Case cases[] = {
      {"blank code", "  ", {}, {}, {"验证码不能为空！"}, {}, false},
      {"wrong code",
       "123456",
       {R"({"result":"success","verifyResult":"fail"})"},
       {},
       {"验证码不对！"},
       {"checkVerifyCode"},
       false},
      {"no answer", "123456", {""}, {}, {"验证码不对！"}, {"checkVerifyCode"}, false},
      {"not passed",
       "123456",
       {kVerified},
       {R"({"result":"success","verifyResult":"fail"})"},
       {},
       {"checkVerifyCode", "isVerifyPassed"},
       false},
      {"passed",
       "123456",
       {kVerified},
       {kVerified},
       {},
       {"checkVerifyCode", "isVerifyPassed"},
       true},
  };
  for (const Case& c : cases) {
    risk_ = ScriptedRisk();
    messages_.shown.clear();
    risk_.answers["getVerifyToken"] = {kToken};
    risk_.answers["checkVerifyCode"] = {c.check_answers.begin(), c.check_answers.end()};
    risk_.answers["isVerifyPassed"] = {c.passed_answers.begin(), c.passed_answers.end()};
    auto w = Open();
    risk_.calls.clear();
    w->code_field()->setText(c.code);
    QTest::mouseClick(w->ok_button(), Qt::LeftButton);
    EXPECT_EQ(messages_.texts(), c.messages) << c.name;
    EXPECT_EQ(risk_.kinds(), c.kinds_after_open) << c.name;
    for (const auto& call : risk_.calls) {
      EXPECT_EQ(call.subject, "tok-42") << c.name;
      EXPECT_EQ(call.text, c.code) << c.name;
    }
    EXPECT_EQ(w->result() == QDialog::Accepted, c.accepted) << c.name;
    EXPECT_EQ(w->isVisible(), !c.accepted) << c.name;
  }
}

TEST_F(SmsWindowTest, CancelClosesWithoutSuccess) {
  risk_.answers["getVerifyToken"] = {kToken};
  auto w = Open();
  QTest::mouseClick(w->quit_button(), Qt::LeftButton);
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(w->result(), QDialog::Rejected);
  EXPECT_EQ(w->quit_button()->text(), "取消(&E)");
  EXPECT_EQ(w->ok_button()->text(), "确定(&S)");
}

}  // namespace
}  // namespace ob::ui
