#include "db/database.h"

#include <gtest/gtest.h>

#include "backends.h"
#include "core/text.h"
#include "db/procedures.h"
#include "db/tsql.h"
#include "fake_connection.h"

namespace ob::db {
namespace {

using testing::Fake;
using testing::FakeConnection;
using testing::FakeLog;
using testing::FakePoolOptions;

TEST(NetworkFaultTest, ListedWordsOnly) {
  struct Case {
    const char* message;
    bool fault;
  } cases[] = {
      {"[Microsoft][ODBC SQL Server Driver][DBNETLIB]General network error.", true},
      {"[dbnetlib]ConnectionWrite (send()).", true},  // tested in upper case
      {"The connection is no longer available.", true},
      {"Unknown token received from SQL Server", true},
      {"Communication link failure", true},
      {"[DBNETLIB]一般性网络错误。请检查网络文档。", true},
      {"到服务器的连接失败", true},
      {"通讯链接失败", true},
      {"连接不再可用", true},
      {"收到未知令牌", true},
      {"SQL Server 不存在或访问被拒绝。", true},
      {"服务器不可用", true},
      {"对象名 'sTaoBao_Trades' 无效。", false},
      {"Could not find stored procedure 'AdjustTaoBaoTradeOdr'.", false},
      {"违反了 PRIMARY KEY 约束 'PK_t'。不能在对象 'dbo.t' 中插入重复键。", false},
      {"UNIQUE constraint failed: t.k", false},
      {"duplicate key value violates unique constraint \"t_pkey\"", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(NetworkFault(std::string(c.message)), c.fault) << c.message;
}

TEST(NetworkFaultTest, ConnectionLostCodesOfTheBackends) {
  struct Case {
    const char* sqlstate;
    long native;
    bool fault;
  } cases[] = {
      {"08S01", 0, true},   // communication link failure
      {"08001", 0, true},   // unable to connect
      {"08006", 0, true},   // connection failure (PostgreSQL)
      {"57P01", 0, true},   // backend terminated by the administrator
      {"57014", 0, false},  // statement cancelled: the link is fine
      {"23505", 0, false},
      {"42000", 10, false},  // an ODBC native number is the driver's, not SQLite's
      {"SQLITE_IOERR", 10, true},
      {"SQLITE_IOERR", 266, true},  // SQLITE_IOERR_READ (extended)
      {"SQLITE_CORRUPT", 11, true},
      {"SQLITE_CANTOPEN", 14, true},
      {"SQLITE_NOTADB", 26, true},
      {"SQLITE_CONSTRAINT", 19, false},
      {"SQLITE_CONSTRAINT", 2067, false},  // SQLITE_CONSTRAINT_UNIQUE
      {"SQLITE_ERROR", 1, false},          // syntax, missing table
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NetworkFault(DbError("some error", c.sqlstate, c.native)), c.fault)
        << c.sqlstate << "/" << c.native;
  }
}

TEST(ErrorListTextTest, OneLinePerEntryInOrder) {
  std::vector<Diagnostic> errors = {{"01000", 0, "只是提示", true},
                                    {"23000", 2627, "重复键", false}};
  EXPECT_EQ(ErrorListText(errors), "错误描述:只是提示\r\n错误描述:重复键\r\n");
  EXPECT_EQ(ErrorListText({}), "");
}

// The helpers' control flow over a scripted connection.
class PooledDatabaseTest : public ::testing::Test {
 protected:
  void MakePool(std::function<void(FakeConnection&)> setup) {
    setup_ = std::move(setup);
    pool_ = std::make_unique<TConnectionPools>(
        FakePoolOptions(log_, nullptr, nullptr, [this](FakeConnection& c) {
          if (setup_) setup_(c);
        }));
    db_ = std::make_unique<PooledDatabase>(*pool_);
  }
  static FakeConnection::Script Throws(std::vector<Diagnostic> errors, std::string what,
                                       std::string sqlstate = {}) {
    return [=](const std::string&, std::vector<Diagnostic>& out) -> ResultSet {
      out = errors;
      throw DbError(what, sqlstate);
    };
  }
  static FakeConnection::Script Returns(ResultSet rows, std::vector<Diagnostic> errors = {}) {
    return [=](const std::string&, std::vector<Diagnostic>& out) {
      out = errors;
      return rows;
    };
  }

  std::shared_ptr<FakeLog> log_ = std::make_shared<FakeLog>();
  std::function<void(FakeConnection&)> setup_;
  std::unique_ptr<TConnectionPools> pool_;
  std::unique_ptr<PooledDatabase> db_;
};

TEST_F(PooledDatabaseTest, ExecBatchCommitsTheWrappedTextInATransaction) {
  MakePool([](FakeConnection& c) { c.LeaveTransactionOpen(); });
  EXPECT_EQ(db_->ExecBatch("INSERT INTO t VALUES (1)"), "");
  const std::vector<std::string> expected = {
      "rollback",  // the left-over transaction goes first
      "begin",
      "exec:SET XACT_ABORT ON\r BEGIN TRAN \rINSERT INTO t VALUES (1) COMMIT TRAN ",
      "commit",
  };
  EXPECT_EQ(log_->calls, expected);
  EXPECT_EQ(pool_->Count(), 1);
  EXPECT_EQ(pool_->FreeSlots(), 10);  // given back
}

TEST_F(PooledDatabaseTest, ExecBatchOutcomes) {
  struct Case {
    const char* name;
    FakeConnection::Script script;
    std::string result;
    bool kept;  // connection still in the pool afterwards
  } cases[] = {
      {"informational entry only", Returns({}, {{"01000", 0, "已经生成订单", true}}),
       "执行失败:错误描述:已经生成订单\r\n", true},
      {"raised with an error list",
       Throws({{"23000", 2627, "重复键", false}, {"01000", 3621, "语句已终止。", true}}, "重复键"),
       "错误描述:重复键\r\n错误描述:语句已终止。\r\n", true},
      {"raised without any entry", Throws({}, "driver gave up"), "错误描述:driver gave up\r\n",
       true},
      {"network words", Throws({}, "[DBNETLIB]General network error."),
       "错误描述:[DBNETLIB]General network error.\r\n", false},
      {"link lost by SQLSTATE in the list",
       Throws({{"08S01", 0, "server closed the connection unexpectedly", false}}, "lost"),
       "错误描述:server closed the connection unexpectedly\r\n", false},
      {"link lost by SQLSTATE of the error", Throws({}, "lost", "57P01"), "错误描述:lost\r\n",
       false},
  };
  for (auto& c : cases) {
    log_ = std::make_shared<FakeLog>();
    MakePool([&](FakeConnection& conn) { conn.set_script(c.script); });
    EXPECT_EQ(db_->ExecBatch("UPDATE t SET a =1"), c.result) << c.name;
    EXPECT_EQ(pool_->Count(), c.kept ? 1 : 0) << c.name;
    EXPECT_EQ(pool_->FreeSlots(), 10) << c.name;
    // Never committed; a kept connection is left outside any transaction.
    EXPECT_EQ(std::count(log_->calls.begin(), log_->calls.end(), "commit"), 0) << c.name;
    if (c.kept) {
      EXPECT_EQ(log_->calls.back(), "rollback") << c.name;
      TPRemoteConnection* again = pool_->Borrow();
      EXPECT_FALSE(again->connection->InTransaction()) << c.name;
      pool_->GiveBack(again, false);
    } else {
      // The next call opens a fresh connection instead of reusing the broken one.
      EXPECT_EQ(log_->destroyed, 1) << c.name;
      db_->ExecBatch("SELECT 1");
      EXPECT_EQ(log_->opened, 2) << c.name;
    }
  }
}

TEST_F(PooledDatabaseTest, FailedRollbackNeverKeepsAPlaceOfThePool) {
  const FakeConnection::Script raised = Throws({{"23000", 2627, "重复键", false}}, "重复键");
  const FakeConnection::Script printed = Returns({}, {{"01000", 0, "已经生成订单", true}});
  struct Case {
    const char* name;
    FakeConnection::Script script;
    testing::RollbackFailure failure;
    std::string result;
    bool kept;
  } cases[] = {
      {"raised, link gone with the rollback",
       raised,
       {.link_survives = false},
       "错误描述:重复键\r\n",
       false},
      {"printed, link gone with the rollback",
       printed,
       {.link_survives = false},
       "执行失败:错误描述:已经生成订单\r\n",
       false},
      // XACT_ABORT: the server ended the transaction itself and the link is fine.
      {"printed, transaction already gone",
       printed,
       {},
       "执行失败:错误描述:已经生成订单\r\n",
       true},
      {"raised, transaction already gone", raised, {}, "错误描述:重复键\r\n", true},
      {"raised, transaction still open",
       raised,
       {.transaction_survives = true},
       "错误描述:重复键\r\n",
       false},
  };
  for (auto& c : cases) {
    log_ = std::make_shared<FakeLog>();
    MakePool([&](FakeConnection& conn) {
      conn.set_script(c.script);
      conn.set_rollback_failure(c.failure);
    });
    // More failed pages than the pool has places.
    for (int page = 0; page < 12; ++page) {
      ASSERT_EQ(db_->ExecBatch("INSERT INTO t VALUES (1)"), c.result) << c.name << ", " << page;
      EXPECT_EQ(pool_->Count(), c.kept ? 1 : 0) << c.name;
      EXPECT_EQ(pool_->FreeSlots(), 10) << c.name;
    }
    EXPECT_EQ(log_->opened, c.kept ? 1 : 12) << c.name;
  }
}

TEST_F(PooledDatabaseTest, ReadsAreRepeatedOnceWhenTheLentConnectionIsDead) {
  ResultSet rows = {{"a"}, {{Value::Text("x")}}};
  struct Case {
    const char* name;
    std::function<bool(Database&)> call;  // true when it got what it asked for
    bool repeated;
  } cases[] = {
      {"QueryValue", [](Database& db) { return !db.QueryValue("SELECT a FROM t").IsNull(); }, true},
      {"OpenQuery",
       [](Database& db) {
         auto got = db.OpenQuery("SELECT a FROM t");
         return got.has_value() && got->rows.size() == 1;
       },
       true},
      // A batch is never run twice: its commit may have reached the server.
      {"ExecBatch", [](Database& db) { return db.ExecBatch("UPDATE t SET a = 1").empty(); }, false},
  };
  for (auto& c : cases) {
    log_ = std::make_shared<FakeLog>();
    MakePool([&](FakeConnection& conn) { conn.set_script(Returns(rows)); });
    TPRemoteConnection* first = pool_->Borrow();
    Fake(first).set_link_dead(true);  // idle only briefly, so lent without a check
    pool_->GiveBack(first, false);

    EXPECT_EQ(c.call(*db_), c.repeated) << c.name;
    EXPECT_EQ(log_->opened, c.repeated ? 2 : 1) << c.name;
    EXPECT_EQ(log_->destroyed, 1) << c.name;  // the dead one is never lent again
    EXPECT_EQ(pool_->Count(), c.repeated ? 1 : 0) << c.name;
    EXPECT_EQ(pool_->FreeSlots(), 10) << c.name;
  }

  // Once only: when the fresh connection fails too, the read gives up as before.
  log_ = std::make_shared<FakeLog>();
  MakePool([&](FakeConnection& conn) {
    conn.set_script(Returns(rows));
    conn.set_link_dead(true);
  });
  EXPECT_TRUE(db_->QueryValue("SELECT a FROM t").IsNull());
  EXPECT_EQ(log_->opened, 2);
  EXPECT_FALSE(db_->OpenQuery("SELECT a FROM t").has_value());
  EXPECT_EQ(log_->opened, 4);
  EXPECT_EQ(pool_->Count(), 0);
}

TEST_F(PooledDatabaseTest, LentConnectionNotConnectedRunsNothingAndSaysSo) {
  MakePool([](FakeConnection& c) { c.set_connected(false); });
  const std::string result = db_->ExecBatch("INSERT INTO t VALUES (1)");
  EXPECT_FALSE(result.empty());
  EXPECT_NE(result.find("未执行"), std::string::npos) << result;
  EXPECT_TRUE(log_->calls.empty());
  EXPECT_EQ(pool_->Count(), 0);
  EXPECT_TRUE(db_->QueryValue("SELECT 1").IsNull());
  EXPECT_FALSE(db_->OpenQuery("SELECT 1").has_value());
  EXPECT_TRUE(log_->calls.empty());
}

TEST_F(PooledDatabaseTest, PoolExceptionsReachTheCaller) {
  pool_ = std::make_unique<TConnectionPools>(FakePoolOptions(log_, nullptr, [] { return true; }));
  db_ = std::make_unique<PooledDatabase>(*pool_);
  EXPECT_THROW(db_->ExecBatch("SELECT 1"), PoolError);
  EXPECT_THROW(db_->QueryValue("SELECT 1"), PoolError);
  EXPECT_THROW(db_->OpenQuery("SELECT 1"), PoolError);
}

TEST_F(PooledDatabaseTest, QueryValueShapes) {
  ResultSet rows;
  MakePool([&](FakeConnection& c) {
    c.set_script([&](const std::string&, std::vector<Diagnostic>&) { return rows; });
  });
  rows = {{"a"}, {}};
  EXPECT_TRUE(db_->QueryValue("SELECT a FROM t").IsNull());
  EXPECT_EQ(log_->calls.back(), "query:" + WrapBatch("SELECT a FROM t"));

  rows = {{"a"}, {{Value::Text("x")}, {Value::Text("y")}}};
  QueryResult one = db_->QueryValue("SELECT a FROM t");
  ASSERT_FALSE(one.IsNull());
  EXPECT_FALSE(one.IsArray());
  EXPECT_EQ(one.value(), Value::Text("x"));

  rows = {{"a"}, {{Value::Null()}}};
  EXPECT_TRUE(db_->QueryValue("SELECT a FROM t").IsNull());

  rows = {{"a", "b"}, {{Value::Integer(7), Value::Null()}}};
  QueryResult two = db_->QueryValue("SELECT a, b FROM t");
  ASSERT_TRUE(two.IsArray());
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two.at(0), Value::Integer(7));
  EXPECT_TRUE(two.at(1).IsNull());
  EXPECT_EQ(pool_->Count(), 1);
}

TEST_F(PooledDatabaseTest, QueryFailuresGiveNullAndApplyTheFaultRule) {
  FakeConnection::Script script = Throws({}, "no such table: t");
  MakePool(
      [&](FakeConnection& c) { c.set_script([&](auto& t, auto& e) { return script(t, e); }); });
  EXPECT_TRUE(db_->QueryValue("SELECT a FROM t").IsNull());
  EXPECT_FALSE(db_->OpenQuery("SELECT a FROM t").has_value());
  EXPECT_EQ(log_->calls.back(), "query:SELECT a FROM t");  // OpenQuery's text is not wrapped
  EXPECT_EQ(pool_->Count(), 1);
  // An error of the statement itself is not worth a second try.
  EXPECT_EQ(log_->calls.size(), 2u);

  script = Throws({}, "网络错误");
  EXPECT_TRUE(db_->QueryValue("SELECT a FROM t").IsNull());
  EXPECT_EQ(pool_->Count(), 0);
  db_->OpenQuery("SELECT a FROM t");
  EXPECT_EQ(pool_->Count(), 0);
  // Each read was tried once more, on a fresh connection.
  EXPECT_EQ(log_->opened, 4);
}

// The same rules on the real backends: the embedded SQLite file and PostgreSQL through
// psqlODBC.
enum class Backend { kSqlite, kPostgres };
void PrintTo(Backend b, std::ostream* os) {
  *os << (b == Backend::kSqlite ? "SQLite" : "PostgreSQL");
}

class RealBackendTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (GetParam() == Backend::kPostgres) {
      connection_string_ = testing::PgConnectionString();
      OB_REQUIRE_PG(connection_string_);
    } else {
      connection_string_ = "sqlite:" + file_.path();
    }
    table_ = testing::UniqueName("ob_rows");
    admin_ = OpenConnection(connection_string_);
    admin_->Execute("CREATE TABLE " + table_ + " (k integer PRIMARY KEY, v varchar(200))");
    PoolOptions options;
    options.now = [this] { return clock_.now; };
    pool_ = std::make_unique<TConnectionPools>(std::move(options));
    pool_->SetConnectionString(connection_string_);
    db_ = std::make_unique<PooledDatabase>(*pool_);
  }
  void TearDown() override {
    db_.reset();
    pool_.reset();
    if (admin_ != nullptr && GetParam() == Backend::kPostgres) {
      try {
        admin_->Execute("DROP TABLE " + table_);
      } catch (const DbError&) {
      }
    }
  }

