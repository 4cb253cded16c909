// Each routine of the routine table, run by the download command against orderbridge-sim
// while about one request in ten fails (HTTP 500, dropped connection, no answer in time,
// broken Base64, truncated JSON, the platform's time-out answer, slow answers). The routine
// runs round after round until a round changes nothing, then once more with the faults off:
// the staged rows must then be exactly those of a clean run, each key once, every buyer field
// decrypted, every key one of the simulator's, and every failed request must have left a line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/text.h"
#include "core/time.h"
#include "shell/routine_table.h"
#include "tests/chaos/demo_install.h"
#include "tests/support/fakes.h"
#include "tests/support/program_process.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_dir.h"

namespace ob {
namespace {

using test::SimJson;
using test::SimProcess;

// A staged table a routine writes: the columns that identify a row once, and the buyer
// columns that must hold plain text.
struct Watched {
  const char* table;
  std::vector<const char*> key;  // empty: whole rows must be distinct
  std::vector<const char*> buyer;
};

// The simulator's records the routine stages: kind in the truth, member of the key, and the
// column holding it in the first watched table.
struct TruthKey {
  const char* kind = nullptr;
  const char* member = nullptr;
  const char* column = nullptr;
};

struct ChaosCase {
  const char* command;
  std::vector<const char*> prepare;  // routines run cleanly first (a sync needs staged rows)
  std::vector<Watched> watched;
  TruthKey truth;
};

void PrintTo(const ChaosCase& c, std::ostream* os) { *os << c.command; }

const std::vector<ChaosCase>& Cases() {
  static const std::vector<ChaosCase> cases = {
      {"taobao-trades",
       {},
       {{"sTaoBao_Trades",
         {"tid"},
         {"receiver_name", "receiver_mobile", "receiver_phone", "receiver_address", "buyer_nick"}},
        {"sTaoBao_Order", {"oid"}, {}}},
       {"taobao.trades", "tid", "tid"}},
      {"sync-taobao-trade-status",
       {"taobao-trades"},
       {{"sTaoBao_Trades", {"tid"}, {}}, {"sTaoBao_Order", {"oid"}, {}}},
       {"taobao.trades", "tid", "tid"}},
      {"taobao-closed-trades",
       {},
       {{"sTaoBao_TradesClose", {}, {}}, {"sTaoBao_OrderClose", {}, {}}},
       {}},
      {"presale-trades", {}, {{"sTaoBao_Trades", {"tid"}, {}}, {"sTaoBao_Order", {"oid"}, {}}}, {}},
      {"jd-orders",
       {},
       {{"sJD_Trades", {"order_id"}, {"fullname", "full_address", "telephone", "mobile"}},
        {"sJD_ItemInfo", {}, {}},
        {"sJD_CouponDetail", {}, {}},
        {"sJD_VenderRemark", {}, {}}},
       {"jd.orders", "orderId", "order_id"}},
      {"sync-jd-finished-orders", {"jd-orders"}, {{"sJD_Trades", {"order_id"}, {}}}, {}},
      {"pdd-trades",
       {},
       {{"sYHD_Trades", {"orderId"}, {"receiver_name", "receiver_mobile", "receiver_address"}},
        {"sYHD_Order", {}, {}}},
       {"pdd.orders", "order_sn", "orderId"}},
      {"sync-pdd-trades", {"pdd-trades"}, {{"sYHD_Trades", {"orderId"}, {}}}, {}},
      {"suning-orders",
       {},
       {{"sSuning_Trades", {"orderCode"}, {"customerName", "customerAddress", "mobNum"}},
        {"sSuning_Order", {}, {}},
        {"sSuning_TradesrNote", {}, {}}},
       {"suning.orders", "orderCode", "orderCode"}},
      {"sync-suning-finished-orders",
       {"suning-orders"},
       {{"sSuning_Trades", {"orderCode"}, {}}, {"sSuning_Order", {}, {}}},
       {}},
      {"vip-trades",
       {},
       {{"sVip_Trades", {"order_id"}, {"buyer", "address", "mobile", "tel"}},
        {"sVip_Order", {}, {}}},
       {"vip.orders", "order_id", "order_id"}},
      {"sync-vip-finished-trades", {"vip-trades"}, {{"sVip_Trades", {"order_id"}, {}}}, {}},
      {"vip-mp-trades",
       {},
       {{"sVip_Trades", {"order_id"}, {"buyer", "address", "mobile", "tel"}},
        {"sVip_Order", {}, {}}},
       {"vipmp.orders", "order_id", "order_id"}},
      {"sync-vip-mp-finished-trades", {"vip-mp-trades"}, {{"sVip_Trades", {"order_id"}, {}}}, {}},
      {"gome-trades",
       {},
       {{"sGome_Trades", {"order_id"}, {"name", "address", "telephone", "mobilephone"}},
        {"sGome_Order", {}, {}}},
       {"gome.orders", "order_id", "order_id"}},
      {"sync-gome-trades", {"gome-trades"}, {{"sGome_Trades", {"order_id"}, {}}}, {}},
      {"web-shop-trades",
       {},
       {{"sQor_Trades", {"tid"}, {"receiver_name", "receiver_mobile", "receiver_address"}},
        {"sQor_Items", {}, {}}},
       {"webshop.orders", "OrderNo", "tid"}},
      {"sync-web-shop-trades", {"web-shop-trades"}, {{"sQor_Trades", {"tid"}, {}}}, {}},
      {"taobao-refunds", {}, {{"sTaoBao_RefundsOrder", {}, {}}}, {}},
      {"jd-refunds", {}, {{"sTaoBao_RefundsOrder", {}, {}}}, {}},
      {"pdd-refunds", {"pdd-trades"}, {{"sTaoBao_RefundsOrder", {}, {}}}, {}},
      {"trade-rates", {}, {{"sTaoBao_TradeRate", {}, {}}}, {}},
  };
  return cases;
}

// Routines of the table this suite does not run, and why.
const std::map<std::string, std::string>& LeftOut() {
  static const std::map<std::string, std::string> reasons = {
      {"sync-tmall-stock",
       "stages nothing: it pushes the ERP's stock to the platform (its own test counts the "
       "adjustments the simulator received)"},
  };
  return reasons;
}

// Faults of the product this suite found that are not mended yet, by routine and check
// (setup, visibility, quiet, truth). Such a check reports its finding on a "chaos: known
// fault" line instead of failing; every other check of the routine still holds. An entry
// goes when its fault is mended (the check then fails on a stale entry, so it cannot linger).
const std::map<std::pair<std::string, std::string>, std::string>& KnownFaults() {
  static const std::map<std::pair<std::string, std::string>, std::string> faults = {};
  return faults;
}

// Holds a check, or reports it as known; a known fault whose check holds is stale.
bool Holds(const std::string& command, const std::string& check, bool ok, const std::string& what) {
  const auto it = KnownFaults().find({command, check});
  if (it == KnownFaults().end()) {
    EXPECT_TRUE(ok) << what;
    return ok;
  }
  if (ok) {
    ADD_FAILURE() << "known fault of " << command << " (" << check
                  << ") no longer shows: remove its entry";
  } else {
    std::printf("chaos: known fault: %s (%s): %s\n", command.c_str(), check.c_str(),
                it->second.c_str());
  }
  return ok;
}

const ChaosCase* CaseFor(const std::string& command) {
  for (const auto& c : Cases()) {
    if (command == c.command) return &c;
  }
  return nullptr;
}

// Every routine of the table is either run here or named with its reason, so a routine added
// to the table cannot go without these checks unnoticed.
TEST(ChaosSuite, CoversEveryRoutineOfTheTable) {
  for (const Routine& r : ProductRoutines().all()) {
    const std::string command = r.command();
    SCOPED_TRACE(command);
    if (!r.built()) continue;
    const bool run = CaseFor(command) != nullptr;
    const bool reasoned = LeftOut().count(command) == 1;
    EXPECT_TRUE(run != reasoned) << "run it in the chaos suite or say why it is left out";
    if (reasoned)
      std::printf("chaos: %s left out: %s\n", command.c_str(), LeftOut().at(command).c_str());
  }
  for (const auto& c : Cases()) {
    EXPECT_NE(ProductRoutines().FindCommand(c.command), nullptr) << c.command;
  }
}

// The platform peers the faults are put on; the risk service and the address echo stay
// sound, since their failures are not the routines'.
const std::vector<std::string>& FaultPeers() {
  static const std::vector<std::string> peers = {"taobao", "jd",  "PDDDD", "taobaodec", "pddauth",
                                                 "suning", "vip", "gome",  "webshop"};
  return peers;
}

// About one request in ten: each kind at its rate, no answer in time only once (it costs the
// product's full limit).
SimJson ChaosFaults() {
  const SimJson kinds[] = {{{"kind", "http500"}, {"rate", 0.02}},
                           {{"kind", "drop"}, {"rate", 0.015}},
                           {{"kind", "bad_base64"}, {"rate", 0.015}},
                           {{"kind", "truncated_json"}, {"rate", 0.015}},
                           {{"kind", "timeout_answer"}, {"rate", 0.015}},
                           {{"kind", "latency"}, {"ms", 300}, {"rate", 0.02}}};
  SimJson list = SimJson::array();
  for (const auto& peer : FaultPeers()) {
    for (SimJson k : kinds) {
      k["peer"] = peer;
      list.push_back(k);
    }
  }
  list.push_back({{"kind", "no_answer"}, {"count", 1}});
  return list;
}

// The rows of a table, each as one text, sorted: two databases hold the same rows when these
// are equal. The identity column is left out (its numbers follow the order of inserts).
std::vector<std::string> TableRows(test::EmbeddedDb& db, const std::string& table) {
  db::ResultSet rs = db.Rows("SELECT * FROM " + table);
  std::vector<std::string> rows;
  for (const auto& row : rs.rows) {
    std::string text;
    for (size_t i = 0; i < rs.columns.size(); ++i) {
      if (EqualsIgnoreCase(rs.columns[i], "id")) continue;
      text += rs.columns[i] + "=" + (row[i].IsNull() ? "NULL" : row[i].AsText()) + "|";
    }
    rows.push_back(std::move(text));
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

using Snapshot = std::map<std::string, std::vector<std::string>>;

struct Install {
  std::unique_ptr<test::TempDir> dir;
  std::string config;
};

class ChaosRun : public ::testing::TestWithParam<ChaosCase> {
 protected:
  static void SetUpTestSuite() {
    // A small world of every platform, the same each run; the clock stands still, so the truth
    // does not move between the clean run and the chaos rounds.
    // OB_CHAOS_TRADES_PER_DAY makes a larger world for a longer run outside the test command.
    const char* size = std::getenv("OB_CHAOS_TRADES_PER_DAY");
    sim_ = new SimProcess({"--seed", "21", "--shops", "1", "--days", "1", "--trades-per-day",
                           size != nullptr && *size != '\0' ? size : "12", "--frozen-clock"});
    const std::string now = sim_->GetJson("/_sim/clock")["now"].get<std::string>();
    to_ = now;
    from_ = FormatDateTime(AddSeconds(*ParseDateTime(now), -24 * 3600));
  }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }

  static test::ProgramOutcome Nox(const std::vector<std::string>& args, const std::string& dir) {
    return test::RunProgram(OB_NOX_BINARY, args, dir, {"DISPLAY=", "WAYLAND_DISPLAY="}, {}, "");
  }

  // A configuration directory with one shop of each platform, registered by the demo set-up.
  Install NewInstall() {
    Install in;
    in.dir = std::make_unique<test::TempDir>("ob-chaos");
    in.config = in.dir->File("config");
    auto setup = Nox({"demo", "setup", "--sim-url", sim_->BaseUrl(), "--platforms", "all",
                      "--config", in.config},
                     in.dir->path());
    EXPECT_EQ(setup.rc, 0) << setup.err;
    test::SetIniKeys(in.config + "/orderbridge.ini", "Brindle",
                     {"WaitScale=0", "TimeoutRetries=3"});
    return in;
  }

  test::ProgramOutcome Download(const Install& in, const std::string& command) {
    return Nox({"download", command, "--all", "--config", in.config, "--from", from_, "--to", to_},
               in.dir->path());
  }

  Snapshot Take(const Install& in, const ChaosCase& c) {
    test::EmbeddedDb db(in.config + "/orderbridge.db");
    Snapshot s;
    for (const auto& w : c.watched) s[w.table] = TableRows(db, w.table);
    return s;
  }

  static SimProcess* sim_;
  static std::string from_, to_;
};

SimProcess* ChaosRun::sim_ = nullptr;
std::string ChaosRun::from_;
std::string ChaosRun::to_;

// The lines a failed exchange or a failed decryption leaves: an exchange without a usable
// answer, a platform's error answer, an answer that could not be read, a failed decryption.
size_t FailureLines(const std::string& out, std::string* said) {
  size_t n = 0;
  std::string line;
  for (size_t start = 0; start < out.size();) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    line = out.substr(start, end - start);
    start = end + 1;
    static const char* marks[] = {
        "请求没有收到可用的回答", "error_response", "解密", "失败", "错误", "error", "Error"};
    for (const char* m : marks) {
      if (Contains(line, m) && !Contains(line, "本次：请求")) {
        ++n;
        *said += line.substr(0, 300) + "\n";
        break;
      }
    }
  }
  return n;
}

TEST_P(ChaosRun, StagesTheTruthOnceDespiteFaults) {
  const ChaosCase& c = GetParam();
  // The clean run is the reference: what the routine stages when nothing fails.
  Install clean = NewInstall();
  bool clean_ran = true;
  std::string clean_out;
  for (const char* p : c.prepare) {
    auto run = Download(clean, p);
    clean_ran = clean_ran && run.rc == 0;
    clean_out += run.out.substr(0, 3000) + run.err;
  }
  auto reference_run = Download(clean, c.command);
  clean_ran = clean_ran && reference_run.rc == 0;
  clean_out += reference_run.out.substr(0, 3000) + reference_run.err;
  // Without a clean run there is nothing to hold the chaos rounds to.
  if (!Holds(c.command, "setup", clean_ran, "the clean run failed:\n" + clean_out)) return;
  const Snapshot reference = Take(clean, c);

  Install chaos = NewInstall();
  for (const char* p : c.prepare) ASSERT_EQ(Download(chaos, p).rc, 0) << p;
  sim_->PostJson("/_sim/faults", SimJson{{"clear", true}, {"faults", ChaosFaults()}});
  uint64_t seq = sim_->GetJson("/_sim/requests?since=999999999")["last"].get<uint64_t>();
  std::map<std::string, int> injected;
  int rounds = 0, rounds_to_truth = 0;
  size_t faulted_failures = 0, failure_lines = 0;
  std::string faulted, said;
  Snapshot last;
  bool quiet = false;
  constexpr int kMaxRounds = 8;
  while (!quiet && rounds < kMaxRounds) {
    ++rounds;
    auto run = Download(chaos, c.command);
    EXPECT_NE(run.rc, -1) << "round " << rounds << " did not end";
    const SimJson requests = sim_->Requests(seq);
    size_t round_failures = 0;
    for (const SimJson& r : requests) {
      seq = std::max<uint64_t>(seq, r["seq"].get<uint64_t>());
      const std::string fault = r.value("fault", "");
      if (fault.empty()) continue;
      const std::string peer = r.value("peer", "");
      if (std::find(FaultPeers().begin(), FaultPeers().end(), peer) == FaultPeers().end()) continue;
      ++injected[fault];
      if (fault != "latency") {
        ++round_failures;
        faulted += fault + " " + peer + " " + r.value("method", "") + "\n";
      }
    }
    // A request held past the limit is logged when the simulator lets go of it, which may be
    // in a later round: the lines are counted over all rounds.
    faulted_failures += round_failures;
    failure_lines += FailureLines(run.out + run.err, &said);
    Snapshot now = Take(chaos, c);
    if (rounds_to_truth == 0 && now == reference) rounds_to_truth = rounds;
    // Quiet: nothing staged changed. A round whose requests met a fault rightly ends with the
    // command's "something did not arrive" code; a routine that sends many requests meets one
    // in nearly every round, so that code alone does not keep the rounds going.
    quiet = now == last && (run.rc == 0 || round_failures > 0);
    last = std::move(now);
  }
  // A request held past the product's limit is logged when the simulator answers it at last.
  bool held = false;
  const SimJson set = sim_->GetJson("/_sim/faults");
  for (const SimJson& f : set["faults"]) {
    held = held || (f.value("kind", "") == "no_answer" && f.value("fired", 0) > 0);
  }
  if (held && injected.count("no_answer") == 0)
    std::this_thread::sleep_for(std::chrono::seconds(8));
  sim_->PostJson("/_sim/faults", SimJson{{"clear", true}, {"faults", SimJson::array()}});
  auto final_run = Download(chaos, c.command);
  EXPECT_EQ(final_run.rc, 0) << final_run.out.substr(0, 4000) << final_run.err;
  const Snapshot staged = Take(chaos, c);
  if (rounds_to_truth == 0 && staged == reference) rounds_to_truth = rounds + 1;
  for (const SimJson& r : sim_->Requests(seq)) {
    const std::string fault = r.value("fault", "");
    const std::string peer = r.value("peer", "");
    if (fault.empty() || fault == "latency") continue;
    if (std::find(FaultPeers().begin(), FaultPeers().end(), peer) == FaultPeers().end()) continue;
    ++faulted_failures;
    ++injected[fault];
    faulted += fault + " " + peer + " " + r.value("method", "") + "\n";
  }
  Holds(c.command, "visibility", failure_lines >= faulted_failures,
        std::to_string(faulted_failures) + " failed request(s) but " +
            std::to_string(failure_lines) + " line(s); failed requests:\n" + faulted + "lines:\n" +
            said);

  std::string kinds;
  int total = 0;
  for (const auto& [k, n] : injected) {
    kinds += " " + k + "=" + std::to_string(n);
    total += n;
  }
  std::printf(
      "chaos: %s: %d fault(s) injected (%s), %d round(s) until quiet, complete after "
      "round %d, %zu failed request(s), %zu failure line(s)\n",
      c.command, total, kinds.empty() ? " none" : kinds.c_str(), rounds, rounds_to_truth,
      faulted_failures, failure_lines);
  Holds(c.command, "quiet", quiet,
        "still changing after " + std::to_string(kMaxRounds) + " rounds");

  test::EmbeddedDb db(chaos.config + "/orderbridge.db");
  std::string truth_problems;
  for (const auto& w : c.watched) {
    SCOPED_TRACE(w.table);
    const auto& want = reference.at(w.table);
    const auto& got = staged.at(w.table);
    std::vector<std::string> missing, extra;
    std::set_difference(want.begin(), want.end(), got.begin(), got.end(),
                        std::back_inserter(missing));
    std::set_difference(got.begin(), got.end(), want.begin(), want.end(),
                        std::back_inserter(extra));
    if (!missing.empty() || !extra.empty()) {
      truth_problems += std::string(w.table) + ": " + std::to_string(missing.size()) +
                        " row(s) of the clean run missing or different, " +
                        std::to_string(extra.size()) +
                        " not in it; first: " + (missing.empty() ? "" : missing.front()) + " / " +
                        (extra.empty() ? "" : extra.front()) + "\n";
    }
    // Each key once.
    if (!w.key.empty()) {
      std::string cols;
      for (const char* k : w.key) cols += std::string(cols.empty() ? "" : ", ") + k;
      auto dup = db.Rows("SELECT " + cols + ", COUNT(*) FROM " + w.table + " GROUP BY " + cols +
                         " HAVING COUNT(*) > 1");
      EXPECT_TRUE(dup.rows.empty()) << dup.rows.size() << " key(s) staged twice";
    } else {
      EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end()) << "a row staged twice";
    }
    // A buyer field still in its platform's cipher differs from the clean run's plain text.
    for (const char* b : w.buyer) {
      auto plain = test::EmbeddedDb(clean.config + "/orderbridge.db");
      const std::string key = w.key.empty() ? "" : w.key.front();
      if (key.empty()) continue;
      const std::string q = "SELECT " + key + ", " + b + " FROM " + w.table + " ORDER BY " + key;
      auto a = db.Rows(q);
      auto e = plain.Rows(q);
      if (a.rows.size() != e.rows.size()) continue;  // the truth check names it
      size_t encrypted = 0;
      for (size_t i = 0; i < a.rows.size(); ++i) {
        encrypted += a.rows[i][1].AsText() != e.rows[i][1].AsText() ? 1 : 0;
      }
      EXPECT_EQ(encrypted, 0u) << b << " not decrypted in " << encrypted << " row(s)";
    }
  }
  Holds(c.command, "truth", truth_problems.empty(), truth_problems);
  // Every staged key is one of the simulator's.
  if (c.truth.kind != nullptr) {
    std::set<std::string> truth;
    for (const SimJson& s : sim_->Shops()) {
      const SimJson t = sim_->Truth(s["shop_no"].get<int>());
      if (!t["records"].contains(c.truth.kind)) continue;
      for (const SimJson& r : t["records"][c.truth.kind]) {
        const SimJson& v = r[c.truth.member];
        truth.insert(v.is_string() ? v.get<std::string>() : v.dump());
      }
    }
    auto keys = db.Rows(std::string("SELECT ") + c.truth.column + " FROM " + c.watched[0].table);
    EXPECT_FALSE(keys.rows.empty()) << "nothing staged: the check would prove nothing";
    for (const auto& row : keys.rows) {
      EXPECT_EQ(truth.count(Trim(row[0].AsText())), 1u) << row[0].AsText() << " is no record";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryRoutine, ChaosRun, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ChaosCase>& info) {
                           std::string name;
                           for (const char* p = info.param.command; *p; ++p) {
                             name += (*p == '-') ? '_' : *p;
                           }
                           return name;
                         });

}  // namespace
}  // namespace ob
