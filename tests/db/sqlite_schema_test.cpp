#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/text.h"
#include "db/schema.h"
#include "db/sqlite_backend.h"
#include "db/tsql.h"
#include "tests/db/backends.h"
#include "tests/db/sqlite_test_util.h"

namespace ob::db {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::TempDbFile;

std::filesystem::path SourceRoot() {
  return std::filesystem::path(OB_TEST_DATA_DIR).parent_path().parent_path();
}

TEST(SqliteSchemaTest, AppliesIdempotentlyAndLeavesNothingMissing) {
  TempDbFile file;
  auto conn = OpenSqliteConnection(file.path());
  ApplyEmbeddedSchema(*conn);
  ApplyEmbeddedSchema(*conn);
  EXPECT_THAT(CheckSchema(*conn), ::testing::IsEmpty());
  // Every described table exists with every column, optional ones included.
  for (const SchemaTable& t : SchemaTables()) {
    ResultSet rs = conn->Query("SELECT name FROM pragma_table_info('" + t.name + "')");
    EXPECT_EQ(rs.rows.size(), t.columns.size()) << t.name;
  }
}

TEST(SqliteSchemaTest, CheckListsMissingTablesAndColumnsAndApplyAddsColumns) {
  TempDbFile file;
  auto conn = OpenSqliteConnection(file.path());
  ApplyEmbeddedSchema(*conn);
  conn->Execute("DROP TABLE sTaoBao_AG");
  conn->Execute("DROP TABLE cCtrSplr");
  conn->Execute("CREATE TABLE CCTRSPLR (relcode int, NAME nvarchar(200), comMode int)");
  auto missing = CheckSchema(*conn);
  EXPECT_THAT(missing, ElementsAre("sTaoBao_AG", "cCtrSplr.CtryName", "cCtrSplr.dptKind",
                                   "cCtrSplr.isUsed"));
  ApplyEmbeddedSchema(*conn);
  EXPECT_THAT(CheckSchema(*conn), ::testing::IsEmpty());
  conn->Execute(
      "INSERT INTO cCtrSplr (RelCode, Name, comMode, dptKind, isUsed) VALUES (1, 'a', 120, 135, "
      "1)");
}

TEST(SchemaLookupTest, FindsColumnsWithoutRegardToCaseAndTellsUnicodeTexts) {
  struct Case {
    const char* table;
    const char* column;
    const char* type;  // nullptr: unknown
    bool unicode;
  };
  const Case cases[] = {
      {"sTaoBao_Trades", "receiver_name", "nvarchar", true},
      {"STAOBAO_TRADES", "RECEIVER_NAME", "nvarchar", true},
      {"stAobao_trades", "tid", "varchar", false},
      {"sTaoBao_Trades", "payment", "decimal", false},
      {"sTaoBao_TradeRate", "content", "varchar", false},
      {"sTaoBao_Trades", "no_such_column", nullptr, false},
      {"no_such_table", "tid", nullptr, false},
      // A column of another table is not found in this one.
      {"sTaoBao_AG", "tid", nullptr, false},
  };
  for (const Case& c : cases) {
    const SchemaColumn* found = FindSchemaColumn(c.table, c.column);
    if (c.type == nullptr) {
      EXPECT_EQ(found, nullptr) << c.table << "." << c.column;
    } else {
      ASSERT_NE(found, nullptr) << c.table << "." << c.column;
      EXPECT_TRUE(EqualsIgnoreCase(found->name, c.column));
      EXPECT_TRUE(StartsWith(found->type, c.type)) << found->type;
    }
    EXPECT_EQ(IsUnicodeTextColumn(c.table, c.column), c.unicode) << c.table << "." << c.column;
  }
}

TEST(SqliteSchemaTest, ShopRegistryKeysAndDefaults) {
  TempDbFile file;
  auto conn = OpenSqliteConnection(file.path());
  ApplyEmbeddedSchema(*conn);
  conn->Execute("INSERT INTO sTaoBao_Shop (ShopNo, ShopName) VALUES (7, '店')");
  EXPECT_EQ(conn->Query("SELECT IsDownTrade FROM sTaoBao_Shop WHERE ShopNo =7").rows.at(0).at(0),
            Value::Integer(1));
  EXPECT_THROW(conn->Execute("INSERT INTO sTaoBao_Shop (ShopNo) VALUES (7)"), DbError);
}

TEST(SqliteSchemaTest, NaturalKeysOfStagingTablesAreUnique) {
  TempDbFile file;
  auto conn = OpenSqliteConnection(file.path());
  ApplyEmbeddedSchema(*conn);
  struct Case {
    const char* insert;
  };
  const Case cases[] = {
      {"INSERT INTO sTaoBao_Trades (shopno, tid) VALUES (1, '100')"},
      {"INSERT INTO sTaoBao_Order (tradeKey, oid) VALUES ('100', '101')"},
      {"INSERT INTO sTaoBao_RefundsOrder (shopno, refund_id) VALUES (1, '200')"},
      {"INSERT INTO sJD_Trades (shopno, order_id) VALUES (1, '300')"},
      {"INSERT INTO sYHD_Trades (shopno, orderId) VALUES (1, '400')"},
      {"INSERT INTO sVip_Trades (shopno, order_id) VALUES (1, '500')"},
  };
  for (const Case& c : cases) {
    conn->Execute(c.insert);
    EXPECT_THROW(conn->Execute(c.insert), DbError) << c.insert;
  }
  // Another shop's refund may carry the same number (JD and Pinduoduo number their own).
  EXPECT_NO_THROW(
      conn->Execute("INSERT INTO sTaoBao_RefundsOrder (shopno, refund_id) VALUES (2, '200')"));
}

TEST(SqliteSchemaTest, RefusesAConnectionThatIsNotSqlite) {
  class NotSqlite : public Connection {
   public:
    bool Connected() const override { return true; }
    bool InTransaction() const override { return false; }
    void BeginTransaction() override {}
    void Commit() override {}
    void Rollback() override {}
    void Execute(const std::string&) override { ADD_FAILURE() << "must not run DDL"; }
    ResultSet Query(const std::string& text) override {
      EXPECT_THAT(text, HasSubstr("INFORMATION_SCHEMA.COLUMNS"));
      ResultSet rs;
      rs.columns = {"TABLE_NAME", "COLUMN_NAME"};
      for (const SchemaTable& t : SchemaTables()) {
        for (const SchemaColumn& c : t.columns) {
          if (t.name == "sTaoBao_Item") continue;
          if (t.name == "sTaoBao_Shop" && c.name == "Paytime") continue;
          // PostgreSQL folds unquoted names to lower case.
          rs.rows.push_back(
              {Value::Text(ToLowerForTest(t.name)), Value::Text(ToLowerForTest(c.name))});
        }
      }
      return rs;
    }
    const std::vector<Diagnostic>& Errors() const override { return errors_; }
    void Close() override {}
    static std::string ToLowerForTest(std::string s) {
      for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      return s;
    }

   private:
    std::vector<Diagnostic> errors_;
  } other;
  EXPECT_THROW(ApplyEmbeddedSchema(other), DbError);
  EXPECT_THAT(CheckSchema(other), ElementsAre("sTaoBao_Item", "sTaoBao_Shop.Paytime"));
}

// The catalogue query of other engines, on the PostgreSQL server of the test command: only the
// current schema counts, names folded to lower case still match.
TEST(SchemaCheckOdbcTest, ReadsTheCurrentSchemaOfPostgres) {
  const std::string cs = testing::PgConnectionString();
  OB_REQUIRE_PG(cs);
  auto conn = OpenConnection(cs);
  const std::string schema = testing::UniqueName("ob_schema");
  conn->Execute("CREATE SCHEMA " + schema);
  conn->Execute("SET search_path TO " + schema);
  for (const SchemaTable& t : SchemaTables()) {
    if (t.name == "sTaoBao_Item") continue;
    std::string ddl = "CREATE TABLE " + t.name + " (";
    bool first = true;
    for (const SchemaColumn& c : t.columns) {
      if (t.name == "sTaoBao_Shop" && c.name == "Paytime") continue;
      if (t.name == "sTaoBao_Shop" && c.name == "IsSyncStore") continue;  // optional
      ddl += (first ? "\"" : ", \"") + ToLowerAscii(c.name) + "\" text";
      first = false;
    }
    conn->Execute(ddl + ")");
  }
  auto missing = CheckSchema(*conn);
  conn->Execute("DROP SCHEMA " + schema + " CASCADE");
  EXPECT_THAT(missing, ElementsAre("sTaoBao_Item", "sTaoBao_Shop.Paytime"));
}

TEST(SqlServerScriptTest, ShippedScriptIsTheGeneratedOne) {
  const auto path = SourceRoot() / "db" / "schema_sqlserver.sql";
  const std::string generated = SqlServerSchemaSql();
  if (std::getenv("OB_WRITE_SCHEMA_SCRIPT") != nullptr) {
    std::ofstream(path, std::ios::binary) << generated;
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream shipped;
  shipped << in.rdbuf();
  EXPECT_EQ(shipped.str(), generated)
      << "db/schema_sqlserver.sql is out of date; rerun this test with OB_WRITE_SCHEMA_SCRIPT=1";
  EXPECT_THAT(generated, HasSubstr("CREATE UNIQUE INDEX UX_sTaoBao_Trades_tid ON "
                                   "dbo.sTaoBao_Trades ([tid]);"));
  EXPECT_THAT(generated, HasSubstr("[id] int IDENTITY(1,1) PRIMARY KEY,"));
  EXPECT_THAT(
      generated,
      HasSubstr(
          "CREATE PROCEDURE dbo.AdjustTaoBaoTradeOdr @Tag varchar(50) = NULL, @Kind int = 0"));
}

}  // namespace
}  // namespace ob::db
