// The ODBC backend against a real server: PostgreSQL through psqlODBC (the production
// target, SQL Server through FreeTDS, is not available to the tests).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "backends.h"
#include "core/text.h"
#include "db/database.h"
#include "db/odbc_backend.h"
#include "db/tsql.h"

namespace ob::db {
namespace {

class OdbcPgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cs_ = testing::PgConnectionString();
    OB_REQUIRE_PG(cs_);
    table_ = testing::UniqueName("ob_odbc");
    admin_ = OpenOdbcConnection(cs_);
    admin_->Execute("CREATE TABLE " + table_ + " (k integer PRIMARY KEY, v varchar(200))");
  }
  void TearDown() override {
    if (admin_ == nullptr) return;
    try {
      admin_->Execute("DROP TABLE " + table_);
    } catch (const DbError&) {
    }
  }
  std::string Notice(const std::string& text) const {
    return "DO 'BEGIN RAISE NOTICE ''" + text + "''; END'";
  }
  int64_t Rows() {
    return admin_->Query("SELECT COUNT(*) FROM " + table_).rows.at(0).at(0).AsInteger(-1);
  }

  std::string cs_;
  std::string table_;
  std::unique_ptr<Connection> admin_;
};

TEST_F(OdbcPgTest, TerminatedBackendIsDiscardedAndTheNextCallConnectsAfresh) {
  TConnectionPools pool;
  pool.SetConnectionString(cs_);
  PooledDatabase db(pool);
  QueryResult first = db.QueryValue("SELECT pg_backend_pid()");
  ASSERT_FALSE(first.IsNull());
  const int64_t pid = first.value().AsInteger();
  ASSERT_EQ(pool.Count(), 1);

  admin_->Query("SELECT pg_terminate_backend(" + std::to_string(pid) + ")");

  // The pooled connection does not know yet; the batch finds out, fails and discards it.
  const std::string result = db.ExecBatch("INSERT INTO " + table_ + " (k, v) VALUES (1, 'a')");
  EXPECT_TRUE(StartsWith(result, "错误描述:")) << result;
  EXPECT_EQ(pool.Count(), 0);

  QueryResult second = db.QueryValue("SELECT pg_backend_pid()");
  ASSERT_FALSE(second.IsNull());
  EXPECT_NE(second.value().AsInteger(), pid);
  EXPECT_EQ(pool.Count(), 1);
  EXPECT_EQ(db.ExecBatch("INSERT INTO " + table_ + " (k, v) VALUES (1, 'a')"), "");
  EXPECT_EQ(Rows(), 1);
}

TEST_F(OdbcPgTest, CollectsEveryRecordOfEveryPieceInOrder) {
  auto c = OpenOdbcConnection(cs_);
  c->BeginTransaction();
  c->Execute(WrapBatch(Notice("第一条") + "\r" + "INSERT INTO " + table_ +
                       " (k, v) VALUES (1, 'a')\r" + Notice("second")));
  ASSERT_EQ(c->Errors().size(), 2u);
  EXPECT_TRUE(Contains(c->Errors()[0].message, "第一条"));
  EXPECT_TRUE(Contains(c->Errors()[1].message, "second"));
  for (const auto& d : c->Errors()) EXPECT_TRUE(d.informational) << d.message;
  // The frame's pieces ran inside the connection's transaction.
  EXPECT_TRUE(c->InTransaction());
  EXPECT_EQ(Rows(), 0);
  c->Rollback();
  EXPECT_FALSE(c->InTransaction());
  EXPECT_EQ(Rows(), 0);

  // A failing piece: the error record is kept after the informational one, and the error
  // carries the server's SQLSTATE.
  c->BeginTransaction();
  try {
    c->Execute(WrapBatch(Notice("before") + "\rINSERT INTO " + table_ +
                         " (k, v) VALUES (1, 'a')\rINSERT INTO " + table_ +
                         " (k, v) VALUES (1, 'b')"));
    FAIL() << "duplicate key must raise";
  } catch (const DbError& e) {
    EXPECT_EQ(e.sqlstate(), "23505");
    EXPECT_FALSE(NetworkFault(e));
  }
  ASSERT_EQ(c->Errors().size(), 2u);
  EXPECT_TRUE(c->Errors()[0].informational);
  EXPECT_FALSE(c->Errors()[1].informational);
  EXPECT_EQ(c->Errors()[1].sqlstate, "23505");
  c->Rollback();
  EXPECT_EQ(Rows(), 0);
}

