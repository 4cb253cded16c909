// The embedded database refuses, converts and compares values as the ERP's SQL Server does, so
// a page batch that would roll back there rolls back in the tests too.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "db/schema.h"
#include "db/sqlite_backend.h"
#include "db/sqlserver_values.h"
#include "db/tsql.h"
#include "tests/db/backends.h"
#include "tests/db/sqlite_test_util.h"

namespace ob::db {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::TempDbFile;

std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

class SqliteStrictTest : public ::testing::Test {
 protected:
  void SetUp() override {
    conn_ = OpenSqliteConnection(file_.path());
    ApplyEmbeddedSchema(*conn_);
  }
  // The error of the statement, empty when it ran.
  std::string Run(const std::string& sql) {
    try {
      conn_->Execute(sql);
      return {};
    } catch (const DbError& e) {
      return e.what();
    }
  }
  Value One(const std::string& sql) { return conn_->Query(sql).rows.at(0).at(0); }

  TempDbFile file_;
  std::unique_ptr<Connection> conn_;
};

TEST_F(SqliteStrictTest, ValuesAreRefusedOrStoredAsSqlServerWould) {
  const std::string k40(40, 'k');
  // 30 ASCII characters: an encrypted phone number must fit.
  const std::string encrypted = "$138$ABCDEFGHIJKLMNOPQRSTUVWX==";
  struct Case {
    const char* column;   // of sTaoBao_Trades
    std::string literal;  // as a statement builder writes it
    const char* error;    // substring of the refusal; nullptr: accepted
    Value stored;         // when accepted
  };
  const Case cases[] = {
      // Declared lengths: nvarchar counts characters, varchar code page 936 bytes; trailing
      // spaces over the length are dropped, not refused.
      {"receiver_mobile", "'" + encrypted + "'", nullptr, Value::Text(encrypted)},
      {"receiver_zip", "'" + std::string(51, '1') + "'",
       "would be truncated in table "
       "'sTaoBao_Trades', column 'receiver_zip'",
       Value::Null()},
      {"receiver_zip", "'" + std::string(50, '1') + "    '", nullptr,
       Value::Text(std::string(50, '1') + "    ")},
      {"tradeno", "'" + k40 + "'", "column 'tradeno'", Value::Null()},
      {"seller_memo", "'" + std::string(1000, 'x') + "'", nullptr,
       Value::Text(std::string(1000, 'x'))},
      // receiver_town is varchar(200): 100 Chinese characters are 200 bytes, 101 are too many,
      // while nvarchar(200) receiver_state takes 200 of them.
      {"receiver_town", "'" + Repeat("镇", 100) + "'", nullptr, Value::Text(Repeat("镇", 100))},
      {"receiver_town", "'" + Repeat("镇", 101) + "'", "column 'receiver_town'", Value::Null()},
      {"receiver_state", "'" + Repeat("省", 200) + "'", nullptr, Value::Text(Repeat("省", 200))},
      // Decimals: numbers only; '' is error 8114; more integer digits than the precision allow
      // overflow.
      {"payment", "'12.50'", nullptr, Value::Real(12.5)},
      {"payment", "''", "Error converting data type varchar to numeric", Value::Null()},
      {"payment", "'abc'", "Error converting data type varchar to numeric", Value::Null()},
      {"payment", "'12345678901234567'", "Arithmetic overflow", Value::Null()},
      {"payment", "null", nullptr, Value::Null()},
      // Integers and bits: a blank becomes 0 (as the server converts it), a non-number or a
      // fraction is error 245, a value past the type's range overflows.
      {"num", "'7'", nullptr, Value::Integer(7)},
      {"num", "''", nullptr, Value::Integer(0)},
      {"num", "' '", nullptr, Value::Integer(0)},
      {"num", "'abc'", "Conversion failed when converting the varchar value to data type int",
       Value::Null()},
      {"num", "'12.5'", "to data type int", Value::Null()},
      {"num", "'3000000000'", "overflowed an int column", Value::Null()},
      {"num_iid", "'3000000000'", nullptr, Value::Integer(3000000000)},
      {"is_force_wlb", "''", nullptr, Value::Integer(0)},
      {"is_force_wlb", "'true'", nullptr, Value::Integer(1)},
      {"is_force_wlb", "'FALSE'", nullptr, Value::Integer(0)},
      {"is_force_wlb", "2", nullptr, Value::Integer(1)},
      {"is_force_wlb", "'yes'", "to data type bit", Value::Null()},
      // Date-times: the forms the server reads are stored in one form, '' is 1900-01-01,
      // an unreadable text is error 241 and a day that does not exist error 242.
      {"pay_time", "'2024-05-01 10:20:30'", nullptr, Value::Text("2024-05-01 10:20:30")},
      {"pay_time", "'2024-05-01 10:20:30.5'", nullptr, Value::Text("2024-05-01 10:20:30.500")},
      {"pay_time", "'2024-05-01'", nullptr, Value::Text("2024-05-01 00:00:00")},
      {"pay_time", "'20240501'", nullptr, Value::Text("2024-05-01 00:00:00")},
      {"pay_time", "''", nullptr, Value::Text("1900-01-01 00:00:00")},
      {"pay_time", "null", nullptr, Value::Null()},
      {"pay_time", "'1714530030'", "Conversion failed when converting date and/or time",
       Value::Null()},
      {"pay_time", "'yesterday'", "Conversion failed when converting date and/or time",
       Value::Null()},
      {"pay_time", "'2023-02-29 00:00:00'", "out-of-range value", Value::Null()},
      {"pay_time", "'2024-05-01 24:00:00'", "out-of-range value", Value::Null()},
  };
  int tid = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " <- " + c.literal.substr(0, 60));
    const std::string key = "'T" + std::to_string(++tid) + "'";
    const std::string error = Run("INSERT INTO sTaoBao_Trades (tid, " + std::string(c.column) +
                                  ") VALUES (" + key + ", " + c.literal + ")");
    if (c.error != nullptr) {
      EXPECT_THAT(error, HasSubstr(c.error));
      EXPECT_EQ(One("SELECT COUNT(*) FROM sTaoBao_Trades WHERE tid = " + key), Value::Integer(0));
      continue;
    }
    ASSERT_EQ(error, "");
    EXPECT_EQ(One("SELECT " + std::string(c.column) + " FROM sTaoBao_Trades WHERE tid = " + key),
              c.stored);
    // An update is held to the same rules as an insert.
    EXPECT_EQ(Run("UPDATE sTaoBao_Trades SET " + std::string(c.column) + " = " + c.literal +
                  " WHERE tid = " + key),
              "");
    EXPECT_EQ(One("SELECT " + std::string(c.column) + " FROM sTaoBao_Trades WHERE tid = " + key),
              c.stored);
  }
  EXPECT_THAT(Run("UPDATE sTaoBao_Trades SET payment = '' WHERE tid = 'T1'"),
              HasSubstr("Error converting data type varchar to numeric"));
}

