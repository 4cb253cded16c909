#include "ui/tray_app.h"

#include <pthread.h>
#include <signal.h>

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QMetaObject>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "download/download_context.h"
#include "shell/runtime.h"
#include "transport/qt_http_client.h"
#include "ui/gui_waiter.h"
#include "ui/log_page.h"
#include "ui/main_window.h"
#include "ui/message_box.h"
#include "ui/pages/page_services.h"
#include "ui/pages/rate_page.h"
#include "ui/pages/refund_page.h"
#include "ui/pages/shop_page.h"
#include "ui/pages/trade_page.h"
#include "ui/qt_activity_log.h"
#include "ui/shop_settings_dialog.h"
#include "ui/window_startup_ui.h"

namespace ob::ui {
namespace {

// The settings as the page shows them; what the page has no control for stays as the
// runtime knows it.
Settings PageSettings(const LogPage& page, const ServiceRuntime& runtime) {
  Settings s = runtime.settings();
  const std::string connection = s.brindle.ADOConnection;
  s.server = page.ServerValues();
  s.brindle = page.BrindleValues();
  s.brindle.ADOConnection = connection;
  return s;
}

// The pages' user actions take the runtime's busy flag.
class RuntimeBusyGuard final : public BusyGuard {
 public:
  explicit RuntimeBusyGuard(ServiceRuntime& runtime) : runtime_(runtime) {}
  bool TryBegin() override { return runtime_.TryBeginUserAction(); }
  void End() override { runtime_.EndUserAction(); }

