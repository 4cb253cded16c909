#include "shell/runtime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <filesystem>
#include <fstream>

#include "core/text.h"
#include "db/connection_string.h"
#include "db/shop_registry.h"
#include "platforms/pdd_token.h"
#include "shell/headless_ui.h"
#include "tests/support/temp_dir.h"

namespace ob {
namespace {

namespace fs = std::filesystem;
using db::PlatformSource;

constexpr const char* kStorageKey = "runtime-test-storage-key";

class NoHttp final : public api::HttpClient {
 public:
  std::string FetchUrl(std::string_view) override { return {}; }
  std::string PostJson(const api::JsonPostRequest&) override { return {}; }
};

int Count(const std::vector<std::string>& lines, const std::string& part) {
  int n = 0;
  for (const auto& l : lines) n += Contains(l, part);
  return n;
}

// A started service on a fresh embedded database with one Tmall shop, and a dispatch table
// whose order routine the test scripts.
class RuntimeTest : public ::testing::Test {
 protected:
  RuntimeTest() {
    std::ofstream(paths_.settings_file) << "[TCPServer]\nListenPort=0\n[Brindle]\n"
                                        << "IsHCLog=0\nNoDownTrade=0\n[Server]\nIsUseQXR=1\n";
    deploy_.Set(deploy::kStorageKey, kStorageKey);
    EXPECT_TRUE(settings_.Load().ok());
    pool_options_.start_cleanup_thread = false;
    pool_ = std::make_unique<db::TConnectionPools>(pool_options_);
    startup_ = std::make_unique<Startup>(StartupDeps{
        settings_, deploy_, paths_, log_, clock_, ui_, *pool_, http_, listener_, "m", {}, {}});
    EXPECT_EQ(startup_->Run(), StartupEnd::kRunning);
    db::NewShop shop;
    shop.ShopNo = 1;
    shop.ShopName = "天猫店";
    shop.AppKey = "k";
    shop.AppSecret = "s";
    shop.ShopSource = PlatformSource::kTmall;
    EXPECT_EQ(startup_->database()->ExecBatch(db::InsertShopStatement(shop, kStorageKey)), "");
    EXPECT_EQ(startup_->database()->ExecBatch(db::SaveTokenStatement(1, "token", kStorageKey, {})),
              "");
    table_.order[PlatformSource::kTmall] = {"scripted", [this](PassCall& call) {
                                              ++routine_calls_;
                                              if (routine_) routine_(call);
                                            }};
  }
  ~RuntimeTest() override {
    runtime_.reset();
    startup_.reset();
    pool_.reset();
  }

  ServiceRuntime& Runtime() {
    if (!runtime_) {
      runtime_ = std::make_unique<ServiceRuntime>(
          RuntimeDeps{settings_, deploy_, *startup_, *pool_, http_, log_, waiter_, clock_, ui_,
                      [this] { ++stop_waits_calls_; }, table_,
                      [this](const std::string& path) {
                        launched_.push_back(path);
                        return std::optional<pid_t>(424242);
                      },
                      &routines_});
    }
    return *runtime_;
  }

