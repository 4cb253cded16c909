// A month's manual history download of one Tmall shop ("下载订单(最多下载一个月)" with the
// default 300-minute slices): 5,000 trades from orderbridge-sim through the real Qt transport
// into a fresh embedded database, waits at zero (WaitScale 0). The same exchanges and batches
// are then replayed alone, so the product's own share of the wall time shows as a ratio.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/sim_bench.h"
#include "db/shop_registry.h"
#include "download/download_context.h"
#include "shell/routine_table.h"
#include "taobao/history_download.h"
#include "tests/taobao/sim_world.h"
#include "transport/qt_http_client.h"

namespace {

using ob::bench::Clock;
using ob::bench::EmbeddedFile;
using ob::bench::Seconds;
using ob::bench::Sim;
using ob::bench::TimedDb;
using ob::bench::TimedHttp;
namespace tw = ob::taobao::testing;

constexpr int kTrades = 5000;
// Both the spread of the trades and the length of the requested window come from this value, so
// the download's window covers the whole generated world.
constexpr int64_t kDays = 30;
// The shop is registered and the registry opened with this one key; the two uses must stay equal.
constexpr const char* kStorageKey = "bench-storage-key-0123456789abcdef";

// kTrades trades modified evenly over the month before the clock.
void WriteWorld(const std::string& dir) {
  ob::bench::WriteTradesWorld(
      dir, kTrades, [](int i) { return ob::bench::EvenlyBeforeTheClock(i, kTrades, kDays); });
}

void BM_TaobaoHistoryMonth5000(benchmark::State& state) {
  // mkdtemp replaces the XXXXXX in place, so the template has to be a writable string.
  std::string tmpl = (std::filesystem::temp_directory_path() / "ob-history-XXXXXX").string();
  const std::string dir = mkdtemp(tmpl.data());
  WriteWorld(dir);
  Sim sim(dir);

  for (auto _ : state) {
    EmbeddedFile file(dir + "/erp.db");
    // Goes to the file directly and not through the TimedDb below, so the registration stays out
    // of the recorded batches that are replayed later.
    ob::bench::RegisterSimShop(*file.db, sim.base(), kStorageKey);

    TimedDb db(*file.db, dir + "/batches.rec");
    ob::transport::QtHttpClient qt;
    TimedHttp http(qt, dir + "/requests.rec");
    ob::bench::NullLog log;
    ob::SleepWaiter waiter(0);
    ob::SystemClock clock;
    ob::DownloadContext ctx(db, http, log, waiter, clock, tw::kSimRelayKey);
    ob::DownloadOptions options;
    // 30 days in 300-minute slices make 144 slices; 5,000 trades spread evenly put about 35 in
    // each, which fits one page of 40.
    options.page_size = 40;
    options.wait_scale = 0;
    ctx.ApplyOptions(options);
    ob::db::ShopRegistry registry(db, ob::Result<std::string>::Ok(kStorageKey));
    const auto shops = registry.OpenShops();

    ob::taobao::HistoryRequest request;
    request.kind = ob::taobao::HistoryKind::kOrders;
    request.window.to = *ob::ParseDateTime(tw::kSimClock);
    request.window.from = ob::AddSeconds(request.window.to, -kDays * 86400);
    const auto start = Clock::now();
    const auto out =
        ob::taobao::RunHistoryDownload(ctx, registry, *shops, ob::ProductRoutines(), request);
    const double wall = Seconds(Clock::now() - start);
    // Both recorders are closed after the clock is read, so closing is not timed, and before the
    // replays below read their files.
    http.Close();
    db.Close();
    state.SetIterationTime(wall);

    auto staged = file.db->QueryValue("SELECT COUNT(*) FROM sTaoBao_Trades");
    const int64_t rows = staged.IsNull() ? 0 : staged.value().AsInteger();
    // A short or unfinished run is reported as an error and leaves the loop before the replays, so
    // no ratio is computed from it; the directory is still removed.
    if (rows != kTrades || out.end != ob::taobao::HistoryEnd::kDone) {
      state.SkipWithError(("staged " + std::to_string(rows) + " trades").c_str());
      break;
    }

    // A new client repeats the recorded requests against the simulator that served the download,
    // which must therefore still be running.
    ob::transport::QtHttpClient replay_http;
    const double http_alone = ob::bench::ReplayRequests(replay_http, dir + "/requests.rec");
    // The batches go into a database file of their own, apart from the one the download filled.
    const double batches_alone = ob::bench::ReplayBatches(dir + "/batches.rec", dir + "/replay.db");

    state.counters["wall_s"] = wall;
    state.counters["trades_per_s"] = kTrades / wall;
    state.counters["requests"] = static_cast<double>(http.requests);
    state.counters["empty_answers"] = http.empty;
    state.counters["batches"] = static_cast<double>(db.batches);
    state.counters["failed_batches"] = db.failed;
    state.counters["http_alone_s"] = http_alone;
    state.counters["batches_alone_s"] = batches_alone;
    // With a wall of 12 s, 6 s of exchanges and 2 s of batches, this gives 1.5: half as much again
    // as the two replays together.
    state.counters["wall_over_http_plus_batches"] = wall / (http_alone + batches_alone);
  }
  std::filesystem::remove_all(dir);
}
// Manual time makes the reported figure the wall passed to SetIterationTime, leaving out the setup
// and the replays.
BENCHMARK(BM_TaobaoHistoryMonth5000)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) { return ob::bench::RunWithQt(argc, argv); }