  std::string Insert(int k, const std::string& v) const {
    return "INSERT INTO " + table_ + " (k, v) VALUES (" + std::to_string(k) + ", " + SqlLiteral(v) +
           ")";
  }
  int64_t RowCount() {
    QueryResult n = db_->QueryValue("SELECT COUNT(*) FROM " + table_);
    EXPECT_FALSE(n.IsNull());
    return n.IsNull() ? -1 : n.value().AsInteger(-1);
  }
  // A statement that only reports an informational message: a notice on PostgreSQL, a
  // procedure handler that prints on the embedded database.
  std::string PrintOnly() const {
    return GetParam() == Backend::kPostgres ? "DO 'BEGIN RAISE NOTICE ''只是提示''; END'"
                                            : "EXEC ObTestPrintOnly";
  }

  testing::TempSqliteFile file_;
  std::string connection_string_;
  std::string table_;
  std::unique_ptr<Connection> admin_;
  testing::FakeSteadyClock clock_;
  std::unique_ptr<TConnectionPools> pool_;
  std::unique_ptr<PooledDatabase> db_;
};

TEST_P(RealBackendTest, KeyViolationLeavesNeitherRow) {
  const std::string result = db_->ExecBatch(Insert(1, "a") + "\r" + Insert(1, "b"));
  EXPECT_TRUE(StartsWith(result, "错误描述:")) << result;
  EXPECT_TRUE(result.size() > 2 && result.substr(result.size() - 2) == "\r\n") << result;
  EXPECT_EQ(RowCount(), 0);
  // Not a lost link: the connection stays and serves the next batch cleanly.
  EXPECT_EQ(db_->ExecBatch(Insert(2, "c") + "\r" + Insert(3, "d")), "");
  EXPECT_EQ(RowCount(), 2);
  EXPECT_EQ(pool_->Count(), 1);
}

