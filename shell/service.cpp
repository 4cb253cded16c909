#include "shell/service.h"

#include "db/statement_trace.h"
#include "risk/machine_id.h"
#include "transport/qt_http_client.h"

namespace ob {

Service::Service(ServiceOptions options, ActivityLog& log, const Clock& clock, StartupUi& ui,
                 Waiter& waiter, std::function<void()> stop_waits)
    : options_(std::move(options)),
      log_(log),
      clock_(clock),
      ui_(ui),
      waiter_(waiter),
      stop_waits_(std::move(stop_waits)) {}

Service::~Service() {
  // The runtime and start-up use the pool, the client and the listener: they go first.
  if (startup_) startup_->FollowReportFlag({});
  runtime_.reset();
  startup_.reset();
  listener_.reset();
  pool_.reset();
}

int Service::Start() {
  paths_ = PathsIn(options_.config_dir);
  settings_ = SettingsFile(paths_.settings_file);
  if (Status s = settings_.Load(); !s) {
    problem_ = s.message();
    log_.Error(StampedIso(clock_, problem_));
    return kServiceExitFailed;
  }
  db::ApplyStatementTraceSetting(settings_, paths_.log_dir);
  deploy_ = DeploySettings(paths_.deploy_file);
  if (Status s = deploy_.Load(); !s) {
    problem_ = s.message();
    log_.Error(StampedIso(clock_, problem_));
    return kServiceExitFailed;
  }
  log_.Progress(Stamped(clock_, "：配置目录 " + paths_.dir));

  transport::QtHttpOptions http_options;
  http_options.extra_ca_file = deploy_.GetOr(transport::kExtraCaFileKey, "");
  http_ = std::make_unique<transport::QtHttpClient>(http_options);
  pool_ = std::make_unique<db::TConnectionPools>();
  listener_ = std::make_unique<PortForwarder>();
  startup_ = std::make_unique<Startup>(StartupDeps{settings_,
                                                   deploy_,
                                                   paths_,
                                                   log_,
                                                   clock_,
                                                   ui_,
                                                   *pool_,
                                                   *http_,
                                                   *listener_,
                                                   risk::MachineId(),
                                                   options_.database,
                                                   {}});
  switch (startup_->Run()) {
    case StartupEnd::kRunning:
      break;
    case StartupEnd::kPortTaken:
      problem_ = startup_->listener_problem();
      return kServiceExitPortTaken;
    case StartupEnd::kListenerInvalid:
      problem_ = startup_->listener_problem();
      return kServiceExitFailed;
  }
  if (auto key = deploy_.Require(deploy::kRelayKey); !key && startup_->database_ready()) {
    log_.Error(StampedIso(clock_, "：" + key.message()));
  }

  runtime_ = std::make_unique<ServiceRuntime>(RuntimeDeps{settings_,
                                                          deploy_,
                                                          *startup_,
                                                          *pool_,
                                                          *http_,
                                                          log_,
                                                          waiter_,
                                                          clock_,
                                                          ui_,
                                                          stop_waits_,
                                                          options_.table,
                                                          {}});
  // Reports follow "回传订单日志" as the running window shows it, not as it was at start.
  startup_->FollowReportFlag([rt = runtime_.get()] { return rt->settings().brindle.IsHCLog; });
  runtime_->Arm();
  armed_after_ms_ = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - created_)
                        .count();
  log_.Progress(
      Stamped(clock_, "：定时器已启动（启动用时 " + std::to_string(armed_after_ms_) + " ms）"));
  return kServiceExitOk;
}

void Service::Exit() {
  if (startup_) startup_->ExitReport();
}

}  // namespace ob
