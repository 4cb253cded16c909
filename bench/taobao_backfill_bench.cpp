// A day's backfill of one Tmall shop: 10,000 trades from orderbridge-sim through the real Qt
// transport into a fresh embedded database, with the fixed waits at zero (WaitScale 0). The
// yardstick is what the same work needs without the product: the same requests sent by a
// minimal HTTP client to a fresh simulator, and the same batch texts run by sqlite3 itself;
// the product's own share of the wall time shows as the ratio of the two.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/answer_form.h"
#include "api/json_read.h"
#include "api/requests.h"
#include "bench/sim_bench.h"
#include "db/database.h"
#include "db/pool.h"
#include "db/schema.h"
#include "download/activity_log.h"
#include "download/download_context.h"
#include "taobao/full_info.h"
#include "taobao/trades_download.h"
#include "tests/taobao/sim_world.h"
#include "transport/qt_http_client.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace tw = ob::taobao::testing;

constexpr int kTrades = 10000;

using ob::bench::EmbeddedFile;
using ob::bench::MemoryMb;
using ob::bench::MinimalHttp;
using ob::bench::NullLog;
using ob::bench::PeakMemoryMb;
using ob::bench::ReadEntries;
using ob::bench::ResetPeakMemory;
using ob::bench::Seconds;
using ob::bench::Sim;
using ob::bench::TimedDb;
using ob::bench::TimedHttp;

