// A day's backfill of one Tmall shop: 10,000 trades from orderbridge-sim through the real Qt
// transport into a fresh embedded database, with the fixed waits at zero (WaitScale 0). The
// same HTTP exchanges and the same batches are then replayed alone, so the product's own
// share of the wall time shows as a ratio.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/pool.h"
#include "db/schema.h"
#include "download/activity_log.h"
#include "download/download_context.h"
#include "taobao/trades_download.h"
#include "tests/taobao/sim_world.h"
#include "transport/qt_http_client.h"

namespace {

using Clock = std::chrono::steady_clock;
using Json = ob::taobao::testing::SimWorldJson;
namespace tw = ob::taobao::testing;

constexpr int kTrades = 10000;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Peak resident memory since the last ResetPeakMemory (VmHWM), in MB; Linux resets the mark
// when "5" is written to clear_refs, so building the world does not count.
void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }
double PeakMemoryMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// The world: kTrades trades modified evenly over the day before the clock.
std::string WriteWorld(const std::string& dir) {
  tw::WriteSimWorld(dir, 0);
  Json world = Json::parse(std::ifstream(dir + "/world.json"));
  Json list = Json::array();
  const auto end = *ob::ParseDateTime(tw::kSimClock);
  for (int i = 0; i < kTrades; ++i) {
    Json rec = tw::SimTrade(i);
    const int64_t before = 86400 - (static_cast<int64_t>(i) * 86000) / kTrades - 60;
    const std::string at = ob::FormatDateTime(ob::AddSeconds(end, -before));
    rec["fields"]["modified"] = at;
    rec["fields"]["created"] = at;
    rec["fields"]["pay_time"] = at;
    list.push_back(std::move(rec));
  }
  world["taobao"]["trades"] = list;
  std::ofstream(dir + "/world.json") << world.dump();
  return dir;
}

// orderbridge-sim on a free port, stopped when this goes.
class Sim {
 public:
  explicit Sim(const std::string& dir) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> args = {
        OB_SIM_BINARY,      "--port",           "0",       "--data",      dir,
        "--relay-key-file", dir + "/relay.key", "--clock", tw::kSimClock, "--frozen-clock"};
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(fds[1]);
    std::string line;
    while (line.find('\n') == std::string::npos) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 60000) <= 0) break;
      char buf[256];
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    const std::string marker = "listening on ";
    size_t at = line.find(marker);
    if (at == std::string::npos) throw std::runtime_error("sim did not start: " + line);
    base_ = line.substr(at + marker.size());
    base_ = base_.substr(0, base_.find_first_of(" \r\n"));
  }
  ~Sim() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  const std::string& base() const { return base_; }

 private:
  pid_t pid_ = -1;
  std::string base_;
};

class TimedHttp final : public ob::api::HttpClient {
 public:
  explicit TimedHttp(ob::api::HttpClient& inner) : inner_(inner) {}
  std::string FetchUrl(std::string_view url) override {
    urls.emplace_back(url);
    auto t = Clock::now();
    std::string answer = inner_.FetchUrl(url);
    spent += Clock::now() - t;
    if (answer.empty()) ++empty;
    return answer;
  }
  std::string PostJson(const ob::api::JsonPostRequest& r) override { return inner_.PostJson(r); }
  std::vector<std::string> urls;
  Clock::duration spent{};
  int empty = 0;

 private:
  ob::api::HttpClient& inner_;
};

class TimedDb final : public ob::db::Database {
 public:
  explicit TimedDb(ob::db::Database& inner) : inner_(inner) {}
  std::string ExecBatch(const std::string& text) override {
    batches.push_back(text);
    auto t = Clock::now();
    std::string e = inner_.ExecBatch(text);
    batch_time += Clock::now() - t;
    if (!e.empty()) ++failed;
    return e;
  }
  ob::db::QueryResult QueryValue(const std::string& text) override {
    auto t = Clock::now();
    auto r = inner_.QueryValue(text);
    lookup_time += Clock::now() - t;
    return r;
  }
  std::optional<ob::db::ResultSet> OpenQuery(const std::string& text) override {
    return inner_.OpenQuery(text);
  }
  std::vector<std::string> batches;
  Clock::duration batch_time{}, lookup_time{};
  int failed = 0;

