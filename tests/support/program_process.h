// Runs one of the product's own binaries as a child for a test, standard output and error in
// files, with a chosen environment; killed when the test lets go of it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace ob::test {

class ProgramProcess {
 public:
  // The environment is this process's without the entries starting with one of `drop`, plus
  // `add` ("NAME=value"). By default no display, so the programs run as on a server. Standard
  // input is the file `in` when one is named.
  ProgramProcess(const std::string& binary, std::vector<std::string> args, const std::string& out,
                 const std::string& err,
                 const std::vector<std::string>& drop = {"DISPLAY=", "WAYLAND_DISPLAY="},
                 const std::vector<std::string>& add = {}, const std::string& in = "") {
    args.insert(args.begin(), binary);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      bool keep = true;
      for (const auto& prefix : drop) keep = keep && entry.rfind(prefix, 0) != 0;
      if (keep) env.push_back(entry);
    }
    env.insert(env.end(), add.begin(), add.end());
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!in.empty()) posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, binary.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~ProgramProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;

  // The exit code (128 + the signal when one ended it), or -1 when it did not end in time
  // (then it is killed).
  int Wait(std::chrono::seconds limit) {
    if (pid_ <= 0) return -1;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }
  void Signal(int sig) { ::kill(pid_, sig); }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// The whole content of a file ("" when it cannot be read).
inline std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct ProgramOutcome {
  int rc = -1;  // as ProgramProcess::Wait gives it
  std::string out;
  std::string err;
};

// Runs the program to its end (a minute at most) with its output in files of dir.
inline ProgramOutcome RunProgram(const std::string& binary, const std::vector<std::string>& args,
                                 const std::string& dir, const std::vector<std::string>& drop,
                                 const std::vector<std::string>& add, const std::string& in) {
  ProgramOutcome o;
  {
    ProgramProcess p(binary, args, dir + "/out", dir + "/err", drop, add, in);
    o.rc = p.Wait(std::chrono::seconds(60));
  }
  o.out = ReadFileText(dir + "/out");
  o.err = ReadFileText(dir + "/err");
  return o;
}

}  // namespace ob::test