void BM_TaobaoBackfill10000(benchmark::State& state) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "ob-backfill-XXXXXX").string();
  const std::string dir = mkdtemp(tmpl.data());
  // The world: kTrades trades modified evenly over the day before the clock.
  ob::bench::WriteSpreadWorldApart(dir, kTrades, kTrades);
  Sim sim(dir);

  for (auto _ : state) {
    EmbeddedFile file(dir + "/erp.db");
    TimedDb db(*file.db, dir + "/batches.rec");
    ob::transport::QtHttpClient qt;
    TimedHttp http(qt, dir + "/requests.rec");
    NullLog log;
    ob::SleepWaiter waiter(0);
    ob::SystemClock clock;
    ob::DownloadContext ctx(db, http, log, waiter, clock, tw::kSimRelayKey);
    ob::db::ShopRecord shop;
    shop.AppKey = tw::kSimAppKey;
    shop.AppSecret = tw::kSimAppSecret;
    shop.SessionKey = tw::kSimSessionKey;
    shop.SessionUrl = sim.base() + "/relay";
    shop.ShopNo = std::to_string(tw::kSimShopNo);
    ctx.SetShop(shop);
    ob::DownloadOptions options;
    options.page_size = 50;
    options.wait_scale = 0;
    ctx.ApplyOptions(options);

    ResetPeakMemory();
    const double before_mb = MemoryMb();
    const auto start = Clock::now();
    ob::taobao::DownloadTaobaoTrades(ctx, "WAIT_SELLER_SEND_GOODS",
                                     *ob::ParseDateTime(tw::kSimWindowStart),
                                     *ob::ParseDateTime(tw::kSimClock));
    const double wall = Seconds(Clock::now() - start);
    const double peak_mb = PeakMemoryMb();
    http.Close();
    db.Close();
    state.SetIterationTime(wall);

    auto staged = file.db->QueryValue("SELECT COUNT(*) FROM sTaoBao_Trades");
    const int64_t rows = staged.IsNull() ? 0 : staged.value().AsInteger();
    if (rows != kTrades) {
      state.SkipWithError(("staged " + std::to_string(rows) + " trades").c_str());
      break;
    }

    const double sim_peak_mb = sim.PeakMb();

    const std::vector<std::string> urls = ReadEntries(dir + "/requests.rec");
    // The same requests from a minimal client to a simulator that has served nothing yet,
    // one after the other as the download sent them; then the same with the client busy
    // between requests, as any download is with its answers.
    int minimal_empty = 0;
    const auto minimal_alone = [&](std::chrono::microseconds busy) {
      Sim fresh(dir);
      MinimalHttp minimal;
      const std::string from = sim.base(), to = fresh.base();
      Clock::duration spent{};
      for (std::string url : urls) {
        if (url.rfind(from, 0) == 0) url = to + url.substr(from.size());
        const auto t = Clock::now();
        if (minimal.FetchUrl(url).empty()) ++minimal_empty;
        spent += Clock::now() - t;
        for (const auto until = Clock::now() + busy; Clock::now() < until;) {
        }
      }
      return Seconds(spent);
    };
    const double http_alone = minimal_alone(std::chrono::microseconds(0));
    const double minimal_http_busy300 = minimal_alone(std::chrono::microseconds(300));
    // The serial floor: the minimal client doing, with each answer, what any download must:
    // the next request signed and sealed in its envelope (of the full-info shape, most of
    // them are), the answer opened and its JSON read once. With the same batches run by
    // sqlite3 alone, this is what a download that sends its requests one after the other
    // cannot go below on this machine.
    double serial_floor_http_and_work = 0;
    {
      Sim fresh(dir);
      MinimalHttp minimal;
      const std::string from = sim.base(), to = fresh.base();
      const ob::api::AnswerForm form = ob::api::FormOf(ob::api::Platform::kTaobao);
      size_t parsed = 0;
      const auto t = Clock::now();
      for (std::string url : urls) {
        ob::api::ParamList one{"tid=" + std::to_string(tw::SimTid(0)),
                               "method=taobao.trade.fullinfo.get",
                               std::string("fields=") + ob::taobao::kFullInfoFields};
        benchmark::DoNotOptimize(ob::api::BuildTaobaoRequest(one, ctx.auth(), ctx.request_env()));
        if (url.rfind(from, 0) == 0) url = to + url.substr(from.size());
        const auto json = ob::api::ParseJson(ob::api::DecodeAnswer(form, minimal.FetchUrl(url)));
        parsed += json ? 1 : 0;
      }
      serial_floor_http_and_work = Seconds(Clock::now() - t);
      state.counters["serial_floor_answers_read"] = static_cast<double>(parsed);
    }
    // The same again through the product's own client, alone: what the client costs beyond
    // the minimal one, apart from the rest of the download. Then with the client busy for a
    // while between requests, as the download is with its answers: what the machine itself
    // adds when a peer waits that long for the next request (its idle cores take time to wake).
    const auto product_alone = [&](std::chrono::microseconds busy) {
      Sim fresh(dir);
      ob::transport::QtHttpClient product;
      const std::string from = sim.base(), to = fresh.base();
      Clock::duration spent{};
      for (std::string url : urls) {
        if (url.rfind(from, 0) == 0) url = to + url.substr(from.size());
        const auto t = Clock::now();
        product.FetchUrl(url);
        spent += Clock::now() - t;
        for (const auto until = Clock::now() + busy; Clock::now() < until;) {
        }
      }
      return Seconds(spent);
    };
    const double product_http_alone = product_alone(std::chrono::microseconds(0));
    const double product_http_busy100 = product_alone(std::chrono::microseconds(100));
    const double product_http_busy300 = product_alone(std::chrono::microseconds(300));

    // The same batch texts run by sqlite3 alone, on a fresh file.
    int raw_failed = 0;
    const double batches_alone =
        ob::bench::ReplayBatchesRawSqlite(dir + "/batches.rec", dir + "/replay.db", &raw_failed);
    // And through the product's own embedded backend, in the same conditions (a check on the
    // yardstick: the file system's flushes weigh on both).
    const double product_batches_alone =
        ob::bench::ReplayBatches(dir + "/batches.rec", dir + "/replay-product.db");

    state.counters["wall_s"] = wall;
    state.counters["trades_per_s"] = kTrades / wall;
    state.counters["peak_rss_MB"] = peak_mb;
    state.counters["rss_before_MB"] = before_mb;
    state.counters["requests"] = static_cast<double>(http.requests);
    state.counters["empty_answers"] = http.empty;
    state.counters["pages"] = static_cast<double>(db.batches);
    state.counters["failed_batches"] = db.failed;
    state.counters["in_run_http_s"] = Seconds(http.spent);
    state.counters["in_run_batches_s"] = Seconds(db.batch_time);
    state.counters["in_run_lookups_s"] = Seconds(db.lookup_time);
    state.counters["tcp_connections"] = qt.connections_opened();
    state.counters["sim_peak_rss_MB"] = sim_peak_mb;
    state.counters["minimal_http_s"] = http_alone;
    state.counters["minimal_http_empty"] = minimal_empty;
    state.counters["minimal_http_busy300us_s"] = minimal_http_busy300;
    state.counters["product_http_alone_s"] = product_http_alone;
    state.counters["product_http_alone_busy100us_s"] = product_http_busy100;
    state.counters["product_http_alone_busy300us_s"] = product_http_busy300;
    state.counters["raw_sqlite_s"] = batches_alone;
    state.counters["raw_sqlite_failed_batches"] = raw_failed;
    state.counters["product_batches_alone_s"] = product_batches_alone;
    state.counters["wall_over_minimal_plus_sqlite"] = wall / (http_alone + batches_alone);
    state.counters["serial_floor_http_and_work_s"] = serial_floor_http_and_work;
    state.counters["wall_over_serial_floor"] = wall / (serial_floor_http_and_work + batches_alone);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_TaobaoBackfill10000)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) { return ob::bench::RunWithQt(argc, argv); }
