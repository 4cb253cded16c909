// The SMS verification window "安全验证": the user asks the risk service for a code sent to
// the phone and types it in. Every request goes through the RiskReporter, so the window is
// tested against a fake service or the simulator.
#pragma once

#include <QDialog>
#include <QString>
#include <string>

#include "download/download_context.h"

class QLineEdit;
class QPushButton;
class QTimer;

namespace ob::ui {

class Messenger;

// "手机短信(" + first 3 characters + "****" + characters 8 to 11 + ")".
QString MaskedPhone(const QString& phone);

class SmsWindow final : public QDialog {
  Q_OBJECT

 public:
  // machine_id is the subject of the token request. exec() returns Accepted only when the
  // service confirmed the code.
  SmsWindow(std::string phone, std::string machine_id, RiskReporter& risk, Messenger& messages,
            QWidget* parent = nullptr);

  static constexpr int kCountdownSeconds = 60;

  // One second of the resend countdown (the timer calls it; tests may too).
  void Tick();

  const std::string& token() const { return token_; }
  int counter() const { return counter_; }
  QLineEdit* phone_field() const { return ed_phone_; }
  QLineEdit* code_field() const { return ed_verify_code_; }
  QPushButton* send_button() const { return btn_send_; }
  QPushButton* ok_button() const { return btn_ok_; }
  QPushButton* quit_button() const { return btn_quit_; }
  QTimer* timer() const { return tmr1_; }

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void RequestToken();
  void SendCode();
  void Confirm();

  std::string phone_;
  std::string machine_id_;
  RiskReporter& risk_;
  Messenger& messages_;
  std::string token_;
  int counter_ = 0;
  bool token_requested_ = false;

  QLineEdit* ed_phone_;
  QLineEdit* ed_verify_code_;
  QPushButton* btn_send_;
  QPushButton* btn_ok_;
  QPushButton* btn_quit_;
  QTimer* tmr1_;
};

}  // namespace ob::ui
