// Keeps the two outside programs of the settings (OpenFile1, OpenFile2) running: on every
// clock tick a program whose file exists and is not running is started.
//
// "Not running" is the same test the other system makes: the file can be opened for reading
// and writing. Linux refuses to open a running executable for writing (ETXTBSY). Where that
// test cannot answer (no write permission on the file, a script whose interpreter is what
// runs), the program counts as running while a process started from it is alive.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace ob {

enum class ProgramProbe {
  kMissing,  // no such file (or not a regular file)
  kBusy,     // open for writing refused with ETXTBSY: the executable is running
  kFree,     // opened for reading and writing: not running
  kUnknown,  // the open was refused for another reason (permissions, read-only file system)
};
ProgramProbe ProbeProgram(const std::string& path);

// Whether a live process runs the executable at `path` (its /proc/PID/exe).
bool ExecutableIsRunning(const std::string& path);

class ProgramKeeper {
 public:
  // Starts the program detached; the new process id, or nullopt when it could not start.
  using Launcher = std::function<std::optional<pid_t>(const std::string& path)>;
  // One line for the log (a start, or why a program cannot be started).
  using Report = std::function<void(const std::string& line)>;

  ProgramKeeper(Launcher launcher, Report report)
      : launcher_(std::move(launcher)), report_(std::move(report)) {}

  // One tick for one path; blank paths and missing files are ignored. True when it started
  // the program just now.
  bool Keep(const std::string& path);

 private:
  struct Known {
    pid_t pid = 0;  // last process started from the path
    // Its start time in the kernel's clock ticks: a recycled process id has another one.
    unsigned long long start_time = 0;
    bool failure_reported = false;
  };
  static bool StartedProcessAlive(const Known& known);

  Launcher launcher_;
  Report report_;
  std::map<std::string, Known> known_;
};

}  // namespace ob
