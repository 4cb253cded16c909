// The headless service against orderbridge-sim, killed with SIGKILL at seeded random moments
// while it writes its pages. After each kill the embedded file must pass its integrity check
// and hold only whole pages: every staged trade with all of its sub-orders, no sub-order
// without its trade. A last run without a kill must then stage every open trade of the day.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "core/text.h"
#include "core/time.h"
#include "db/connection.h"
#include "tests/chaos/demo_install.h"
#include "tests/support/loopback.h"
#include "tests/support/program_process.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_dir.h"

namespace ob {
namespace {

using namespace std::chrono_literals;

const std::string kNox = OB_BINARY_DIR "/app/orderbridge-nox";

size_t CountOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

struct Check {
  std::string integrity;
  int64_t trades = 0;
  int64_t orders = 0;
  int64_t partial = 0;  // trades whose sub-orders are not all there
  int64_t orphans = 0;  // sub-orders without their trade
};

std::string Tid(const test::SimJson& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// One group: its own simulator, seed and installation.
class CrashGroup {
 public:
  void Run(int group);

 private:
  std::string Path(const std::string& name) const { return temp_.File(name); }

  Check Inspect() {
    Check c;
    auto conn = db::OpenConnection("sqlite:" + Path("config/orderbridge.db"));
    c.integrity = conn->Query("PRAGMA integrity_check").rows.at(0).at(0).AsText();
    c.trades = conn->Query("SELECT COUNT(*) FROM sTaoBao_Trades").rows.at(0).at(0).AsInteger();
    c.orders = conn->Query("SELECT COUNT(*) FROM sTaoBao_Order").rows.at(0).at(0).AsInteger();
    std::map<std::string, int64_t> items;
    for (const auto& row :
         conn->Query("SELECT tradeKey, COUNT(*) FROM sTaoBao_Order GROUP BY tradeKey").rows) {
      items[row.at(0).AsText()] = row.at(1).AsInteger();
    }
    std::set<std::string> staged;
    for (const auto& row : conn->Query("SELECT tid FROM sTaoBao_Trades").rows) {
      const std::string tid = row.at(0).AsText();
      staged.insert(tid);
      const auto want = expected_items_.find(tid);
      const int64_t got = items.count(tid) ? items[tid] : 0;
      if (want == expected_items_.end() || got != want->second) ++c.partial;
    }
    for (const auto& [tid, n] : items) c.orphans += staged.count(tid) ? 0 : n;
    conn->Close();
    return c;
  }

  test::TempDir temp_{"ob-crash"};
  std::map<std::string, int64_t> expected_items_;  // open trades of the simulator: sub-orders
};

void CrashGroup::Run(int group) {
  constexpr int kKills = 4;
  std::mt19937 rng(2100 + group);
  test::SimProcess sim({"--seed", std::to_string(31 + group), "--platforms", "tmall", "--shops",
                        "1", "--days", "1", "--trades-per-day", "160", "--frozen-clock"});
  const std::string config = Path("config");
  {
    auto setup =
        test::RunProgram(kNox, {"demo", "setup", "--sim-url", sim.BaseUrl(), "--config", config},
                         temp_.path(), {"DISPLAY="}, {}, "");
    ASSERT_EQ(setup.rc, 0) << setup.err;
  }
  // Small pages, so a pass holds many batches to land in; no risk reports, no waits.
  test::SetIniKeys(config + "/orderbridge.ini", "Brindle",
                   {"WaitScale=0", "PageSize=10", "IsHCLog=0"});
  test::SetIniKeys(config + "/orderbridge.ini", "TCPServer",
                   {"ListenPort=" + std::to_string(test::FreePort())});

  const test::SimJson truth = sim.Truth(1);
  const std::string recent =
      FormatDateTime(AddSeconds(*ParseDateTime(truth["now"].get<std::string>()), -23 * 3600));
  std::set<std::string> due;
  for (const auto& t : truth["records"]["taobao.trades"]) {
    if (t["status"] != "WAIT_SELLER_SEND_GOODS") continue;
    expected_items_[Tid(t["tid"])] = static_cast<int64_t>(t["items"].size());
    if (t["modified"].get<std::string>() >= recent) due.insert(Tid(t["tid"]));
  }
  ASSERT_GT(due.size(), 20u);

  int kills = 0, mid_batch = 0;
  int64_t partial_pages = 0;
  for (int round = 0; round < kKills; ++round) {
    SCOPED_TRACE("kill " + std::to_string(round + 1));
    const std::string out = Path("service" + std::to_string(round) + ".out");
    test::ProgramProcess service(kNox, {"--headless", "--config", config}, out,
                                 Path("service.err"));
    ASSERT_GT(service.pid(), 0);
    // The kill lands at a random moment after the pass began writing.
    const auto limit = std::chrono::steady_clock::now() + 120s;
    bool started = false;
    while (!started && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(20ms);
      const std::string text = test::ReadFileText(out);
      started = Contains(text, "正在下载！") || Contains(text, "已经下载！");
    }
    ASSERT_TRUE(started) << test::ReadFileText(out);
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 1500)(rng)));
    const size_t oks_before = CountOf(test::ReadFileText(out), "OK！");
    service.Signal(SIGKILL);
    EXPECT_EQ(service.Wait(30s), 128 + SIGKILL);
    ++kills;
    const std::string text = test::ReadFileText(out);
    // Killed between a page's first "正在下载" and its "OK": a batch was being built or run.
    const bool pass_over = Contains(text, "ERP订单生成");
    if (!pass_over && CountOf(text, "OK！") == oks_before) ++mid_batch;

