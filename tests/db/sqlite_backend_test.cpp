#include "db/sqlite_backend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <thread>

#include "core/text.h"
#include "db/procedures.h"
#include "db/tsql.h"
#include "tests/db/sqlite_test_util.h"

namespace ob::db {
namespace {

using ::testing::HasSubstr;
using testing::TempDbFile;

class SqliteBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    conn_ = OpenSqliteConnection(file_.path());
    conn_->Execute("CREATE TABLE t (k varchar(20) PRIMARY KEY, v nvarchar(200), n int)");
  }
  int64_t CountRows() {
    return conn_->Query("SELECT COUNT(*) FROM t").rows.at(0).at(0).AsInteger(-1);
  }

  TempDbFile file_;
  std::unique_ptr<Connection> conn_;
};

TEST_F(SqliteBackendTest, OpensInWalModeWithBusyTimeout) {
  EXPECT_EQ(conn_->Query("PRAGMA journal_mode").rows.at(0).at(0), Value::Text("wal"));
  EXPECT_EQ(conn_->Query("PRAGMA busy_timeout").rows.at(0).at(0), Value::Integer(5000));
  EXPECT_TRUE(conn_->Connected());
  conn_->Close();
  EXPECT_FALSE(conn_->Connected());
  EXPECT_THROW(conn_->Execute("SELECT 1"), DbError);
}

TEST_F(SqliteBackendTest, WriterWaitsForAnotherWriterInsteadOfFailing) {
  auto other = OpenSqliteConnection(file_.path());
  other->BeginTransaction();
  other->Execute("INSERT INTO t(k) VALUES ('held')");
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    other->Commit();
  });
  // Without the busy time-out this fails at once with "database is locked".
  EXPECT_NO_THROW(conn_->Execute(WrapBatch("\rINSERT INTO t(k) VALUES ('waited')")));
  release.join();
  EXPECT_EQ(CountRows(), 2);
}

TEST_F(SqliteBackendTest, SeparatorsQuotesAndHintWordsInsideLiteralsAreStoredUnchanged) {
  const std::string value =
      "a\rb\r\nit's WITH(NOLOCK) ISNULL( TOP 5 x =y; DELETE t \"q\" [z] -- c /* d */ N'e' + 'f'";
  conn_->Execute(WrapBatch("\rINSERT INTO t(k, v) VALUES ('1', " + SqlLiteral(value) + ")\r" +
                           "UPDATE t SET t.n =2 WHERE k ='1'"));
  ResultSet rs = conn_->Query("SELECT v, n FROM t WITH(NOLOCK) WHERE k ='1'");
  ASSERT_EQ(rs.rows.size(), 1u);
  EXPECT_EQ(rs.rows[0][0], Value::Text(value));
  EXPECT_EQ(rs.rows[0][1], Value::Integer(2));
}

TEST_F(SqliteBackendTest, FramedBatchRunsInTheCallersTransactionAndAnErrorRollsItBack) {
  conn_->BeginTransaction();
  EXPECT_TRUE(conn_->InTransaction());
  conn_->Execute(WrapBatch("\rINSERT INTO t(k) VALUES ('a')"));
  EXPECT_TRUE(conn_->InTransaction()) << "the frame must not commit the caller's transaction";
  try {
    conn_->Execute(WrapBatch("\rINSERT INTO t(k) VALUES ('b')\rINSERT INTO t(k) VALUES ('b')"));
    FAIL() << "duplicate key accepted";
  } catch (const DbError& e) {
    EXPECT_THAT(e.what(), HasSubstr("UNIQUE constraint failed"));
    EXPECT_EQ(e.sqlstate(), "SQLITE_CONSTRAINT");
    EXPECT_EQ(e.native_code(), SQLITE_CONSTRAINT_PRIMARYKEY);
  }
  ASSERT_EQ(conn_->Errors().size(), 1u);
  EXPECT_FALSE(conn_->Errors()[0].informational);
  EXPECT_THAT(conn_->Errors()[0].message, HasSubstr("UNIQUE constraint failed: t.k"));
  EXPECT_FALSE(conn_->InTransaction());
  EXPECT_NO_THROW(conn_->Rollback());  // the caller's own rollback finds nothing to undo
  EXPECT_EQ(CountRows(), 0);
}

