// `orderbridge history` end to end: the real program against orderbridge-sim with the demo's
// Tmall shop on a fresh embedded file.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "core/text.h"
#include "core/time.h"
#include "db/connection.h"
#include "tests/support/program_process.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_dir.h"

namespace ob {
namespace {

using namespace std::chrono_literals;

const std::string kProgram = OB_BINARY_DIR "/app/orderbridge";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class HistoryCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir_ + "/orderbridge.ini") << "[Brindle]\nWaitScale=0\n";
    sim_ = std::make_unique<test::SimProcess>(
        std::vector<std::string>{"--platforms", "tmall", "--shops", "1", "--days", "3",
                                 "--trades-per-day", "60", "--frozen-clock"});
    ASSERT_EQ(Run({"demo", "setup", "--sim-url", sim_->BaseUrl()}), 0) << ReadFile(Path("err"));
    now_ = *ParseDateTime(sim_->GetJson("/_sim/clock")["now"].get<std::string>());
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  int Run(std::vector<std::string> args) {
    args.insert(args.end(), {"--config", dir_});
    test::ProgramProcess p(kProgram, args, Path("out"), Path("err"));
    return p.Wait(180s);
  }
  std::string Ago(int64_t minutes) const { return FormatDateTime(AddSeconds(now_, -minutes * 60)); }

  int64_t Staged(const std::string& table) {
    auto conn = db::OpenConnection("sqlite:" + Path("orderbridge.db"));
    return conn->Query("SELECT COUNT(*) FROM " + table).rows.at(0).at(0).AsInteger();
  }

  // The windows the simulator was asked for, per method.
  std::vector<std::pair<std::string, std::string>> Windows(const std::string& method,
                                                           const char* from, const char* to) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& r : sim_->Requests()) {
      if (!r.contains("params") || r.value("method", "") != method) continue;
      out.emplace_back(r["params"].value(from, ""), r["params"].value(to, ""));
    }
    return out;
  }

  test::TempDir temp_{"ob-history"};
  std::string dir_ = temp_.path();
  std::unique_ptr<test::SimProcess> sim_;
  ChinaTime now_{};
};

TEST_F(HistoryCliTest, OrdersInSlicesWithPlainProgressLinesThenTheRangeAndUsageErrors) {
  sim_->ClearRequests();
  ASSERT_EQ(
      Run({"history", "orders", "--all", "--from", Ago(602), "--to", Ago(0), "--slice", "300"}), 0)
      << ReadFile(Path("err"));
  const std::string out = ReadFile(Path("out"));
  EXPECT_FALSE(Contains(out, "\r")) << "plain lines when not on a terminal";
  EXPECT_GE(Count(out, "[history] 店铺 0/1"), 3);
  EXPECT_TRUE(Contains(out, "第3/3段"));
  EXPECT_TRUE(Contains(out, "1 shop(s) downloaded, 0 left out"));
  // Three slices ask for all 602 minutes, the last cut back to the end.
  std::set<std::pair<std::string, std::string>> asked;
  for (const auto& w :
       Windows("taobao.trades.sold.increment.get", "start_modified", "end_modified"))
    asked.insert(w);
  EXPECT_EQ(asked, (std::set<std::pair<std::string, std::string>>{
                       {Ago(602), Ago(302)}, {Ago(302), Ago(2)}, {Ago(2), Ago(0)}}));
  EXPECT_GT(Staged("sTaoBao_Trades"), 0);

  EXPECT_EQ(Run({"history", "orders", "--all", "--from", Ago(61 * 1440), "--to", Ago(0)}), 1);
  EXPECT_TRUE(Contains(ReadFile(Path("err")), "不在一个月内，查询的时间范围必须是一个月内！"));
  EXPECT_EQ(Run({"history", "orders", "--all", "--from", Ago(60), "--to", Ago(0), "--slice", "5"}),
            2);
  EXPECT_EQ(Run({"history", "weekly", "--all"}), 2);
}

TEST_F(HistoryCliTest, FinishedTradesAreSyncedADayAtATimeAndClosedOnesStaged) {
  // Stage the open trades of the three days first.
  ASSERT_EQ(Run({"history", "orders", "--all", "--from", Ago(3 * 1440), "--to", Ago(0), "--slice",
                 "1440"}),
            0)
      << ReadFile(Path("err"));
  // Two days on, trades staged while waiting for shipment have been finished or closed.
  sim_->AdvanceClock(2 * 86400);
  now_ = AddSeconds(now_, 2 * 86400);
  sim_->ClearRequests();
  ASSERT_EQ(Run({"history", "finished", "--all", "--from", Ago(3 * 1440), "--to", Ago(0)}), 0)
      << ReadFile(Path("err"));
  const auto windows =
      Windows("taobao.trades.sold.increment.get", "start_modified", "end_modified");
  ASSERT_EQ(windows.size() % 2, 0u);
  EXPECT_GE(windows.size(), 6u) << "finished and closed for each of three days";
  for (const auto& [from, to] : windows) {
    EXPECT_LE(UnixSeconds(FromChinaTime(*ParseDateTime(to))) -
                  UnixSeconds(FromChinaTime(*ParseDateTime(from))),
              86400);
  }
  EXPECT_FALSE(Contains(ReadFile(Path("out")), "时间跨度不能超过一天"));

  // Every staged trade the simulator shows finished or closed now says so.
  auto conn = db::OpenConnection("sqlite:" + Path("orderbridge.db"));
  int checked = 0;
  const test::SimJson truth = sim_->Truth(1);
  for (const auto& t : truth["records"]["taobao.trades"]) {
    const std::string status = t["status"].get<std::string>();
    if (status != "TRADE_FINISHED" && status != "TRADE_CLOSED") continue;
    const std::string tid = t["tid"].is_string() ? t["tid"].get<std::string>() : t["tid"].dump();
    auto rows = conn->Query("SELECT status FROM sTaoBao_Trades WHERE tid = '" + tid + "'").rows;
    if (rows.empty()) continue;  // never staged: not inserted by the sync
    EXPECT_EQ(rows.at(0).at(0).AsText(), status) << tid;
    ++checked;
  }
  EXPECT_GT(checked, 0);

  ASSERT_EQ(Run({"history", "closed", "--all", "--from", Ago(3 * 1440), "--to", Ago(0), "--status",
                 "ALL_CLOSED"}),
            0)
      << ReadFile(Path("err"));
  EXPECT_GT(Staged("sTaoBao_TradesClose"), 0);
}

TEST_F(HistoryCliTest, SigintStopsAfterThePageInHand) {
  // Slow answers, so the interrupt lands while pages are still coming.
  sim_->AddFault("latency,peer=taobao,ms=300");
  test::ProgramProcess p(kProgram,
                         {"history", "orders", "--all", "--from", Ago(3 * 1440), "--to", Ago(0),
                          "--slice", "1440", "--config", dir_},
                         Path("out"), Path("err"));
  for (int i = 0; i < 600 && !Contains(ReadFile(Path("out")), "OK！"); ++i)
    std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(Contains(ReadFile(Path("out")), "OK！")) << ReadFile(Path("err"));
  ::kill(p.pid(), SIGINT);
  EXPECT_EQ(p.Wait(120s), 1);
  EXPECT_TRUE(Contains(ReadFile(Path("err")), "stopped after the page in hand"));
  const std::string out = ReadFile(Path("out"));
  EXPECT_TRUE(Contains(out, "手动下载已停止"));
  EXPECT_FALSE(Contains(out, "Fail！")) << out;
  EXPECT_FALSE(Contains(out, "-下载订单(最多下载一个月)-"));
}

}  // namespace
}  // namespace ob
