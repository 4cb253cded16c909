// The two programs built from app/: orderbridge (tray window plus commands) and orderbridge-nox
// (headless service plus commands, for servers without any window-system library).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/program_process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kTray = OB_BINARY_DIR "/app/orderbridge";
const std::string kNox = OB_BINARY_DIR "/app/orderbridge-nox";
#ifdef OB_TRAY_PROGRAM
constexpr bool kTrayBuilt = true;
#else
constexpr bool kTrayBuilt = false;
#endif

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The file names of the shared libraries the dynamic loader would load for the binary.
std::set<std::string> LoadedLibraries(const std::string& binary) {
  std::set<std::string> names;
  FILE* pipe = ::popen(("ldd '" + binary + "' 2>&1").c_str(), "r");
  if (pipe == nullptr) return names;
  std::string text;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
  const int status = ::pclose(pipe);
  EXPECT_EQ(status, 0) << text;
  std::istringstream lines(text);
  std::string first;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    if (words >> first) names.insert(fs::path(first).filename().string());
  }
  return names;
}

bool HasLibrary(const std::set<std::string>& names, const std::string& prefix) {
  for (const auto& name : names) {
    if (name.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

TEST(ProgramsTest, TheHeadlessProgramLoadsNoWidgetGuiGlOrXLibrary) {
  // Qt Gui pulls GL, EGL and xcb; the service must start where none of them is installed.
  const std::vector<std::string> window_system = {"libQt6Widgets", "libQt6Gui",   "libGL",
                                                  "libEGL",        "libOpenGL",   "libxcb",
                                                  "libX11",        "libxkbcommon"};
  struct Case {
    std::string binary;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  std::vector<Case> cases = {{kNox, {"libQt6Core", "libQt6Network"}, window_system}};
  // The same scan finds the window libraries where they are meant to be; a build without the
  // tray leaves them out of orderbridge too.
  if (kTrayBuilt) {
    cases.push_back({kTray, {"libQt6Network", "libQt6Widgets", "libQt6Gui"}, {}});
  } else {
    cases.push_back({kTray, {"libQt6Core", "libQt6Network"}, window_system});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.binary);
    const std::set<std::string> loaded = LoadedLibraries(c.binary);
    std::string listed;
    for (const auto& name : loaded) listed += name + " ";
    for (const auto& lib : c.present) EXPECT_TRUE(HasLibrary(loaded, lib)) << lib << ": " << listed;
    for (const auto& lib : c.absent) EXPECT_FALSE(HasLibrary(loaded, lib)) << lib << ": " << listed;
  }
}

// One program run in its own configuration directory, output in files there. display: the
// environment names an X display (the offscreen Qt platform draws the window nowhere).
// with_shop: the embedded database as the connection and one shop registered, so start-up
// asks nothing (the window would wait in its connection and new-shop dialogs).
class ProgramRun {
 public:
  ProgramRun(const std::string& binary, std::vector<std::string> words, bool display,
             bool with_shop = false)
      : dir_(MakeDir(temp_.path(), with_shop)),
        process_(binary, WithConfig(std::move(words), dir_), dir_ + "/out", dir_ + "/err",
                 {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="},
                 display ? std::vector<std::string>{"QT_QPA_PLATFORM=offscreen", "DISPLAY=:77"}
                         : std::vector<std::string>{"QT_QPA_PLATFORM=offscreen"}) {}
  std::string Out() const { return ReadFile(dir_ + "/out"); }
  std::string Err() const { return ReadFile(dir_ + "/err"); }
  // Every daily log file of the run, one after the other.
  std::string Logs() const {
    std::string all;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir_ + "/logs", ec)) {
      all += ReadFile(e.path().string());
    }
    return all;
  }
  // Waits (bounded, for a slow sanitizer build) until the text is in the daily log.
  bool LogsSay(const std::string& text) const {
    for (int i = 0; i < 1200; ++i) {
      if (Contains(Logs(), text)) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  ob::test::ProgramProcess& process() { return process_; }

 private:
  static std::string MakeDir(const std::string& dir, bool with_shop) {
    // Port 0: any free port, so runs side by side never find it taken.
    std::ofstream ini(dir + "/orderbridge.ini");
    ini << "[TCPServer]\nListenPort=0\n";
    if (!with_shop) return dir;
    ini << "[Brindle]\nADOConnection=sqlite:" << dir << "/orderbridge.db\n";
    ini.close();
    std::ofstream(dir + "/deploy.ini")
        << "[Deployment]\nStorageKey=abcdefghijklmn\nRelayKey=abcdefghijklmnop\n";
    fs::permissions(dir + "/deploy.ini", fs::perms::owner_read | fs::perms::owner_write);
    const std::vector<std::vector<std::string>> set_up = {
        {"db", "init"},
        {"shop", "add", "--no", "1", "--name", "s", "--source", "tmall", "--app-key", "12345678",
         "--session-url", "http://127.0.0.1:1/router"}};
    for (const auto& words : set_up) {
      ob::test::ProgramProcess step(kNox, WithConfig(words, dir), dir + "/set-up.out",
                                    dir + "/set-up.err", {"OB_APP_SECRET="},
                                    {"OB_APP_SECRET=app-secret"});
      EXPECT_EQ(step.Wait(60s), 0) << words[0] << ": " << ReadFile(dir + "/set-up.err");
    }
    return dir;
  }
  static std::vector<std::string> WithConfig(std::vector<std::string> words,
                                             const std::string& dir) {
    words.insert(words.end(), {"--config", dir});
    return words;
  }

  ob::test::TempDir temp_{"ob_programs"};
  std::string dir_;
  ob::test::ProgramProcess process_;
};

std::vector<std::string> CommandNames(const std::string& usage) {
  std::vector<std::string> names;
  const size_t at = usage.find("commands:\n");
  if (at == std::string::npos) return names;
  std::istringstream lines(usage.substr(at + 10));
  std::string name;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    if (words >> name) names.push_back(name);
  }
  return names;
}

TEST(ProgramsTest, BothProgramsOfferTheSameCommands) {
  ProgramRun tray(kTray, {"--help"}, false);
  ProgramRun nox(kNox, {"--help"}, false);
  ASSERT_EQ(tray.process().Wait(60s), 0);
  ASSERT_EQ(nox.process().Wait(60s), 0);
  const auto names = CommandNames(tray.Out());
  for (const char* name : {"db", "shop", "download", "run"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name << tray.Out();
  }
  EXPECT_EQ(CommandNames(nox.Out()), names) << nox.Out();
  EXPECT_TRUE(Contains(nox.Out(), "usage: orderbridge-nox")) << nox.Out();
}

// Without a command both programs run the service until SIGTERM; only orderbridge (when it
// has the tray) opens the window, and then the headless service's standard output stays quiet.
TEST(ProgramsTest, WithADisplayOnlyTheTrayProgramOpensTheWindow) {
  struct Case {
    std::string binary;
    std::vector<std::string> words;
    bool window;
    std::string note;  // the line saying why no window opens, if any
  };
  const std::vector<Case> cases = {
      {kTray, {}, kTrayBuilt, kTrayBuilt ? "" : "orderbridge 没有托盘窗口"},
      {kTray, {"--headless"}, false, ""},
      {kNox, {}, false, "orderbridge-nox 没有托盘窗口"},
      {kNox, {"--headless"}, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.binary + (c.words.empty() ? "" : " " + c.words[0]));
    ProgramRun run(c.binary, c.words, true, /*with_shop=*/true);
    ASSERT_GT(run.process().pid(), 0);
    const bool armed = run.LogsSay("定时器已启动");
    run.process().Signal(SIGTERM);
    const int rc = run.process().Wait(120s);
    ASSERT_TRUE(armed) << run.Logs() << run.Err();
    EXPECT_EQ(rc, 0) << run.Err();
    const std::string out = run.Out();
    EXPECT_EQ(Contains(out, "已启动（无窗口）"), !c.window) << out;
    EXPECT_EQ(Contains(out, "定时器已启动"), !c.window) << out;
    if (c.note.empty()) {
      EXPECT_FALSE(Contains(out, "没有托盘窗口")) << out;
    } else {
      EXPECT_TRUE(Contains(out, c.note)) << out;
    }
  }
}

}  // namespace
