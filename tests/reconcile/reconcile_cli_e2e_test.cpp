// `orderbridge reconcile` as a user runs it: the real program against orderbridge-sim with the
// demo's Tmall shop on a fresh embedded file, after a download that faults made miss records.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>

#include "core/text.h"
#include "core/time.h"
#include "db/connection.h"
#include "tests/support/program_process.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_dir.h"

namespace ob {
namespace {

using namespace std::chrono_literals;
using test::SimJson;

const std::string kProgram = OB_BINARY_DIR "/app/orderbridge";
constexpr int kShop = 1;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Text(const SimJson& j) { return j.is_string() ? j.get<std::string>() : j.dump(); }

int64_t Seconds(const std::string& t) { return UnixSeconds(FromChinaTime(*ParseDateTime(t))); }

class ReconcileCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir_ + "/orderbridge.ini") << "[Brindle]\nWaitScale=0\nIsHCLog=0\n";
    sim_ = std::make_unique<test::SimProcess>(
        std::vector<std::string>{"--platforms", "tmall", "--shops", "1", "--days", "3",
                                 "--trades-per-day", "70", "--frozen-clock"});
    ASSERT_EQ(Run({"demo", "setup", "--sim-url", sim_->BaseUrl()}), 0) << ReadFile(Path("err"));
    now_ = *ParseDateTime(sim_->GetJson("/_sim/clock")["now"].get<std::string>());
    from_ = FormatDateTime(AddSeconds(now_, -3 * 86400));
    to_ = FormatDateTime(now_);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  int Run(std::vector<std::string> args) {
    args.insert(args.end(), {"--config", dir_});
    test::ProgramProcess p(kProgram, args, Path("out"), Path("err"));
    return p.Wait(300s);
  }
  // A reconciliation of the period with --json; its one shop.
  SimJson Reconcile(const char* kind, int expected_exit, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {
        "reconcile", kind, "--shop", std::to_string(kShop), "--from", from_, "--to", to_, "--json"};
    args.insert(args.end(), more.begin(), more.end());
    EXPECT_EQ(Run(args), expected_exit) << ReadFile(Path("err"));
    const SimJson j = SimJson::parse(ReadFile(Path("out")), nullptr, false);
    EXPECT_TRUE(j.is_object()) << ReadFile(Path("out"));
    if (!j.is_object() || j["shops"].size() != 1) return SimJson::object();
    return j["shops"][0];
  }
  static std::set<std::string> Numbers(const SimJson& shop, const std::string& kind) {
    std::set<std::string> out;
    for (const auto& f : shop.value("findings", SimJson::array())) {
      if (f["kind"] == kind) out.insert(Text(f["number"]));
    }
    return out;
  }
  // The truth's records of a kind with the status (any when empty), changed within the period.
  std::map<std::string, std::string> Truth(const char* kind, const std::string& status) {
    std::map<std::string, std::string> out;  // number -> modified
    const SimJson truth = sim_->Truth(kShop);
    const std::string key = std::string(kind) == "trades" ? "tid" : "refund_id";
    for (const auto& r : truth["records"].value(std::string("taobao.") + kind, SimJson::array())) {
      const std::string modified = Text(r["modified"]);
      if ((!status.empty() && Text(r["status"]) != status) || modified < from_ || modified > to_)
        continue;
      out[Text(r[key])] = modified;
    }
    return out;
  }
  std::set<std::string> Staged(const std::string& table, const std::string& key) {
    auto conn = db::OpenConnection("sqlite:" + Path("orderbridge.db"));
    std::set<std::string> out;
    for (const auto& row : conn->Query("SELECT " + key + " FROM " + table).rows)
      out.insert(row.at(0).AsText());
    return out;
  }
  void Exec(const std::string& sql) {
    auto conn = db::OpenConnection("sqlite:" + Path("orderbridge.db"));
    conn->Execute(sql);
  }

  test::TempDir temp_{"ob-reconcile"};
  std::string dir_ = temp_.path();
  std::unique_ptr<test::SimProcess> sim_;
  ChinaTime now_{};
  std::string from_, to_;
};