TEST_P(RealBackendTest, InformationalMessageOnlyRollsTheBatchBack) {
  ScopedProcedure print_only("ObTestPrintOnly", [](ProcedureContext& context, const auto&) {
    context.AddMessage("只是提示");
  });
  const std::string result = db_->ExecBatch(Insert(1, "a") + "\r" + PrintOnly());
  EXPECT_TRUE(StartsWith(result, "执行失败:错误描述:")) << result;
  EXPECT_TRUE(Contains(result, "只是提示")) << result;
  EXPECT_EQ(RowCount(), 0);
  EXPECT_EQ(pool_->Count(), 1);
}

TEST_P(RealBackendTest, QueryValueIsNullValueOrArray) {
  const std::string one = "SELECT v FROM " + table_ + " WHERE k = 1";
  const std::string two = "SELECT k, v FROM " + table_ + " WHERE k = 1";
  EXPECT_TRUE(db_->QueryValue(one).IsNull());
  EXPECT_TRUE(db_->QueryValue(two).IsNull());
  ASSERT_EQ(db_->ExecBatch(Insert(1, "a")), "");

  QueryResult value = db_->QueryValue(one);
  ASSERT_FALSE(value.IsNull());
  EXPECT_FALSE(value.IsArray());
  EXPECT_EQ(value.value().AsText(), "a");

  QueryResult row = db_->QueryValue(two);
  ASSERT_TRUE(row.IsArray());
  ASSERT_EQ(row.size(), 2u);
  EXPECT_EQ(row.at(0).AsInteger(), 1);
  EXPECT_EQ(row.at(1).AsText(), "a");

  // A failing query is Null too, and does not cost the connection.
  EXPECT_TRUE(db_->QueryValue("SELECT v FROM no_such_table_here").IsNull());
  EXPECT_EQ(pool_->Count(), 1);
}