TEST_F(SqliteStrictTest, AFramedBatchWithOneRefusedValueLeavesNothing) {
  const std::string batch = WrapBatch(
      "INSERT INTO sTaoBao_Trades (tid, payment) VALUES ('A1', '1.00')\r"
      "INSERT INTO sTaoBao_Order (tradeKey, oid, price) VALUES ('A1', 'A11', '')");
  EXPECT_THAT(Run(batch), HasSubstr("Error converting data type varchar to numeric. Table "
                                    "'sTaoBao_Order', column 'price'."));
  EXPECT_EQ(One("SELECT COUNT(*) FROM sTaoBao_Trades"), Value::Integer(0));
}

TEST_F(SqliteStrictTest, TextsCompareWithoutCaseOrTrailingBlanks) {
  ASSERT_EQ(Run("INSERT INTO sTaoBao_Trades (tid, buyer_nick, receiver_name) VALUES "
                "('abc1', 'Tom', '张三')"),
            "");
  ASSERT_EQ(Run("INSERT INTO dTaoBaoPdtOdr (tid, receiver_name) VALUES ('ABC1  ', '张三 ')"), "");
  struct Case {
    const char* where;
    int64_t rows;
  };
  const Case cases[] = {
      {"tid = 'ABC1'", 1},          {"tid = 'abc1   '", 1},     {"buyer_nick = 'TOM'", 1},
      {"buyer_nick = 'ｔｏｍ'", 1}, {"buyer_nick = ' tom'", 0}, {"receiver_name = '张三  '", 1},
      {"buyer_nick = 'Tim'", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(One(std::string("SELECT COUNT(*) FROM sTaoBao_Trades WHERE ") + c.where),
              Value::Integer(c.rows))
        << c.where;
  }
  // Joins on the keys match the way the ERP's procedures rely on.
  EXPECT_EQ(One("SELECT COUNT(*) FROM sTaoBao_Trades K JOIN dTaoBaoPdtOdr D ON K.tid = D.tid "
                "AND K.receiver_name = D.receiver_name"),
            Value::Integer(1));
  // A natural key differing only in case or trailing blanks is the same key.
  EXPECT_THAT(Run("INSERT INTO sTaoBao_Trades (tid) VALUES ('ABC1 ')"), HasSubstr("UNIQUE"));
}

TEST_F(SqliteStrictTest, ANulInsideALiteralIsData) {
  const std::string nick = std::string("a\0b'c", 5);
  // The second statement after the literal must run too: the text is not cut at the NUL.
  const std::string batch = "INSERT INTO sTaoBao_Trades (tid, buyer_nick) VALUES ('N1', 'a" +
                            std::string(1, '\0') +
                            "b''c')\rINSERT INTO sTaoBao_Trades (tid) "
                            "VALUES ('N2')";
  ASSERT_EQ(Run(batch), "");
  EXPECT_EQ(One("SELECT buyer_nick FROM sTaoBao_Trades WHERE tid = 'N1'"), Value::Text(nick));
  EXPECT_EQ(One("SELECT COUNT(*) FROM sTaoBao_Trades"), Value::Integer(2));
  EXPECT_EQ(One("SELECT COUNT(*) FROM sTaoBao_Trades WHERE buyer_nick = 'a" + std::string(1, '\0') +
                "b''c'"),
            Value::Integer(1));
  // A NUL counts as one character of the declared length.
  EXPECT_THAT(Run("INSERT INTO sTaoBao_Trades (tid, receiver_zip) VALUES ('N3', '" +
                  std::string(25, '\0') + std::string(26, '1') + "')"),
              HasSubstr("would be truncated"));
}

// Each statement shape is prepared once and its literals bound: what a statement stores, finds,
// names and refuses must not change with that.
TEST_F(SqliteStrictTest, OneShapeStoresAndFindsEachStatementsOwnValues) {
  const std::vector<std::string> nicks = {"Tom", "it's", "张三", "", "a''b"};
  for (size_t i = 0; i < nicks.size(); ++i) {
    std::string quoted;
    for (char c : nicks[i]) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    ASSERT_EQ(Run("INSERT INTO sTaoBao_Trades (tid, buyer_nick, num) VALUES ('B" +
                  std::to_string(i) + "', '" + quoted + "', " + std::to_string(i * 10) + ")"),
              "");
  }
  for (size_t i = 0; i < nicks.size(); ++i) {
    const std::string tid = "'B" + std::to_string(i) + "'";
    EXPECT_EQ(One("SELECT buyer_nick FROM sTaoBao_Trades WHERE tid = " + tid),
              Value::Text(nicks[i]));
    EXPECT_EQ(One("SELECT num FROM sTaoBao_Trades WHERE tid = " + tid),
              Value::Integer(static_cast<int64_t>(i) * 10));
  }
  // The column's collation still compares the bound text.
  EXPECT_EQ(One("SELECT COUNT(*) FROM sTaoBao_Trades WHERE buyer_nick = 'TOM  '"),
            Value::Integer(1));
}

TEST_F(SqliteStrictTest, ResultColumnsKeepTheNamesTheLiteralsGiveThem) {
  ASSERT_EQ(Run("INSERT INTO sTaoBao_Trades (tid, num) VALUES ('C1', 4)"), "");
  // Twice: the second time the shape is known.
  for (int pass = 0; pass < 2; ++pass) {
    ResultSet r = conn_->Query("SELECT 'k', 7, tid FROM sTaoBao_Trades WHERE tid = 'C1'");
    EXPECT_THAT(r.columns, ElementsAre("'k'", "7", "tid"));
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_THAT(r.rows[0], ElementsAre(Value::Text("k"), Value::Integer(7), Value::Text("C1")));
    // SQLite reads a literal after AS as the name.
    r = conn_->Query("SELECT num AS 'n' FROM sTaoBao_Trades WHERE tid = 'C1'");
    EXPECT_THAT(r.columns, ElementsAre("n"));
    EXPECT_EQ(r.rows.at(0).at(0), Value::Integer(4));
  }
}

TEST_F(SqliteStrictTest, ANumberInOrderByStillNamesAColumn) {
  ASSERT_EQ(Run(WrapBatch("INSERT INTO sTaoBao_Trades (tid, num) VALUES ('D1', 2)\r"
                          "INSERT INTO sTaoBao_Trades (tid, num) VALUES ('D2', 1)\r"
                          "INSERT INTO sTaoBao_Trades (tid, num) VALUES ('D3', 3)")),
            "");
  ResultSet r = conn_->Query("SELECT tid, num FROM sTaoBao_Trades WHERE num > 0 ORDER BY 2 DESC");
  ASSERT_EQ(r.rows.size(), 3u);
  EXPECT_EQ(r.rows[0][0], Value::Text("D3"));
  EXPECT_EQ(r.rows[2][0], Value::Text("D2"));
}

TEST_F(SqliteStrictTest, ARefusedValueLeavesTheShapeReadyForTheNext) {
  const std::string insert = "INSERT INTO sTaoBao_Trades (tid, payment) VALUES ";
  EXPECT_THAT(Run(WrapBatch(insert + "('E1', '1.00')\r" + insert + "('E2', 'abc')")),
              HasSubstr("Error converting data type varchar to numeric"));
  EXPECT_EQ(One("SELECT COUNT(*) FROM sTaoBao_Trades"), Value::Integer(0));
  ASSERT_EQ(Run(WrapBatch(insert + "('E1', '1.00')\r" + insert + "('E2', '2.50')")), "");
  EXPECT_EQ(One("SELECT SUM(payment) FROM sTaoBao_Trades"), Value::Real(3.5));
  // The same key twice is still refused by the same shape.
  EXPECT_THAT(Run(insert + "('e1 ', '1')"), HasSubstr("UNIQUE"));
}

TEST_F(SqliteStrictTest, ShapesSurviveSchemaChangesAndOutnumberingTheCache) {
  ASSERT_EQ(Run("CREATE TABLE probe (k TEXT, v INTEGER)"), "");
  ASSERT_EQ(Run("INSERT INTO probe (k, v) VALUES ('a', 1)"), "");
  EXPECT_EQ(One("SELECT v FROM probe WHERE k = 'a'"), Value::Integer(1));
  ASSERT_EQ(Run("DROP TABLE probe"), "");
  EXPECT_THAT(Run("INSERT INTO probe (k, v) VALUES ('b', 2)"), HasSubstr("no such table"));
  ASSERT_EQ(Run("CREATE TABLE probe (k TEXT, w TEXT, v INTEGER)"), "");
  ASSERT_EQ(Run("INSERT INTO probe (k, v) VALUES ('b', 2)"), "");
  EXPECT_EQ(One("SELECT v FROM probe WHERE k = 'b'"), Value::Integer(2));
  // Far more shapes than are kept: the oldest are dropped and prepared again when they return.
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(One("SELECT v + 0 AS s" + std::to_string(i) + " FROM probe WHERE k = 'b'"),
              Value::Integer(2));
  }
  EXPECT_EQ(One("SELECT v FROM probe WHERE k = 'b'"), Value::Integer(2));
}

