// The rules of automatic work as a plain state machine: four pass timers, the busy flag,
// the pending flags, quiet hours and presale months, the re-arming after a pass and the
// order in which a pending pass is started. The Qt side owns the real timers and mirrors
// timer(kind) after every call; tests drive it with a fake clock.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>

#include "core/settings.h"
#include "core/time.h"

namespace ob {

enum class PassKind { kOrder = 0, kRefund = 1, kTradeSuccess = 2, kPresale = 3 };
inline constexpr std::array<PassKind, 4> kAllPasses = {PassKind::kOrder, PassKind::kRefund,
                                                       PassKind::kTradeSuccess, PassKind::kPresale};
const char* PassName(PassKind kind);

struct SchedulerSettings {
  bool auto_down = true;                      // AutoDown
  int minute = 20;                            // Minute
  bool refunds_time = false;                  // RefundsTime
  int minute_refunds = 20;                    // MinuteRefunds
  bool auto_finish = false;                   // AutoFinish
  bool trade_rate = false;                    // TradeRate
  bool is_ys_trade = true;                    // IsYSTrade
  int ys_time = 120;                          // YSTime
  std::string ys_month = "5;6;8;9;10;11;12";  // YSMonth
  bool no_down_trade = true;                  // NoDownTrade
  int quiet_from_hour = 0;                    // HourFinish
  int quiet_to_hour = 6;                      // MinuteFinish (an hour, despite the key's name)
  bool is_use_qxr = false;                    // IsUseQXR
};

// The scheduler's view of the settings file.
SchedulerSettings SchedulerSettingsFrom(const Settings& settings);

struct TimerState {
  bool enabled = false;
  std::chrono::milliseconds interval{0};
  friend bool operator==(const TimerState&, const TimerState&) = default;
};

// Why a fired timer did not start its pass.
enum class FireResult { kStarted, kBusy, kQuietHours, kNotPresaleMonth };

struct TickActions {
  bool check_open_files = true;  // every tick
  bool show_pool_count = false;  // second % 5 == 0
  bool run_three_minute_generation = false;
  bool run_pdd_token_refresh = false;
};

bool InQuietHours(const SchedulerSettings& s, int hour);
bool IsPresaleMonth(const std::string& ys_month, int month);

class Scheduler {
 public:
  static constexpr std::chrono::milliseconds kTickInterval{500};
  static constexpr std::chrono::milliseconds kPendingStartDelay{1000};
  static constexpr std::chrono::milliseconds kTradeSuccessInterval{2400000};

  explicit Scheduler(SchedulerSettings settings = {}) : settings_(std::move(settings)) {}

  const SchedulerSettings& settings() const { return settings_; }
  void UpdateSettings(const SchedulerSettings& s) { settings_ = s; }

  // Start-up: the first intervals (orders 30 s, refunds 50 s, trade success 90 s, presale
  // YSTime minutes), each timer enabled by its setting.
  void Arm();

  // A timer fired at `now`. On kStarted the busy flag is set and the pass's timer is off;
  // the caller runs the pass and then calls PassFinished.
  FireResult TimerFired(PassKind kind, const ChinaTime& now);
  // The pass is over: its regular interval back on, flags cleared; returns the pending pass
  // that was started with a 1000 ms interval, if any.
  std::optional<PassKind> PassFinished(PassKind kind);

  // The auto-download / refund / presale check boxes: interval from the setting, enabled
  // exactly when checked.
  void CheckBoxClicked(PassKind kind, bool checked);

  // Manual downloads and every user action that touches shops: refused while busy.
  bool TryBeginManual();
  void EndManual();

  TickActions Tick(const ChinaTime& now) const;

  bool busy() const { return busy_; }
  bool pending(PassKind kind) const { return pending_[Index(kind)]; }
  const TimerState& timer(PassKind kind) const { return timers_[Index(kind)]; }
  std::chrono::milliseconds RegularInterval(PassKind kind) const;
  // Whether the pass is switched on at all (its setting).
  bool Enabled(PassKind kind) const;

 private:
  static size_t Index(PassKind kind) { return static_cast<size_t>(kind); }

  SchedulerSettings settings_;
  std::array<TimerState, 4> timers_{};
  std::array<bool, 4> pending_{};
  bool busy_ = false;
};

}  // namespace ob
