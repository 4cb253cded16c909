// The ODBC backend against a real server: PostgreSQL through psqlODBC (the production
// target, SQL Server through FreeTDS, is not available to the tests).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>

#include "backends.h"
#include "core/text.h"
#include "db/database.h"
#include "db/odbc_backend.h"
#include "db/tsql.h"
#include "fake_connection.h"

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
  static int64_t BackendPid(Connection& c) {
    return c.Query("SELECT pg_backend_pid()").rows.at(0).at(0).AsInteger(-1);
  }
  // Ends the server side of these connections and waits until it is really gone.
  void Terminate(const std::vector<int64_t>& pids) {
    for (int64_t pid : pids) {
      ResultSet done =
          admin_->Query("SELECT pg_terminate_backend(" + std::to_string(pid) + ", 10000)");
      ASSERT_EQ(done.rows.at(0).at(0).AsInteger(0), 1) << pid;
    }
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

// A real connection that runs a hook just before it rolls back.
class RollbackHook final : public Connection {
 public:
  RollbackHook(std::unique_ptr<Connection> inner, std::function<void()> hook)
      : inner_(std::move(inner)), hook_(std::move(hook)) {}
  bool Connected() const override { return inner_->Connected(); }
  bool InTransaction() const override { return inner_->InTransaction(); }
  void BeginTransaction() override { inner_->BeginTransaction(); }
  void Commit() override { inner_->Commit(); }
  void Rollback() override {
    hook_();
    inner_->Rollback();
  }
  void Execute(const std::string& text) override { inner_->Execute(text); }
  ResultSet Query(const std::string& text) override { return inner_->Query(text); }
  const std::vector<Diagnostic>& Errors() const override { return inner_->Errors(); }
  bool Ping() override { return inner_->Ping(); }
  void Close() override { inner_->Close(); }

 private:
  std::unique_ptr<Connection> inner_;
  std::function<void()> hook_;
};

TEST_F(OdbcPgTest, FailedPagesOnAnAbortedTransactionNeverExhaustThePool) {
  for (const bool link_lost_at_rollback : {false, true}) {
    PoolOptions options;
    options.opener = [&](const std::string& cs) -> std::unique_ptr<Connection> {
      auto inner = OpenOdbcConnection(cs);
      const int64_t pid = BackendPid(*inner);
      return std::make_unique<RollbackHook>(std::move(inner), [this, pid, link_lost_at_rollback] {
        if (link_lost_at_rollback) Terminate({pid});
      });
    };
    TConnectionPools pool(std::move(options));
    pool.SetConnectionString(cs_);
    PooledDatabase db(pool);
    const std::string duplicate = "INSERT INTO " + table_ + " (k, v) VALUES (1, 'a')\r" +
                                  "INSERT INTO " + table_ + " (k, v) VALUES (1, 'b')";
    // More failed pages than the pool has places; each leaves the server's transaction
    // aborted, and in the second round the link goes down before the rollback can run.
    for (int page = 0; page < 12; ++page) {
      const std::string result = db.ExecBatch(duplicate);
      ASSERT_TRUE(StartsWith(result, "错误描述:")) << page << ": " << result;
      EXPECT_EQ(pool.Count(), link_lost_at_rollback ? 0 : 1) << page;
      EXPECT_EQ(pool.FreeSlots(), 10) << page;
    }
    EXPECT_EQ(Rows(), 0);
    if (!link_lost_at_rollback) {
      EXPECT_EQ(db.ExecBatch("INSERT INTO " + table_ + " (k, v) VALUES (1, 'a')"), "");
      EXPECT_EQ(Rows(), 1);
      admin_->Execute("DELETE FROM " + table_);
    }
  }
}

TEST_F(OdbcPgTest, ConnectionsTheServerDroppedWhileIdleAreNotHandedOut) {
  struct Case {
    std::chrono::seconds idle;
    bool checked;  // idle long enough to be asked for a round trip before lending
  } cases[] = {{std::chrono::seconds(1), false}, {std::chrono::seconds(31), true}};
  int key = 0;
  int64_t stored = 0;
  for (const auto& c : cases) {
    testing::FakeSteadyClock clock;
    PoolOptions options;
    options.now = [&clock] { return clock.now; };
    TConnectionPools pool(std::move(options));
    pool.SetConnectionString(cs_);
    PooledDatabase db(pool);
    std::vector<TPRemoteConnection*> lent;
    std::vector<int64_t> pids;
    for (int i = 0; i < 3; ++i) {
      lent.push_back(pool.Borrow());
      pids.push_back(BackendPid(*lent.back()->connection));
    }
    for (auto* conn : lent) pool.GiveBack(conn, false);
    Terminate(pids);
    clock.Advance(c.idle);

    // A batch is not repeated; the page is tried again at the next run. Unless the pool
    // found the dead connections before lending one.
    const std::string batch = db.ExecBatch("INSERT INTO " + table_ + " (k, v) VALUES (" +
                                           std::to_string(++key) + ", 'a')");
    EXPECT_EQ(batch.empty(), c.checked) << batch;
    if (c.checked) ++stored;
    EXPECT_EQ(Rows(), stored);
    // Reads are answered, by a connection the server knows.
    QueryResult pid = db.QueryValue("SELECT pg_backend_pid()");
    ASSERT_FALSE(pid.IsNull()) << c.idle.count();
    EXPECT_EQ(std::count(pids.begin(), pids.end(), pid.value().AsInteger()), 0);
    std::optional<ResultSet> rows = db.OpenQuery("SELECT k FROM " + table_);
    ASSERT_TRUE(rows.has_value()) << c.idle.count();
    EXPECT_EQ(pool.Count(), 1) << c.idle.count();
    EXPECT_EQ(pool.FreeSlots(), 10);
  }
}

// A throw-away server of the test's own, started by the same script as the shared one, so
// restarting it leaves the other tests' server alone.
class PrivatePgServer {
 public:
  PrivatePgServer() {
    dir_ = "/tmp/" + testing::UniqueName("ob_pg_restart");
    const std::string scripts = ScriptsDir();
    const std::string command = "OB_PG_DIR='" + dir_ + "' OB_PG_PORT=" + FreePort() +
                                " bash -c '. \"" + scripts +
                                "/start-postgres.sh\" >/dev/null 2>&1; echo \"$OB_TEST_PG\"'";
    if (FILE* out = popen(command.c_str(), "r")) {
      char line[512];
      if (fgets(line, sizeof line, out) != nullptr) connection_string_ = line;
      pclose(out);
    }
    while (!connection_string_.empty() &&
           (connection_string_.back() == '\n' || connection_string_.back() == '\r')) {
      connection_string_.pop_back();
    }
  }
  ~PrivatePgServer() {
    Shell("OB_PG_DIR='" + dir_ + "' bash '" + ScriptsDir() + "/stop-postgres.sh'");
    Shell("rm -rf '" + dir_ + "' '" + dir_ + ".lock'");
  }
  const std::string& connection_string() const { return connection_string_; }
  // Stops the server (every connection to it dies) and starts it again on the same port.
  bool Restart() {
    return Shell(
        "pg_bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1); "
        "cmd=\"'$pg_bin/pg_ctl' -D '" +
        dir_ +
        "/data' -m fast -w -t 60 restart\"; "
        "if [ \"$(id -u)\" = 0 ]; then su postgres -s /bin/sh -c \"$cmd\"; "
        "else sh -c \"$cmd\"; fi");
  }

 private:
  static std::string ScriptsDir() {
    std::string here = __FILE__;
    return here.substr(0, here.find_last_of('/')) + "/../../scripts";
  }
  static bool Shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
  }
  static std::string FreePort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    close(s);
    return std::to_string(ntohs(address.sin_port));
  }

  std::string dir_;
  std::string connection_string_;
};