TEST(SqliteFileModeTest, TheFileIsTheOwnersAloneWhateverTheUmask) {
  TempDbFile dir;
  const mode_t saved = ::umask(0);
  std::string path = dir.path();
  {
    auto conn = OpenSqliteConnection(path);
    ApplyEmbeddedSchema(*conn);
    conn->Execute("INSERT INTO sTaoBao_Trades (tid) VALUES ('1')");
    for (const char* suffix : {"", "-wal", "-shm"}) {
      struct stat st {};
      if (::stat((path + suffix).c_str(), &st) != 0) continue;
      EXPECT_EQ(st.st_mode & 0777, 0600u) << path + suffix;
    }
  }
  ::umask(saved);
}

// A file made before the tables carried the server's rules: its tables stay as they are and
// keep working; columns added to them get the rules, and blank date-times still convert.
TEST(SqliteOlderFileTest, OpensAndWorksWithoutItsTablesBeingRebuilt) {
  TempDbFile file;
  {
    auto old = OpenSqliteConnection(file.path());
    old->Execute(
        "CREATE TABLE sTaoBao_Trades (id INTEGER PRIMARY KEY AUTOINCREMENT, shopno INTEGER, "
        "tid TEXT, payment NUMERIC, pay_time TEXT, receiver_mobile TEXT)");
    old->Execute("INSERT INTO sTaoBao_Trades (tid, payment, pay_time) VALUES ('old', '', '')");
  }
  auto conn = OpenSqliteConnection(file.path());
  ApplyEmbeddedSchema(*conn);
  ApplyEmbeddedSchema(*conn);
  EXPECT_THAT(CheckSchema(*conn), ::testing::IsEmpty());
  // The old columns accept what they always accepted.
  conn->Execute(
      "INSERT INTO sTaoBao_Trades (tid, payment, pay_time, receiver_mobile) VALUES ('new', '', "
      "'', '" +
      std::string(300, '9') + "')");
  EXPECT_EQ(conn->Query("SELECT pay_time FROM sTaoBao_Trades WHERE tid = 'new'").rows.at(0).at(0),
            Value::Text("1900-01-01 00:00:00"));
  // A column added now is held to its declaration.
  EXPECT_THROW(conn->Execute("INSERT INTO sTaoBao_Trades (tid, post_fee) VALUES ('x', '')"),
               DbError);
  conn->Execute("INSERT INTO sTaoBao_Trades (tid, post_fee) VALUES ('y', '5')");
}

