// Everything the product runs on, put together once for the tray window and the headless
// service: the configuration files, the connection pool, the HTTP client, the listener,
// start-up and the runtime. The caller owns the Qt application object, the StartupUi, the
// log and the waiter, and runs the event loop.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/settings.h"
#include "download/activity_log.h"
#include "download/waiter.h"
#include "shell/runtime.h"
#include "shell/startup.h"
#include "shell/startup_ui.h"

namespace ob {

namespace transport {
class QtHttpClient;
}

struct ServiceOptions {
  std::string config_dir;               // resolved, existing
  std::optional<std::string> database;  // --db: this run only
  DispatchTable table = DefaultDispatchTable();
};

// Exit codes of the service.
inline constexpr int kServiceExitOk = 0;
inline constexpr int kServiceExitFailed = 1;     // a configuration file cannot be read or used
inline constexpr int kServiceExitPortTaken = 3;  // another copy holds the listening port

class Service {
 public:
  Service(ServiceOptions options, ActivityLog& log, const Clock& clock, StartupUi& ui,
          Waiter& waiter, std::function<void()> stop_waits);
  ~Service();

  // Reads the files and runs start-up; on success the runtime exists and the timers are
  // armed. Otherwise the exit code (the reason is in problem()).
  int Start();
  const std::string& problem() const { return problem_; }
  // Milliseconds from the Service's creation to armed timers.
  int64_t armed_after_ms() const { return armed_after_ms_; }

  ServiceRuntime& runtime() { return *runtime_; }
  Startup& startup() { return *startup_; }
  SettingsFile& settings() { return settings_; }
  const DeploySettings& deploy() const { return deploy_; }
  const ConfigPaths& paths() const { return paths_; }

  // "退出系统" (and SIGTERM for the service): the logout report; the settings are not saved.
  void Exit();

 private:
  ServiceOptions options_;
  ActivityLog& log_;
  const Clock& clock_;
  StartupUi& ui_;
  Waiter& waiter_;
  std::function<void()> stop_waits_;
  std::chrono::steady_clock::time_point created_ = std::chrono::steady_clock::now();
  int64_t armed_after_ms_ = -1;
  std::string problem_;
  ConfigPaths paths_;
  SettingsFile settings_{""};
  DeploySettings deploy_;
  std::unique_ptr<db::TConnectionPools> pool_;
  std::unique_ptr<transport::QtHttpClient> http_;
  std::unique_ptr<PortForwarder> listener_;
  std::unique_ptr<Startup> startup_;
  std::unique_ptr<ServiceRuntime> runtime_;
};

}  // namespace ob
