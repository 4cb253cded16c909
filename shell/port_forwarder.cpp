#include "shell/port_forwarder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ob {

namespace {

constexpr int kConnectTimeoutMs = 5000;
constexpr int kHalfOpenLimitMs = 60000;

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Writes everything unless the peer is gone.
bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Connects to host:port within the time limit, giving up early when `wake` becomes readable.
int ConnectTarget(const std::string& host, int port, int wake) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
      CloseFd(fd);
      continue;
    }
    pollfd p[2] = {{fd, POLLOUT, 0}, {wake, POLLIN, 0}};
    int err = 0;
    socklen_t len = sizeof err;
    if (::poll(p, 2, kConnectTimeoutMs) <= 0 || (p[1].revents & POLLIN) ||
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
      CloseFd(fd);
    }
  }
  ::freeaddrinfo(found);
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

PortForwarder::~PortForwarder() { Stop(); }

Status PortForwarder::Start(const ForwarderOptions& options) {
  Stop();
  options_ = options;
  address_in_use_ = false;
  if (options.listen_port < 0 || options.listen_port > 65535) {
    return Status::Fail("ListenPort " + std::to_string(options.listen_port) +
                        " is not a port number");
  }
  sockaddr_storage addr{};
  socklen_t addr_len = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
  if (::inet_pton(AF_INET, options.bind_ip.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(options.listen_port));
    addr_len = sizeof *v4;
  } else if (::inet_pton(AF_INET6, options.bind_ip.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(options.listen_port));
    addr_len = sizeof *v6;
  } else {
    return Status::Fail("BindIP \"" + options.bind_ip + "\" is not a numeric IP address");
  }

  listen_fd_ = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return Status::Fail(std::string("socket: ") + std::strerror(errno));
  // A restart right after a stop must not fail on connections still in TIME_WAIT; a port
  // held by a listening socket of another process still refuses the bind.
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), addr_len) != 0 ||
      ::listen(listen_fd_, 128) != 0) {
    const int e = errno;
    address_in_use_ = e == EADDRINUSE;
    CloseFd(listen_fd_);
    return Status::Fail(options.bind_ip + ":" + std::to_string(options.listen_port) + ": " +
                        std::strerror(e));
  }
  sockaddr_storage bound{};
  socklen_t bound_len = sizeof bound;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&bound), &bound_len);
  port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    CloseFd(listen_fd_);
    return Status::Fail(std::string("pipe: ") + std::strerror(errno));
  }
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return Status::Ok();
}

void PortForwarder::Stop() {
  if (wake_[1] >= 0) {
    char c = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_[1], &c, 1);
  }
  if (acceptor_.joinable()) acceptor_.join();
  Reap(true);
  CloseFd(listen_fd_);
  CloseFd(wake_[0]);
  CloseFd(wake_[1]);
}

void PortForwarder::Reap(bool all) {
  std::lock_guard<std::mutex> lock(threads_mutex_);
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (all || it->done) {
      if (it->thread.joinable()) it->thread.join();
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

void PortForwarder::AcceptLoop() {
  for (;;) {
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents & POLLIN) return;
    if (!(p[0].revents & POLLIN)) continue;
    int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    Reap(false);
    if (active_ >= options_.max_connections) {
      ::close(client);  // at most max_connections at a time
      continue;
    }
    ++active_;
    std::lock_guard<std::mutex> lock(threads_mutex_);
    Connection& c = connections_.emplace_back();
    c.thread = std::thread([this, client, &c] { Relay(client, c.done); });
  }
}

void PortForwarder::Relay(int client, std::atomic<bool>& done) {
  const int idle_ms = (options_.idle_seconds >= 1 ? std::min(options_.idle_seconds, kMaxIdleSeconds)
                                                  : kDefaultIdleSeconds) *
                      1000;
  int target = ConnectTarget(options_.target_host, options_.target_port, wake_[0]);
  if (target >= 0) {
    // Each direction ends on its own (half-close), so a client that shuts its sending side
    // after the request still gets the whole answer.
    bool client_open = true, target_open = true;
    char buffer[16384];
    while (client_open || target_open) {
      pollfd p[3] = {{client_open ? client : -1, POLLIN, 0},
                     {target_open ? target : -1, POLLIN, 0},
                     {wake_[0], POLLIN, 0}};
      // Neither a silent pair nor, once one side has finished, a silent peer holds the
      // connection (and one of the places) for ever.
      const int ready =
          ::poll(p, 3, client_open && target_open ? idle_ms : std::min(idle_ms, kHalfOpenLimitMs));
      if (ready == 0) break;
      if (ready < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (p[2].revents & POLLIN) break;
      bool failed = false;
      for (int side = 0; side < 2 && !failed; ++side) {
        if (!(p[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const int from = side == 0 ? client : target;
        const int to = side == 0 ? target : client;
        ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) {
          failed = !SendAll(to, buffer, static_cast<size_t>(n));
          continue;
        }
        if (n < 0) {
          failed = true;
          continue;
        }
        ::shutdown(to, SHUT_WR);
        (side == 0 ? client_open : target_open) = false;
      }
      if (failed) break;
    }
    ::close(target);
  }
  ::close(client);
  --active_;
  done = true;
}

}  // namespace ob