TEST(SqlServerValuesTest, DateTimeFormsAndTextLengths) {
  struct DateCase {
    const char* text;
    const char* canonical;  // nullptr: not converted
  };
  const DateCase dates[] = {
      {"2024-05-01 10:20:30", "2024-05-01 10:20:30"},
      {" 2024-5-1 8:05 ", "2024-05-01 08:05:00"},
      {"2024/05/01 10:20:30.123", "2024-05-01 10:20:30.123"},
      {"2024-05-01T10:20:30", "2024-05-01 10:20:30"},
      {"2024-02-29", "2024-02-29 00:00:00"},
      {"10:20:30", "1900-01-01 10:20:30"},
      {"", "1900-01-01 00:00:00"},
      {"2024-05-01 10:20:30.1234", nullptr},
      {"1752-12-31", nullptr},
      {"2024-13-01", nullptr},
      {"05/01/2024x", nullptr},
      {"2024-05-01 10", nullptr},
  };
  for (const DateCase& c : dates) {
    auto got = SqlServerDateTime(c.text);
    if (c.canonical == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.text << " -> " << got.value_or("");
    } else {
      EXPECT_EQ(got.value_or("(none)"), c.canonical) << c.text;
    }
  }
  const SqlServerType n = ParseSqlServerType("nvarchar(10)");
  const SqlServerType v = ParseSqlServerType("varchar(10)");
  struct LengthCase {
    const char* text;
    size_t unicode, cp936;
  };
  const LengthCase lengths[] = {
      {"abc", 3, 3},
      {"张三", 2, 4},
      {"abc   ", 3, 3},
      {"😀", 2, 2},             // outside the BMP: two UTF-16 units, and "??" in code page 936
      {"\xE2\x82\xAC", 1, 1},  // the euro sign is the single byte 0x80 of code page 936
      {"ก", 1, 1},             // Thai is not: one '?'
  };
  for (const LengthCase& c : lengths) {
    EXPECT_EQ(SqlServerTextLength(n, c.text), c.unicode) << c.text;
    EXPECT_EQ(SqlServerTextLength(v, c.text), c.cp936) << c.text;
  }
}

