// A day's backfill of one Tmall shop: 10,000 trades from orderbridge-sim through the real Qt
// transport into a fresh embedded database, with the fixed waits at zero (WaitScale 0). The
// yardstick is what the same work needs without the product: the same requests sent by a
// minimal HTTP client to a fresh simulator, and the same batch texts run by sqlite3 itself;
// the product's own share of the wall time shows as the ratio of the two. The serial floor
// adds to the minimal client the work any download does with each request and answer, and
// the download runs twice, each time beside a serial floor, in turns.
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

  // One download of the whole day into a fresh file, from the simulator at `base`; the
  // requests and batches it sent are recorded under `tag`.
  struct Run {
    double wall = 0, peak_mb = 0, before_mb = 0, http_s = 0, batches_s = 0, lookups_s = 0;
    size_t requests = 0, empty = 0, batches = 0, failed = 0;
    int connections = 0;
    int64_t staged = 0;
  };
  const auto download = [&](const std::string& base, const std::string& tag) {
    Run r;
    EmbeddedFile file(dir + "/erp-" + tag + ".db");
    TimedDb db(*file.db, dir + "/batches-" + tag + ".rec");
    ob::transport::QtHttpClient qt;
    TimedHttp http(qt, dir + "/requests-" + tag + ".rec");
    NullLog log;
    ob::SleepWaiter waiter(0);
    ob::SystemClock clock;
    ob::DownloadContext ctx(db, http, log, waiter, clock, tw::kSimRelayKey);
    ob::db::ShopRecord shop;
    shop.AppKey = tw::kSimAppKey;
    shop.AppSecret = tw::kSimAppSecret;
    shop.SessionKey = tw::kSimSessionKey;
    shop.SessionUrl = base + "/relay";
    shop.ShopNo = std::to_string(tw::kSimShopNo);
    ctx.SetShop(shop);
    ob::DownloadOptions options;
    options.page_size = 50;
    options.wait_scale = 0;
    ctx.ApplyOptions(options);

    ResetPeakMemory();
    r.before_mb = MemoryMb();
    const auto start = Clock::now();
    ob::taobao::DownloadTaobaoTrades(ctx, "WAIT_SELLER_SEND_GOODS",
                                     *ob::ParseDateTime(tw::kSimWindowStart),
                                     *ob::ParseDateTime(tw::kSimClock));
    r.wall = Seconds(Clock::now() - start);
    r.peak_mb = PeakMemoryMb();
    http.Close();
    db.Close();
    r.http_s = Seconds(http.spent);
    r.batches_s = Seconds(db.batch_time);
    r.lookups_s = Seconds(db.lookup_time);
    r.requests = http.requests;
    r.empty = http.empty;
    r.batches = db.batches;
    r.failed = db.failed;
    r.connections = qt.connections_opened();
    auto staged = file.db->QueryValue("SELECT COUNT(*) FROM sTaoBao_Trades");
    r.staged = staged.IsNull() ? 0 : staged.value().AsInteger();
    return r;
  };

  for (auto _ : state) {
    const Run first = download(sim.base(), "1");
    const double wall = first.wall;
    state.SetIterationTime(wall);
    if (first.staged != kTrades) {
      state.SkipWithError(("staged " + std::to_string(first.staged) + " trades").c_str());
      break;
    }

    const double sim_peak_mb = sim.PeakMb();

    const std::vector<std::string> urls = ReadEntries(dir + "/requests-1.rec");
    // The serial floor: the minimal client doing, with each exchange, what any download must:
    // a request signed and sealed in its envelope (one of the full-info shape stands for
    // each), the answer opened and its JSON read once. With the same batches run by sqlite3
    // alone, this is what a download that sends its requests one after the other cannot go
    // below on this machine. It signs with its own clock and relay key, as a context would.
    ob::SystemClock floor_clock;
    std::string floor_method;
    const ob::api::RequestEnv floor_env{floor_clock, tw::kSimRelayKey, &floor_method};
    ob::api::TAuth floor_auth;
    floor_auth.app_key = tw::kSimAppKey;
    floor_auth.app_secret = tw::kSimAppSecret;
    floor_auth.session_key = tw::kSimSessionKey;
    size_t floor_answers_read = 0;
    const auto serial_floor = [&] {
      Sim fresh(dir);
      MinimalHttp minimal;
      const std::string from = sim.base(), to = fresh.base();
      floor_auth.session_url = to + "/relay";
      const ob::api::AnswerForm form = ob::api::FormOf(ob::api::Platform::kTaobao);
      floor_answers_read = 0;
      const auto t = Clock::now();
      for (std::string url : urls) {
        ob::api::ParamList one{"tid=" + std::to_string(tw::SimTid(0)),
                               "method=taobao.trade.fullinfo.get",
                               std::string("fields=") + ob::taobao::kFullInfoFields};
        benchmark::DoNotOptimize(ob::api::BuildTaobaoRequest(one, floor_auth, floor_env));
        if (url.rfind(from, 0) == 0) url = to + url.substr(from.size());
        const auto json = ob::api::ParseJson(ob::api::DecodeAnswer(form, minimal.FetchUrl(url)));
        floor_answers_read += json ? 1 : 0;
      }
      return Seconds(Clock::now() - t);
    };
    const double serial_floor_first = serial_floor();
    // The same requests sent by `client` alone to a simulator that has served nothing yet, one
    // after the other as the download sent them, with the client busy for `busy` between
    // requests: the time spent in the exchanges. Empty answers are counted in *empty.
    const auto alone = [&](ob::api::HttpClient& client, std::chrono::microseconds busy,
                           int* empty) {
      Sim fresh(dir);
      const std::string from = sim.base(), to = fresh.base();
      Clock::duration spent{};
      for (std::string url : urls) {
        if (url.rfind(from, 0) == 0) url = to + url.substr(from.size());
        const auto t = Clock::now();
        if (client.FetchUrl(url).empty() && empty != nullptr) ++*empty;
        spent += Clock::now() - t;
        for (const auto until = Clock::now() + busy; Clock::now() < until;) {
        }
      }
      return Seconds(spent);
    };
    // A minimal client, without gaps and then busy between requests, as any download is with
    // its answers.
    int minimal_empty = 0;
    const auto minimal_alone = [&](std::chrono::microseconds busy) {
      MinimalHttp minimal;
      return alone(minimal, busy, &minimal_empty);
    };
    const double http_alone = minimal_alone(std::chrono::microseconds(0));
    const double minimal_http_busy300 = minimal_alone(std::chrono::microseconds(300));
    // The product's own client: what it costs beyond the minimal one, apart from the rest of
    // the download, and what the machine itself adds when a peer waits that long for the next
    // request (its idle cores take time to wake).
    const auto product_alone = [&](std::chrono::microseconds busy) {
      ob::transport::QtHttpClient product;
      return alone(product, busy, nullptr);
    };
    const double product_http_alone = product_alone(std::chrono::microseconds(0));
    const double product_http_busy100 = product_alone(std::chrono::microseconds(100));
    const double product_http_busy300 = product_alone(std::chrono::microseconds(300));

    // The same batch texts run by sqlite3 alone, on a fresh file.
    int raw_failed = 0;
    const double batches_alone =
        ob::bench::ReplayBatchesRawSqlite(dir + "/batches-1.rec", dir + "/replay.db", &raw_failed);
    // And through the product's own embedded backend, in the same conditions (a check on the
    // yardstick: the file system's flushes weigh on both).
    const double product_batches_alone =
        ob::bench::ReplayBatches(dir + "/batches-1.rec", dir + "/replay-product.db");

    // The download again, on a fresh file from a simulator that has served nothing yet, this
    // time after its serial floor: the two pairs, taken in turns, see the same machine (whose
    // speed drifts by tens of percent within a minute).
    const double serial_floor_second = serial_floor();
    Sim again(dir);
    const Run second = download(again.base(), "2");

    state.counters["wall_s"] = wall;
    state.counters["second_wall_s"] = second.wall;
    state.counters["trades_per_s"] = kTrades / wall;
    state.counters["peak_rss_MB"] = first.peak_mb;
    state.counters["rss_before_MB"] = first.before_mb;
    state.counters["requests"] = static_cast<double>(first.requests);
    state.counters["empty_answers"] = static_cast<double>(first.empty);
    state.counters["pages"] = static_cast<double>(first.batches);
    state.counters["failed_batches"] = static_cast<double>(first.failed + second.failed);
    state.counters["in_run_http_s"] = first.http_s;
    state.counters["in_run_batches_s"] = first.batches_s;
    state.counters["in_run_lookups_s"] = first.lookups_s;
    state.counters["tcp_connections"] = first.connections;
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
    state.counters["serial_floor_first_s"] = serial_floor_first;
    state.counters["serial_floor_second_s"] = serial_floor_second;
    state.counters["serial_floor_answers_read"] = static_cast<double>(floor_answers_read);
    state.counters["walls_over_serial_floors"] =
        (wall + second.wall) / (serial_floor_first + serial_floor_second + 2 * batches_alone);
    if (second.staged != kTrades) state.SkipWithError("the second download did not stage all");
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_TaobaoBackfill10000)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) { return ob::bench::RunWithQt(argc, argv); }
