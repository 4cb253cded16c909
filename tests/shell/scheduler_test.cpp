#include "shell/scheduler.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace ob {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

ChinaTime At(int month, int hour, int minute = 0, int second = 0) {
  return ChinaTime{2026, month, 10, hour, minute, second};
}

// Plays the Qt side: one timer per pass that restarts whenever the scheduler changes its
// interval or switches it on, and passes that take a fixed time to run.
class Driver {
 public:
  Driver(Scheduler& s, ChinaTime start) : now_(FromChinaTime(start)), s_(s) {
    s_.Arm();
    Sync();
  }

  // Runs until `until`; each started pass occupies `pass_length` and then finishes.
  void RunUntil(TimePoint until, std::map<PassKind, milliseconds> pass_length) {
    while (true) {
      auto next = NextEvent();
      if (!next || next->first > until) break;
      now_ = next->first;
      if (next->second.finish) {
        PassKind kind = next->second.kind;
        running_.reset();
        finishes_.push_back({kind, ToChinaTime(now_)});
        s_.PassFinished(kind);
        Sync();
        continue;
      }
      PassKind kind = next->second.kind;
      due_[kind] = now_ + s_.timer(kind).interval;  // a timer keeps ticking at its interval
      FireResult r = s_.TimerFired(kind, ToChinaTime(now_));
      fires_.push_back({kind, ToChinaTime(now_), r});
      if (r == FireResult::kStarted) {
        starts_.push_back({kind, ToChinaTime(now_)});
        running_ = Running{kind, now_ + pass_length[kind]};
      }
      Sync();
    }
    now_ = until;
  }

  struct Fire {
    PassKind kind;
    ChinaTime at;
    FireResult result;
  };
  struct Mark {
    PassKind kind;
    ChinaTime at;
  };
  std::vector<Fire> fires_;
  std::vector<Mark> starts_, finishes_;
  TimePoint now_;

 private:
  struct Event {
    PassKind kind;
    bool finish;
  };
  struct Running {
    PassKind kind;
    TimePoint end;
  };

  void Sync() {
    for (PassKind k : kAllPasses) {
      const TimerState& t = s_.timer(k);
      if (!(t == seen_[k])) {
        seen_[k] = t;
        if (t.enabled) due_[k] = now_ + t.interval;
      }
      if (!t.enabled) due_.erase(k);
    }
  }

  std::optional<std::pair<TimePoint, Event>> NextEvent() const {
    std::optional<std::pair<TimePoint, Event>> best;
    if (running_) best = {{running_->end, Event{running_->kind, true}}};
    for (const auto& [k, when] : due_) {
      if (!best || when < best->first) best = {{when, Event{k, false}}};
    }
    return best;
  }

  Scheduler& s_;
  std::map<PassKind, TimerState> seen_;
  std::map<PassKind, TimePoint> due_;
  std::optional<Running> running_;
};

TEST(SchedulerTest, ArmUsesFirstIntervalsAndSettings) {
  SchedulerSettings s;
  s.refunds_time = true;
  s.trade_rate = true;
  s.ys_time = 45;
  Scheduler sch(s);
  sch.Arm();
  EXPECT_EQ(sch.timer(PassKind::kOrder), (TimerState{true, seconds(30)}));
  EXPECT_EQ(sch.timer(PassKind::kRefund), (TimerState{true, seconds(50)}));
  EXPECT_EQ(sch.timer(PassKind::kTradeSuccess), (TimerState{true, seconds(90)}));
  EXPECT_EQ(sch.timer(PassKind::kPresale), (TimerState{true, minutes(45)}));

  s.auto_down = false;
  s.refunds_time = false;
  s.trade_rate = false;
  s.is_ys_trade = false;
  Scheduler off(s);
  off.Arm();
  for (PassKind k : kAllPasses) EXPECT_FALSE(off.timer(k).enabled) << PassName(k);
}

TEST(SchedulerTest, QuietHoursTable) {
  struct Case {
    bool on;
    int from, to, hour;
    bool quiet;
  } cases[] = {
      {true, 0, 6, 0, true},    {true, 0, 6, 3, true},   {true, 0, 6, 6, true},
      {true, 0, 6, 7, false},   {false, 0, 6, 3, false}, {true, 22, 6, 23, false},
      {true, 22, 6, 2, false},  // 22..6 never applies
      {true, 12, 12, 12, true},
  };
  for (const auto& c : cases) {
    SchedulerSettings s;
    s.no_down_trade = c.on;
    s.quiet_from_hour = c.from;
    s.quiet_to_hour = c.to;
    EXPECT_EQ(InQuietHours(s, c.hour), c.quiet) << c.from << ".." << c.to << " at " << c.hour;
  }
}