TEST_F(ReconcileCliTest, ListsExactlyWhatTheFaultsLostFetchesItAndThenFindsNothingMissing) {
  // The first list page of the download fails, and so does a page further on.
  sim_->AddFault("http500,peer=taobao,method=taobao.trades.sold.increment.get,count=1");
  sim_->AddFault("drop,peer=taobao,method=taobao.trades.sold.increment.get,count=1,rate=0.5");
  Run({"history", "orders", "--all", "--from", from_, "--to", to_, "--slice", "1440"});
  sim_->ClearFaults();

  const auto truth = Truth("trades", "WAIT_SELLER_SEND_GOODS");
  const auto staged = Staged("sTaoBao_Trades", "tid");
  std::set<std::string> lost;
  for (const auto& [tid, modified] : truth) {
    if (!staged.count(tid)) lost.insert(tid);
  }
  ASSERT_FALSE(lost.empty()) << "the faults made the download miss records";
  ASSERT_LT(lost.size(), truth.size()) << "some records arrived";

  sim_->ClearRequests();
  const SimJson shop = Reconcile("orders", 5);
  EXPECT_EQ(Numbers(shop, "missing"), lost);
  EXPECT_TRUE(shop["complete"].get<bool>());
  int on_platform = 0, missing = 0;
  for (const auto& d : shop["days"]) {
    on_platform += d["on_platform"].get<int>();
    missing += d["missing"].get<int>();
  }
  EXPECT_EQ(on_platform, static_cast<int>(truth.size()));
  EXPECT_EQ(missing, static_cast<int>(lost.size()));

  // Lists only, in windows the platform takes, covering the whole period.
  std::vector<std::pair<int64_t, int64_t>> windows;
  for (const auto& r : sim_->Requests()) {
    if (!r.contains("params")) continue;
    EXPECT_NE(r.value("method", ""), "taobao.trades.fullinfo.get");
    if (r.value("method", "") != "taobao.trades.sold.increment.get") continue;
    EXPECT_EQ(r.value("verdict", ""), "ok");
    EXPECT_EQ(r["params"].value("fields", ""), "tid,status,modified");
    windows.emplace_back(Seconds(r["params"].value("start_modified", "")),
                         Seconds(r["params"].value("end_modified", "")));
  }
  ASSERT_GE(windows.size(), 3u);
  std::sort(windows.begin(), windows.end());
  EXPECT_EQ(windows.front().first, Seconds(from_));
  EXPECT_EQ(windows.back().second, Seconds(to_));
  for (size_t i = 0; i < windows.size(); ++i) {
    EXPECT_LE(windows[i].second - windows[i].first, 86400);
    if (i > 0) {
      EXPECT_LE(windows[i].first, windows[i - 1].second);
    }
  }

  // Fetching brings them in; the reconciliation after it and a later one find nothing missing.
  const SimJson fetched = Reconcile("orders", 0, {"--fetch-missing"});
  EXPECT_TRUE(Numbers(fetched, "missing").empty());
  const auto staged_now = Staged("sTaoBao_Trades", "tid");
  for (const auto& tid : lost) EXPECT_TRUE(staged_now.count(tid)) << tid;
  const SimJson again = Reconcile("orders", 0);
  EXPECT_TRUE(Numbers(again, "missing").empty());
}

