// The headless service end to end: the real binaries against orderbridge-sim with one Tmall
// shop registered by the demo set-up, one order pass, SIGTERM, rows staged, exit 0. The server
// program orderbridge-nox runs the full pass; the tray program's "orderbridge --headless",
// which scripts start, runs the stop in the middle of a pass.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "core/text.h"
#include "core/time.h"
#include "db/connection.h"
#include "tests/support/program_process.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_dir.h"

namespace ob {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kNox = OB_BINARY_DIR "/app/orderbridge-nox";
const std::string kTray = OB_BINARY_DIR "/app/orderbridge";

int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A binary with its output in files, in an environment without a display, as on a server.
class Process : public test::ProgramProcess {
 public:
  Process(const std::vector<std::string>& args, const std::string& out, const std::string& err,
          const std::string& binary = kNox)
      : ProgramProcess(binary, args, out, err) {}
};

class ServiceE2eTest : public ::testing::Test {
 protected:
  ServiceE2eTest() {
    port_ = FreePort();
    std::ofstream(dir_ + "/orderbridge.ini")
        << "[TCPServer]\nListenPort=" << port_ << "\n[Brindle]\nWaitScale=0\n";
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Waits until the text shows up in the file.
  bool WaitFor(const std::string& file, const std::string& text, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (Contains(ReadFile(file), text)) return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }

  // One Tmall shop with a day of trades.
  void StartSim(int trades_per_day) {
    sim_ = std::make_unique<test::SimProcess>(
        std::vector<std::string>{"--platforms", "tmall", "--shops", "1", "--days", "1",
                                 "--trades-per-day", std::to_string(trades_per_day)});
  }

  std::unique_ptr<test::SimProcess> sim_;
  test::TempDir temp_{"ob-service"};
  std::string dir_ = temp_.path();
  int port_ = 0;
};

TEST_F(ServiceE2eTest, OneOrderPassAgainstTheSimulatorThenACleanStop) {
  StartSim(12);
  {
    Process setup({"demo", "setup", "--sim-url", sim_->BaseUrl(), "--config", dir_},
                  Path("setup.out"), Path("setup.err"));
    ASSERT_EQ(setup.Wait(60s), 0) << ReadFile(Path("setup.err"));
  }
  EXPECT_EQ(
      fs::status(Path("deploy.ini")).permissions() & (fs::perms::group_all | fs::perms::others_all),
      fs::perms::none);

  Process service({"--config", dir_}, Path("service.out"), Path("service.err"));
  ASSERT_GT(service.pid(), 0);
  ASSERT_TRUE(WaitFor(Path("service.out"), "定时器已启动", 60s)) << ReadFile(Path("service.out"));

  // A second copy finds the port taken and ends before it touches the database.
  {
    Process second({"--headless", "--config", dir_}, Path("second.out"), Path("second.err"));
    EXPECT_EQ(second.Wait(60s), 3);
    EXPECT_TRUE(
        Contains(ReadFile(Path("second.err")),
                 std::to_string(port_) + "端口已经占用，用端口重复判断该程序是否重复运行！"));
    EXPECT_FALSE(Contains(ReadFile(Path("second.out")), "sqlite:"));
  }

  // The first order pass runs 30 s after start.
  ASSERT_TRUE(WaitFor(Path("service.out"), "ERP订单生成已关闭", 120s))
      << ReadFile(Path("service.out"));
  const std::string out_before_stop = ReadFile(Path("service.out"));
  EXPECT_TRUE(Contains(out_before_stop, "OK！"));
  EXPECT_FALSE(Contains(out_before_stop, "Fail！")) << out_before_stop;
  service.Signal(SIGTERM);
  EXPECT_EQ(service.Wait(60s), 0) << ReadFile(Path("service.err"));
  const std::string out = ReadFile(Path("service.out"));
  EXPECT_TRUE(Contains(out, "已停止"));
  // The daily log file holds the same lines.
  bool logged = false;
  for (const auto& e : fs::directory_iterator(Path("logs"))) {
    logged = logged || Contains(ReadFile(e.path().string()), "OK！");
  }
  EXPECT_TRUE(logged);

  // Every staged trade is one of the simulator's, and every open trade of the window is there.
  std::set<std::string> staged;
  {
    auto conn = db::OpenConnection("sqlite:" + Path("orderbridge.db"));
    for (const auto& row : conn->Query("SELECT tid FROM sTaoBao_Trades").rows) {
      staged.insert(row.at(0).AsText());
    }
  }
  const auto truth = sim_->Truth(1);
  const std::string recent =
      FormatDateTime(AddSeconds(*ParseDateTime(truth["now"].get<std::string>()), -23 * 3600));
  std::set<std::string> open, expected;
  for (const auto& t : truth["records"]["taobao.trades"]) {
    if (t["status"] != "WAIT_SELLER_SEND_GOODS") continue;
    const std::string tid = t["tid"].is_string() ? t["tid"].get<std::string>() : t["tid"].dump();
    open.insert(tid);
    if (t["modified"].get<std::string>() >= recent) expected.insert(tid);
  }
  ASSERT_FALSE(expected.empty());
  for (const auto& tid : staged) EXPECT_TRUE(open.count(tid)) << tid;
  for (const auto& tid : expected) EXPECT_TRUE(staged.count(tid)) << tid;
}

TEST_F(ServiceE2eTest, SigtermDuringAPassEndsItBetweenPages) {
  std::ofstream(Path("orderbridge.ini"))
      << "[TCPServer]\nListenPort=" << port_ << "\n[Brindle]\nPageSize=10\nIsHCLog=0\n";
  StartSim(80);
  {
    Process setup({"demo", "setup", "--sim-url", sim_->BaseUrl(), "--config", dir_},
                  Path("setup.out"), Path("setup.err"));
    ASSERT_EQ(setup.Wait(60s), 0) << ReadFile(Path("setup.err"));
  }
  Process service({"--headless", "--config", dir_}, Path("service.out"), Path("service.err"),
                  kTray);
  // The first page is committed; the pass now sits in its 4 s wait before the next one.
  ASSERT_TRUE(WaitFor(Path("service.out"), "OK！", 120s)) << ReadFile(Path("service.out"));
  const auto asked = std::chrono::steady_clock::now();
  service.Signal(SIGTERM);
  EXPECT_EQ(service.Wait(60s), 0) << ReadFile(Path("service.err"));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 20s);
  const std::string out = ReadFile(Path("service.out"));
  EXPECT_TRUE(Contains(out, "收到停止请求，本轮下载到此结束")) << out;
  EXPECT_FALSE(Contains(out, "ERP订单生成已关闭"));  // no generation after a stopped pass
  auto conn = db::OpenConnection("sqlite:" + Path("orderbridge.db"));
  const int64_t trades =
      conn->Query("SELECT COUNT(*) FROM sTaoBao_Trades").rows.at(0).at(0).AsInteger();
  int64_t ok_lines = 0;
  for (size_t at = out.find("OK！"); at != std::string::npos; at = out.find("OK！", at + 1))
    ++ok_lines;
  // Whole pages only: ten trades for every committed page.
  EXPECT_GT(trades, 0);
  EXPECT_EQ(trades, 10 * ok_lines);
}

}  // namespace
}  // namespace ob
