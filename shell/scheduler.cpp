#include "shell/scheduler.h"

#include <algorithm>

namespace ob {

using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

const char* PassName(PassKind kind) {
  switch (kind) {
    case PassKind::kOrder:
      return "order";
    case PassKind::kRefund:
      return "refund";
    case PassKind::kTradeSuccess:
      return "trade-success";
    case PassKind::kPresale:
      return "presale";
  }
  return "?";
}

SchedulerSettings SchedulerSettingsFrom(const Settings& settings) {
  // The values may come from the window's controls as well as from the file: each number
  // keeps to its key's range, and the intervals to their lower bounds.
  const Settings ranged = InKeyRanges(settings);
  const BrindleSettings& b = ranged.brindle;
  const ServerSettings& sv = ranged.server;
  SchedulerSettings s;
  s.auto_down = b.AutoDown;
  s.minute = std::max(b.Minute, sv.TaoBaoDownMin);
  s.refunds_time = b.RefundsTime;
  s.minute_refunds = std::max(b.MinuteRefunds, sv.TaoBaoDownMinRefunds);
  s.auto_finish = b.AutoFinish;
  s.trade_rate = b.TradeRate;
  s.is_ys_trade = b.IsYSTrade;
  s.ys_time = sv.YSTime;
  s.ys_month = sv.YSMonth;
  s.no_down_trade = b.NoDownTrade;
  s.quiet_from_hour = b.HourFinish;
  s.quiet_to_hour = b.MinuteFinish;
  s.is_use_qxr = sv.IsUseQXR;
  return s;
}

bool InQuietHours(const SchedulerSettings& s, int hour) {
  return s.no_down_trade && s.quiet_from_hour <= hour && hour <= s.quiet_to_hour;
}

bool IsPresaleMonth(const std::string& ys_month, int month) {
  return (";" + ys_month + ";").find(";" + std::to_string(month) + ";") != std::string::npos;
}

bool Scheduler::Enabled(PassKind kind) const {
  switch (kind) {
    case PassKind::kOrder:
      return settings_.auto_down;
    case PassKind::kRefund:
      return settings_.refunds_time;
    case PassKind::kTradeSuccess:
      return settings_.auto_finish || settings_.trade_rate;
    case PassKind::kPresale:
      return settings_.is_ys_trade;
  }
  return false;
}

milliseconds Scheduler::RegularInterval(PassKind kind) const {
  switch (kind) {
    case PassKind::kOrder:
      return minutes(settings_.minute);
    case PassKind::kRefund:
      return minutes(settings_.minute_refunds);
    case PassKind::kTradeSuccess:
      return kTradeSuccessInterval;
    case PassKind::kPresale:
      return minutes(settings_.ys_time);
  }
  return milliseconds(0);
}

void Scheduler::Arm() {
  timers_[Index(PassKind::kOrder)] = {Enabled(PassKind::kOrder), seconds(30)};
  timers_[Index(PassKind::kRefund)] = {Enabled(PassKind::kRefund), seconds(50)};
  timers_[Index(PassKind::kTradeSuccess)] = {Enabled(PassKind::kTradeSuccess), seconds(90)};
  timers_[Index(PassKind::kPresale)] = {Enabled(PassKind::kPresale), minutes(settings_.ys_time)};
}

FireResult Scheduler::TimerFired(PassKind kind, const ChinaTime& now) {
  const size_t i = Index(kind);
  pending_[i] = true;
  if (busy_) return FireResult::kBusy;
  if (InQuietHours(settings_, now.hour)) return FireResult::kQuietHours;
  if (kind == PassKind::kPresale && !IsPresaleMonth(settings_.ys_month, now.month)) {
    // Outside the listed months the pass has nothing to do: forget the mark and keep the
    // regular interval, so a pass started by another one does not fire every second.
    pending_[i] = false;
    timers_[i].interval = RegularInterval(kind);
    return FireResult::kNotPresaleMonth;
  }
  busy_ = true;
  timers_[i].enabled = false;
  return FireResult::kStarted;
}

std::optional<PassKind> Scheduler::PassFinished(PassKind kind) {
  const size_t i = Index(kind);
  timers_[i] = {true, RegularInterval(kind)};
  busy_ = false;
  pending_[i] = false;
  if (kind == PassKind::kTradeSuccess) return std::nullopt;
  static constexpr std::array<PassKind, 3> kAfterOrder = {
      PassKind::kRefund, PassKind::kTradeSuccess, PassKind::kPresale};
  static constexpr std::array<PassKind, 3> kAfterRefund = {
      PassKind::kOrder, PassKind::kTradeSuccess, PassKind::kPresale};
  static constexpr std::array<PassKind, 3> kAfterPresale = {PassKind::kOrder, PassKind::kRefund,
                                                            PassKind::kTradeSuccess};
  const auto& order = kind == PassKind::kOrder    ? kAfterOrder
                      : kind == PassKind::kRefund ? kAfterRefund
                                                  : kAfterPresale;
  for (PassKind next : order) {
    if (pending_[Index(next)]) {
      timers_[Index(next)] = {true, kPendingStartDelay};
      return next;
    }
  }
  return std::nullopt;
}

void Scheduler::CheckBoxClicked(PassKind kind, bool checked) {
  switch (kind) {
    case PassKind::kOrder:
      settings_.auto_down = checked;
      break;
    case PassKind::kRefund:
      settings_.refunds_time = checked;
      break;
    case PassKind::kPresale:
      settings_.is_ys_trade = checked;
      break;
    case PassKind::kTradeSuccess:
      return;  // no check box of its own drives the timer directly
  }
  timers_[Index(kind)] = {checked, RegularInterval(kind)};
}

bool Scheduler::TryBeginManual() {
  if (busy_) return false;
  busy_ = true;
  return true;
}

void Scheduler::EndManual() { busy_ = false; }

TickActions Scheduler::Tick(const ChinaTime& now) const {
  TickActions a;
  a.show_pool_count = now.second % 5 == 0;
  a.run_three_minute_generation =
      now.minute % 3 == 0 && now.second == 10 && settings_.is_use_qxr && !busy_;
  a.run_pdd_token_refresh = !busy_ && ((now.hour == 2 && now.minute == 40 && now.second == 25) ||
                                       (now.hour == 6 && now.minute == 10 && now.second == 5));
  return a;
}

}  // namespace ob
