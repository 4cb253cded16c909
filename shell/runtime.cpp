#include "shell/runtime.h"

#include <malloc.h>

#include <QMetaObject>
#include <QProcess>
#include <QString>

#include "db/database.h"
#include "db/shop_registry.h"
#include "download/context_factory.h"
#include "platforms/pdd_token.h"
#include "reconcile/daily.h"
#include "transport/startup_notice.h"

namespace ob {

namespace {

std::optional<pid_t> StartDetached(const std::string& path) {
  qint64 pid = 0;
  if (!QProcess::startDetached(QString::fromStdString(path), {}, QString(), &pid)) {
    return std::nullopt;
  }
  return static_cast<pid_t>(pid);
}

int64_t SecondOf(const ChinaTime& t) { return UnixSeconds(FromChinaTime(t)); }

}  // namespace

ServiceRuntime::ServiceRuntime(RuntimeDeps deps, QObject* parent)
    : QObject(parent),
      d_(std::move(deps)),
      settings_(d_.settings.Read()),
      scheduler_(SchedulerSettingsFrom(settings_)),
      waiter_(d_.waiter),
      keeper_(
          d_.launcher ? d_.launcher : ProgramKeeper::Launcher(StartDetached),
          [this](const std::string& line) { d_.log.Progress(Stamped(d_.clock, "：" + line)); }) {
  for (PassKind kind : kAllPasses) {
    QTimer& t = timers_[static_cast<size_t>(kind)];
    t.setTimerType(Qt::CoarseTimer);
    connect(&t, &QTimer::timeout, this, [this, kind] { FireTimer(kind); });
  }
  // The tick and the trimmer run from the start, whether or not the timers are armed yet.
  tick_.setInterval(static_cast<int>(Scheduler::kTickInterval.count()));
  connect(&tick_, &QTimer::timeout, this, [this] { Tick(); });
  tick_.start();
  trimmer_.setInterval(10000);
  trimmer_.setTimerType(Qt::CoarseTimer);
  connect(&trimmer_, &QTimer::timeout, this, [this] { Trim(); });
  trimmer_.start();
  timeout_notice_ = std::make_unique<transport::StartupTimeoutNotice>(
      [this](const std::string& line) { d_.log.Progress(line); });
}

ServiceRuntime::~ServiceRuntime() = default;

void ServiceRuntime::Arm() {
  scheduler_.Arm();
  Sync();
}

bool ServiceRuntime::timer_active(PassKind kind) const {
  return timers_[static_cast<size_t>(kind)].isActive();
}

int ServiceRuntime::timer_interval_ms(PassKind kind) const {
  return timers_[static_cast<size_t>(kind)].interval();
}

void ServiceRuntime::Sync() {
  for (PassKind kind : kAllPasses) {
    const size_t i = static_cast<size_t>(kind);
    const TimerState& want = scheduler_.timer(kind);
    QTimer& t = timers_[i];
    if (!want.enabled || stopping_) {
      t.stop();
    } else if (!mirrored_[i].enabled || mirrored_[i].interval != want.interval || !t.isActive()) {
      // Like the other system's timers: a change of interval or a switch-on restarts the
      // count; an unchanged timer keeps its rhythm.
      t.start(static_cast<int>(want.interval.count()));
    }
    mirrored_[i] = want;
  }
}

void ServiceRuntime::ApplySettings(const Settings& settings) {
  settings_ = settings;
  scheduler_.UpdateSettings(SchedulerSettingsFrom(settings_));
}

void ServiceRuntime::CheckBoxClicked(PassKind kind, bool checked) {
  scheduler_.CheckBoxClicked(kind, checked);
  if (kind == PassKind::kOrder) {
    settings_.brindle.AutoDown = checked;
    timeout_notice_->ApplyTimeoutSetting(settings_.brindle.Cycles);
  } else if (kind == PassKind::kRefund) {
    settings_.brindle.RefundsTime = checked;
  } else if (kind == PassKind::kPresale) {
    settings_.brindle.IsYSTrade = checked;
  }
  Sync();
}

std::unique_ptr<DownloadContext> ServiceRuntime::MakeContext() {
  db::Database* db = d_.startup.database();
  if (db == nullptr) return nullptr;
  return MakeDownloadContext(ContextParts{
      *db, d_.http, d_.log, waiter_, d_.clock, d_.settings, d_.deploy.GetOr(deploy::kRelayKey, ""),
      d_.startup.embedded(), &settings_, d_.startup.risk(), &d_.deploy});
}

bool ServiceRuntime::RunRoutine(std::string_view name, const RoutineRequest& request,
                                std::optional<int64_t> shop_no) {
  const Routine* routine = d_.routines->Find(name);
  if (routine == nullptr || !routine->built()) {
    d_.ui.ShowMessage(MessageKind::kWarning, "“" + std::string(name) + "”在这个版本中还不能使用");
    return false;
  }
  return RunWithShops(
      [&](DownloadContext& ctx, db::ShopRegistry& registry, const db::ResultSet& shops) {
        RoutineRequest call = request;
        if (call.status.empty()) call.status = routine->default_status;
        RunRoutineForShops(ctx, registry, shops, *routine, call, shop_no);
        if (call.after_shops) call.after_shops(ctx);
      });
}

bool ServiceRuntime::RunWithShops(const ShopsWork& work) {
  return RunUserAction([&] {
    auto ctx = MakeContext();
    if (!ctx) return;
    db::ShopRegistry registry(ctx->db, d_.startup.StorageKey());
    std::optional<db::ResultSet> shops;
    std::string why = "请检查数据库连接";
    try {
      shops = registry.OpenShops();
    } catch (const std::exception& e) {
      why = e.what();
    }
    if (!shops) {
      d_.ui.ShowMessage(MessageKind::kError, "店铺列表打开失败：" + why);
      return;
    }
    work(*ctx, registry, *shops);
  });
}

bool ServiceRuntime::RunForShop(int64_t shop_no,
                                const std::function<void(DownloadContext&)>& work) {
  bool done = false;
  const bool ran = RunUserAction([&] {
    auto ctx = MakeContext();
    if (!ctx) return;
    db::ShopRegistry registry(ctx->db, d_.startup.StorageKey());
    std::optional<db::ResultSet> shops;
    try {
      shops = registry.OpenShops();
    } catch (const std::exception&) {
    }
    std::optional<size_t> row;
    for (size_t i = 0; shops && i < shops->rows.size(); ++i) {
      if (db::ParseShopNo(shops->Get(i, "ShopNo").AsText()) == shop_no) row = i;
    }
    if (!row) {
      d_.ui.ShowMessage(MessageKind::kError, "店铺" + std::to_string(shop_no) + "不在店铺列表中");
      return;
    }
    if (!db::IsAuthorised(*shops, *row)) {
      d_.ui.ShowMessage(MessageKind::kError, "该店铺没有授权（SessionKey为空）");
      return;
    }
    auto record = registry.Load(*shops, *row);
    if (!record) {
      d_.ui.ShowMessage(MessageKind::kError, "该店铺的授权信息无法解密：" + record.message());
      return;
    }
    ctx->SetShop(*record);
    work(*ctx);
    done = true;
  });
  return ran && done;
}

bool ServiceRuntime::RunUserAction(const std::function<void()>& action) {
  if (stopping_) return false;
  if (!scheduler_.TryBeginManual()) {
    d_.ui.ShowMessage(MessageKind::kWarning, kBusyWarning);
    return false;
  }
  emit UserActionStarted();
  try {
    action();
  } catch (const PassStopped&) {
  } catch (...) {
    emit UserActionEnded();
    scheduler_.EndManual();
    StopIfIdle();
    throw;
  }
  emit UserActionEnded();
  scheduler_.EndManual();
  StopIfIdle();
  return true;
}

bool ServiceRuntime::TryBeginUserAction() { return !stopping_ && scheduler_.TryBeginManual(); }

void ServiceRuntime::EndUserAction() {
  scheduler_.EndManual();
  StopIfIdle();
}

FireResult ServiceRuntime::FireTimer(PassKind kind) {
  if (stopping_) return FireResult::kBusy;
  const FireResult r = scheduler_.TimerFired(kind, d_.clock.ChinaNow());
  if ((r == FireResult::kStarted || r == FireResult::kNotPresaleMonth) &&
      d_.log.ProgressLineCount() > ActivityLog::kProgressLineLimit) {
    d_.log.ClearProgress();
  }
  Sync();
  if (r != FireResult::kStarted) return r;

  emit PassStarted(kind);
  PassOutcome out;
  RunPass(kind, out);
  ++passes_run_;
  scheduler_.PassFinished(kind);
  Sync();
  emit PassEnded(kind, out.stopped, QString::fromStdString(out.error));
  if (!out.error.empty()) d_.ui.ShowMessage(MessageKind::kError, out.error);
  ReconcileDailyIfDue();
  StopIfIdle();
  return r;
}

void ServiceRuntime::RunPass(PassKind kind, PassOutcome& out) {
  // Without a database there is no shop to work on and nothing to generate.
  auto ctx = MakeContext();
  if (!ctx) return;
  try {
    db::ShopRegistry registry(ctx->db, d_.startup.StorageKey());
    DownloadPass pass(kind, *ctx, registry, d_.table, PassSwitches::From(scheduler_.settings()),
                      [this] { return waiter_.stop_requested(); });
    out = pass.Run();
  } catch (const PassStopped&) {
    out.stopped = true;
  } catch (const std::exception& e) {
    out.error = e.what();
  }
}

void ServiceRuntime::ReconcileDailyIfDue() {
  if (stopping_) return;
  const ChinaTime now = d_.clock.ChinaNow();
  const auto day = reconcile::DailyDue(d_.settings.ReadBool(kDailyReconcileSetting),
                                       InQuietHours(scheduler_.settings(), now.hour), now,
                                       last_daily_reconcile_);
  if (!day || !TryBeginUserAction()) return;
  // Once a day even when it fails: the next try is the next day's.
  last_daily_reconcile_ = FormatDate(day->from);
  try {
    if (auto ctx = MakeContext()) {
      db::ShopRegistry registry(ctx->db, d_.startup.StorageKey());
      if (auto shops = registry.OpenShops()) {
        reconcile::RunDailyReconcile(*ctx, registry, *shops, *day);
      }
    }
  } catch (const PassStopped&) {
  } catch (const std::exception& e) {
    d_.log.Progress(Stamped(d_.clock, std::string("：每日对账出错：") + e.what()));
  }
  EndUserAction();
}

void ServiceRuntime::Tick() {
  const ChinaTime now = d_.clock.ChinaNow();
  const TickActions a = scheduler_.Tick(now);
  if (a.check_open_files && !stopping_) {
    keeper_.Keep(settings_.server.OpenFile1);
    keeper_.Keep(settings_.server.OpenFile2);
  }
  if (a.show_pool_count) {
    const int count = d_.pool.Count();
    if (count != pool_count_) {
      pool_count_ = count;
      emit PoolCountChanged(count);
    }
  }
  const int64_t second = SecondOf(now);
  if (a.run_three_minute_generation && !stopping_ && second != last_generation_second_) {
    last_generation_second_ = second;
    if (db::Database* db = d_.startup.database()) {
      RunErpGenerationIfEnabled(ErpGenerationEnabled(d_.settings, d_.startup.embedded()),
                                ErpGenerationForm::kEveryThreeMinutes, *db, d_.log, d_.clock);
    }
  }
  if (a.run_pdd_token_refresh && !stopping_ && second != last_pdd_second_) {
    last_pdd_second_ = second;
    RefreshPddTokens();
  }
}

void ServiceRuntime::RefreshPddTokens() {
  // The busy flag is held throughout, so no pass starts while a shop's tokens change.
  if (!TryBeginUserAction()) return;
  try {
    if (auto ctx = MakeContext()) {
      db::ShopRegistry registry(ctx->db, d_.startup.StorageKey());
      platforms::RefreshPddTokens(*ctx, registry, d_.deploy.GetOr(deploy::kPddAuthRelayUrl, ""));
    }
  } catch (const PassStopped&) {
  } catch (const std::exception& e) {
    d_.log.Progress(Stamped(d_.clock, std::string("：拼多多令牌刷新出错：") + e.what()));
  }
  EndUserAction();
}

void ServiceRuntime::Trim() {
  if (scheduler_.busy() || trimming_) return;
  trimming_ = true;
  ::malloc_trim(0);
  trimming_ = false;
}

void ServiceRuntime::RequestStop() {
  waiter_.RequestStop();
  if (!stopping_) {
    stopping_ = true;
    if (d_.stop_waits) d_.stop_waits();
    Sync();
  }
  StopIfIdle();
}

void ServiceRuntime::RequestStopFromAnyThread() {
  waiter_.RequestStop();
  QMetaObject::invokeMethod(
      this, [this] { RequestStop(); }, Qt::QueuedConnection);
}

void ServiceRuntime::StopIfIdle() {
  if (!stopping_ || scheduler_.busy() || stopped_emitted_) return;
  stopped_emitted_ = true;
  tick_.stop();
  trimmer_.stop();
  emit Stopped();
}

}  // namespace ob
