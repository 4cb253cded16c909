#include "download/activity_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_dir.h"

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
  test::TempDir temp("ob-log");
  const std::filesystem::path dir = temp.path();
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
  EXPECT_EQ(all, "2026-03-06 00:00:00 [error] Fail：x\\r\\ny\n");
}

// What an outside answer can put into a log line, and what every sink receives instead.
TEST(ActivityLogTest, EveryEntryIsOneLineOfValidUtf8) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"OK！ 中文 \t tab", "OK！ 中文 \t tab"},
      // A page batch joined by carriage returns, and an answer that forges a line.
      {"INSERT a\r INSERT b\r\nX", "INSERT a\\r INSERT b\\r\\nX"},
      {"{\"msg\":\"x\"}\n2026-03-06 00:00:00 [info] OK！",
       "{\"msg\":\"x\"}\\n2026-03-06 00:00:00 [info] OK！"},
      // GBK bytes of 中文 (D6 D0 CE C4): each byte on its own, readable back.
      {"a\xD6\xD0\xCE\xC4z", "a\\xD6\\xD0\\xCE\\xC4z"},
      // A sequence cut short, an overlong slash, a surrogate, a value above U+10FFFF.
      {"\xE4\xB8", "\\xE4\\xB8"},
      {"\xC0\xAF", "\\xC0\\xAF"},
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
      {"\xF0\x9F\x98\x80 ok", "\xF0\x9F\x98\x80 ok"},  // a four-byte character stays
      // Other controls and the Unicode line breaks.
      {std::string("a\0b\x1B[2Jc\x7F", 9), "a\\x00b\\x1B[2Jc\\x7F"},
      {"a\u2028b\u2029c\u0085d", "a\\u2028b\\u2029c\\u0085d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    MemoryActivityLog log;
    log.Progress(c.in);
    log.Error(c.in);
    log.Status(c.in);
    EXPECT_EQ(log.progress().at(0), c.out);
    EXPECT_EQ(log.errors().at(0), c.out);
    EXPECT_EQ(log.status(), c.out);
    // A sink that hands entries on to another log (the window's mirror) changes nothing.
    EXPECT_EQ(LogLine(c.out), c.out);
  }
}

TEST(ActivityLogTest, SecretsAreFoundBeforeTheLineIsEscaped) {
  MemoryActivityLog log;
  log.AddSecret("tok\r\nen-value");
  log.Progress("a=tok\r\nen-value\r\nb");
  EXPECT_EQ(log.progress()[0], "a=***\\r\\nb");
}

TEST(ActivityLogTest, FileSinkKeepsItsFolderAndFilesToTheOwner) {
  test::TempDir temp("ob-logperm");
  const std::filesystem::path base = temp.path();
  const auto dir = base / "config" / "logs";
  const mode_t before = ::umask(022);  // what a shell or a desktop session usually has
  FakeClock clock(FromChinaTime({2026, 3, 5, 12, 0, 0}));
  {
    FileActivityLog log(dir.string(), clock, /*echo_stdout=*/false);
    log.Progress("line");
  }
  // A file left readable by others (an earlier run) is closed to them at the next open.
  const auto old_file = dir / "orderbridge-20260306.log";
  std::ofstream(old_file) << "old\n";
  std::filesystem::permissions(
      old_file, std::filesystem::perms::others_read | std::filesystem::perms::group_read,
      std::filesystem::perm_options::add);
  clock.Advance(std::chrono::hours(24));
  {
    FileActivityLog log(dir.string(), clock, /*echo_stdout=*/false);
    log.Progress("next day");
  }
  ::umask(before);
  const auto mode = [](const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
  };
  EXPECT_EQ(mode(base / "config"), 0700u);
  EXPECT_EQ(mode(dir), 0700u);
  EXPECT_EQ(mode(dir / "orderbridge-20260305.log"), 0600u);
  EXPECT_EQ(mode(old_file), 0600u);
}

}  // namespace
}  // namespace ob
