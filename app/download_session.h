// What the commands that run download routines (download, history) set up: the settings and
// deploy.ini, the relay key, the database with its shop list, and then the log on standard
// output and in the daily file, the waits, the HTTP client, the risk reports and the context
// the routines run on. Header-only so that each cmd_*.cpp stays self-contained.
#pragma once

#include <QCoreApplication>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/command_env.h"
#include "core/settings.h"
#include "core/time.h"
#include "db/connection_string.h"
#include "db/shop_registry.h"
#include "download/activity_log.h"
#include "download/context_factory.h"
#include "download/download_context.h"
#include "download/waiter.h"
#include "risk/machine_id.h"
#include "risk/risk_report.h"
#include "risk/risk_request.h"
#include "transport/qt_http_client.h"

namespace ob::app {

// The daily log file keeps the panes; the operator at the console also wants the status
// label ("当前S条/共T条"), which the file leaves out.
class ConsoleActivityLog final : public ActivityLog {
 public:
  explicit ConsoleActivityLog(FileActivityLog& file, bool echo = true) : file_(file), echo_(echo) {}
  size_t ProgressLineCount() const override { return file_.ProgressLineCount(); }
  void ClearProgress() override { file_.ClearProgress(); }

 protected:
  void Emit(Pane pane, const std::string& text) override {
    switch (pane) {
      case Pane::kProgress:
        file_.Progress(text);
        break;
      case Pane::kError:
        file_.Error(text);
        break;
      case Pane::kStatus:
        if (!echo_) break;
        std::fprintf(stdout, "[status] %s\n", text.c_str());
        std::fflush(stdout);
        break;
    }
  }

 private:
  FileActivityLog& file_;
  bool echo_;
};

class DownloadSession {
 public:
  // The settings, the relay key, the database and its shop list (every row); false with the
  // reason printed when any of them is missing.
  bool Open(const Args& args) {
    auto env = OpenCommandEnv(args);
    if (!env) {
      PrintError(env.message());
      return false;
    }
    env_ = std::move(*env);
    auto relay_key = env_.deploy.Require(deploy::kRelayKey);
    if (!relay_key) {
      PrintError(relay_key.message() +
                 "\n(the relay key is agreed with the relay operator; requests cannot be sent "
                 "without it)");
      return false;
    }
    relay_key_ = *relay_key;
    pool_ = OneShotPool(env_.connection);
    database_ = std::make_unique<db::PooledDatabase>(*pool_);
    registry_ = std::make_unique<db::ShopRegistry>(*database_, env_.StorageKey());
    try {
      shops_ = registry_->OpenAllShops();
    } catch (const std::exception& e) {
      PrintError(e.what());
    }
    if (!shops_) {
      PrintError("the shop table of " + db::MaskPassword(env_.connection) +
                 " cannot be read (is the database reachable, and was orderbridge db init run?)");
      return false;
    }
    embedded_ = db::IsEmbedded(env_.connection);
    options_ = ReadDownloadOptions(env_.settings, embedded_);
    return true;
  }

  // The log, the waits, the HTTP client, the risk reports and the routines' context. Without
  // `echo`, the log goes only to its file (standard output carries a command's own answer).
  DownloadContext& Start(bool echo = true) {
    if (Status s = EnsureDirectory(env_.paths.log_dir); !s) PrintError("warning: " + s.message());
    file_log_ = std::make_unique<FileActivityLog>(env_.paths.log_dir, clock_, echo);
    log_ = std::make_unique<ConsoleActivityLog>(*file_log_, echo);
    waiter_ = std::make_unique<SleepWaiter>(options_.wait_scale);
    static int argc = 1;
    static char name[] = "orderbridge";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) {
      qt_ = std::make_unique<QCoreApplication>(argc, argv);
    }
    transport::QtHttpOptions http_options;
    http_options.extra_ca_file = env_.deploy.GetOr(transport::kExtraCaFileKey, "");
    http_ = std::make_unique<transport::QtHttpClient>(http_options);

    std::vector<std::string> missing;
    risk::RiskConfig risk_config = risk::RiskConfigFromDeploy(env_.deploy, &missing);
    if (options_.is_hc_log && !missing.empty()) {
      std::string names;
      for (const auto& m : missing) names += (names.empty() ? "" : ", ") + m;
      PrintError("warning: order reports are on (IsHCLog) but deploy.ini lacks " + names);
    }
    risk_ = std::make_unique<risk::RiskService>(
        risk_config, [on = options_.is_hc_log] { return on; }, risk::MachineId(),
        risk::MakeReportSessionId(), *http_, *database_, *log_, clock_,
        [w = waiter_.get()](std::chrono::milliseconds ms) { w->Wait(ms); });
    ctx_ =
        MakeDownloadContext(ContextParts{*database_, *http_, *log_, *waiter_, clock_, env_.settings,
                                         relay_key_, embedded_, nullptr, risk_.get()});
    ctx_->options.store_encrypted = ReadStoreEncrypted(*database_);
    return *ctx_;
  }

  const CommandEnv& env() const { return env_; }
  db::ShopRegistry& registry() { return *registry_; }
  const db::ResultSet& shops() const { return *shops_; }
  const DownloadOptions& options() const { return options_; }
  const Clock& clock() const { return clock_; }
  SleepWaiter& waiter() { return *waiter_; }

 private:
  CommandEnv env_;
  std::string relay_key_;
  std::unique_ptr<db::TConnectionPools> pool_;
  std::unique_ptr<db::PooledDatabase> database_;
  std::unique_ptr<db::ShopRegistry> registry_;
  std::optional<db::ResultSet> shops_;
  bool embedded_ = false;
  DownloadOptions options_;
  SystemClock clock_;
  std::unique_ptr<FileActivityLog> file_log_;
  std::unique_ptr<ConsoleActivityLog> log_;
  std::unique_ptr<SleepWaiter> waiter_;
  std::unique_ptr<QCoreApplication> qt_;
  std::unique_ptr<transport::QtHttpClient> http_;
  std::unique_ptr<risk::RiskService> risk_;
  std::unique_ptr<DownloadContext> ctx_;
};

}  // namespace ob::app
