// "获取用户授权": the platform's authorization address for one shop, opened in the default
// browser, the code pasted back ("复制浏览器的授权码粘贴此处..." or "获取令牌"), the asynchronous
// token exchange, and the service-market menu. The window closes with OK once it holds a
// token; platform refusals are shown and the window stays for another try.
#pragma once

#include <QDialog>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/http_client.h"
#include "core/settings.h"
#include "core/time.h"
#include "download/activity_log.h"
#include "shops/authorization.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace ob::ui {

class Messenger;

// Opens an address in the default browser; false when it could not.
using UrlOpener = std::function<bool(const QUrl&)>;
UrlOpener DefaultUrlOpener();

// "输入店铺订购授权码": a box for pasting a code.
class OtherAuthDialog final : public QDialog {
  Q_OBJECT

 public:
  explicit OtherAuthDialog(QWidget* parent = nullptr);
  // The memo text trimmed of leading and trailing blanks.
  QString code() const;

  QPlainTextEdit* memo() const { return memo_; }
  QPushButton* paste_button() const { return paste_; }
  QPushButton* ok_button() const { return ok_; }
  QPushButton* close_button() const { return close_; }

 private:
  QPlainTextEdit* memo_;
  QPushButton* paste_;
  QPushButton* ok_;
  QPushButton* close_;
};

struct AuthWindowDeps {
  const DeploySettings& deploy;  // addresses of the flow and the service markets
  api::HttpClient& http;         // the Pinduoduo relay
  ActivityLog& log;
  const Clock& clock;
  Messenger& messages;
  UrlOpener open_url = DefaultUrlOpener();
};

class AuthWindow final : public QDialog {
  Q_OBJECT

 public:
  AuthWindow(shops::AuthShop shop, AuthWindowDeps deps, QWidget* parent = nullptr);
  ~AuthWindow() override;

  // The token the window closed with; nullopt when it closed without one.
  const std::optional<shops::TokenOutcome>& token() const { return token_; }

  // Runs the exchange with a code, or with the code of a pasted address (by the capture
  // rules); nothing for blank text or while an exchange is out.
  void ExchangeInput(const QString& text);
  // A navigation of a page shown in the window: a code only from the redirect page.
  void Navigated(const QUrl& url);
  bool exchanging() const { return exchanging_; }

  QLineEdit* url_edit() const { return url_edit_; }
  QPushButton* token_button() const { return token_button_; }      // "获取令牌(...)"
  QPushButton* browser_button() const { return browser_button_; }  // "在浏览器授权"
  QPushButton* paste_button() const { return paste_button_; }  // "复制浏览器的授权码粘贴此处..."
  QMenu* market_menu() const { return market_menu_; }
  QTimer* open_timer() const { return open_timer_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void OpenInBrowser();
  void AskCode();
  void PasteCode();
  void AddMarketItem(const QString& caption, const char* key, bool visible);
  void Outcome(const shops::TokenOutcome& outcome);

  shops::AuthShop shop_;
  AuthWindowDeps deps_;
  shops::AuthSettings settings_;
  std::unique_ptr<shops::FormPoster> poster_;
  std::unique_ptr<shops::TokenExchange> exchange_;
  std::optional<shops::TokenOutcome> token_;
  bool exchanging_ = false;
  bool shown_once_ = false;
  QLineEdit* url_edit_;
  QPushButton* token_button_;
  QPushButton* browser_button_;
  QPushButton* paste_button_;
  QMenu* market_menu_;
  QTimer* open_timer_;
};

}  // namespace ob::ui
