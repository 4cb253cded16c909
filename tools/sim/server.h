// orderbridge-sim's HTTP side: one loopback server that plays every outside peer, plus the
// /_sim/* control and inspection addresses used by tests.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tools/sim/faults.h"
#include "tools/sim/risk.h"
#include "tools/sim/world.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace ob::sim {

// The simulator's clock: starts at a given moment and runs with real time unless frozen.
class SimClock {
 public:
  explicit SimClock(int64_t start, bool frozen);
  int64_t Now() const;  // seconds
  void Set(int64_t seconds, bool frozen);
  void Advance(int64_t seconds);
  bool Frozen() const;

 private:
  mutable std::mutex mu_;
  int64_t base_ms_;       // sim time at the last set, in ms
  int64_t real_base_ms_;  // real time at the last set, in ms
  bool frozen_;
};

struct ServerOptions {
  World world;
  std::string relay_key;
  std::vector<Fault> faults;
  uint64_t seed = 1;
  int64_t clock_start = 0;
  bool clock_frozen = false;
  int threads = 64;
  std::string public_ip = "203.0.113.7";
};

// One request as the log keeps it.
struct LogEntry;

class SimServer {
 public:
  explicit SimServer(ServerOptions options);
  ~SimServer();
  SimServer(const SimServer&) = delete;
  SimServer& operator=(const SimServer&) = delete;

  // Binds 127.0.0.1:port (0 = any free port) and starts serving on a thread of its own.
  // Returns the port, or -1 when it cannot bind.
  int Start(int port);
  void Stop();
  std::string BaseUrl() const;

  // The exchange of one request with a peer, between parsing and answering (see server.cpp).
  struct Exchange;

 private:
  void Routes();
  void Serve(const httplib::Request& req, httplib::Response& res, Exchange& ex);
  void Record(const httplib::Request& req, const Exchange& ex, int status,
              const std::string& fault);
  bool Sleep(int64_t ms);  // false when the server stops meanwhile

  void Relay(const httplib::Request& req, httplib::Response& res, bool pdd_auth);
  void RelayTaobao(const httplib::Request& req, const std::string& inner, Exchange& ex);
  void RelayTaobaoDec(const std::string& record, const std::string& key, Exchange& ex);
  void RelayJd(const std::string& inner, Exchange& ex);
  void RelayPdd(const std::string& inner, Exchange& ex, bool pdd_auth);
  void Direct(const httplib::Request& req, httplib::Response& res, const std::string& peer);
  void Token(const httplib::Request& req, httplib::Response& res, const std::string& family);
  void Authorize(const httplib::Request& req, httplib::Response& res, const std::string& family);
  void File(const httplib::Request& req, httplib::Response& res);
  void Risk(const httplib::Request& req, httplib::Response& res, const std::string& service);
  void Echo(const httplib::Request& req, httplib::Response& res);

  Json Truth(int shop_no) const;  // world lock held by the caller
  Json Settings() const;
  Json ShopsJson() const;
  void ApplyFault(Fault& f);

  ServerOptions options_;
  std::unique_ptr<httplib::Server> http_;
  std::thread thread_;
  int port_ = -1;

  mutable std::mutex world_mu_;  // guards options_.world
  SimClock clock_;
  FaultSet faults_;
  RiskState risk_state_;                 // guarded by world_mu_
  std::set<std::string> masked_values_;  // credentials kept out of the request log

  mutable std::mutex log_mu_;
  std::vector<Json> log_;
  std::atomic<uint64_t> seq_{0};

  std::mutex stop_mu_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
};

}  // namespace ob::sim
