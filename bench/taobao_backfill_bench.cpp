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
double StatusMb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::string(key).size())) / 1024.0;
  }
  return 0;
}
double PeakMemoryMb() { return StatusMb("VmHWM:"); }
double MemoryMb() { return StatusMb("VmRSS:"); }

// Builds the world in a child process, so its memory never belongs to the measured one.
void WriteWorldApart(const std::string& dir);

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

void WriteWorldApart(const std::string& dir) {
  pid_t pid = fork();
  if (pid == 0) {
    WriteWorld(dir);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("world not written");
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

// What the run sent and wrote is kept on disk for the replays, so that keeping it does not
// count towards the run's memory: each entry is its length in decimal, a newline, the bytes.
void Append(std::ofstream& out, std::string_view text) {
  out << text.size() << "\n";
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}
std::vector<std::string> ReadEntries(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> entries;
  size_t n = 0;
  while (in >> n) {
    in.get();
    std::string e(n, '\0');
    in.read(e.data(), static_cast<std::streamsize>(n));
    entries.push_back(std::move(e));
  }
  return entries;
}

class TimedHttp final : public ob::api::HttpClient {
 public:
  TimedHttp(ob::api::HttpClient& inner, const std::string& record)
      : inner_(inner), out_(record, std::ios::binary) {}
  std::string FetchUrl(std::string_view url) override {
    Append(out_, url);
    ++requests;
    auto t = Clock::now();
    std::string answer = inner_.FetchUrl(url);
    spent += Clock::now() - t;
    if (answer.empty()) ++empty;
    return answer;
  }
  std::string PostJson(const ob::api::JsonPostRequest& r) override { return inner_.PostJson(r); }
  void Close() { out_.close(); }
  size_t requests = 0;
  Clock::duration spent{};
  int empty = 0;

 private:
  ob::api::HttpClient& inner_;
  std::ofstream out_;
};

class TimedDb final : public ob::db::Database {
 public:
  TimedDb(ob::db::Database& inner, const std::string& record)
      : inner_(inner), out_(record, std::ios::binary) {}
  std::string ExecBatch(const std::string& text) override {
    Append(out_, text);
    ++batches;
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
  void Close() { out_.close(); }
  size_t batches = 0;
  Clock::duration batch_time{}, lookup_time{};
  int failed = 0;

 private:
  ob::db::Database& inner_;
  std::ofstream out_;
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
  WriteWorldApart(dir);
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

    // The same exchanges alone, one after the other as the download sends them.
    ob::transport::QtHttpClient replay_http;
    const std::vector<std::string> urls = ReadEntries(dir + "/requests.rec");
    auto t = Clock::now();
    for (const auto& url : urls) replay_http.FetchUrl(url);
    const double http_alone = Seconds(Clock::now() - t);

    // The same batches alone, on a fresh file.
    EmbeddedFile replay_file(dir + "/replay.db");
    const std::vector<std::string> batches = ReadEntries(dir + "/batches.rec");
    t = Clock::now();
    for (const auto& b : batches) replay_file.db->ExecBatch(b);
    const double batches_alone = Seconds(Clock::now() - t);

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
