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

}  // namespace
}  // namespace ob::db
