// Loopback sockets for tests that need a port of their own: the default ports of the
// product may be held by a running copy or another program on the machine.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ob::test {

// A listening socket on 127.0.0.1 at a port the system chose; *port receives it.
inline int ListenLoopback(int* port, int backlog = 16) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, backlog);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

// A loopback port nobody held a moment ago.
inline int FreePort() {
  int port = 0;
  ::close(ListenLoopback(&port));
  return port;
}

}  // namespace ob::test