TEST(OdbcPgRestartTest, ReadsAfterAServerRestartAreAnswered) {
  const std::string shared = testing::PgConnectionString();
  OB_REQUIRE_PG(shared);
  PrivatePgServer server;
  ASSERT_FALSE(server.connection_string().empty()) << "the private server did not start";
  TConnectionPools pool;
  pool.SetConnectionString(server.connection_string());
  PooledDatabase db(pool);
  TPRemoteConnection* a = pool.Borrow();
  TPRemoteConnection* b = pool.Borrow();
  pool.GiveBack(a, false);
  pool.GiveBack(b, false);

  ASSERT_TRUE(server.Restart());

  // Both idle connections are dead; neither read may come back empty-handed.
  QueryResult one = db.QueryValue("SELECT 1");
  ASSERT_FALSE(one.IsNull());
  EXPECT_EQ(one.value().AsInteger(), 1);
  std::optional<ResultSet> rows = db.OpenQuery("SELECT 2 AS n");
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(rows->Get(0, "n").AsInteger(), 2);
  EXPECT_EQ(pool.Count(), 1);
  EXPECT_EQ(db.ExecBatch("CREATE TABLE after_restart (k integer)"), "");
}

TEST_F(OdbcPgTest, SessionSetUpFollowsTheServerKind) {
  struct Case {
    std::string dbms_name;  // empty: what the driver reports
    std::vector<std::string> sent;
  } cases[] = {
      {"", {}},  // PostgreSQL knows no SET DATEFORMAT
      {"Microsoft SQL Server", {"SET DATEFORMAT ymd"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> sent;
    OdbcOptions options;
    options.dbms_name = c.dbms_name;
    options.on_own_statement = [&sent](const std::string& text) { sent.push_back(text); };
    std::unique_ptr<Connection> conn;
    try {
      conn = OpenOdbcConnection(cs_, options);
    } catch (const DbError& e) {
      // Sent to the test server as if it were SQL Server, which it refuses: a connection
      // that cannot set the date order is not opened at all.
      EXPECT_FALSE(c.dbms_name.empty()) << e.what();
    }
    EXPECT_EQ(sent, c.sent) << c.dbms_name;
    EXPECT_EQ(conn != nullptr, c.dbms_name.empty()) << c.dbms_name;
  }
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

TEST_F(OdbcPgTest, MessagesOfAStatementThatTouchedNoRowAreKept) {
  // A statement trigger speaks even when the update finds no row, and the driver then hands
  // its notice over together with SQL_NO_DATA.
  const std::string say = table_ + "_say";
  admin_->Execute("CREATE FUNCTION " + say +
                  "() RETURNS trigger LANGUAGE plpgsql AS "
                  "'BEGIN RAISE NOTICE ''没有要改的行''; RETURN NULL; END'");
  admin_->Execute("CREATE TRIGGER " + say + " AFTER UPDATE ON " + table_ +
                  " FOR EACH STATEMENT EXECUTE FUNCTION " + say + "()");
  const std::string update = "UPDATE " + table_ + " SET v = 'x' WHERE k = 0";
  struct Case {
    bool adapt;
    std::string text;
  } cases[] = {
      {true, update},
      {true, WrapBatch("SELECT 1\r" + update)},
      {false, update},
      {false, "SELECT 1; " + update},  // the last result of several
  };
  for (const auto& c : cases) {
    auto conn = OpenOdbcConnection(cs_, OdbcOptions{.adapt_for_postgresql = c.adapt});
    conn->Execute(c.text);
    ASSERT_EQ(conn->Errors().size(), 1u) << c.text;
    EXPECT_TRUE(Contains(conn->Errors()[0].message, "没有要改的行")) << c.text;
    EXPECT_TRUE(conn->Errors()[0].informational) << c.text;
  }

  TConnectionPools pool;
  pool.SetConnectionString(cs_);
  PooledDatabase db(pool);
  const std::string result = db.ExecBatch(update);
  EXPECT_TRUE(StartsWith(result, "执行失败:错误描述:")) << result;
  EXPECT_TRUE(Contains(result, "没有要改的行")) << result;
  admin_->Execute("DROP TABLE " + table_);
  admin_->Execute("DROP FUNCTION " + say + "()");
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
