/*
 * Obtains an authorization code for one shop and trades it for a token. The first show fills in
 * the address and starts a one-second timer that opens it in the browser. The code comes back
 * through a text prompt, the paste dialog or a page navigation, and each route hands it to the
 * same exchange. exchanging_ is set before an exchange starts and cleared when its outcome
 * arrives, so input in between is ignored. A token is stored and closes the window; other outcomes
 * leave it open.
 */
#include "ui/auth_window.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "core/text.h"
#include "shops/qt_form_poster.h"
#include "transport/qt_http_client.h"
#include "ui/message_box.h"

namespace ob::ui {

namespace {

constexpr int kOpenDelayMs = 1000;

QPushButton* BlueBoldButton(const QString& caption, QWidget* parent) {
  auto* b = new QPushButton(caption, parent);
  QFont f = b->font();
  f.setBold(true);
  b->setFont(f);
  b->setStyleSheet(QStringLiteral("color: #0050c8;"));
  return b;
}

}  // namespace

UrlOpener DefaultUrlOpener() {
  return [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

OtherAuthDialog::OtherAuthDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("输入店铺订购授权码"));
  setModal(true);
  auto* hint = new QLabel(
      QStringLiteral("授权方法：订购成功后-->我订购的服务中-->点【立即使用】查看"), this);
  memo_ = new QPlainTextEdit(this);
  QFont f = memo_->font();
  // pointSize() is -1 when the font was set in pixels, so doubling is done only for a positive
  // size: 9 becomes 18, and -1 falls back to 18.
  f.setPointSize(f.pointSize() > 0 ? f.pointSize() * 2 : 18);
  memo_->setFont(f);
  paste_ = new QPushButton(QStringLiteral("粘贴授权码"), this);
  ok_ = new QPushButton(QStringLiteral("确定"), this);
  close_ = new QPushButton(QStringLiteral("关闭"), this);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(paste_);
  buttons->addStretch(1);
  buttons->addWidget(ok_);
  buttons->addWidget(close_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(hint);
  layout->addWidget(memo_, 1);
  layout->addLayout(buttons);
  connect(paste_, &QPushButton::clicked, this,
          [this] { memo_->setPlainText(QApplication::clipboard()->text()); });
  // OK accepts whatever the box holds, even nothing; a blank code is dropped later by
  // ExchangeInput.
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  connect(close_, &QPushButton::clicked, this, &QDialog::reject);
}

QString OtherAuthDialog::code() const { return Q(Trim(memo_->toPlainText().toStdString())); }

// settings_ is read through deps_ because the deps parameter has already been moved from, which
// relies on deps_ being declared before settings_. deps_ holds references, so the deploy settings,
// HTTP client, log, clock and messenger must outlive the window.
AuthWindow::AuthWindow(shops::AuthShop shop, AuthWindowDeps deps, QWidget* parent)
    : QDialog(parent),
      shop_(std::move(shop)),
      deps_(std::move(deps)),
      settings_(shops::ReadAuthSettings(deps_.deploy)) {
  setWindowTitle(QStringLiteral("获取用户授权"));
  setModal(true);
  // The poster belongs to the window: closing it drops any answer still on its way.
  poster_ =
      std::make_unique<shops::QtFormPoster>(deps_.deploy.GetOr(transport::kExtraCaFileKey, ""));
  // Needs poster_ to exist already. Being declared after poster_, exchange_ is also destroyed
  // before it.
  exchange_ = std::make_unique<shops::TokenExchange>(shop_, settings_, *poster_, deps_.http,
                                                     deps_.log, deps_.clock);

  auto* menu_bar = new QMenuBar(this);
  market_menu_ = menu_bar->addMenu(QStringLiteral("订购API接口"));
  AddMarketItem(QStringLiteral("订购淘宝、天猫API接口..."), shops::keys::kTaobaoMarketUrl, true);
  AddMarketItem(QStringLiteral("订购京东API接口..."), shops::keys::kJdMarketUrl, true);
  AddMarketItem(QStringLiteral("订购拼多多API接口..."), shops::keys::kPddMarketUrl, true);
  AddMarketItem(QStringLiteral("订购苏宁API接口..."), shops::keys::kSuningMarketUrl, true);
  // The separator and the entry below it are created hidden, so the menu shows four entries.
  market_menu_->addSeparator()->setVisible(false);
  AddMarketItem(QStringLiteral("订购唯品会API接口..."), shops::keys::kVipConsoleUrl, false);

  token_button_ = new QPushButton(QStringLiteral("获取令牌(淘、京、拼、唯、1688)"), this);
  QFont bold = token_button_->font();
  bold.setBold(true);
  token_button_->setFont(bold);

  auto* panel = new QFrame(this);
  // The rule has no selector, so the label inside the panel takes the same background.
  panel->setStyleSheet(QStringLiteral("background: #fff3a0;"));
  auto* label = new QLabel(
      QStringLiteral("请在下方淘宝授权页面登陆店铺账号(有安全警告请点“否”),登陆后点击[授权]即可！"),
      panel);
  label->setWordWrap(true);
  auto* panel_layout = new QHBoxLayout(panel);
  panel_layout->addWidget(label);

  url_edit_ = new QLineEdit(this);
  url_edit_->setFrame(false);
  url_edit_->setReadOnly(true);
  browser_button_ = BlueBoldButton(QStringLiteral("在浏览器授权"), this);
  paste_button_ = BlueBoldButton(QStringLiteral("复制浏览器的授权码粘贴此处..."), this);

  // No page is shown inside the window in this build: the default browser shows it.
  auto* note = new QLabel(
      QStringLiteral("授权页面在默认浏览器中打开。授权后，把页面显示的授权码（或浏览器地址栏的"
                     "完整地址）复制下来，点“复制浏览器的授权码粘贴此处...”粘贴。"),
      this);
  note->setWordWrap(true);

  auto* row = new QHBoxLayout;
  row->addWidget(url_edit_, 1);
  row->addWidget(browser_button_);
  row->addWidget(paste_button_);
  auto* layout = new QVBoxLayout(this);
  layout->setMenuBar(menu_bar);
  layout->addWidget(token_button_);
  layout->addWidget(panel);
  layout->addLayout(row);
  layout->addWidget(note, 1);
  resize(760, 360);

  // Only configured here; showEvent starts it, so a window that is built but not shown opens no
  // browser.
  open_timer_ = new QTimer(this);
  open_timer_->setSingleShot(true);
  open_timer_->setInterval(kOpenDelayMs);
  connect(open_timer_, &QTimer::timeout, this, &AuthWindow::OpenInBrowser);
  connect(browser_button_, &QPushButton::clicked, this, &AuthWindow::OpenInBrowser);
  connect(paste_button_, &QPushButton::clicked, this, &AuthWindow::PasteCode);
  connect(token_button_, &QPushButton::clicked, this, &AuthWindow::AskCode);
}

AuthWindow::~AuthWindow() = default;

void AuthWindow::AddMarketItem(const QString& caption, const char* key, bool visible) {
  QAction* action = market_menu_->addAction(caption);
  action->setVisible(visible);
  // The lambda keeps the key pointer, not a copy of the text, so callers must pass a string that
  // outlives the action. The address is looked up at each click.
  connect(action, &QAction::triggered, this, [this, key] {
    const std::string url = deps_.deploy.GetOr(key, "");
    if (IsBlank(url)) {
      deps_.messages.Warning(QStringLiteral("deploy.ini 中没有设置 ") + Q(key));
      return;
    }
    if (deps_.open_url) deps_.open_url(QUrl(Q(url)));
  });
}

// Qt calls this again whenever the window is hidden and reshown; shown_once_ keeps a later show
// from opening the browser again.
void AuthWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (shown_once_) return;
  shown_once_ = true;
  url_edit_->setText(Q(shops::AuthorizationUrl(shop_, settings_)));
  // setText leaves the cursor at the end, which would scroll a long address out of view; moving it
  // to 0 shows the beginning.
  url_edit_->setCursorPosition(0);
  open_timer_->start();
}

// Shared by the timer and the button. An empty address or an absent opener is passed over
// silently; only an opener that returns false brings the warning, and the address stays in the
// field for copying.
void AuthWindow::OpenInBrowser() {
  const QString url = url_edit_->text();
  if (url.isEmpty() || !deps_.open_url) return;
  if (!deps_.open_url(QUrl(url))) {
    deps_.messages.Warning(QStringLiteral("无法打开默认浏览器，请复制地址到浏览器中打开"));
  }
}

void AuthWindow::AskCode() {
  std::optional<QString> code =
      deps_.messages.AskText(QStringLiteral("输入授权码"), QStringLiteral("输入授权码"));
  if (code) ExchangeInput(*code);
}

void AuthWindow::PasteCode() {
  OtherAuthDialog dialog(this);
  // exec() blocks in its own event loop, and the text is read after it returns while the dialog
  // still exists. Closing or rejecting it discards the text.
  if (dialog.exec() == QDialog::Accepted) ExchangeInput(dialog.code());
}

void AuthWindow::ExchangeInput(const QString& text) {
  if (exchanging_ || IsBlank(text.toStdString())) return;
  const shops::CapturedCode code =
      shops::CodeFromInput(text.toStdString(), shop_.source, settings_);
  // No code means no exchange: a reason is shown if the parser gave one, otherwise the input is
  // dropped quietly.
  if (code.code.empty()) {
    if (!code.reason.empty()) deps_.messages.Warning(Q(code.reason));
    return;
  }
  // Set before Start so that an outcome delivered during the call can clear it; setting it
  // afterwards would leave the window refusing input.
  exchanging_ = true;
  exchange_->Start(code.code, [this](const shops::TokenOutcome& o) { Outcome(o); });
}

void AuthWindow::Navigated(const QUrl& url) {
  if (exchanging_ || !shops::WatchesNavigation(shop_.source)) return;
  // FullyEncoded keeps percent escapes as they are, so a space reaches the parser as %20. Unlike
  // pasted input, an address without a code gives no warning, since ordinary page changes pass
  // through here too.
  const shops::CapturedCode code = shops::CodeFromNavigation(
      url.toString(QUrl::FullyEncoded).toStdString(), shop_.source, settings_);
  if (code.code.empty()) return;
  exchanging_ = true;
  exchange_->Start(code.code, [this](const shops::TokenOutcome& o) { Outcome(o); });
}

void AuthWindow::Outcome(const shops::TokenOutcome& outcome) {
  // Cleared ahead of the switch so that every outcome, including the silent ones, permits another
  // try.
  exchanging_ = false;
  switch (outcome.kind) {
    case shops::TokenOutcome::Kind::kToken:
      // Stored before accept(), whose signals may lead a listener to read token() at once.
      token_ = outcome;
      accept();
      return;
    case shops::TokenOutcome::Kind::kRefused:
      deps_.messages.Warning(Q(outcome.message));
      return;
    case shops::TokenOutcome::Kind::kHttpError:
      deps_.messages.Error(Q(outcome.message));
      return;
    case shops::TokenOutcome::Kind::kNothing:
    case shops::TokenOutcome::Kind::kNoRequest:
      return;
  }
}

}  // namespace ob::ui