// The collation behind every key look-up: case, width and trailing blanks ignored, and a
// text that ends in blanks is ordered as the text without them.
TEST(SqlServerValuesTest, TextsOrderAsTheCollationCompares) {
  struct Case {
    std::string a, b;
    int order;  // sign of a against b
  };
  const Case cases[] = {
      {"abc", "ABC", 0},
      {"ab", "ab  ", 0},
      {"", "   ", 0},
      {"\xEF\xBC\xA1"
       "b",
       "ab", 0},                    // full-width A
      {"a\xE3\x80\x80", "a", 0},    // a trailing ideographic space
      {"\xD0\x90", "\xD0\xB0", 0},  // Cyrillic А and а
      {"ab ", "ab\x01", -1},        // "ab" is a prefix of "ab\x01", though ' ' > '\x01'
      {"ab ", "ab!", -1},
      {"ab  x", "ab x", -1},
      {"b", "a", 1},
      {"张三", "张三 ", 0},
      {"a\xFF", "a\xFE", 1},  // bytes that are no UTF-8 still have an order
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareCaseInsensitive(c.a, c.b), c.order) << c.a << " | " << c.b;
    EXPECT_EQ(CompareCaseInsensitive(c.b, c.a), -c.order) << c.b << " | " << c.a;
  }
}

