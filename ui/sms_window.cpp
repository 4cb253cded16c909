#include "ui/sms_window.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "core/text.h"
#include "ui/message_box.h"

namespace ob::ui {
namespace {

constexpr const char* kSendCaption = "发送验证码";

// The answer as a JSON object, or a discarded value when it is not one.
nlohmann::json Object(const std::string& answer) {
  nlohmann::json j = nlohmann::json::parse(answer, nullptr, false);
  return j.is_object() ? j : nlohmann::json();
}

bool MemberIs(const nlohmann::json& j, const char* member, const char* value) {
  if (!j.is_object()) return false;
  auto it = j.find(member);
  return it != j.end() && it->is_string() && it->get<std::string>() == value;
}

}  // namespace

QString MaskedPhone(const QString& phone) {
  return QStringLiteral("手机短信(") + phone.left(3) + QStringLiteral("****") + phone.mid(7, 4) +
         QStringLiteral(")");
}

SmsWindow::SmsWindow(std::string phone, std::string machine_id, RiskReporter& risk,
                     Messenger& messages, QWidget* parent)
    : QDialog(parent),
      phone_(std::move(phone)),
      machine_id_(std::move(machine_id)),
      risk_(risk),
      messages_(messages) {
  setWindowTitle(QStringLiteral("安全验证"));
  setModal(true);

  ed_phone_ = new QLineEdit(MaskedPhone(QString::fromStdString(phone_)));
  ed_phone_->setObjectName(QStringLiteral("edPhone"));
  ed_phone_->setReadOnly(true);
  ed_phone_->installEventFilter(this);
  ed_verify_code_ = new QLineEdit;
  ed_verify_code_->setObjectName(QStringLiteral("edVerifyCode"));
  ed_verify_code_->setMaxLength(12);
  btn_send_ = new QPushButton(QString::fromUtf8(kSendCaption));
  btn_send_->setObjectName(QStringLiteral("BtnSendVerifyToken"));
  btn_ok_ = new QPushButton(QStringLiteral("确定(&S)"));
  btn_ok_->setObjectName(QStringLiteral("BtnOK"));
  btn_ok_->setDefault(true);
  btn_quit_ = new QPushButton(QStringLiteral("取消(&E)"));
  btn_quit_->setObjectName(QStringLiteral("BtnQuit"));
  tmr1_ = new QTimer(this);
  tmr1_->setInterval(1000);

  auto* phone_row = new QHBoxLayout;
  phone_row->addWidget(ed_phone_, 1);
  phone_row->addWidget(btn_send_);
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("手机号"), phone_row);
  form->addRow(QStringLiteral("验证码"), ed_verify_code_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btn_ok_);
  buttons->addWidget(btn_quit_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(buttons);
  setMinimumWidth(360);

  connect(btn_send_, &QPushButton::clicked, this, &SmsWindow::SendCode);
  connect(btn_ok_, &QPushButton::clicked, this, &SmsWindow::Confirm);
  connect(btn_quit_, &QPushButton::clicked, this, &QDialog::reject);
  connect(tmr1_, &QTimer::timeout, this, &SmsWindow::Tick);
}

void SmsWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Asked once the window is on screen, so a failure message appears over it.
  if (!token_requested_) {
    token_requested_ = true;
    QTimer::singleShot(0, this, &SmsWindow::RequestToken);
  }
}

void SmsWindow::RequestToken() {
  token_.clear();
  const std::string answer = risk_.ReportRiskEvent("", machine_id_, "getVerifyToken", phone_);
  nlohmann::json j = Object(answer);
  if (!MemberIs(j, "result", "success")) {
    messages_.Warning(QStringLiteral("获取验证令牌失败！重新登录！"));
    return;
  }
  auto it = j.find("token");
  if (it != j.end()) token_ = it->is_string() ? it->get<std::string>() : it->dump();
}

void SmsWindow::SendCode() {
  // The phone field always carries its "手机短信(...)" frame; what must not be blank is the
  // number behind it.
  if (IsBlank(phone_)) {
    messages_.Warning(QStringLiteral("手机号码不能为空！"));
    return;
  }
  const std::string answer = risk_.ReportRiskEvent("", token_, "sendVerifyCode", phone_);
  if (!MemberIs(Object(answer), "result", "success")) {
    messages_.Warning(QStringLiteral("发送验证码不成功！请重试！"));
    return;
  }
  counter_ = kCountdownSeconds;
  // Disabled at once, so a second click in the first second cannot send a second code.
  btn_send_->setEnabled(false);
  btn_send_->setText(QStringLiteral("等待(%1)").arg(counter_));
  tmr1_->start();
  ed_verify_code_->setFocus();
}

void SmsWindow::Tick() {
  --counter_;
  btn_send_->setText(QStringLiteral("等待(%1)").arg(counter_));
  btn_send_->setEnabled(false);
  if (counter_ <= 0) {
    tmr1_->stop();
    btn_send_->setEnabled(true);
    btn_send_->setText(QString::fromUtf8(kSendCaption));
  }
}

void SmsWindow::Confirm() {
  const std::string code = ed_verify_code_->text().toStdString();
  if (IsBlank(code)) {
    messages_.Warning(QStringLiteral("验证码不能为空！"));
    return;
  }
  nlohmann::json checked = Object(risk_.ReportRiskEvent("", token_, "checkVerifyCode", code));
  if (!MemberIs(checked, "result", "success") || !MemberIs(checked, "verifyResult", "success")) {
    messages_.Warning(QStringLiteral("验证码不对！"));
    return;
  }
  nlohmann::json passed = Object(risk_.ReportRiskEvent("", token_, "isVerifyPassed", code));
  if (MemberIs(passed, "result", "success") && MemberIs(passed, "verifyResult", "success")) {
    tmr1_->stop();
    accept();
  }
}

bool SmsWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ed_phone_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    const bool digit = key->key() >= Qt::Key_0 && key->key() <= Qt::Key_9 &&
                       !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
    const bool allowed = digit || key->key() == Qt::Key_Backspace ||
                         key->matches(QKeySequence::Paste) || key->key() == Qt::Key_Tab ||
                         key->key() == Qt::Key_Backtab;
    if (!allowed) return true;
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace ob::ui