TEST_F(SqliteBackendTest, FramedTextWithoutCallerTransactionCommitsOnItsOwn) {
  conn_->Execute(WrapBatch("\rINSERT INTO t(k) VALUES ('a')\r\r INSERT INTO t(k) VALUES ('b') "));
  EXPECT_FALSE(conn_->InTransaction());
  auto other = OpenSqliteConnection(file_.path());
  EXPECT_EQ(other->Query("SELECT COUNT(*) FROM t").rows.at(0).at(0), Value::Integer(2));
}

TEST_F(SqliteBackendTest, QueryReturnsTheFirstResultSetWithTypedValues) {
  conn_->Execute("INSERT INTO t(k, v, n) VALUES ('1', 'x', 7)\rINSERT INTO t(k) VALUES ('2')");
  ResultSet rs =
      conn_->Query(WrapBatch("select k AS Key1, Num =n, 1.5 r, v from t WITH(NOLOCK) ORDER BY k"));
  EXPECT_EQ(rs.columns, (std::vector<std::string>{"Key1", "Num", "r", "v"}));
  ASSERT_EQ(rs.rows.size(), 2u);
  EXPECT_EQ(rs.rows[0],
            (Row{Value::Text("1"), Value::Integer(7), Value::Real(1.5), Value::Text("x")}));
  EXPECT_EQ(rs.rows[1][1], Value::Null());
  // Statements before the one that yields columns run; their absence of rows is no result.
  rs = conn_->Query("UPDATE t SET n =8 WHERE k ='2'\rSELECT n FROM t WHERE k ='2'\rSELECT 99");
  EXPECT_EQ(rs.columns, std::vector<std::string>{"n"});
  ASSERT_EQ(rs.rows.size(), 1u);
  EXPECT_EQ(rs.rows[0][0], Value::Integer(8));
  // A select without rows is still the first result set.
  rs = conn_->Query("SELECT k FROM t WHERE k ='none'\rSELECT 1");
  EXPECT_EQ(rs.columns, std::vector<std::string>{"k"});
  EXPECT_TRUE(rs.rows.empty());
}

TEST_F(SqliteBackendTest, ErrorListIsClearedByEveryCall) {
  EXPECT_THROW(conn_->Execute("INSERT INTO nowhere VALUES (1)"), DbError);
  ASSERT_EQ(conn_->Errors().size(), 1u);
  EXPECT_THAT(conn_->Errors()[0].message, HasSubstr("no such table: nowhere"));
  EXPECT_EQ(conn_->Errors()[0].sqlstate, "SQLITE_ERROR");
  conn_->Execute("SELECT 1");
  EXPECT_TRUE(conn_->Errors().empty());
}

TEST_F(SqliteBackendTest, LenIgnoresTrailingBlanksAndCountsCharacters) {
  ResultSet rs = conn_->Query(
      "SELECT len('ab  '), len('  ab'), len(''), len(NULL), len('收货人 '), LEN(12345), "
      "len('a\r ')");
  ASSERT_EQ(rs.rows.size(), 1u);
  EXPECT_EQ(rs.rows[0], (Row{Value::Integer(2), Value::Integer(4), Value::Integer(0), Value::Null(),
                             Value::Integer(3), Value::Integer(5), Value::Integer(2)}));
}

TEST(SqliteGetDateTest, ReadsTheInjectedClockInChinaTime) {
  TempDbFile file;
  // 2024-02-29 16:30:05 UTC is 2024-03-01 00:30:05 in China.
  auto clock = std::make_shared<FakeClock>(FromUnixSeconds(1709224205));
  auto conn = OpenSqliteConnection(file.path(), SqliteOptions{5000, clock});
  ResultSet rs = conn->Query(WrapBatch("SELECT TData =GetDate() "));
  EXPECT_EQ(rs.columns, std::vector<std::string>{"TData"});
  EXPECT_EQ(rs.rows.at(0).at(0), Value::Text("2024-03-01 00:30:05"));
  clock->Advance(std::chrono::seconds(60));
  EXPECT_EQ(conn->Query("select getdate()").rows.at(0).at(0), Value::Text("2024-03-01 00:31:05"));
}

