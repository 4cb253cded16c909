// What the simulator benchmarks share: orderbridge-sim on a free port, an HTTP client and a
// database that time and record what passes through them (for the replays that show the
// product's own share), peak-memory readings and a fresh embedded file.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "api/http_client.h"
#include "db/database.h"
#include "db/pool.h"
#include "db/schema.h"
#include "download/activity_log.h"
#include "tests/taobao/sim_world.h"

namespace ob::bench {

using Clock = std::chrono::steady_clock;
namespace tw = ob::taobao::testing;

inline double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Peak resident memory since the last ResetPeakMemory (VmHWM), in MB; Linux resets the mark
// when "5" is written to clear_refs, so building the world does not count.
inline void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }
inline double StatusMb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::string(key).size())) / 1024.0;
  }
  return 0;
}
inline double PeakMemoryMb() { return StatusMb("VmHWM:"); }
inline double MemoryMb() { return StatusMb("VmRSS:"); }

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
inline void Append(std::ofstream& out, std::string_view text) {
  out << text.size() << "\n";
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}
inline std::vector<std::string> ReadEntries(const std::string& path) {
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

// The recorded exchanges sent again one after the other, and the recorded batches run again on
// a fresh file: seconds each takes alone.
inline double ReplayRequests(api::HttpClient& http, const std::string& record) {
  const std::vector<std::string> urls = ReadEntries(record);
  const auto t = Clock::now();
  for (const auto& url : urls) http.FetchUrl(url);
  return Seconds(Clock::now() - t);
}
inline double ReplayBatches(const std::string& record, const std::string& db_path) {
  EmbeddedFile file(db_path);
  const std::vector<std::string> batches = ReadEntries(record);
  const auto t = Clock::now();
  for (const auto& b : batches) file.db->ExecBatch(b);
  return Seconds(Clock::now() - t);
}

}  // namespace ob::bench
