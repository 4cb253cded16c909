// The tray window as a whole program: the main window wired to the service (start-up, the
// timers and passes of the runtime), run until "退出系统".
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/http_client.h"
#include "core/time.h"
#include "download/activity_log.h"
#include "shell/service.h"

namespace ob {
class ServiceRuntime;
}

namespace ob::ui {

class BusyGuard;
class GuiWaiter;
class LogPage;
class MainWindow;
class Messenger;
class WindowStartupUi;

// The operation-log page drives the runtime: edited settings reach the scheduler, and the
// auto-download, refund and presale boxes act on their timers when clicked. The pool count
// is shown in its field.
void ConnectPageToRuntime(LogPage& page, ServiceRuntime& runtime);

// The window, its start-up interface and the service, inside an existing QApplication.
class TrayProgram {
 public:
  // messages: where boxes go (nullptr: real message boxes over the window).
  TrayProgram(ServiceOptions options, const Clock& clock, Messenger* messages = nullptr);
  ~TrayProgram();

  // Start-up and the armed runtime; kServiceExitOk or the service's exit code (a taken
  // port: after the warning).
  int Start();

  // Called once "退出系统" made the logout report and the running pass (if any) ended.
  void SetQuitFunction(std::function<void()> quit) { quit_ = std::move(quit); }

  MainWindow& window() { return *window_; }
  Service& service() { return *service_; }

 private:
  // The data pages, once start-up has a database; placeholders otherwise.
  void InstallPages();

  const Clock& clock_;
  std::unique_ptr<Messenger> own_messages_;
  Messenger* messages_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<FileActivityLog> file_log_;
  std::unique_ptr<WindowStartupUi> ui_;
  std::unique_ptr<GuiWaiter> waiter_;
  std::unique_ptr<Service> service_;
  std::unique_ptr<BusyGuard> busy_;
  // The Pinduoduo relay of the authorization window.
  std::unique_ptr<api::HttpClient> auth_http_;
  std::optional<DatePresets> presets_;
  std::function<void()> quit_;
};

// Creates the Qt application, runs a TrayProgram and returns the exit code once the user
// chose "退出系统". The application's argv is the program name only.
int RunTrayWindow(ServiceOptions options);

}  // namespace ob::ui
