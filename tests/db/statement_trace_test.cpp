#include "db/statement_trace.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "core/settings.h"
#include "core/text.h"
#include "db/database.h"
#include "fake_connection.h"
#include "tests/support/temp_dir.h"

namespace ob::db {
namespace {

TEST(StatementShapeTest, LiteralsBecomePlaceholders) {
  struct Case {
    const char* text;
    const char* shape;
  };
  const Case cases[] = {
      {"SELECT id FROM sTaoBao_Trades WHERE tid ='4101000000000000100'",
       "SELECT id FROM sTaoBao_Trades WHERE tid ='?'"},
      {"INSERT INTO t(a, b, c) VALUES (101, N'王''小', -2.50)",
       "INSERT INTO t(a, b, c) VALUES (?, N'?', -?)"},
      // A backslash ends nothing in T-SQL; the doubled quote does not end the literal.
      {"UPDATE t SET a = 'x\\' WHERE b = 'y''z' AND id = 0x1F",
       "UPDATE t SET a = '?' WHERE b = '?' AND id = ?"},
      // Digits inside names, bracketed and quoted names stay.
      {"SELECT col2, [x 1], \"y 2\" FROM sJD_Trades1 WHERE v = 1e-5",
       "SELECT col2, [x 1], \"y 2\" FROM sJD_Trades1 WHERE v = ?"},
      {"EXEC AdjustTaoBaoTradeOdr 'BRINDLE', 3\rUPDATE t SET a = 1\r\n",
       "EXEC AdjustTaoBaoTradeOdr '?', ?\\rUPDATE t SET a = ?\\r\\n"},
      // A comment could carry a value: only its mark is kept.
      {"SELECT 1 -- buyer 13800001000\nFROM t", "SELECT ? --\\nFROM t"},
      // An unterminated literal still hides its whole tail.
      {"SELECT 'secret", "SELECT '?'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StatementShape(c.text), c.shape) << c.text;
  }
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string TraceFileIn(const std::string& dir) {
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (StartsWith(name, "sql-trace-") &&
        name.size() == std::string("sql-trace-20260305.log").size())
      return e.path().string();
  }
  return {};
}

// Every statement the helpers pass on is written once, in order, before the batch wrapping,
// with nothing of its values; the setting switches the trace on and off.
TEST(StatementTraceTest, TheHelpersWriteShapesWhileTheSettingIsOn) {
  ::unsetenv("OB_SQL_TRACE_DIR");
  test::TempDir dir("ob-trace");
  const std::string log_dir = dir.File("logs");
  auto log = std::make_shared<testing::FakeLog>();
  TConnectionPools pool(testing::FakePoolOptions(log, nullptr));
  PooledDatabase db(pool);

  SettingsFile settings = SettingsFile::InDir(dir.path());
  ASSERT_TRUE(settings.Load());
  ApplyStatementTraceSetting(settings, log_dir);  // off by default
  EXPECT_FALSE(StatementTraceOn());
  db.ExecBatch("INSERT INTO t VALUES ('before')");

  settings.SetBool(kSectionBrindle, "SqlTrace", true);
  ApplyStatementTraceSetting(settings, log_dir);
  ASSERT_TRUE(StatementTraceOn());
  db.ExecBatch("INSERT INTO t VALUES ('13800001000', 7)\rUPDATE t SET a = 'Rk7#pQ2!'");
  db.QueryValue("SELECT a FROM t WHERE b = 'x'");
  db.OpenQuery("SELECT * FROM t WHERE c = 12");

  settings.SetBool(kSectionBrindle, "SqlTrace", false);
  ApplyStatementTraceSetting(settings, log_dir);
  db.ExecBatch("INSERT INTO t VALUES ('after')");

  const std::string file = TraceFileIn(log_dir);
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(ReadAll(file),
            "exec\tINSERT INTO t VALUES ('?', ?)\\rUPDATE t SET a = '?'\n"
            "value\tSELECT a FROM t WHERE b = '?'\n"
            "open\tSELECT * FROM t WHERE c = ?\n");
}

}  // namespace
}  // namespace ob::db
