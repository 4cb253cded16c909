// Starts the real orderbridge-sim binary for a test, talks to its /_sim/* addresses and stops
// it with SIGTERM when the test is done.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace ob::test {

using SimJson = nlohmann::ordered_json;

struct SimReply {
  int status = 0;  // 0 = no HTTP answer (connection failed, dropped, timed out)
  std::string body;
};

class SimProcess {
 public:
  // `args` are passed to orderbridge-sim after "--port 0". Throws std::runtime_error when the
  // binary does not start or prints no base URL within 20 seconds.
  explicit SimProcess(std::vector<std::string> args = {});
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  const std::string& BaseUrl() const { return base_url_; }
  int Port() const { return port_; }
  pid_t Pid() const { return pid_; }

  // Plain HTTP against the simulator; `timeout_ms` bounds the whole exchange.
  SimReply Get(const std::string& path, int timeout_ms = 10000) const;
  SimReply Post(const std::string& path, const std::string& body,
                const std::string& content_type = "application/x-www-form-urlencoded",
                int timeout_ms = 10000) const;

  // JSON helpers for /_sim/*; throw std::runtime_error on a non-200 answer.
  SimJson GetJson(const std::string& path) const;
  SimJson PostJson(const std::string& path, const SimJson& body) const;

  SimJson Settings() const { return GetJson("/_sim/settings"); }
  SimJson Shops() const { return GetJson("/_sim/shops")["shops"]; }
  SimJson Truth(int shop) const { return GetJson("/_sim/truth?shop=" + std::to_string(shop)); }
  SimJson Requests(uint64_t since = 0) const;
  void ClearRequests() const;
  // Sets the clock ("yyyy-MM-dd HH:mm:ss"); it stands still when `frozen`.
  void SetClock(const std::string& time, bool frozen = true) const;
  void AdvanceClock(int64_t seconds) const;
  // Adds a fault by its line ("http500,peer=taobao,count=1"); returns its id.
  int AddFault(const std::string& line) const;
  void ClearFaults() const;

  // Sends SIGTERM and waits; returns the exit status (or -1 when it had to be killed).
  int Stop();

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string base_url_;
};

// The path of the orderbridge-sim binary this build made.
std::string SimBinaryPath();

}  // namespace ob::test