TEST_F(ReconcileCliTest, AnotherShopsRecordAChangedStatusAndARowThePlatformLacksOverSeveralDays) {
  ASSERT_EQ(Run({"history", "orders", "--all", "--from", from_, "--to", to_, "--slice", "1440"}), 0)
      << ReadFile(Path("err"));
  const auto truth = Truth("trades", "WAIT_SELLER_SEND_GOODS");
  ASSERT_GE(truth.size(), 3u);
  auto it = truth.begin();
  const std::string elsewhere = (it++)->first;
  const std::string changed = (it++)->first;
  Exec("UPDATE sTaoBao_Trades SET shopno = 999 WHERE tid = '" + elsewhere + "'");
  Exec("UPDATE sTaoBao_Trades SET status = 'TRADE_FINISHED' WHERE tid = '" + changed + "'");
  const std::string ghost_time = FormatDateTime(AddSeconds(now_, -86400 - 60));
  Exec(
      "INSERT INTO sTaoBao_Trades(shopno, tid, status, modified) VALUES (1, '1234567890', "
      "'WAIT_SELLER_SEND_GOODS', '" +
      ghost_time + "')");

  const SimJson shop = Reconcile("orders", 5);
  EXPECT_TRUE(Numbers(shop, "missing").empty());
  EXPECT_EQ(Numbers(shop, "other-shop"), std::set<std::string>{elsewhere});
  EXPECT_EQ(Numbers(shop, "status-differs"), std::set<std::string>{changed});
  EXPECT_EQ(Numbers(shop, "not-on-platform"), std::set<std::string>{"1234567890"});
  for (const auto& f : shop["findings"]) {
    EXPECT_EQ(Text(f["day"]), Text(f["time"]).substr(0, 10));
    if (f["kind"] == "other-shop") {
      EXPECT_EQ(f["other_shop"], 999);
    }
  }
  // Per day (China time), the platform's records of that day; a three-day period has four.
  std::map<std::string, int> per_day;
  for (const auto& [tid, modified] : truth) ++per_day[modified.substr(0, 10)];
  std::map<std::string, int> reported;
  for (const auto& d : shop["days"]) reported[Text(d["day"])] = d["on_platform"].get<int>();
  EXPECT_EQ(reported, per_day);
  EXPECT_GE(reported.size(), 3u);

  // Asked for every status, the list names the trades that moved on as well.
  const SimJson every = Reconcile("orders", 5, {"--status", "all"});
  std::map<std::string, int> every_day;
  for (const auto& d : every["days"]) every_day[Text(d["day"])] = d["on_platform"].get<int>();
  std::map<std::string, int> truth_day;
  for (const auto& [tid, modified] : Truth("trades", "")) ++truth_day[modified.substr(0, 10)];
  EXPECT_EQ(every_day, truth_day);
  EXPECT_TRUE(Numbers(every, "status-differs").count(changed));

  // The table for people names the same findings.
  EXPECT_EQ(Run({"reconcile", "orders", "--all", "--from", from_, "--to", to_}), 5);
  const std::string out = ReadFile(Path("out"));
  EXPECT_TRUE(Contains(out, "other-shop")) << out;
  EXPECT_TRUE(Contains(out, elsewhere + " platform=WAIT_SELLER_SEND_GOODS")) << out;
  EXPECT_TRUE(Contains(out, "shop=999")) << out;
}

TEST_F(ReconcileCliTest, RefundsAreReconciledAndFetchedLikeOrders) {
  const auto truth = Truth("refunds", "WAIT_SELLER_AGREE");
  if (truth.empty()) GTEST_SKIP() << "the generated world has no waiting refunds";
  const SimJson shop = Reconcile("refunds", 5);
  std::set<std::string> expected;
  for (const auto& [id, modified] : truth) expected.insert(id);
  EXPECT_EQ(Numbers(shop, "missing"), expected);
  Reconcile("refunds", 0, {"--fetch-missing"});
  EXPECT_TRUE(Numbers(Reconcile("refunds", 0), "missing").empty());
}

TEST_F(ReconcileCliTest, WrongCommandLinesAndAShopThatIsNotThere) {
  EXPECT_EQ(Run({"reconcile", "weekly", "--all"}), 2);
  EXPECT_EQ(Run({"reconcile", "orders", "--all"}), 2);
  EXPECT_EQ(Run({"reconcile", "orders", "--all", "--shop", "1", "--from", from_, "--to", to_}), 2);
  EXPECT_EQ(Run({"reconcile", "orders", "--all", "--from", to_, "--to", from_}), 2);
  EXPECT_EQ(Run({"reconcile", "orders", "--shop", "77", "--from", from_, "--to", to_}), 1);
  EXPECT_TRUE(Contains(ReadFile(Path("err")), "there is no shop 77"));
  // A list the platform refuses is not "nothing missing".
  sim_->AddFault("http500,peer=taobao,method=taobao.trades.sold.increment.get");
  EXPECT_EQ(Run({"reconcile", "orders", "--all", "--from", from_, "--to", to_}), 4);
  EXPECT_TRUE(Contains(ReadFile(Path("out")), "INCOMPLETE"));
}

}  // namespace
}  // namespace ob
