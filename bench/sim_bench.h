// What the simulator benchmarks share: orderbridge-sim on a free port, an HTTP client and a
// database that time and record what passes through them (for the replays that show the
// product's own share), peak-memory readings and a fresh embedded file.
#pragma once

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "api/http_client.h"
#include "core/time.h"
#include "db/database.h"
#include "db/pool.h"
#include "db/schema.h"
#include "db/shop_registry.h"
#include "db/tsql.h"
#include "db/tsql_adapter.h"
#include "download/activity_log.h"
#include "tests/taobao/sim_world.h"
#include "transport/qt_http_client.h"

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
    const auto started = Clock::now();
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
    start_seconds_ = Seconds(Clock::now() - started);
  }
  ~Sim() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  const std::string& base() const { return base_; }
  // From the program's start to its "listening" line (the world read and indexed).
  double start_seconds() const { return start_seconds_; }
  // The simulator's own memory: resident now and at its peak, in MB.
  double RssMb() const { return ProcessStatusMb("VmRSS:"); }
  double PeakMb() const { return ProcessStatusMb("VmHWM:"); }

 private:
  double ProcessStatusMb(const char* key) const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::string(key).size())) / 1024.0;
    }
    return 0;
  }

  pid_t pid_ = -1;
  std::string base_;
  double start_seconds_ = 0;
};

// The least an HTTP client must do for FetchUrl, and no more: cpp-httplib with kept
// connections, the body after the first "?" posted as a form, no compression asked for.
// The yardstick the product's own client is measured against.
class MinimalHttp final : public ob::api::HttpClient {
 public:
  std::string FetchUrl(std::string_view request_url) override {
    const size_t q = request_url.find('?');
    const std::string address(request_url.substr(0, q));
    const size_t scheme = address.find("://");
    const size_t path_at = address.find('/', scheme + 3);
    const std::string origin = address.substr(0, path_at);
    const std::string path = path_at == std::string::npos ? "/" : address.substr(path_at);
    auto& client = clients_[origin];
    if (!client) {
      client = std::make_unique<httplib::Client>(origin);
      client->set_keep_alive(true);
      client->set_decompress(false);
      client->set_tcp_nodelay(true);
    }
    auto res = q == std::string_view::npos
                   ? client->Get(path)
                   : client->Post(path, std::string(request_url.substr(q + 1)),
                                  "application/x-www-form-urlencoded");
    if (!res || (res->status != 200 && res->status != 206)) return {};
    return res->body;
  }
  std::string PostJson(const ob::api::JsonPostRequest&) override { return {}; }

 private:
  std::map<std::string, std::unique_ptr<httplib::Client>> clients_;
};

// A world of `trades` Tmall trades, trade i created, paid and last modified at `at(i)`.
inline void WriteTradesWorld(const std::string& dir, int trades,
                             const std::function<std::string(int)>& at) {
  using Json = tw::SimWorldJson;
  tw::WriteSimWorld(dir, 0);
  Json world = Json::parse(std::ifstream(dir + "/world.json"));
  Json list = Json::array();
  for (int i = 0; i < trades; ++i) {
    Json rec = tw::SimTrade(i);
    const std::string when = at(i);
    rec["fields"]["modified"] = when;
    rec["fields"]["created"] = when;
    rec["fields"]["pay_time"] = when;
    list.push_back(std::move(rec));
  }
  world["taobao"]["trades"] = list;
  std::ofstream(dir + "/world.json") << world.dump();
}

// When trade i of `trades` falls, spread evenly over the `days` before the simulator's clock
// (its last ten minutes left out).
inline std::string EvenlyBeforeTheClock(int i, int trades, int64_t days) {
  const auto end = *ParseDateTime(tw::kSimClock);
  const int64_t span = days * 86400 - 600;
  return FormatDateTime(AddSeconds(end, -(span - static_cast<int64_t>(i) * span / trades)));
}

