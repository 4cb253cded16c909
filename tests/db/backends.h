// The real backends the database tests run on: a fresh SQLite file per test, and the
// PostgreSQL server the test command starts (OB_TEST_PG, an ODBC connection string through
// psqlODBC).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace ob::db::testing {

inline bool RunningInCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// Empty when the server is not available.
inline std::string PgConnectionString() {
  const char* cs = std::getenv("OB_TEST_PG");
  return cs == nullptr ? std::string() : std::string(cs);
}

inline constexpr const char* kNoPgMessage =
    "OB_TEST_PG is not set: the PostgreSQL tests need the server that "
    "scripts/start-postgres.sh starts (source it, or run scripts/test.sh)";

// In CI a missing server is a failure, on a developer's machine the test is skipped.
#define OB_REQUIRE_PG(cs)                                \
  do {                                                   \
    if ((cs).empty()) {                                  \
      if (::ob::db::testing::RunningInCi()) {            \
        FAIL() << ::ob::db::testing::kNoPgMessage;       \
      } else {                                           \
        GTEST_SKIP() << ::ob::db::testing::kNoPgMessage; \
      }                                                  \
    }                                                    \
  } while (0)

// A name no other test process uses at the same time (ctest runs tests in parallel against
// the one server).
inline std::string UniqueName(const std::string& stem) {
  static std::atomic<int> counter{0};
  return stem + "_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

// A SQLite file path under the temporary directory, removed (with its WAL files) at the end.
class TempSqliteFile {
 public:
  TempSqliteFile() {
    const char* tmp = std::getenv("TMPDIR");
    path_ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" +
            UniqueName("ob_db_test") + ".db";
  }
  ~TempSqliteFile() {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      std::remove((path_ + suffix).c_str());
    }
  }
  TempSqliteFile(const TempSqliteFile&) = delete;
  TempSqliteFile& operator=(const TempSqliteFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace ob::db::testing