TEST(SchedulerTest, QuietHoursKeepOrderPassPendingUntilSeven) {
  Scheduler sch;
  Driver d(sch, At(5, 3, 0, 0));
  d.RunUntil(FromChinaTime(At(5, 7, 30)), {{PassKind::kOrder, minutes(2)}});
  ASSERT_FALSE(d.starts_.empty());
  EXPECT_EQ(d.starts_[0].kind, PassKind::kOrder);
  // First firing at or after 07:00: the 30 s interval keeps firing while quiet.
  EXPECT_EQ(FormatDateTime(d.starts_[0].at), "2026-05-10 07:00:00");
  for (const auto& f : d.fires_) {
    if (f.at.hour < 7) {
      EXPECT_EQ(f.result, FireResult::kQuietHours);
    }
  }
}

TEST(SchedulerTest, PassFiringDuringAnotherRunsOneSecondAfterItThenRegularInterval) {
  SchedulerSettings s;
  s.refunds_time = true;
  s.is_ys_trade = false;
  s.no_down_trade = false;
  Scheduler sch(s);
  Driver d(sch, At(5, 10));
  d.RunUntil(FromChinaTime(At(5, 11)),
             {{PassKind::kOrder, seconds(40)}, {PassKind::kRefund, minutes(5)}});
  // Order starts at 10:00:30 and runs to 10:01:10; the refund timer fired at 10:00:50 while
  // busy, so it starts one second after the order pass ended.
  ASSERT_GE(d.starts_.size(), 2u);
  EXPECT_EQ(FormatDateTime(d.starts_[0].at), "2026-05-10 10:00:30");
  EXPECT_EQ(d.starts_[1].kind, PassKind::kRefund);
  EXPECT_EQ(FormatDateTime(d.starts_[1].at), "2026-05-10 10:01:11");
  EXPECT_EQ(d.fires_[1].result, FireResult::kBusy);
  // After finishing, the refund timer waits its regular interval again.
  EXPECT_EQ(sch.timer(PassKind::kRefund), (TimerState{true, minutes(20)}));
  EXPECT_FALSE(sch.pending(PassKind::kRefund));
}

TEST(SchedulerTest, PendingPassStartOrderAfterEachPass) {
  struct Case {
    PassKind finished;
    std::vector<PassKind> pending;
    std::optional<PassKind> started;
  } cases[] = {
      {PassKind::kOrder, {PassKind::kPresale, PassKind::kRefund}, PassKind::kRefund},
      {PassKind::kOrder, {PassKind::kPresale, PassKind::kTradeSuccess}, PassKind::kTradeSuccess},
      {PassKind::kRefund, {PassKind::kPresale, PassKind::kOrder}, PassKind::kOrder},
      {PassKind::kPresale, {PassKind::kTradeSuccess, PassKind::kRefund}, PassKind::kRefund},
      {PassKind::kTradeSuccess, {PassKind::kOrder}, std::nullopt},  // starts nothing
  };
  for (const auto& c : cases) {
    SchedulerSettings s;
    s.no_down_trade = false;
    s.ys_month = "1;2;3;4;5;6;7;8;9;10;11;12";
    Scheduler sch(s);
    sch.Arm();
    ASSERT_EQ(sch.TimerFired(c.finished, At(5, 10)), FireResult::kStarted);
    for (PassKind p : c.pending) EXPECT_EQ(sch.TimerFired(p, At(5, 10)), FireResult::kBusy);
    EXPECT_EQ(sch.PassFinished(c.finished), c.started) << PassName(c.finished);
    EXPECT_FALSE(sch.busy());
    if (c.started) {
      EXPECT_EQ(sch.timer(*c.started), (TimerState{true, milliseconds(1000)}));
    }
  }
}

