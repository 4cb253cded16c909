#include "download/activity_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace ob {
namespace {

TEST(ActivityLogTest, SecretsNeverReachAPane) {
  MemoryActivityLog log;
  log.AddSecret("s3cr3t-app-secret");
  log.AddSecret("abc");  // too short to redact safely: ignored
  log.Progress("url?sign=x&app_secret=s3cr3t-app-secret&s3cr3t-app-secret");
  log.Error("Fail：s3cr3t-app-secret");
  EXPECT_EQ(log.progress()[0], "url?sign=x&app_secret=***&***");
  EXPECT_EQ(log.errors()[0], "Fail：***");
  EXPECT_EQ(log.AllText().find("s3cr3t"), std::string::npos);
  log.Progress("abc stays");
  EXPECT_EQ(log.progress()[1], "abc stays");
}

TEST(ActivityLogTest, FileSinkWritesDailyFilesAndDropsOldOnes) {
  auto dir = std::filesystem::temp_directory_path() / ("ob-log-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "orderbridge-20260101.log") << "old\n";  // 63 days before
  std::ofstream(dir / "orderbridge-20260220.log") << "recent\n";
  std::ofstream(dir / "notes.txt") << "not ours\n";

  FakeClock clock(FromChinaTime({2026, 3, 5, 23, 59, 59}));
  {
    FileActivityLog log(dir.string(), clock, /*echo_stdout=*/false);
    log.Progress("第一行");
    clock.Advance(std::chrono::seconds(1));  // midnight: a new file
    log.Error("Fail：x\r\ny");
    EXPECT_EQ(log.ProgressLineCount(), 1u);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "orderbridge-20260101.log"));
  EXPECT_TRUE(std::filesystem::exists(dir / "orderbridge-20260220.log"));
  EXPECT_TRUE(std::filesystem::exists(dir / "notes.txt"));
  std::ifstream day1(dir / "orderbridge-20260305.log");
  std::string line1;
  std::getline(day1, line1);
  EXPECT_EQ(line1, "2026-03-05 23:59:59 [info] 第一行");
  std::ifstream day2(dir / "orderbridge-20260306.log");
  std::string all((std::istreambuf_iterator<char>(day2)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all, "2026-03-06 00:00:00 [error] Fail：x\ny\n");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ob