  test::TempDir temp_{"ob-runtime"};
  std::string dir_ = temp_.path();
  ConfigPaths paths_ = PathsIn(dir_);
  SettingsFile settings_{paths_.settings_file};
  DeploySettings deploy_{""};
  db::PoolOptions pool_options_;
  std::unique_ptr<db::TConnectionPools> pool_;
  MemoryActivityLog log_;
  FakeClock clock_{FromChinaTime(ChinaTime{2026, 5, 12, 10, 0, 0})};
  HeadlessUi ui_{log_, clock_};
  NoHttp http_;
  PortForwarder listener_;
  std::unique_ptr<Startup> startup_;
  RecordingWaiter waiter_;
  DispatchTable table_;
  RoutineTable routines_;  // what the user actions find
  std::function<void(PassCall&)> routine_;
  int routine_calls_ = 0;
  int stop_waits_calls_ = 0;
  std::vector<std::string> launched_;
  std::unique_ptr<ServiceRuntime> runtime_;
};

TEST_F(RuntimeTest, PagesRunRoutinesOfTheTableAsUserActionsNeverDuringAPass) {
  Routine scripted;
  scripted.name = "DownloadScripted";
  scripted.platforms = {PlatformSource::kTmall};
  scripted.default_status = "WAIT_SELLER_SEND_GOODS";
  std::vector<std::string> seen;
  scripted.run = [&](DownloadContext& ctx, const RoutineRequest& request) {
    seen.push_back(ctx.shop().ShopNo + ":" + ctx.auth().session_key + ":" + request.status);
  };
  routines_.Add(scripted);
  routines_.Plan("DownloadLater", {PlatformSource::kTmall});
  ServiceRuntime& rt = Runtime();
  EXPECT_TRUE(rt.routines().Find("DownloadScripted")->built());

  const kit::Window period{clock_.ChinaNow(), clock_.ChinaNow()};
  EXPECT_TRUE(rt.RunRoutine("DownloadScripted", RoutineRequest{period, ""}, std::nullopt));
  EXPECT_TRUE(rt.RunRoutine("DownloadScripted", RoutineRequest{period, "TRADE_CLOSED"}, 1));
  EXPECT_TRUE(rt.RunRoutine("DownloadScripted", RoutineRequest{period, ""}, 2));  // no shop 2
  EXPECT_THAT(seen, testing::ElementsAre("1:token:WAIT_SELLER_SEND_GOODS", "1:token:TRADE_CLOSED"));

  EXPECT_FALSE(rt.RunRoutine("DownloadLater", RoutineRequest{period, ""}, std::nullopt));
  EXPECT_TRUE(Contains(log_.AllText(), "DownloadLater")) << log_.AllText();

  // A click while a pass runs is refused with the busy warning and runs nothing.
  rt.Arm();
  bool refused = false;
  routine_ = [&](PassCall&) {
    refused = !rt.RunRoutine("DownloadScripted", RoutineRequest{period, ""}, std::nullopt);
  };
  EXPECT_EQ(rt.FireTimer(PassKind::kOrder), FireResult::kStarted);
  EXPECT_TRUE(refused);
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_TRUE(Contains(log_.AllText(), "正在自动下载，稍等...")) << log_.AllText();
}

TEST_F(RuntimeTest, ArmedTimersMirrorTheScheduler) {
  ServiceRuntime& rt = Runtime();
  EXPECT_FALSE(rt.timer_active(PassKind::kOrder));  // nothing runs before the timers are armed
  rt.Arm();
  EXPECT_TRUE(rt.timer_active(PassKind::kOrder));
  EXPECT_EQ(rt.timer_interval_ms(PassKind::kOrder), 30000);
  EXPECT_FALSE(rt.timer_active(PassKind::kRefund));        // RefundsTime off
  EXPECT_FALSE(rt.timer_active(PassKind::kTradeSuccess));  // AutoFinish and TradeRate off
  EXPECT_TRUE(rt.timer_active(PassKind::kPresale));
  EXPECT_EQ(rt.timer_interval_ms(PassKind::kPresale), 120 * 60000);

  EXPECT_EQ(rt.FireTimer(PassKind::kOrder), FireResult::kStarted);
  EXPECT_EQ(routine_calls_, 1);
  EXPECT_TRUE(rt.timer_active(PassKind::kOrder));
  EXPECT_EQ(rt.timer_interval_ms(PassKind::kOrder), 20 * 60000);

  rt.CheckBoxClicked(PassKind::kRefund, true);
  EXPECT_TRUE(rt.timer_active(PassKind::kRefund));
  EXPECT_EQ(rt.timer_interval_ms(PassKind::kRefund), 20 * 60000);
  rt.CheckBoxClicked(PassKind::kOrder, false);
  EXPECT_FALSE(rt.timer_active(PassKind::kOrder));
}

TEST_F(RuntimeTest, EventsDuringAPassBecomePendingAndUserActionsAreRefused) {
  ServiceRuntime& rt = Runtime();
  rt.Arm();
  rt.CheckBoxClicked(PassKind::kRefund, true);
  bool action_ran = false;
  routine_ = [&](PassCall&) {
    // What the nested event loop of a fetch lets through while the pass runs.
    EXPECT_EQ(rt.FireTimer(PassKind::kRefund), FireResult::kBusy);
    EXPECT_FALSE(rt.RunUserAction([&] { action_ran = true; }));
  };
  EXPECT_EQ(rt.FireTimer(PassKind::kOrder), FireResult::kStarted);
  EXPECT_FALSE(action_ran);
  EXPECT_EQ(Count(log_.errors(), kBusyWarning), 1);
  // The refund pass that fired meanwhile starts one second after the order pass.
  EXPECT_TRUE(rt.scheduler().pending(PassKind::kRefund));
  EXPECT_EQ(rt.timer_interval_ms(PassKind::kRefund), 1000);

  // Outside a pass a user action runs and holds BusyFlag while it does.
  bool busy_inside = false;
  EXPECT_TRUE(rt.RunUserAction([&] { busy_inside = rt.scheduler().busy(); }));
  EXPECT_TRUE(busy_inside);
  EXPECT_FALSE(rt.scheduler().busy());
}

TEST_F(RuntimeTest, StopEndsTheRunningPassAtItsNextWaitThenSignals) {
  ServiceRuntime& rt = Runtime();
  rt.Arm();
  QSignalSpy stopped(&rt, &ServiceRuntime::Stopped);
  QSignalSpy ended(&rt, &ServiceRuntime::PassEnded);
  int waits_after_stop = 0;
  routine_ = [&](PassCall& call) {
    rt.RequestStop();
    EXPECT_EQ(stopped.count(), 0);  // not while the pass runs
    call.ctx().waiter.Wait(std::chrono::milliseconds(4000));
    ++waits_after_stop;  // never reached
  };
  EXPECT_EQ(rt.FireTimer(PassKind::kOrder), FireResult::kStarted);
  EXPECT_EQ(waits_after_stop, 0);
  EXPECT_EQ(stop_waits_calls_, 1);
  ASSERT_EQ(ended.count(), 1);
  EXPECT_TRUE(ended.at(0).at(1).toBool());
  EXPECT_EQ(stopped.count(), 1);
  EXPECT_FALSE(rt.timer_active(PassKind::kOrder));  // nothing new starts
  EXPECT_FALSE(rt.timer_active(PassKind::kPresale));
  EXPECT_EQ(rt.FireTimer(PassKind::kOrder), FireResult::kBusy);
  EXPECT_EQ(routine_calls_, 1);
}

TEST_F(RuntimeTest, StopWhileIdleSignalsAtOnce) {
  ServiceRuntime& rt = Runtime();
  rt.Arm();
  QSignalSpy stopped(&rt, &ServiceRuntime::Stopped);
  rt.RequestStopFromAnyThread();
  EXPECT_EQ(stopped.count(), 0);  // done on the runtime's thread
  QCoreApplication::processEvents();
  EXPECT_EQ(stopped.count(), 1);
}

TEST_F(RuntimeTest, TickSlotsRunOncePerSecond) {
  ServiceRuntime& rt = Runtime();
  rt.Arm();
  clock_.Set(FromChinaTime(ChinaTime{2026, 5, 12, 10, 3, 10}));
  rt.Tick();
  clock_.Advance(std::chrono::milliseconds(500));
  rt.Tick();  // the same second again
  EXPECT_EQ(Count(log_.progress(), kErpGenerationOffLine), 1);
  clock_.Set(FromChinaTime(ChinaTime{2026, 5, 12, 10, 6, 10}));
  rt.Tick();
  EXPECT_EQ(Count(log_.progress(), kErpGenerationOffLine), 2);

  clock_.Set(FromChinaTime(ChinaTime{2026, 5, 12, 2, 40, 25}));
  rt.Tick();
  rt.Tick();
  EXPECT_EQ(Count(log_.progress(), platforms::kPddRefreshStartLine), 1);

  // Not while a pass runs.
  routine_ = [&](PassCall&) {
    clock_.Set(FromChinaTime(ChinaTime{2026, 5, 12, 10, 9, 10}));
    rt.Tick();
  };
  rt.FireTimer(PassKind::kOrder);
  EXPECT_EQ(Count(log_.progress(), kErpGenerationOffLine), 3);  // only the order pass's own
}

TEST_F(RuntimeTest, TickKeepsTheOutsideProgramsAndShowsThePoolCount) {
  const std::string exe = dir_ + "/kept-program";
  std::ofstream(exe) << "#!/bin/sh\n";
  fs::permissions(exe, fs::perms::owner_all);
  Settings s = settings_.Read();
  s.server.OpenFile1 = exe;
  s.server.OpenFile2 = dir_ + "/missing-program";
  ServiceRuntime& rt = Runtime();
  rt.ApplySettings(s);
  QSignalSpy count(&rt, &ServiceRuntime::PoolCountChanged);
  clock_.Set(FromChinaTime(ChinaTime{2026, 5, 12, 10, 0, 5}));
  rt.Tick();
  EXPECT_EQ(launched_, std::vector<std::string>{exe});
  EXPECT_GE(rt.pool_count(), 1);  // start-up borrowed a connection and gave it back
  EXPECT_EQ(count.count(), 1);
}

TEST_F(RuntimeTest, APassErrorIsShownAndTheTimersAreRestored) {
  ServiceRuntime& rt = Runtime();
  rt.Arm();
  routine_ = [](PassCall&) { throw std::runtime_error("服务器忙，请稍候再试"); };
  EXPECT_EQ(rt.FireTimer(PassKind::kOrder), FireResult::kStarted);
  EXPECT_EQ(Count(log_.errors(), "服务器忙，请稍候再试"), 1);
  EXPECT_FALSE(rt.scheduler().busy());
  EXPECT_TRUE(rt.timer_active(PassKind::kOrder));
  EXPECT_EQ(rt.timer_interval_ms(PassKind::kOrder), 20 * 60000);
}

// What a pass does to its context (the shop it loads, the page it reaches) stays in it: a
// user action's context and the next pass start clean, and a pass leaves theirs alone.
TEST_F(RuntimeTest, EachPassGetsItsOwnContext) {
  ServiceRuntime& rt = Runtime();
  rt.Arm();
  std::unique_ptr<DownloadContext> user_ctx = rt.MakeContext();
  ASSERT_NE(user_ctx, nullptr);
  user_ctx->page.set_number(5);
  std::vector<int> page_at_start;
  routine_ = [&](PassCall& call) {
    EXPECT_EQ(call.ctx().shop().SessionKey, "token");
    page_at_start.push_back(call.ctx().page.number());
    call.ctx().page.set_number(7);
  };
  ASSERT_EQ(rt.FireTimer(PassKind::kOrder), FireResult::kStarted);
  ASSERT_EQ(rt.FireTimer(PassKind::kOrder), FireResult::kStarted);
  EXPECT_EQ(page_at_start, (std::vector<int>{1, 1}));  // neither 5 nor the last pass's 7
  EXPECT_EQ(user_ctx->page.number(), 5);
  EXPECT_EQ(user_ctx->shop().ShopNo, "");
  std::unique_ptr<DownloadContext> later = rt.MakeContext();
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(later->shop().ShopNo, "");  // a user action starts with no shop at all
  EXPECT_EQ(later->page.number(), 1);
}

}  // namespace
}  // namespace ob

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
