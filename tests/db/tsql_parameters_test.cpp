// The parameter form in which the embedded database prepares a statement shape once and binds
// its literals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/tsql_adapter.h"

namespace ob::db {
namespace {

using ::testing::ElementsAre;

// The values of a parameter form, numbers as their decimal text, texts quoted.
std::vector<std::string> Values(const ParameterisedSql& p) {
  std::vector<std::string> out;
  for (const auto& v : p.values) {
    out.push_back(v.text ? "'" + std::string(p.TextOf(v)) + "'" : std::to_string(v.number));
  }
  return out;
}

TEST(ParameterisedSqlTest, LiteralsBecomeNumberedParametersWithTheirValues) {
  struct Case {
    const char* in;
    const char* shape;
    std::vector<std::string> values;
  };
  const Case cases[] = {
      {"INSERT INTO t (a, b, c) VALUES ('x', 'it''s', 12)",
       "INSERT INTO t (a, b, c) VALUES (?1, ?2, ?3)",
       {"'x'", "'it's'", "12"}},
      // Adapted first: the N prefix goes, the hint goes, the alias moves.
      {"select n =len(a) from t WITH(NOLOCK) where k =N'张三' and m = -5",
       "select len(a) AS n from t  where k =?1 and m = -?2",
       {"'张三'", "5"}},
      // Decimals, hex and numbers too long for 64 bits stay as written.
      {"UPDATE t SET a = 12.50, b = 0x1F, c = 99999999999999999999, d = '' WHERE e = 007",
       "UPDATE t SET a = 12.50, b = 0x1F, c = 99999999999999999999, d = ?1 WHERE e = ?2",
       {"''", "7"}},
      // A number in ORDER BY or GROUP BY names a column: no number is bound in such a statement.
      {"SELECT TOP 3 a FROM t WHERE b = 2 AND c = 'z' ORDER BY 1",
       "SELECT a FROM t WHERE b = 2 AND c = ?1 ORDER BY 1 LIMIT 3",
       {"'z'"}},
  };
  for (const Case& c : cases) {
    ParameterisedSql p;
    AdaptedStatement a = AdaptStatement(c.in, &p);
    ASSERT_TRUE(p.usable) << c.in;
    EXPECT_EQ(p.shape, c.shape) << c.in;
    EXPECT_EQ(Values(p), c.values) << c.in;
    EXPECT_EQ(a.sql, AdaptSql(c.in)) << c.in;
  }
  // A literal holding a NUL is already in pieces: each piece is a value.
  ParameterisedSql p;
  AdaptStatement(std::string("DELETE FROM t WHERE a = 'p\0q'", 29), &p);
  ASSERT_TRUE(p.usable);
  EXPECT_EQ(p.shape, "DELETE FROM t WHERE a = (?1||char(?2)||?3)");
  EXPECT_THAT(Values(p), ElementsAre("'p'", "0", "'q'"));
}

TEST(ParameterisedSqlTest, TextsBindingCouldChangeRunAsTheyStand) {
  const char* cases[] = {
      "CREATE TABLE t (a TEXT DEFAULT 'x')",  // not a statement that takes parameters
      "PRAGMA table_info('t')",
      "SELECT x'00ff' FROM t",         // a blob literal
      "SELECT a FROM t WHERE b = @b",  // SQLite's own parameter marks
      "SELECT a FROM t WHERE b = ? AND c = 'x'",
      "SELECT a FROM t WHERE b = :b",
      "SELECT `a` FROM t WHERE b = 'x'",  // read differently by SQLite
      "SELECT a FROM t -- note\n WHERE b = 'x'",
      "SELECT a FROM t WHERE b = 'open",
      "EXEC p 'x'",
      "",
  };
  for (const char* in : cases) {
    ParameterisedSql p;
    AdaptStatement(in, &p);
    EXPECT_FALSE(p.usable) << in;
  }
}

// A rewrite can bring to light what the text hid: after the hint is removed, "/" and "*" open a
// comment that ends inside the literal, and the ISNULL after it is code.
TEST(ParameterisedSqlTest, EachRewriteReadsWhatTheOneBeforeLeft) {
  EXPECT_EQ(AdaptSql("SELECT 1 /WITH(NOLOCK)* 2 FROM t WHERE a = '*/ ISNULL(x) '"),
            "SELECT 1 /* 2 FROM t WHERE a = '*/ IFNULL(x) '");
}

// Plain staged rows are read in one pass instead of through the token list and the rewrites;
// both readings must give the same text and parameter form, for the rows the one pass takes
// and for those just beside them that it must leave to the full reading.
TEST(ParameterisedSqlTest, OnePassReadingEqualsTheTokenwiseOne) {
  const std::string long_value(40, 'v');
  const std::string cases[] = {
      "INSERT INTO t (a, b, c) VALUES (N'名', 'it''s', 12)",
      "  insert into t(a,[b c],\"d\") values(n'x',007,'" + long_value + "''" + long_value + "')",
      "UPDATE t SET a = N'张三', b = 1.5, c = 0x1F, d = 99999999999999999999 WHERE k = '7'",
      "SELECT a FROM t WHERE b <= 2 AND c == 'x'",
      "INSERT INTO t VALUES ('a'N'b')",  // dropping this N would join two literals
      "INSERT INTO t VALUES ([a]N'b', \"c\"N'd')",
      "INSERT INTO t VALUES (x'00ff', 1)",  // a blob
      "INSERT INTO t VALUES (@p, 'x')",     // SQLite's own marks
      "INSERT INTO t VALUES (?, 'x')",
      "INSERT INTO t VALUES ('x') -- note",  // a comment
      "INSERT INTO t VALUES ('open",         // unterminated
      "INSERT INTO t VALUES ('ab''",
      "INSERT INTO t VALUES ('a' + 'b')",  // the rewrites
      "UPDATE t SET t.a = N'x'",
      "SELECT n = 1 FROM t",
      "SELECT TOP 1 a FROM t WHERE b = N'x'",
      "SELECT a FROM t WITH(NOLOCK) WHERE b = 1",
      "SELECT ISNULL(a, N'x') FROM t",
      "SELECT a FROM t ORDER BY 1",
      "DELETE t WHERE a = N'x'",
      "INSERT INTO `t` VALUES ('x')",
      std::string("INSERT INTO t VALUES ('p\0q')", 29),
      "EXEC p N'x', 2",
      "CREATE TABLE t (a TEXT DEFAULT N'x')",
      " ; ",
  };
  for (const std::string& in : cases) {
    ParameterisedSql one, full;
    const AdaptedStatement a = AdaptStatement(in, &one);
    const AdaptedStatement b = AdaptStatementTokenwise(in, &full);
    EXPECT_EQ(a.kind, b.kind) << in;
    EXPECT_EQ(a.sql, b.sql) << in;
    EXPECT_EQ(a.procedure, b.procedure) << in;
    EXPECT_EQ(a.arguments.size(), b.arguments.size()) << in;
    ASSERT_EQ(one.usable, full.usable) << in;
    if (!one.usable) continue;
    EXPECT_EQ(one.shape, full.shape) << in;
    EXPECT_EQ(Values(one), Values(full)) << in;
  }
  // The backend's reading of a plain row without its text gives the same parameter form, and
  // takes only rows the full reading can bind.
  size_t plain = 0;
  for (const std::string& in : cases) {
    ParameterisedSql row, full;
    const AdaptedStatement b = AdaptStatementTokenwise(in, &full);
    if (!ReadPlainRow(in, &row)) continue;
    ++plain;
    EXPECT_EQ(b.kind, AdaptedStatement::Kind::kSql) << in;
    ASSERT_TRUE(full.usable) << in;
    EXPECT_EQ(row.shape, full.shape) << in;
    EXPECT_EQ(Values(row), Values(full)) << in;
  }
  EXPECT_GT(plain, 3u);
}

}  // namespace
}  // namespace ob::db