// A world of `trades` Tmall trades, `per_day` of them a day, modified evenly over the days
// before the clock; written by a child process, so that building it never counts towards
// the memory measured.
inline void WriteSpreadWorldApart(const std::string& dir, int trades, int per_day) {
  pid_t pid = fork();
  if (pid == 0) {
    const auto end = *ParseDateTime(tw::kSimClock);
    WriteTradesWorld(dir, trades, [&](int i) {
      const int day = i / per_day, in_day = i % per_day;
      const int64_t before = int64_t{86400} * (day + 1) - (int64_t{in_day} * 86000) / per_day - 60;
      return FormatDateTime(AddSeconds(end, -before));
    });
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("world not written");
}

// What the run sent and wrote is kept on disk for the replays, so that keeping it does not
// count towards the run's memory: each entry is its length in decimal, a newline, the bytes.
// Entries gather in a buffer of a megabyte, so the recording costs the run a write now and
// then instead of one per request.
class Recording {
 public:
  explicit Recording(const std::string& path) : out_(path, std::ios::binary) {}
  ~Recording() { Close(); }
  void Add(std::string_view text) {
    pending_ += std::to_string(text.size());
    pending_ += '\n';
    pending_ += text;
    if (pending_.size() >= kFlushAt) Flush();
  }
  void Close() {
    Flush();
    out_.close();
  }

 private:
  static constexpr size_t kFlushAt = size_t{1} << 20;
  void Flush() {
    out_.write(pending_.data(), static_cast<std::streamsize>(pending_.size()));
    pending_.clear();
  }
  std::ofstream out_;
  std::string pending_;
};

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
  TimedHttp(ob::api::HttpClient& inner, const std::string& record) : inner_(inner), out_(record) {}
  std::string FetchUrl(std::string_view url) override {
    out_.Add(url);
    ++requests;
    auto t = Clock::now();
    std::string answer = inner_.FetchUrl(url);
    spent += Clock::now() - t;
    if (answer.empty()) ++empty;
    return answer;
  }
  std::string PostJson(const ob::api::JsonPostRequest& r) override { return inner_.PostJson(r); }
  void Close() { out_.Close(); }
  size_t requests = 0;
  Clock::duration spent{};
  int empty = 0;

 private:
  ob::api::HttpClient& inner_;
  Recording out_;
};

