// The service ("orderbridge", "orderbridge --headless", "orderbridge run", and the same with
// orderbridge-nox): start-up, the download timers and the tick, until SIGTERM or SIGINT.
// orderbridge opens the tray window when a display exists; with --headless, without a
// display, and always in orderbridge-nox (which has no widgets) it runs without a window and
// logs to standard output and the daily log file.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/command_env.h"
#include "core/settings.h"
#include "core/time.h"
#include "db/connection_string.h"
#include "download/activity_log.h"
#include "download/download_context.h"
#include "download/waiter.h"

#ifdef OB_HAVE_GUI
#include "ui/tray_app.h"
#endif
#include <QCoreApplication>

#include "shell/headless_ui.h"
#include "shell/service.h"
#include "transport/qt_http_client.h"

#ifndef OB_PROGRAM_NAME
#define OB_PROGRAM_NAME "orderbridge"
#endif

namespace ob::app {
namespace {

constexpr const char* kUsage = OB_PROGRAM_NAME " [run] [--headless] [--config DIR] [--db CONNSTR]";

// The stop signals are blocked in every thread (before any is started) and taken by
// sigwait on a watcher thread, so no handler runs in signal context and no thread is
// interrupted in the middle of a call.
sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return true;
  }
  return false;
}

int RunHeadless(const std::string& config_dir, const std::optional<std::string>& database,
                bool wanted_window) {
  const sigset_t stop = StopSignals();
  SystemClock clock;
  FileActivityLog log(PathsIn(config_dir).log_dir, clock);
  // A --db string is for this run only; the first line says so, so that nobody looks for it in
  // the settings file.
  const std::string db_note = database ? "，本次运行使用 --db 指定的数据库 " +
                                             db::MaskPassword(*database) + "（不写入设置文件）"
                                       : std::string();
  log.Progress(
      Stamped(clock, "：" OB_PROGRAM_NAME " 已启动（无窗口），配置目录 " + config_dir + db_note));
  if (wanted_window) {
    log.Progress(Stamped(clock, "：" OB_PROGRAM_NAME " 没有托盘窗口，以无窗口方式运行"));
  }

  static int argc = 1;
  static char name[] = OB_PROGRAM_NAME;
  static char* argv[] = {name, nullptr};
  ob::transport::PreferPlainEventLoop();
  QCoreApplication qt(argc, argv);

  SleepWaiter sleeper(ReadWaitScale(config_dir));
  HeadlessUi ui(log, clock);
  ServiceOptions options;
  options.config_dir = config_dir;
  options.database = database;
  Service service(std::move(options), log, clock, ui, sleeper, [&sleeper] { sleeper.Stop(); });
  if (int rc = service.Start(); rc != kServiceExitOk) {
    PrintError(service.problem());
    if (rc == kServiceExitPortTaken) {
      PrintError(
          "another copy of orderbridge (or another program) holds the listening port; "
          "set ListenPort in section [TCPServer] of " +
          service.paths().settings_file + " to run a second one");
    }
    return rc;
  }

  // The watcher turns the first stop signal into an orderly stop: the running wait ends at
  // once, the pass ends after its committed page or between shops, then the loop ends.
  ServiceRuntime& runtime = service.runtime();
  QObject::connect(&runtime, &ServiceRuntime::Stopped, &qt, &QCoreApplication::quit,
                   Qt::QueuedConnection);
  int signal_number = 0;
  pthread_t watcher_thread{};
  struct Watcher {
    const sigset_t* set;
    int* signal_number;
    SleepWaiter* sleeper;
    ServiceRuntime* runtime;
  } watcher{&stop, &signal_number, &sleeper, &runtime};
  pthread_create(
      &watcher_thread, nullptr,
      [](void* p) -> void* {
        auto* w = static_cast<Watcher*>(p);
        while (sigwait(w->set, w->signal_number) != 0) {
        }
        w->sleeper->Stop();
        w->runtime->RequestStopFromAnyThread();
        return nullptr;
      },
      &watcher);

  qt.exec();
  log.Progress(Stamped(clock, std::string("：" OB_PROGRAM_NAME " 正在停止（") +
                                  (signal_number == SIGTERM  ? "收到 SIGTERM"
                                   : signal_number == SIGINT ? "收到 SIGINT"
                                                             : "事件循环已结束") +
                                  "）"));
  if (signal_number == 0) pthread_kill(watcher_thread, SIGTERM);
  pthread_join(watcher_thread, nullptr);
  service.Exit();
  log.Progress(Stamped(clock, "：" OB_PROGRAM_NAME " 已停止"));
  return kExitOk;
}

int RunService(const std::vector<std::string>& words) {
  if (PrintHelpIfAsked(words, kUsage)) return kExitOk;
  Args args = Args::Parse(words, {"headless"});
  if (!CheckOptions(args, {"config", "db", "headless"}, kUsage)) return kExitUsage;

  const sigset_t stop = StopSignals();
  if (int rc = pthread_sigmask(SIG_BLOCK, &stop, nullptr); rc != 0) {
    PrintError(std::string("cannot block the stop signals: ") + std::strerror(rc));
    return kExitFailed;
  }
  const std::string config_dir = ResolveConfigDir(args.Get("config"));
  if (Status s = EnsureDirectory(config_dir); !s) {
    PrintError(s.message());
    return kExitFailed;
  }
  const bool want_window = !args.Has("headless") && HasDisplay();
  std::optional<std::string> database = args.Get("db");
  if (const char* pwd = std::getenv("OB_DB_PASSWORD"); database && pwd != nullptr && *pwd) {
    database = db::WithPassword(*database, pwd);
  }
#ifdef OB_HAVE_GUI
  if (want_window) {
    ServiceOptions options;
    options.config_dir = config_dir;
    options.database = database;
    return ui::RunTrayWindow(std::move(options));
  }
#endif
  // Here a wanted window means this program has none: the log says why there is none.
  return RunHeadless(config_dir, database, want_window);
}

}  // namespace

OB_REGISTER_COMMAND("run", "the service: runs until SIGTERM or SIGINT (the default command)",
                    RunService);

}  // namespace ob::app
