// The listener of the settings' "TCPServer" section: a TCP port forwarder on ListenPort that
// relays every accepted connection to IP:Port, at most 100 at a time. Holding the port is
// also how a second running copy is recognised: it cannot take the port.
//
// It listens on 127.0.0.1 unless BindIP names another address, so the network cannot reach
// the local service behind it through this program. A relayed connection that stays silent
// in both directions for idle_seconds is closed, so idle clients cannot hold every place.
#pragma once

#include <atomic>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "core/result.h"

namespace ob {

inline constexpr const char* kBindIpKey = "BindIP";
inline constexpr const char* kDefaultBindIp = "127.0.0.1";
inline constexpr int kDefaultIdleSeconds = 300;
inline constexpr int kMaxIdleSeconds = 86400;

struct ForwarderOptions {
  std::string bind_ip = kDefaultBindIp;  // numeric IPv4 or IPv6 address
  int listen_port = 65530;               // 0: any free port (tests)
  std::string target_host = "127.0.0.1";
  int target_port = 80;
  int max_connections = 100;
  int idle_seconds = kDefaultIdleSeconds;  // below 1: the default
};

class PortForwarder {
 public:
  PortForwarder() = default;
  ~PortForwarder();
  PortForwarder(const PortForwarder&) = delete;
  PortForwarder& operator=(const PortForwarder&) = delete;

  // Binds and listens, then serves on threads of its own. Fails with the system's reason;
  // address_in_use() tells a port held by someone else from other failures.
  Status Start(const ForwarderOptions& options);
  // Closes the listener and every relayed connection, and waits for their threads.
  void Stop();

  bool address_in_use() const { return address_in_use_; }
  int port() const { return port_; }  // the bound port
  int active_connections() const { return active_; }

 private:
  void AcceptLoop();
  void Relay(int client, std::atomic<bool>& done);

  ForwarderOptions options_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};  // written once by Stop: every thread polls its read end
  int port_ = 0;
  bool address_in_use_ = false;
  std::atomic<int> active_{0};
  std::thread acceptor_;
  struct Connection {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  // Joins the threads of connections that have ended.
  void Reap(bool all);
  std::mutex threads_mutex_;
  std::list<Connection> connections_;
};

}  // namespace ob