TEST_P(RealBackendTest, QuotedAndChineseTextsRoundTrip) {
  const std::vector<std::string> texts = {"O'Brien",
                                          "''",
                                          "淘宝天猫 京东 苏宁",
                                          "店铺'旗舰店",
                                          "\xF0\xA0\x80\x80 扩展区",  // U+20000
                                          "全角\xE3\x80\x80空格"};
  std::string batch;
  for (size_t i = 0; i < texts.size(); ++i) batch += "\r" + Insert(static_cast<int>(i), texts[i]);
  ASSERT_EQ(db_->ExecBatch(batch), "");
  for (size_t i = 0; i < texts.size(); ++i) {
    QueryResult back =
        db_->QueryValue("SELECT v FROM " + table_ + " WHERE k = " + std::to_string(i));
    ASSERT_FALSE(back.IsNull()) << i;
    EXPECT_EQ(back.value().AsText(), texts[i]);
    // The literal finds the stored value again.
    QueryResult key =
        db_->QueryValue("SELECT k FROM " + table_ + " WHERE v = " + SqlLiteral(texts[i]));
    ASSERT_FALSE(key.IsNull()) << texts[i];
    EXPECT_EQ(key.value().AsInteger(-1), static_cast<int64_t>(i));
  }
}

TEST_P(RealBackendTest, OpenQueryRowsOutliveTheirConnection) {
  ASSERT_EQ(db_->ExecBatch(Insert(1, "甲") + "\r" + Insert(2, "乙")), "");
  std::optional<ResultSet> rows = db_->OpenQuery("SELECT k, v FROM " + table_ + " ORDER BY k");
  ASSERT_TRUE(rows.has_value());
  // The clean-up pass closes the idle connection; the rows do not depend on it.
  clock_.Advance(std::chrono::minutes(10));
  pool_->CleanupPass();
  EXPECT_EQ(pool_->Count(), 0);
  ASSERT_EQ(rows->rows.size(), 2u);
  EXPECT_EQ(rows->Get(0, "V").AsText(), "甲");
  EXPECT_EQ(rows->Get(1, "k").AsInteger(), 2);

  EXPECT_FALSE(db_->OpenQuery("SELECT nothing FROM no_such_table_here").has_value());
  EXPECT_EQ(pool_->Count(), 1);
}

INSTANTIATE_TEST_SUITE_P(Backends, RealBackendTest,
                         ::testing::Values(Backend::kSqlite, Backend::kPostgres),
                         [](const auto& info) {
                           return info.param == Backend::kSqlite ? "Sqlite" : "Postgres";
                         });

}  // namespace
}  // namespace ob::db