 private:
  ServiceRuntime& runtime_;
};

// SIGTERM and SIGINT end the tray program as "退出系统" does. They are blocked in every
// thread and taken by sigwait on a thread of their own, so no handler runs in signal context;
// the reaction runs on the window's thread.
class StopSignalWatcher {
 public:
  explicit StopSignalWatcher(std::function<void()> on_signal) : on_signal_(std::move(on_signal)) {
    sigemptyset(&set_);
    sigaddset(&set_, SIGTERM);
    sigaddset(&set_, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    thread_ = std::thread([this] {
      int number = 0;
      while (sigwait(&set_, &number) == 0) {
        if (done_) return;
        signalled_ = true;
        QMetaObject::invokeMethod(
            qApp, [this] { on_signal_(); }, Qt::QueuedConnection);
      }
    });
  }
  ~StopSignalWatcher() {
    done_ = true;
    pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
  }
  bool signalled() const { return signalled_; }

 private:
  std::function<void()> on_signal_;
  sigset_t set_;
  std::atomic<bool> done_{false};
  std::atomic<bool> signalled_{false};
  std::thread thread_;
};

}  // namespace

void ConnectPageToRuntime(LogPage& page, ServiceRuntime& runtime) {
  ServiceRuntime* rt = &runtime;
  LogPage* p = &page;
  QObject::connect(p, &LogPage::Edited, rt, [p, rt] { rt->ApplySettings(PageSettings(*p, *rt)); });
  auto clicked = [p, rt](PassKind kind, bool checked) {
    rt->ApplySettings(PageSettings(*p, *rt));
    rt->CheckBoxClicked(kind, checked);
  };
  QObject::connect(p, &LogPage::AutoDownClicked, rt,
                   [clicked](bool checked, int, int) { clicked(PassKind::kOrder, checked); });
  QObject::connect(p, &LogPage::RefundClicked, rt,
                   [clicked](bool checked, int) { clicked(PassKind::kRefund, checked); });
  QObject::connect(p, &LogPage::PresaleClicked, rt,
                   [clicked](bool checked, int) { clicked(PassKind::kPresale, checked); });
  QObject::connect(rt, &ServiceRuntime::PoolCountChanged, p, &LogPage::SetPoolCount);
}

TrayProgram::TrayProgram(ServiceOptions options, const Clock& clock, Messenger* messages)
    : clock_(clock) {
  window_ = std::make_unique<MainWindow>(clock_);
  if (!messages) {
    own_messages_ = std::make_unique<BoxMessenger>(window_.get());
    messages = own_messages_.get();
  }
  messages_ = messages;
  const ConfigPaths paths = PathsIn(options.config_dir);
  // The tray run keeps the same daily log files as the headless service.
  file_log_ = std::make_unique<FileActivityLog>(paths.log_dir, clock_, /*echo_stdout=*/false);
  window_->activity_log()->SetMirror(file_log_.get());
  ui_ = std::make_unique<WindowStartupUi>(*window_, *messages_, paths.database_file);
  // Start-up presets the dates before the pages exist; they take them when made.
  ui_->SetDatePresetHandler([this](const DatePresets& p) { presets_ = p; });
  // An empty shop table at start-up: the seller adds the first shop right away.
  ui_->SetNewShopHandler([this] {
    db::Database* db = service_->startup().database();
    if (!db) return;
    ShopSettingsDialog dialog(*db, service_->deploy(), service_->startup().StorageKey(), *messages_,
                              window_.get());
    dialog.exec();
  });
  waiter_ = std::make_unique<GuiWaiter>(ReadWaitScale(options.config_dir));
  service_ = std::make_unique<Service>(std::move(options), *window_->activity_log(), clock_, *ui_,
                                       *waiter_, [w = waiter_.get()] { w->Stop(); });
}

TrayProgram::~TrayProgram() {
  // The service's runtime writes to the window's log until it is gone.
  service_.reset();
  window_->activity_log()->SetMirror(nullptr);
}

int TrayProgram::Start() {
  if (int rc = service_->Start(); rc != kServiceExitOk) return rc;
  window_->SetSettingsFile(&service_->settings());
  ServiceRuntime& runtime = service_->runtime();
  ConnectPageToRuntime(*window_->log_page(), runtime);
  MainWindow* w = window_.get();
  QObject::connect(&runtime, &ServiceRuntime::PassStarted, w, [w] { w->BeginBusy(); });
  QObject::connect(&runtime, &ServiceRuntime::PassEnded, w, [w] { w->EndBusy(); });
  QObject::connect(&runtime, &ServiceRuntime::UserActionStarted, w, [w] { w->BeginBusy(); });
  QObject::connect(&runtime, &ServiceRuntime::UserActionEnded, w, [w] { w->EndBusy(); });
  if (db::Database* db = service_->startup().database()) {
    // The read-only box shows StoreEncrypted as the passes that depend on it read it.
    auto show_store_encrypted = [w, db] {
      w->log_page()->SetStoreEncrypted(ReadStoreEncrypted(*db));
    };
    show_store_encrypted();
    QObject::connect(&runtime, &ServiceRuntime::PassEnded, w,
                     [show_store_encrypted](PassKind kind) {
                       if (kind == PassKind::kOrder || kind == PassKind::kPresale) {
                         show_store_encrypted();
                       }
                     });
  }
  InstallPages();
  window_->SetExitHandler([this] { service_->Exit(); });
  // Quitting waits for a running pass to reach its next wait, so no page is left half done.
  window_->SetQuitFunction([this] {
    window_->hide();
    service_->runtime().RequestStop();
  });
  QObject::connect(
      &runtime, &ServiceRuntime::Stopped, window_.get(),
      [this] {
        if (quit_) quit_();
      },
      Qt::QueuedConnection);
  return kServiceExitOk;
}

void TrayProgram::InstallPages() {
  db::Database* db = service_->startup().database();
  if (!db) return;
  busy_ = std::make_unique<RuntimeBusyGuard>(service_->runtime());
  PageServices services{*db, clock_, *messages_, *busy_, &service_->runtime()};
  auto* shops = new ShopPage(services);
  transport::QtHttpOptions http_options;
  http_options.extra_ca_file = service_->deploy().GetOr(transport::kExtraCaFileKey, "");
  auth_http_ = std::make_unique<transport::QtHttpClient>(http_options);
  shops->SetAuthServices(ShopAuthServices{&service_->deploy(),
                                          [this] { return service_->startup().StorageKey(); },
                                          auth_http_.get(), window_->activity_log()});
  auto* trades = new TradePage(services);
  auto* refunds = new RefundPage(services);
  auto* rates = new RatePage(services);
  if (presets_) {
    trades->SetPeriod(presets_->trade_from, presets_->trade_to);
    refunds->SetPeriod(presets_->refund_from, presets_->refund_to);
    rates->SetPeriod(presets_->rating_from, presets_->rating_to);
  }
  window_->SetPage(MainWindow::kShopPage, shops);
  window_->SetPage(MainWindow::kTradePage, trades);
  window_->SetPage(MainWindow::kRefundPage, refunds);
  window_->SetPage(MainWindow::kRatingPage, rates);
  shops->Reload();
  // The refund list's total ("共N条") is shown on the refund page as well.
  if (QtActivityLog* log = window_->activity_log()) {
    QObject::connect(log, &QtActivityLog::StatusShown, refunds, [refunds](const QString& text) {
      if (text.startsWith(QStringLiteral("共"))) refunds->ShowPageTotal(text);
    });
  }
  // A pass may have fetched JD keys: the key grid shows the store as it now stands.
  QObject::connect(&service_->runtime(), &ServiceRuntime::PassEnded, shops,
                   [shops] { shops->ShowJdKeys(api::ProcessJdKeyStore()); });
}

int RunTrayWindow(ServiceOptions options) {
  // Before Qt starts any thread, so every thread inherits the blocked stop signals.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  static int argc = 1;
  static char name[] = "orderbridge";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("orderbridge"));
  // Qt's own dialogs and standard buttons speak the window's language (Debian package
  // qt6-translations-l10n); without the file they stay in English.
  QTranslator qt_chinese;
  if (qt_chinese.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qt"),
                      QStringLiteral("_"),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QApplication::installTranslator(&qt_chinese);
  }
  SystemClock clock;
  TrayProgram program(std::move(options), clock);

  bool running = false;
  // During start-up (a dialog may be open) a stop signal leaves every event loop, so start-up
  // runs to its end without waiting for anyone and the program ends; afterwards it is the
  // exit command.
  StopSignalWatcher watcher([&] {
    if (running) {
      // A system stop (logout, shutdown, systemctl stop) keeps what the window shows, as
      // closing the window does; "退出系统" itself does not save.
      program.window().SaveSettingsOrLog();
      program.window().Exit();
    } else {
      QCoreApplication::exit(0);
    }
  });
  if (int rc = program.Start(); rc != kServiceExitOk) return rc;
  if (watcher.signalled()) {
    program.service().Exit();
    return kServiceExitOk;
  }
  running = true;
  program.SetQuitFunction([] { QApplication::quit(); });
  return app.exec() == 0 ? kServiceExitOk : kServiceExitFailed;
}

}  // namespace ob::ui