TEST(SchedulerTest, PresaleMonths) {
  EXPECT_TRUE(IsPresaleMonth("5;6;8;9;10;11;12", 5));
  EXPECT_FALSE(IsPresaleMonth("5;6;8;9;10;11;12", 7));
  EXPECT_FALSE(IsPresaleMonth("11", 1));
  EXPECT_TRUE(IsPresaleMonth("11", 11));
  EXPECT_FALSE(IsPresaleMonth("", 5));
}

TEST(SchedulerTest, PresaleOutsideMonthsDoesNotFireEverySecond) {
  SchedulerSettings s;
  s.no_down_trade = false;
  Scheduler sch(s);
  sch.Arm();
  // The presale timer fires in July while an order pass runs, then the order pass hands it
  // the 1000 ms start.
  ASSERT_EQ(sch.TimerFired(PassKind::kOrder, At(7, 10)), FireResult::kStarted);
  EXPECT_EQ(sch.TimerFired(PassKind::kPresale, At(7, 10)), FireResult::kBusy);
  EXPECT_EQ(sch.PassFinished(PassKind::kOrder), PassKind::kPresale);
  EXPECT_EQ(sch.TimerFired(PassKind::kPresale, At(7, 10, 0, 1)), FireResult::kNotPresaleMonth);
  EXPECT_FALSE(sch.pending(PassKind::kPresale));
  EXPECT_EQ(sch.timer(PassKind::kPresale), (TimerState{true, minutes(120)}));
}

TEST(SchedulerTest, TickActions) {
  SchedulerSettings s;
  s.is_use_qxr = true;
  Scheduler sch(s);
  struct Case {
    ChinaTime at;
    bool pool, gen, pdd;
  } cases[] = {
      {At(5, 9, 0, 10), true, true, false},   {At(5, 9, 3, 10), true, true, false},
      {At(5, 9, 1, 10), true, false, false},  {At(5, 9, 3, 11), false, false, false},
      {At(5, 2, 40, 25), true, false, true},  {At(5, 6, 10, 5), true, false, true},
      {At(5, 6, 10, 6), false, false, false},
  };
  for (const auto& c : cases) {
    TickActions a = sch.Tick(c.at);
    EXPECT_TRUE(a.check_open_files);
    EXPECT_EQ(a.show_pool_count, c.pool) << FormatDateTime(c.at);
    EXPECT_EQ(a.run_three_minute_generation, c.gen) << FormatDateTime(c.at);
    EXPECT_EQ(a.run_pdd_token_refresh, c.pdd) << FormatDateTime(c.at);
  }
  // Busy: neither the generation nor the refresh starts.
  ASSERT_TRUE(sch.TryBeginManual());
  EXPECT_FALSE(sch.Tick(At(5, 9, 0, 10)).run_three_minute_generation);
  EXPECT_FALSE(sch.Tick(At(5, 2, 40, 25)).run_pdd_token_refresh);
  sch.EndManual();
  s.is_use_qxr = false;
  sch.UpdateSettings(s);
  EXPECT_FALSE(sch.Tick(At(5, 9, 0, 10)).run_three_minute_generation);
}

TEST(SchedulerTest, ManualActionsRefusedWhileBusyAndTimersTurnIntoPending) {
  Scheduler sch;
  sch.Arm();
  ASSERT_TRUE(sch.TryBeginManual());
  EXPECT_FALSE(sch.TryBeginManual());
  EXPECT_EQ(sch.TimerFired(PassKind::kOrder, At(5, 10)), FireResult::kBusy);
  EXPECT_TRUE(sch.pending(PassKind::kOrder));
  EXPECT_TRUE(sch.timer(PassKind::kOrder).enabled);  // stays armed
  sch.EndManual();
  EXPECT_EQ(sch.TimerFired(PassKind::kOrder, At(5, 10)), FireResult::kStarted);
  EXPECT_FALSE(sch.TryBeginManual());
}

TEST(SchedulerTest, CheckBoxSetsIntervalAndEnable) {
  Scheduler sch;
  sch.Arm();
  sch.CheckBoxClicked(PassKind::kOrder, false);
  EXPECT_EQ(sch.timer(PassKind::kOrder), (TimerState{false, minutes(20)}));
  sch.CheckBoxClicked(PassKind::kRefund, true);
  EXPECT_EQ(sch.timer(PassKind::kRefund), (TimerState{true, minutes(20)}));
  EXPECT_TRUE(sch.settings().refunds_time);
}

}  // namespace
}  // namespace ob