TEST_F(OdbcPgTest, TextGoesAsItIsWithEveryResultWalked) {
  // The SQL Server path: one text, several results, nothing split by the client.
  auto c = OpenOdbcConnection(cs_, OdbcOptions{.adapt_for_postgresql = false});
  ResultSet rows = c->Query("SELECT 1 AS a WHERE false; SELECT 2 AS b; " + Notice("third"));
  ASSERT_EQ(rows.columns, std::vector<std::string>{"a"});  // the first result set
  EXPECT_TRUE(rows.rows.empty());
  bool third = false;
  for (const auto& d : c->Errors()) third = third || Contains(d.message, "third");
  EXPECT_TRUE(third);

  c->BeginTransaction();
  const std::string insert = "INSERT INTO " + table_ + " (k, v) VALUES ";
  EXPECT_THROW(c->Execute(insert + "(1, 'a'); " + insert + "(2, 'b'); " + insert + "(1, 'c')"),
               DbError);
  bool duplicate = false;
  for (const auto& d : c->Errors()) duplicate = duplicate || d.sqlstate == "23505";
  EXPECT_TRUE(duplicate);
  c->Rollback();
  EXPECT_EQ(Rows(), 0);
}

TEST_F(OdbcPgTest, WideReadsKeepChineseAndColumnTypes) {
  auto c = OpenOdbcConnection(cs_);
  const std::string chinese = "收货人：张三，地址：浙江省杭州市\xF0\xA0\x80\x80";
  ResultSet rows =
      c->Query("SELECT " + SqlLiteral(chinese) + " AS 名称, 42 AS n, 7::bigint AS b, " +
               "12.50::numeric(18,2) AS amount, 3::numeric(18,0) AS id, " +
               "NULL::text AS nothing, repeat('中', 5000) AS big, " +  // beyond one read chunk
               "'2014-05-01 10:20:30'::timestamp AS t0, " +
               "'2014-05-01 10:20:30.25'::timestamp AS t1, '2014-05-01'::date AS d");
  ASSERT_EQ(rows.rows.size(), 1u);
  EXPECT_EQ(rows.columns[0], "名称");
  EXPECT_EQ(rows.Get(0, "名称").AsText(), chinese);
  EXPECT_EQ(rows.Get(0, "n"), Value::Integer(42));
  EXPECT_EQ(rows.Get(0, "b"), Value::Integer(7));
  EXPECT_EQ(rows.Get(0, "amount"), Value::Text("12.50"));
  EXPECT_EQ(rows.Get(0, "id"), Value::Integer(3));
  EXPECT_TRUE(rows.Get(0, "nothing").IsNull());
  std::string big;
  for (int i = 0; i < 5000; ++i) big += "中";
  EXPECT_EQ(rows.Get(0, "big").AsText(), big);
  EXPECT_EQ(rows.Get(0, "t0").AsText(), "2014-05-01 10:20:30");
  EXPECT_EQ(rows.Get(0, "t1").AsText(), "2014-05-01 10:20:30.250");
  EXPECT_EQ(rows.Get(0, "d").AsText(), "2014-05-01");
  EXPECT_TRUE(c->Connected());
}

// A server that accepts and never answers: without a login time-out the driver would wait
// for ever (FreeTDS does).
TEST(OdbcLoginTimeoutTest, SilentServerFailsTheOpenInsteadOfHanging) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string port = std::to_string(ntohs(address.sin_port));

  for (const std::string driver : {"FreeTDS", "PostgreSQL Unicode"}) {
    OdbcOptions options;
    options.login_timeout_seconds = 2;
    const std::string cs = "Driver={" + driver + "};Server=127.0.0.1;Port=" + port +
                           ";Database=erp;Uid=ob;Pwd=not-a-real-secret;TDS_Version=7.3;";
    try {
      OpenOdbcConnection(cs, options);
      ADD_FAILURE() << driver << ": opened a connection to a silent server";
    } catch (const DbError& e) {
      EXPECT_FALSE(Contains(e.what(), "not-a-real-secret")) << e.what();
      // The driver gave up on the login, rather than failing for another reason.
      EXPECT_TRUE(Contains(ToLowerAscii(e.what()), "timeout")) << driver << ": " << e.what();
    }
  }
  close(listener);
}

}  // namespace
}  // namespace ob::db
