#include "shell/program_keeper.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/text.h"

namespace ob {

namespace {

std::string RealPath(const std::string& path) {
  char buffer[PATH_MAX];
  return ::realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : path;
}

std::string ReadLink(const std::string& link) {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// The state letter and start time of /proc/PID/stat (fields 3 and 22; the command name in
// field 2 may hold spaces and parentheses, so fields are counted after its last ")").
struct ProcessStat {
  char state = '?';
  unsigned long long start_time = 0;
};
std::optional<ProcessStat> ReadProcessStat(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  ProcessStat st;
  std::string skip;
  fields >> st.state;
  for (int field = 4; field < 22; ++field) fields >> skip;
  if (!(fields >> st.start_time)) return std::nullopt;
  return st;
}

}  // namespace

ProgramProbe ProbeProgram(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return ProgramProbe::kMissing;
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd >= 0) {
    ::close(fd);
    return ProgramProbe::kFree;
  }
  return errno == ETXTBSY ? ProgramProbe::kBusy : ProgramProbe::kUnknown;
}

bool ExecutableIsRunning(const std::string& path) {
  const std::string wanted = RealPath(path);
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  bool found = false;
  while (dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    if (ReadLink(std::string("/proc/") + e->d_name + "/exe") == wanted) {
      found = true;
      break;
    }
  }
  ::closedir(proc);
  return found;
}

bool ProgramKeeper::StartedProcessAlive(const Known& known) {
  if (known.pid <= 0) return false;
  auto stat = ReadProcessStat(known.pid);
  return stat && stat->state != 'Z' && stat->start_time == known.start_time;
}

bool ProgramKeeper::Keep(const std::string& path) {
  if (IsBlank(path)) return false;
  const ProgramProbe probe = ProbeProgram(path);
  if (probe == ProgramProbe::kMissing || probe == ProgramProbe::kBusy) return false;
  Known& known = known_[path];
  if (StartedProcessAlive(known)) return false;
  if (probe == ProgramProbe::kUnknown && ExecutableIsRunning(path)) return false;
  if (::access(path.c_str(), X_OK) != 0) {
    if (!known.failure_reported) report_(path + " 不是可执行文件，不能启动");
    known.failure_reported = true;
    return false;
  }
  std::optional<pid_t> pid = launcher_(path);
  if (!pid) {
    if (!known.failure_reported) report_(path + " 启动失败");
    known.failure_reported = true;
    return false;
  }
  known.pid = *pid;
  auto stat = ReadProcessStat(*pid);
  known.start_time = stat ? stat->start_time : 0;
  known.failure_reported = false;
  report_("已启动 " + path);
  return true;
}

}  // namespace ob
