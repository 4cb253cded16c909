// orderbridge-sim with a Tmall shop of 10,000 and of 100,000 trades, ten thousand a day over
// the days before the clock: how long it takes to start, what it holds, and what one list
// page (a day's window, 50 trades) and one full-info request cost, timed from a minimal
// client on a kept connection.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/requests.h"
#include "bench/sim_bench.h"
#include "core/time.h"
#include "download/paging.h"
#include "taobao/full_info.h"
#include "taobao/trades_download.h"
#include "tests/taobao/sim_world.h"

namespace {

using ob::bench::Clock;
using ob::bench::MinimalHttp;
using ob::bench::Seconds;
using ob::bench::Sim;
namespace tw = ob::taobao::testing;

constexpr int kPerDay = 10000;

std::string Request(const Sim& sim, const ob::api::ParamList& params) {
  ob::SystemClock clock;
  ob::api::RequestEnv env{clock, tw::kSimRelayKey};
  return ob::api::BuildTaobaoRequest(params, tw::kSimAppKey, tw::kSimAppSecret, tw::kSimSessionKey,
                                     sim.base() + "/relay", env);
}

void BM_SimScale(benchmark::State& state) {
  const int trades = static_cast<int>(state.range(0));
  std::string tmpl = (std::filesystem::temp_directory_path() / "ob-simscale-XXXXXX").string();
  const std::string dir = mkdtemp(tmpl.data());
  ob::bench::WriteSpreadWorldApart(dir, trades, kPerDay);
  for (auto _ : state) {
    Sim sim(dir);
    const double start_s = sim.start_seconds();
    const double rss_started = sim.RssMb();
    MinimalHttp http;

    // The last day's window, as a backfill asks for it, page after page.
    const auto end = *ob::ParseDateTime(tw::kSimClock);
    const ob::kit::Window window{ob::AddSeconds(end, -86400), end};
    constexpr int kPages = 20;
    std::vector<std::string> pages;
    for (int p = 1; p <= kPages; ++p) {
      pages.push_back(
          Request(sim, ob::taobao::TradeIncrementParams("WAIT_SELLER_SEND_GOODS", window, p, 50,
                                                        ob::taobao::kIncrementFields)));
    }
    int bad = 0;
    auto t = Clock::now();
    for (const auto& url : pages) {
      if (http.FetchUrl(url).size() < 1000) ++bad;
    }
    const double page_ms = Seconds(Clock::now() - t) * 1000 / kPages;

    // Full information of trades spread over the whole world.
    constexpr int kFullInfos = 500;
    std::vector<std::string> infos;
    for (int k = 0; k < kFullInfos; ++k) {
      const int i = static_cast<int>((int64_t{k} * 7919) % trades);
      infos.push_back(
          Request(sim, {"tid=" + std::to_string(tw::SimTid(i)), "method=taobao.trade.fullinfo.get",
                        std::string("fields=") + ob::taobao::kFullInfoFields}));
    }
    t = Clock::now();
    for (const auto& url : infos) {
      if (http.FetchUrl(url).size() < 500) ++bad;
    }
    const double full_info_ms = Seconds(Clock::now() - t) * 1000 / kFullInfos;

    state.SetIterationTime(start_s);
    state.counters["trades"] = trades;
    state.counters["start_s"] = start_s;
    state.counters["rss_started_MB"] = rss_started;
    state.counters["rss_after_MB"] = sim.RssMb();
    state.counters["peak_rss_MB"] = sim.PeakMb();
    state.counters["list_page_ms"] = page_ms;
    state.counters["full_info_ms"] = full_info_ms;
    state.counters["bad_answers"] = bad;
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SimScale)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
