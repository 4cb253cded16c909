#include "shell/program_keeper.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace ob {
namespace {

namespace fs = std::filesystem;

class KeeperTest : public ::testing::Test {
 protected:
  ~KeeperTest() override {
    for (pid_t p : started_) {
      ::kill(p, SIGKILL);
      ::waitpid(p, nullptr, 0);
    }
  }

  // Starts the program with "30" as its argument (sleep 30 for the copies used here).
  ProgramKeeper::Launcher Launcher() {
    return [this](const std::string& path) -> std::optional<pid_t> {
      pid_t pid = 0;
      std::string arg = "30";
      char* argv[] = {const_cast<char*>(path.c_str()), arg.data(), nullptr};
      if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) {
        return std::nullopt;
      }
      started_.push_back(pid);
      // The keeper looks again half a second later; give exec that long here as well.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      return pid;
    };
  }
  void End(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }

  test::TempDir temp_{"ob-keeper"};
  std::string dir_ = temp_.path();
  std::vector<pid_t> started_;
  std::vector<std::string> lines_;
};

TEST_F(KeeperTest, StartsAProgramThatIsNotRunningAndOnlyThen) {
  const std::string exe = dir_ + "/kept-sleep";
  fs::copy_file("/bin/sleep", exe);
  ProgramKeeper keeper(Launcher(), [&](const std::string& l) { lines_.push_back(l); });

  EXPECT_EQ(ProbeProgram(exe), ProgramProbe::kFree);
  EXPECT_TRUE(keeper.Keep(exe));
  EXPECT_EQ(ProbeProgram(exe), ProgramProbe::kBusy);  // ETXTBSY while it runs
  EXPECT_FALSE(keeper.Keep(exe));
  EXPECT_FALSE(keeper.Keep(exe));
  EXPECT_TRUE(ExecutableIsRunning(exe));
  End(started_.back());
  EXPECT_TRUE(keeper.Keep(exe));  // ended: started again
  EXPECT_EQ(started_.size(), 2u);
  EXPECT_EQ(lines_, (std::vector<std::string>{"已启动 " + exe, "已启动 " + exe}));
}

TEST_F(KeeperTest, AScriptCountsAsRunningWhileItsProcessLives) {
  // A script's file is never busy (the interpreter runs): the keeper's own process id says it.
  const std::string script = dir_ + "/kept.sh";
  std::ofstream(script) << "#!/bin/sh\nexec sleep \"$1\"\n";  // the same process throughout
  fs::permissions(script, fs::perms::owner_all);
  ProgramKeeper keeper(Launcher(), [&](const std::string& l) { lines_.push_back(l); });
  EXPECT_TRUE(keeper.Keep(script));
  EXPECT_EQ(ProbeProgram(script), ProgramProbe::kFree);
  EXPECT_FALSE(keeper.Keep(script));
  End(started_.back());
  EXPECT_TRUE(keeper.Keep(script));
}

TEST_F(KeeperTest, MissingBlankAndNonExecutablePaths) {
  int launches = 0;
  ProgramKeeper keeper([&](const std::string&) -> std::optional<pid_t> { return ++launches; },
                       [&](const std::string& l) { lines_.push_back(l); });
  EXPECT_FALSE(keeper.Keep(""));
  EXPECT_FALSE(keeper.Keep(dir_ + "/none"));
  EXPECT_FALSE(keeper.Keep(dir_));  // a directory is no program
  const std::string text = dir_ + "/notes.txt";
  std::ofstream(text) << "hello";
  for (int tick = 0; tick < 5; ++tick) EXPECT_FALSE(keeper.Keep(text));
  EXPECT_EQ(launches, 0);
  EXPECT_EQ(lines_.size(), 1u);  // said once, not twice a second
}

}  // namespace
}  // namespace ob