class TimedDb final : public ob::db::Database {
 public:
  TimedDb(ob::db::Database& inner, const std::string& record) : inner_(inner), out_(record) {}
  std::string ExecBatch(const std::string& text) override {
    out_.Add(text);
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
  void Close() { out_.Close(); }
  size_t batches = 0;
  Clock::duration batch_time{}, lookup_time{};
  int failed = 0;

 private:
  ob::db::Database& inner_;
  Recording out_;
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

// The simulator's Tmall shop registered on `db` with its token, as the benchmarks download it.
inline void RegisterSimShop(ob::db::Database& db, const std::string& sim_base,
                            const std::string& storage_key) {
  ob::db::NewShop shop;
  shop.ShopNo = tw::kSimShopNo;
  shop.ShopName = "天猫旗舰店";
  shop.AppKey = tw::kSimAppKey;
  shop.AppSecret = tw::kSimAppSecret;
  shop.SessionUrl = sim_base + "/relay";
  shop.ShopSource = ob::db::PlatformSource::kTmall;
  db.ExecBatch(ob::db::InsertShopStatement(shop, storage_key));
  db.ExecBatch(ob::db::SaveTokenStatement(tw::kSimShopNo, tw::kSimSessionKey, storage_key, {}));
}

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

// The SQL functions and collation the schema's checks and triggers name, as the cheapest
// stand-ins (every value passes, stored as given): what is left is SQLite's own work.
inline void RegisterSchemaStandIns(sqlite3* db) {
  constexpr int kRule = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  sqlite3_create_function_v2(
      db, "sqlserver_check", 4, kRule, nullptr,
      [](sqlite3_context* c, int, sqlite3_value**) { sqlite3_result_int(c, 1); }, nullptr, nullptr,
      nullptr);
  sqlite3_create_function_v2(
      db, "sqlserver_value", 2, kRule, nullptr,
      [](sqlite3_context* c, int, sqlite3_value** v) { sqlite3_result_value(c, v[1]); }, nullptr,
      nullptr, nullptr);
  sqlite3_create_function_v2(
      db, "len", 1, kRule, nullptr,
      [](sqlite3_context* c, int, sqlite3_value** v) {
        sqlite3_result_int(c, sqlite3_value_bytes(v[0]));
      },
      nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(
      db, "getdate", 0, SQLITE_UTF8, nullptr,
      [](sqlite3_context* c, int, sqlite3_value**) {
        sqlite3_result_text(c, "2026-03-05 12:00:00", -1, SQLITE_STATIC);
      },
      nullptr, nullptr, nullptr);
  sqlite3_create_collation_v2(
      db, "sqlserver_ci", SQLITE_UTF8, nullptr,
      [](void*, int n1, const void* a, int n2, const void* b) {
        const int n = std::min(n1, n2);
        const int r = sqlite3_strnicmp(static_cast<const char*>(a), static_cast<const char*>(b), n);
        return r != 0 ? r : n1 - n2;
      },
      nullptr);
}

// The recorded batches run by sqlite3 itself on a fresh file with the product's schema, one
// transaction per batch, nothing of the product between: each statement prepared once per
// shape and its values bound, as SQLite is best used. The texts are written for SQL Server
// (N'' literals and the like), so they are put in SQLite's words and split into shape and
// values beforehand, outside the time; a statement SQLite refuses is counted in *failed.
inline double ReplayBatchesRawSqlite(const std::string& record, const std::string& db_path,
                                     int* failed) {
  { EmbeddedFile schema(db_path); }
  sqlite3* db = nullptr;
  if (sqlite3_open(db_path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("sqlite open");
  sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  RegisterSchemaStandIns(db);
  struct Statement {
    bool bound = false;
    std::string text;  // the shape when bound
    ob::db::ParameterisedSql values;
  };
  std::vector<std::vector<Statement>> batches;
  for (const std::string& text : ReadEntries(record)) {
    std::string inner;
    const std::string& body = ob::db::StripBatchFrame(text, &inner) ? inner : text;
    std::vector<Statement> batch;
    for (const std::string& statement : ob::db::SplitStatements(body)) {
      Statement st;
      st.text = ob::db::AdaptSql(statement);
      if (ob::db::ParameteriseSql(st.text, &st.values) && st.values.usable) {
        st.bound = true;
        st.text = st.values.shape;
      }
      batch.push_back(std::move(st));
    }
    batches.push_back(std::move(batch));
  }
  std::map<std::string, sqlite3_stmt*> prepared;
  const auto refused = [&](const std::string& text) {
    if (++*failed == 1) {
      std::fprintf(stderr, "sqlite3 refuses a statement: %s\n  %.300s\n", sqlite3_errmsg(db),
                   text.c_str());
    }
  };
  const auto t = Clock::now();
  for (const auto& batch : batches) {
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (const Statement& st : batch) {
      if (!st.bound) {
        if (sqlite3_exec(db, st.text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
          refused(st.text);
        }
        continue;
      }
      sqlite3_stmt*& stmt = prepared[st.text];
      if (!stmt && sqlite3_prepare_v3(db, st.text.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt,
                                      nullptr) != SQLITE_OK) {
        refused(st.text);
        continue;
      }
      int n = 0;
      for (const auto& v : st.values.values) {
        ++n;
        if (v.text) {
          const std::string_view text = st.values.TextOf(v);
          sqlite3_bind_text(stmt, n, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
        } else {
          sqlite3_bind_int64(stmt, n, v.number);
        }
      }
      int rc;
      while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      }
      if (rc != SQLITE_DONE) refused(st.text);
      sqlite3_reset(stmt);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  const double spent = Seconds(Clock::now() - t);
  for (auto& [shape, stmt] : prepared) sqlite3_finalize(stmt);
  sqlite3_close(db);
  return spent;
}

// The main of a benchmark that sends requests: it runs as the headless service does, in Qt's
// plain event loop with one application object.
inline int RunWithQt(int argc, char** argv) {
  ob::transport::PreferPlainEventLoop();
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace ob::bench
