// Every platform's lists end to end: a generated shop of each platform with nothing staged,
// reconciled with the real program, fetched with the platform's own download, and reconciled
// again.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>

#include "core/time.h"
#include "tests/support/program_process.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_dir.h"

namespace ob {
namespace {

using namespace std::chrono_literals;
using test::SimJson;

// OB_BINARY_DIR is a string literal from the build, joined with the path at compile time.
const std::string kProgram = OB_BINARY_DIR "/app/orderbridge";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct PlatformCase {
  const char* sim_code;
  const char* kind;
  int64_t hours;  // the period before the clock
};

class PlatformReconcile : public ::testing::TestWithParam<PlatformCase> {
 protected:
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // Every run gets the test's own configuration directory and writes to the same two files, so the
  // output of a run has to be read before the next one starts. The result is the program's exit
  // code.
  int Run(std::vector<std::string> args) {
    args.insert(args.end(), {"--config", dir_});
    test::ProgramProcess p(kProgram, args, Path("out"), Path("err"));
    return p.Wait(300s);
  }
  // The one shop's result of a --json reconciliation.
  SimJson Shop() {
    // Parsing runs with exceptions off, so output that is not JSON becomes a value that is no
    // object and ends in the failure below, which prints what the program wrote.
    const SimJson j = SimJson::parse(ReadFile(Path("out")), nullptr, false);
    if (!j.is_object() || j["shops"].size() != 1) {
      // ADD_FAILURE does not stop the test. The empty object lets the caller's value() calls fall
      // back to their defaults.
      ADD_FAILURE() << ReadFile(Path("out")) << ReadFile(Path("err"));
      return SimJson::object();
    }
    return j["shops"][0];
  }
  // Adds up one figure over all days of the shop. A result without days gives 0, but a day that
  // lacks the figure is an error.
  static int Count(const SimJson& shop, const char* member) {
    int n = 0;
    for (const auto& d : shop.value("days", SimJson::array())) n += d[member].get<int>();
    return n;
  }

