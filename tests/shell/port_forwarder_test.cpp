#include "shell/port_forwarder.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "tests/support/loopback.h"

namespace ob {
namespace {

using test::ListenLoopback;

int Connect(const char* ip, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, ip, &a.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Everything until the peer closes, or what arrived within the time limit.
std::string ReadAll(int fd, int timeout_ms = 5000) {
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// A target that reads the whole request (until the client's half-close) and answers it
// reversed, so the test sees that both directions and the half-close were relayed.
class ReversingServer {
 public:
  ReversingServer() : fd_(ListenLoopback(&port_)) {
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::string request = ReadAll(c);
        std::string answer(request.rbegin(), request.rend());
        ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
  ~ReversingServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  int port_ = 0;
  int fd_;
  std::thread thread_;
};

TEST(PortForwarderTest, RelaysBothDirectionsWithHalfClose) {
  ReversingServer target;
  PortForwarder f;
  ASSERT_TRUE(f.Start({"127.0.0.1", 0, "127.0.0.1", target.port(), 100}).ok());
  ASSERT_GT(f.port(), 0);
  for (int round = 0; round < 3; ++round) {
    int c = Connect("127.0.0.1", f.port());
    ASSERT_GE(c, 0);
    std::string big(100000, 'a');
    big += "end";
    ASSERT_EQ(::send(c, big.data(), big.size(), MSG_NOSIGNAL), static_cast<ssize_t>(big.size()));
    ::shutdown(c, SHUT_WR);
    EXPECT_EQ(ReadAll(c), std::string(big.rbegin(), big.rend()));
    ::close(c);
  }
}

TEST(PortForwarderTest, TakenPortIsReportedAsInUse) {
  int port = 0;
  int holder = ListenLoopback(&port);
  PortForwarder f;
  Status s = f.Start({"127.0.0.1", port, "127.0.0.1", 80, 100});
  EXPECT_FALSE(s.ok());
  EXPECT_TRUE(f.address_in_use());
  ::close(holder);

  PortForwarder bad;
  EXPECT_FALSE(bad.Start({"localhost", 0, "127.0.0.1", 80, 100}).ok());
  EXPECT_FALSE(bad.address_in_use());
}

TEST(PortForwarderTest, AtMostMaxConnectionsAtATime) {
  int target_port = 0;
  int target = ListenLoopback(&target_port);  // accepts into its backlog, never answers
  PortForwarder f;
  ASSERT_TRUE(f.Start({"127.0.0.1", 0, "127.0.0.1", target_port, 2}).ok());
  int a = Connect("127.0.0.1", f.port());
  int b = Connect("127.0.0.1", f.port());
  for (int i = 0; i < 100 && f.active_connections() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(f.active_connections(), 2);
  int third = Connect("127.0.0.1", f.port());
  ASSERT_GE(third, 0);
  pollfd p{third, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);  // closed by the forwarder at once
  char c;
  EXPECT_EQ(::recv(third, &c, 1, 0), 0);
  ::close(third);
  ::close(a);
  ::close(b);
  ::close(target);  // the relayed ends go away with it
  for (int i = 0; i < 100 && f.active_connections() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(f.active_connections(), 0);
  f.Stop();
}

// 100 local clients that connect and then say nothing must not hold every place for ever.
TEST(PortForwarderTest, AConnectionSilentForTheIdleLimitIsClosedAndFreesItsPlace) {
  int target_port = 0;
  int target = ListenLoopback(&target_port);  // takes connections into its backlog, silent
  PortForwarder f;
  ForwarderOptions options{"127.0.0.1", 0, "127.0.0.1", target_port, 1};
  options.idle_seconds = 1;
  ASSERT_TRUE(f.Start(options).ok());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    int idle = Connect("127.0.0.1", f.port());
    ASSERT_GE(idle, 0);
    for (int i = 0; i < 250 && f.active_connections() < 1; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(f.active_connections(), 1);
    // The forwarder ends the silent connection by itself (the bound only keeps a broken
    // forwarder from hanging the test).
    pollfd p{idle, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 30000), 1);
    char c;
    EXPECT_EQ(::recv(idle, &c, 1, 0), 0);
    ::close(idle);
    for (int i = 0; i < 250 && f.active_connections() > 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Its place is free again: the next round's client is relayed, not refused.
    EXPECT_EQ(f.active_connections(), 0);
  }
  f.Stop();
  ::close(target);
}

}  // namespace
}  // namespace ob
