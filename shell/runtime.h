// The running service: the four pass timers and the 500 ms clock tick as QTimers mirroring
// the Scheduler after every call, the passes themselves, the tick work (OpenFile1/OpenFile2
// kept running, the pool count, the 3-minute generation, the Pinduoduo token-refresh slot),
// the working-set trimmer and an orderly stop. The tray window and the headless service
// run the same runtime; only their StartupUi and Waiter differ.
#pragma once

#include <QObject>
#include <QTimer>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/http_client.h"
#include "core/settings.h"
#include "core/time.h"
#include "db/pool.h"
#include "download/activity_log.h"
#include "download/download_context.h"
#include "download/routines.h"
#include "shell/download_pass.h"
#include "shell/program_keeper.h"
#include "shell/routine_table.h"
#include "shell/scheduler.h"
#include "shell/startup.h"
#include "shell/startup_ui.h"

namespace ob::transport {
class StartupTimeoutNotice;
}

namespace ob {

struct RuntimeDeps {
  SettingsFile& settings;
  DeploySettings& deploy;
  Startup& startup;
  db::TConnectionPools& pool;
  api::HttpClient& http;
  ActivityLog& log;
  Waiter& waiter;  // the fixed waits (the window's keeps serving events)
  const Clock& clock;
  StartupUi& ui;
  // Ends a running wait at once; called on the runtime's thread when a stop is asked for.
  std::function<void()> stop_waits;
  DispatchTable table = DefaultDispatchTable();
  // Starts OpenFile1/OpenFile2 detached; unset: QProcess::startDetached.
  ProgramKeeper::Launcher launcher;
  // What the user actions look routines up in.
  const RoutineTable* routines = &ProductRoutines();
};

class ServiceRuntime final : public QObject, public UserActions {
  Q_OBJECT

 public:
  explicit ServiceRuntime(RuntimeDeps deps, QObject* parent = nullptr);
  ~ServiceRuntime() override;

  // The end of start-up: the first intervals, each timer enabled by its setting.
  void Arm();

  const Scheduler& scheduler() const { return scheduler_; }
  const Settings& settings() const { return settings_; }
  // The window's controls changed: the scheduler follows, armed timers keep running.
  void ApplySettings(const Settings& settings);
  // The auto-download, refund and presale check boxes.
  void CheckBoxClicked(PassKind kind, bool checked);

  // Every user action that touches shops, the page counters or sTaoBao_Shop: refused with
  // "正在自动下载，稍等..." while a pass runs, and holding BusyFlag itself while it runs.
  bool RunUserAction(const std::function<void()>& action);
  // The same guard as a pair, for widgets that hold it around a dialog of their own: false
  // (nothing shown) while a pass runs or the runtime stops; EndUserAction after a true.
  bool TryBeginUserAction();
  void EndUserAction();
  // A context of its own for a pass or a user action (own ShopRecord, own page counter).
  std::unique_ptr<DownloadContext> MakeContext();

  // The pages' downloads: the routine as a user action, for one shop or every shop it serves.
  const RoutineTable& routines() const override { return *d_.routines; }
  bool RunRoutine(std::string_view name, const RoutineRequest& request,
                  std::optional<int64_t> shop_no) override;
  bool RunWithShops(const ShopsWork& work) override;
  bool RunForShop(int64_t shop_no, const std::function<void(DownloadContext&)>& work) override;

  // What a timer does when it fires (the QTimers call it; so may tests).
  FireResult FireTimer(PassKind kind);
  // One clock tick.
  void Tick();
  // The Pinduoduo token refresh of the tick's two slots, holding the busy flag (nothing while
  // a pass or a user action runs).
  void RefreshPddTokens();
  // One trimmer round: gives freed memory back to the system unless a pass runs.
  void Trim();

  // Stops starting passes, ends the running one at its next wait or between shops, and
  // emits Stopped once nothing runs any more.
  void RequestStop();
  // The same from any thread (a signal watcher): the running wait ends at once, the rest is
  // done on the runtime's thread.
  void RequestStopFromAnyThread();
  bool stopping() const { return stopping_; }

  int pool_count() const { return pool_count_; }
  int passes_run() const { return passes_run_; }
  bool timer_active(PassKind kind) const;
  int timer_interval_ms(PassKind kind) const;

 signals:
  void PoolCountChanged(int count);
  void PassStarted(ob::PassKind kind);
  void PassEnded(ob::PassKind kind, bool stopped, const QString& error);
  // Around a user action's work (a manual download): the window shows the busy cursor.
  void UserActionStarted();
  void UserActionEnded();
  void Stopped();

 private:
  void Sync();
  void RunPass(PassKind kind, PassOutcome& out);
  // After a pass: the previous day's reconciliation, once a day (DailyReconcile).
  void ReconcileDailyIfDue();
  void StopIfIdle();

  RuntimeDeps d_;
  Settings settings_;
  Scheduler scheduler_;
  StopAwareWaiter waiter_;
  ProgramKeeper keeper_;
  std::array<QTimer, 4> timers_;
  std::array<TimerState, 4> mirrored_{};
  QTimer tick_;
  QTimer trimmer_;
  std::unique_ptr<transport::StartupTimeoutNotice> timeout_notice_;
  bool trimming_ = false;
  bool stopping_ = false;
  bool stopped_emitted_ = false;
  int pool_count_ = 0;
  int passes_run_ = 0;
  // The tick looks at the clock twice a second: each timed slot runs once in its second.
  int64_t last_generation_second_ = -1;
  int64_t last_pdd_second_ = -1;
  std::string last_daily_reconcile_;  // the day reconciled last ("yyyy-MM-dd")
};

}  // namespace ob