    const Check c = Inspect();
    partial_pages += c.partial + c.orphans;
    EXPECT_EQ(c.integrity, "ok");
    EXPECT_EQ(c.partial, 0) << "trades without all their sub-orders";
    EXPECT_EQ(c.orphans, 0) << "sub-orders without their trade";
  }

  // A last run to its end completes the truth.
  {
    const std::string out = Path("clean.out");
    test::ProgramProcess service(kNox, {"--headless", "--config", config}, out, Path("clean.err"));
    const auto limit = std::chrono::steady_clock::now() + 180s;
    while (!Contains(test::ReadFileText(out), "ERP订单生成") &&
           std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(Contains(test::ReadFileText(out), "ERP订单生成")) << test::ReadFileText(out);
    service.Signal(SIGTERM);
    EXPECT_EQ(service.Wait(60s), 0);
  }
  const Check last = Inspect();
  EXPECT_EQ(last.integrity, "ok");
  EXPECT_EQ(last.partial, 0);
  EXPECT_EQ(last.orphans, 0);
  std::set<std::string> staged;
  {
    auto conn = db::OpenConnection("sqlite:" + Path("config/orderbridge.db"));
    for (const auto& row : conn->Query("SELECT tid FROM sTaoBao_Trades").rows) {
      staged.insert(row.at(0).AsText());
    }
  }
  size_t missing = 0;
  for (const auto& tid : due) missing += staged.count(tid) ? 0 : 1;
  EXPECT_EQ(missing, 0u) << "of " << due.size() << " open trades of the day";
  for (const auto& tid : staged)
    EXPECT_TRUE(expected_items_.count(tid)) << tid << " is no open trade";
  std::printf(
      "crash: group %d: %d kill(s), %d inside a page, %lld partial trade(s) or orphan "
      "sub-order(s), %lld "
      "trade(s) and %lld sub-order(s) staged, %zu due\n",
      group, kills, mid_batch, static_cast<long long>(partial_pages),
      static_cast<long long>(last.trades), static_cast<long long>(last.orders), due.size());
}

// The groups run side by side in one test: the service's first pass comes 30 s after its
// start, time a group spends idle, so five groups take the time of one on any machine.
TEST(CrashSuite, KilledDuringPageBatchesLeavesOnlyWholePages) {
  std::vector<std::thread> groups;
  for (int g = 1; g <= 5; ++g) {
    groups.emplace_back([g] {
      CrashGroup group;
      group.Run(g);
    });
  }
  for (auto& t : groups) t.join();
}

}  // namespace
}  // namespace ob