  test::TempDir temp_{"ob-reconcile-platforms"};
  // Initialised from temp_, so it has to stay declared after it.
  std::string dir_ = temp_.path();
};

TEST_P(PlatformReconcile, WhatTheListNamesIsWhatTheDownloadStages) {
  const PlatformCase c = GetParam();
  // The temporary stream closes at the end of this statement, so the settings are on disk before
  // the program first runs.
  std::ofstream(dir_ + "/orderbridge.ini") << "[Brindle]\nWaitScale=0\nIsHCLog=0\n";
  // The demo's setup wants its Tmall shop beside the one under test.
  const std::string code = c.sim_code;
  // For "jd" the simulator is started with "tmall,jd", and for "tmall" the name is not given
  // twice.
  test::SimProcess sim({"--platforms", code == "tmall" ? code : "tmall," + code, "--shops", "1",
                        "--days", "2", "--trades-per-day", "30", "--frozen-clock"});
  ASSERT_EQ(Run({"demo", "setup", "--sim-url", sim.BaseUrl()}), 0) << ReadFile(Path("err"));
  std::string shop_no;
  for (const auto& s : sim.Shops()) {
    if (s.value("platform", "") != code) continue;
    // dump() writes a JSON number as plain digits, which is the form the command line takes.
    shop_no = s["shop_no"].dump();
    // The demo's setup has already registered the Tmall shop, so its number is all that is needed.
    if (code == "tmall") break;
    // Registered as a user registers a shop: the secrets from the environment.
    std::vector<std::string> add = {"shop",          "add",
                                    "--no",          shop_no,
                                    "--name",        s.value("name", ""),
                                    "--source",      s.value("source", ""),
                                    "--app-key",     s.value("app_key", ""),
                                    "--session-url", s.value("session_url", "")};
    // Not every simulated shop has an address of this kind, so the option is added only where one
    // is given.
    if (s.contains("api_url")) add.insert(add.end(), {"--api-url", s.value("api_url", "")});
    ::setenv("OB_APP_SECRET", s.value("app_secret", "").c_str(), 1);
    ::setenv("OB_SESSION_KEY", s.value("session_key", "").c_str(), 1);
    const int added = Run(add);
    const int token = Run({"shop", "token", "--no", shop_no, "--user-id", s.value("user_id", "")});
    ::unsetenv("OB_APP_SECRET");
    ::unsetenv("OB_SESSION_KEY");
    // The results are checked only after both variables are gone. An ASSERT before that would
    // leave the secrets in the environment for the cases that follow.
    ASSERT_EQ(added, 0) << ReadFile(Path("err"));
    ASSERT_EQ(token, 0) << ReadFile(Path("err"));
  }
  ASSERT_FALSE(shop_no.empty()) << sim.Shops().dump();
  // The period is counted back from the simulator's clock and not the machine's. That clock is
  // frozen, so all three reconciliations cover the same period.
  const ChinaTime now = *ParseDateTime(sim.GetJson("/_sim/clock")["now"].get<std::string>());
  const std::vector<std::string> period = {
      "--from", FormatDateTime(AddSeconds(now, -c.hours * 3600)), "--to", FormatDateTime(now)};
  // Returns the exit code and leaves the JSON in the output file for Shop().
  auto reconcile = [&](std::vector<std::string> more) {
    std::vector<std::string> args = {"reconcile", c.kind, "--shop", shop_no, "--json"};
    args.insert(args.end(), period.begin(), period.end());
    args.insert(args.end(), more.begin(), more.end());
    return Run(args);
  };

  const int first = reconcile({});
  SimJson shop = Shop();
  // An incomplete list would make the counts below meaningless, so the test ends here.
  ASSERT_TRUE(shop.value("complete", false)) << ReadFile(Path("out"));
  const int listed = Count(shop, "on_platform");
  if (listed == 0) GTEST_SKIP() << "the generated shop has nothing of the kind in the period";
  // Exit code 5 goes with a finished comparison that found records missing, while 0 below means
  // none are.
  EXPECT_EQ(first, 5);
  EXPECT_EQ(Count(shop, "missing"), listed) << "nothing was staged";

  // Only list requests went out, each inside the platform's limits.
  for (const auto& r : sim.Requests()) {
    EXPECT_EQ(r.value("verdict", "ok"), "ok") << r.dump();
  }

  EXPECT_EQ(reconcile({"--fetch-missing"}), 0) << ReadFile(Path("out"));
  // The run with --fetch-missing is followed by a plain one, so the figures come from a fresh
  // comparison and not from the run that did the fetching.
  EXPECT_EQ(reconcile({}), 0) << ReadFile(Path("out"));
  shop = Shop();
  EXPECT_EQ(Count(shop, "missing"), 0);
  // Compared with the count of the first run: if 30 were listed then, 30 have to be staged now. An
  // order lost from the later list would otherwise go unnoticed.
  EXPECT_EQ(Count(shop, "staged"), listed);
}

// The names join platform and kind, such as jd_refunds. The kind is needed because jd and pdd
// appear twice and test names must be unique.
INSTANTIATE_TEST_SUITE_P(
    Each, PlatformReconcile,
    ::testing::Values(PlatformCase{"tmall", "orders", 30}, PlatformCase{"jd", "orders", 30},
                      PlatformCase{"pdd", "orders", 30}, PlatformCase{"suning", "orders", 30},
                      PlatformCase{"vip", "orders", 30}, PlatformCase{"vipmp", "orders", 30},
                      PlatformCase{"gome", "orders", 30}, PlatformCase{"webshop", "orders", 30},
                      PlatformCase{"jd", "refunds", 30}, PlatformCase{"pdd", "refunds", 5}),
    [](const auto& info) { return std::string(info.param.sim_code) + "_" + info.param.kind; });

}  // namespace
}  // namespace ob