 private:
  ob::db::Database& inner_;
};

class NullLog final : public ob::ActivityLog {
 public:
  size_t ProgressLineCount() const override { return 0; }
  void ClearProgress() override {}

 protected:
  void Emit(Pane, const std::string&) override {}
};

struct EmbeddedFile {
  explicit EmbeddedFile(const std::string& path) {
    {
      auto conn = ob::db::OpenConnection("sqlite:" + path);
      ob::db::ApplyEmbeddedSchema(*conn);
    }
    ob::db::PoolOptions o;
    o.start_cleanup_thread = false;
    pool = std::make_unique<ob::db::TConnectionPools>(o);
    pool->SetConnectionString("sqlite:" + path);
    db = std::make_unique<ob::db::PooledDatabase>(*pool);
  }
  std::unique_ptr<ob::db::TConnectionPools> pool;
  std::unique_ptr<ob::db::PooledDatabase> db;
};

void BM_TaobaoBackfill10000(benchmark::State& state) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "ob-backfill-XXXXXX").string();
  const std::string dir = mkdtemp(tmpl.data());
  WriteWorld(dir);
  Sim sim(dir);

  for (auto _ : state) {
    EmbeddedFile file(dir + "/erp.db");
    TimedDb db(*file.db);
    ob::transport::QtHttpClient qt;
    TimedHttp http(qt);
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
    const auto start = Clock::now();
    ob::taobao::DownloadTaobaoTrades(ctx, "WAIT_SELLER_SEND_GOODS",
                                     *ob::ParseDateTime(tw::kSimWindowStart),
                                     *ob::ParseDateTime(tw::kSimClock));
    const double wall = Seconds(Clock::now() - start);
    const double peak_mb = PeakMemoryMb();
    state.SetIterationTime(wall);

    auto staged = file.db->QueryValue("SELECT COUNT(*) FROM sTaoBao_Trades");
    const int64_t rows = staged.IsNull() ? 0 : staged.value().AsInteger();
    if (rows != kTrades) {
      state.SkipWithError(("staged " + std::to_string(rows) + " trades").c_str());
      break;
    }

    // The same exchanges alone, one after the other as the download sends them.
    ob::transport::QtHttpClient replay_http;
    auto t = Clock::now();
    for (const auto& url : http.urls) replay_http.FetchUrl(url);
    const double http_alone = Seconds(Clock::now() - t);

    // The same batches alone, on a fresh file.
    EmbeddedFile replay_file(dir + "/replay.db");
    t = Clock::now();
    for (const auto& b : db.batches) replay_file.db->ExecBatch(b);
    const double batches_alone = Seconds(Clock::now() - t);

    state.counters["wall_s"] = wall;
    state.counters["trades_per_s"] = kTrades / wall;
    state.counters["peak_rss_MB"] = peak_mb;
    state.counters["requests"] = static_cast<double>(http.urls.size());
    state.counters["empty_answers"] = http.empty;
    state.counters["pages"] = static_cast<double>(db.batches.size());
    state.counters["failed_batches"] = db.failed;
    state.counters["in_run_http_s"] = Seconds(http.spent);
    state.counters["in_run_batches_s"] = Seconds(db.batch_time);
    state.counters["in_run_lookups_s"] = Seconds(db.lookup_time);
    state.counters["http_alone_s"] = http_alone;
    state.counters["batches_alone_s"] = batches_alone;
    state.counters["wall_over_http_plus_batches"] = wall / (http_alone + batches_alone);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_TaobaoBackfill10000)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
