#include "tests/support/sim_process.h"

#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace ob::test {

namespace {

httplib::Client MakeClient(int port, int timeout_ms) {
  httplib::Client cli("127.0.0.1", port);
  auto t = std::chrono::milliseconds(timeout_ms);
  cli.set_connection_timeout(t);
  cli.set_read_timeout(t);
  cli.set_write_timeout(t);
  cli.set_keep_alive(false);
  return cli;
}

SimReply ToReply(const httplib::Result& r) {
  SimReply out;
  if (r) {
    out.status = r->status;
    out.body = r->body;
  }
  return out;
}

}  // namespace

std::string SimBinaryPath() { return OB_SIM_BINARY; }

SimProcess::SimProcess(std::vector<std::string> args) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> argv_s = {SimBinaryPath(), "--port", "0"};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // A test that dies must not leave its simulator behind.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> argv;
    for (auto& s : argv_s) argv.push_back(s.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (line.find('\n') == std::string::npos) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
    if (left <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, left) <= 0) break;
    char buf[256];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  const std::string marker = "listening on http://127.0.0.1:";
  size_t at = line.find(marker);
  if (at == std::string::npos) {
    Stop();
    throw std::runtime_error("orderbridge-sim did not start: \"" + line + "\"");
  }
  port_ = std::atoi(line.c_str() + at + marker.size());
  base_url_ = "http://127.0.0.1:" + std::to_string(port_);
}

SimProcess::~SimProcess() { Stop(); }

int SimProcess::Stop() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (true) {
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      pid_ = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

SimReply SimProcess::Get(const std::string& path, int timeout_ms) const {
  auto cli = MakeClient(port_, timeout_ms);
  return ToReply(cli.Get(path));
}

SimReply SimProcess::Post(const std::string& path, const std::string& body,
                          const std::string& content_type, int timeout_ms) const {
  auto cli = MakeClient(port_, timeout_ms);
  return ToReply(cli.Post(path, body, content_type));
}

SimJson SimProcess::GetJson(const std::string& path) const {
  SimReply r = Get(path);
  if (r.status != 200)
    throw std::runtime_error("GET " + path + ": " + std::to_string(r.status) + " " + r.body);
  return SimJson::parse(r.body);
}

SimJson SimProcess::PostJson(const std::string& path, const SimJson& body) const {
  SimReply r = Post(path, body.dump(), "application/json");
  if (r.status != 200)
    throw std::runtime_error("POST " + path + ": " + std::to_string(r.status) + " " + r.body);
  return SimJson::parse(r.body);
}

SimJson SimProcess::Requests(uint64_t since) const {
  return GetJson("/_sim/requests?since=" + std::to_string(since))["requests"];
}

void SimProcess::ClearRequests() const {
  auto cli = MakeClient(port_, 10000);
  auto r = cli.Delete("/_sim/requests");
  if (!r || r->status != 200) throw std::runtime_error("DELETE /_sim/requests failed");
}

void SimProcess::SetClock(const std::string& time, bool frozen) const {
  PostJson("/_sim/clock", {{"set", time}, {"frozen", frozen}});
}

void SimProcess::AdvanceClock(int64_t seconds) const {
  PostJson("/_sim/clock", {{"advance_seconds", seconds}});
}

int SimProcess::AddFault(const std::string& line) const {
  return PostJson("/_sim/faults", {{"line", line}})["added"][0].get<int>();
}

void SimProcess::ClearFaults() const {
  auto cli = MakeClient(port_, 10000);
  auto r = cli.Delete("/_sim/faults");
  if (!r || r->status != 200) throw std::runtime_error("DELETE /_sim/faults failed");
}

}  // namespace ob::test
