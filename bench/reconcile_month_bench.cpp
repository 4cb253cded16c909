// Reconciling one Tmall shop's month of 10,000 trades against orderbridge-sim: the lists a day
// at a time through the real Qt transport, the staged look-ups on an embedded file holding all
// but 100 of them, waits at zero (WaitScale 0). Reports the requests, the wall time and the peak
// memory of the reconciliation alone.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench/sim_bench.h"
#include "core/text.h"
#include "db/shop_registry.h"
#include "download/download_context.h"
#include "reconcile/reconcile.h"
#include "tests/taobao/sim_world.h"
#include "transport/qt_http_client.h"

namespace {

using ob::bench::Clock;
using ob::bench::EmbeddedFile;
using ob::bench::Seconds;
using ob::bench::Sim;
using ob::bench::TimedHttp;
namespace tw = ob::taobao::testing;

// Writes a world of trades, starts the simulator on it, stages all but a known few in an embedded
// file, then times one ReconcileShops call over the same period. The run counts only if exactly
// the trades left out are reported missing. kUnstaged must divide kTrades for the staging loop to
// skip that many.
constexpr int kTrades = 10000;
constexpr int kUnstaged = 100;
constexpr int64_t kDays = 30;
constexpr const char* kStorageKey = "bench-storage-key-0123456789abcdef";

// Used for both the world and the staged rows, so the two agree on each trade's time. Trade 0
// falls 600 s after the period starts and trade 9999 falls 260 s before it ends.
std::string ModifiedAt(int i) { return ob::bench::EvenlyBeforeTheClock(i, kTrades, kDays); }

void WriteWorld(const std::string& dir) { ob::bench::WriteTradesWorld(dir, kTrades, ModifiedAt); }

void BM_ReconcileTaobaoMonth10000(benchmark::State& state) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "ob-reconcile-XXXXXX").string();
  const std::string dir = mkdtemp(tmpl.data());
  WriteWorld(dir);
  // Started after WriteWorld because it is handed that directory; the constructor waits for the
  // "listening" line, so base() is ready for RegisterSimShop.
  Sim sim(dir);

  for (auto _ : state) {
    EmbeddedFile file(dir + "/erp.db");
    ob::bench::RegisterSimShop(*file.db, sim.base(), kStorageKey);
    // Every trade staged but every hundredth.
    std::string batch;
    for (int i = 0; i < kTrades; ++i) {
      // 10000 / 100 = 100, so trades 0, 100, ... 9900 are left out, which makes 100.
      if (i % (kTrades / kUnstaged) == 0) continue;
      batch += "INSERT INTO sTaoBao_Trades(shopno, tid, status, modified) VALUES (" +
               std::to_string(tw::kSimShopNo) + ", '" + std::to_string(tw::SimTid(i)) +
               "', 'WAIT_SELLER_SEND_GOODS', '" + ModifiedAt(i) + "')\r";
    }
    file.db->ExecBatch(batch);

    ob::transport::QtHttpClient qt;
    TimedHttp http(qt, dir + "/requests.rec");
    ob::bench::NullLog log;
    ob::SleepWaiter waiter(0);
    ob::SystemClock clock;
    ob::DownloadContext ctx(*file.db, http, log, waiter, clock, tw::kSimRelayKey);
    ob::DownloadOptions options;
    options.wait_scale = 0;
    ctx.ApplyOptions(options);
    // The same key RegisterSimShop stored the shop's secret and token with.
    ob::db::ShopRegistry registry(*file.db, ob::Result<std::string>::Ok(kStorageKey));
    const auto shops = registry.OpenShops();

    ob::reconcile::Request request;
    // The period ends at the simulator's frozen clock, not at today's time, because the trades are
    // placed before that clock.
    request.period.to = *ob::ParseDateTime(tw::kSimClock);
    request.period.from = ob::AddSeconds(request.period.to, -kDays * 86400);
    // Drops the high-water mark to the present level, so the world and the batch text do not set
    // the peak.
    ob::bench::ResetPeakMemory();
    const double before_mb = ob::bench::MemoryMb();
    const auto start = Clock::now();
    const auto results = ob::reconcile::ReconcileShops(ctx, registry, *shops, request);
    const double wall = Seconds(Clock::now() - start);
    const double peak_mb = ob::bench::PeakMemoryMb();
    // Flushes the last buffered requests to disk, after the time and the peak have been read.
    http.Close();
    state.SetIterationTime(wall);

    // A fast but wrong run must not pass as a result. The break leaves the loop, and the directory
    // is still removed below.
    if (results.size() != 1 || !results[0].complete || results[0].Missing() != kUnstaged) {
      state.SkipWithError(results.empty() ? "no shop reconciled"
                                          : ("missing " + std::to_string(results[0].Missing()) +
                                             " " + results[0].note)
                                                .c_str());
      break;
    }
    int listed = 0;
    for (const auto& d : results[0].days) listed += d.on_platform;
    state.counters["trades_listed"] = listed;
    state.counters["missing"] = results[0].Missing();
    state.counters["requests"] = static_cast<double>(http.requests);
    state.counters["wall_s"] = wall;
    state.counters["http_s"] = Seconds(http.spent);
    state.counters["peak_rss_mb"] = peak_mb;
    state.counters["peak_over_start_mb"] = peak_mb - before_mb;
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ReconcileTaobaoMonth10000)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

// QtHttpClient needs the application object that RunWithQt creates, which BENCHMARK_MAIN would
// not.
int main(int argc, char** argv) { return ob::bench::RunWithQt(argc, argv); }