TEST_F(SqliteBackendTest, UnknownProcedureFailsWithTheServersMessage) {
  try {
    conn_->Execute(WrapBatch("\rEXEC dbo.NoSuchProc 'BRINDLE', 1"));
    FAIL() << "unknown procedure accepted";
  } catch (const DbError& e) {
    EXPECT_STREQ(e.what(), "Could not find stored procedure 'NoSuchProc'.");
  }
  ASSERT_EQ(conn_->Errors().size(), 1u);
  EXPECT_EQ(conn_->Errors()[0].message, "Could not find stored procedure 'NoSuchProc'.");
}

TEST_F(SqliteBackendTest, ProcedureHandlersRunInTheBatchTransaction) {
  std::vector<Value> seen;
  ScopedProcedure ok(
      "AdjustTaoBaoTradeOdr", [&](ProcedureContext& ctx, const std::vector<Value>& args) {
        seen = args;
        ctx.Execute("INSERT INTO t(k, n) VALUES ('proc', " +
                    ctx.Query("SELECT COUNT(*) FROM t").rows.at(0).at(0).AsText() + ")");
      });
  ScopedProcedure fails("FailingProc", [](ProcedureContext&, const std::vector<Value>&) {
    throw DbError("proc refused", "SQLITE_CONSTRAINT", 19);
  });
  ScopedProcedure prints("PrintingProc", [](ProcedureContext& ctx, const std::vector<Value>&) {
    ctx.AddMessage("nothing to adjust");
  });

  conn_->BeginTransaction();
  conn_->Execute(WrapBatch(
      "\rINSERT INTO t(k) VALUES ('a')\r EXEC adjusttaobaotradeodr 'BRIN''DLE', 1, -2.5, NULL "));
  EXPECT_EQ(seen, (std::vector<Value>{Value::Text("BRIN'DLE"), Value::Integer(1), Value::Real(-2.5),
                                      Value::Null()}));
  EXPECT_TRUE(conn_->Errors().empty());
  EXPECT_TRUE(conn_->InTransaction());
  conn_->Commit();
  EXPECT_EQ(conn_->Query("SELECT n FROM t WHERE k ='proc'").rows.at(0).at(0), Value::Integer(1));

  conn_->BeginTransaction();
  EXPECT_THROW(conn_->Execute(WrapBatch("\rINSERT INTO t(k) VALUES ('b')\rEXEC FailingProc")),
               DbError);
  ASSERT_EQ(conn_->Errors().size(), 1u);
  EXPECT_EQ(conn_->Errors()[0].message, "proc refused");
  EXPECT_FALSE(conn_->InTransaction());
  EXPECT_EQ(CountRows(), 2);

  // An informational message does not fail the text; it is left to the caller (ExecBatch
  // rolls back on any entry).
  conn_->BeginTransaction();
  conn_->Execute(WrapBatch("\rINSERT INTO t(k) VALUES ('c')\rEXEC PrintingProc"));
  ASSERT_EQ(conn_->Errors().size(), 1u);
  EXPECT_TRUE(conn_->Errors()[0].informational);
  EXPECT_EQ(conn_->Errors()[0].message, "nothing to adjust");
  conn_->Rollback();
  EXPECT_EQ(CountRows(), 2);
}

TEST(SqliteOpenTest, AFileThatIsNotADatabaseIsALinkFault) {
  TempDbFile file;
  std::ofstream(file.path()) << "this is not an sqlite file, just some text that is long enough";
  try {
    OpenSqliteConnection(file.path());
    FAIL() << "opened a text file";
  } catch (const DbError& e) {
    EXPECT_EQ(e.native_code() & 0xff, kSqliteNotADb);
    EXPECT_TRUE(IsSqliteLinkFault(e.sqlstate(), e.native_code()));
  }
  try {
    OpenSqliteConnection(file.dir() + "/missing/dir/x.db");
    FAIL() << "opened a file in a missing folder";
  } catch (const DbError& e) {
    EXPECT_EQ(e.sqlstate(), "SQLITE_CANTOPEN");
    EXPECT_TRUE(IsSqliteLinkFault(e.sqlstate(), e.native_code()));
  }
  EXPECT_FALSE(IsSqliteLinkFault("08S01", kSqliteIoErr)) << "ODBC errors are not ours";
  EXPECT_FALSE(IsSqliteLinkFault("SQLITE_CONSTRAINT", 19));
}

}  // namespace
}  // namespace ob::db