// `db check` on a real server: a column created narrow is reported with the statement that
// would widen it, keeping its type and nullability; nothing is changed.
TEST(SchemaWidthOdbcTest, ReportsNarrowColumnsOfPostgresWithTheirAlterStatements) {
  const std::string cs = testing::PgConnectionString();
  OB_REQUIRE_PG(cs);
  auto conn = OpenConnection(cs);
  const std::string schema = testing::UniqueName("ob_width");
  conn->Execute("CREATE SCHEMA " + schema);
  conn->Execute("SET search_path TO " + schema);
  conn->Execute(
      "CREATE TABLE sTaoBao_Trades (tid varchar(20) NOT NULL, receiver_mobile varchar(20), "
      "receiver_phone varchar(500), receiver_name text, seller_memo varchar(4000), "
      "payment numeric(18,2))");
  conn->Execute("CREATE TABLE sTaoBao_RefundsOrder (refund_id character(20), shopno integer)");
  auto narrow = CheckColumnWidths(*conn);
  auto still = conn->Query(
      "SELECT character_maximum_length FROM information_schema.columns WHERE table_schema = '" +
      schema + "' AND column_name = 'receiver_mobile'");
  conn->Execute("DROP SCHEMA " + schema + " CASCADE");
  std::vector<std::string> alters;
  for (const auto& n : narrow) alters.push_back(n.alter);
  EXPECT_THAT(alters,
              ElementsAre("ALTER TABLE staobao_trades ALTER COLUMN tid varchar(30) NOT NULL",
                          "ALTER TABLE staobao_trades ALTER COLUMN receiver_mobile varchar(100) "
                          "NULL",
                          "ALTER TABLE staobao_refundsorder ALTER COLUMN refund_id char(50) NULL"));
  ASSERT_EQ(narrow.size(), 3u);
  EXPECT_EQ(narrow[1].length, 20);
  EXPECT_EQ(narrow[1].needed, 100);
  EXPECT_EQ(still.rows.at(0).at(0).AsText(), "20");
}

}  // namespace
}  // namespace ob::db
