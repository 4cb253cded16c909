#include "core/text.h"

#include <gtest/gtest.h>

#include <string>

#include "core/hash.h"

namespace ob {
namespace {

TEST(BlankTest, Table) {
  struct Case {
    std::string text;
    bool blank;
  } cases[] = {
      {"", true},
      {std::string("\0\r \0", 4), true},
      {"\xE3\x80\x80 \r", true},  // ideographic space
      {"\n", false},              // LF is not in the rule
      {"\t", false},
      {" a ", false},
      {"\xE3\x80", false},  // a cut ideographic space is not blank
  };
  for (const auto& c : cases) EXPECT_EQ(IsBlank(c.text), c.blank) << "[" << c.text << "]";
}

TEST(TrimTest, RemovesControlAndSpaceAtBothEndsOnly) {
  EXPECT_EQ(Trim(std::string("\0 \t abc d\r\n", 11)), "abc d");
  EXPECT_EQ(Trim("   "), "");
  EXPECT_EQ(Trim("中 文"), "中 文");
}

TEST(SqlLiteralTest, DoublesQuotesWithoutNPrefix) {
  EXPECT_EQ(SqlLiteral("O'Brien"), "'O''Brien'");
  EXPECT_EQ(SqlLiteral(""), "''");
  EXPECT_EQ(SqlLiteral("''"), "''''''");
  EXPECT_EQ(SqlLiteral("中文\r\n"), "'中文\r\n'");
  EXPECT_EQ(SqlLiteral("a'b'c'"), "'a''b''c'''");
  std::string built = "x=";
  AppendSqlLiteral(built, "'it's'");
  EXPECT_EQ(built, "x='''it''s'''");
}

TEST(GbkTest, RoundTripAndInvalidInput) {
  const std::string utf8 = "淘宝天猫 京东\xE3\x80\x80";
  auto gbk = Utf8ToGbk(utf8);
  ASSERT_TRUE(gbk.has_value());
  EXPECT_EQ(*gbk, "\xCC\xD4\xB1\xA6\xCC\xEC\xC3\xA8 \xBE\xA9\xB6\xAB\xA1\xA1");
  auto back = GbkToUtf8(*gbk);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, utf8);

  EXPECT_FALSE(Utf8ToGbk("\xFF\xFE").has_value());          // not UTF-8
  EXPECT_FALSE(Utf8ToGbk("\xC0\xAF").has_value());          // overlong
  EXPECT_FALSE(GbkToUtf8("\xCC").has_value());              // truncated double byte
  EXPECT_FALSE(Utf8ToGbk("\xF0\x9F\x98\x80").has_value());  // emoji has no GBK form
}

TEST(Utf8Test, Validity) {
  EXPECT_TRUE(IsValidUtf8("plain"));
  EXPECT_TRUE(IsValidUtf8("\xF0\x9F\x98\x80"));
  EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));  // surrogate
  EXPECT_FALSE(IsValidUtf8("\xE4\xB8"));      // cut
}

TEST(TextHelpersTest, CaseAndReplace) {
  EXPECT_TRUE(EqualsIgnoreCase("TaoBaoDownMin", "taobaodownmin"));
  EXPECT_FALSE(EqualsIgnoreCase("ab", "abc"));
  EXPECT_EQ(ReplaceAll("a;b;c", ";", "--"), "a--b--c");
  EXPECT_EQ(ReplaceAll("aaa", "aa", "b"), "ba");
}

// Look-ups that ignore case find their key only if such texts hash alike, at every length the
// hash reads in a different way (words of 16, of 8, and the tail).
TEST(QuickHashTest, TextsDifferingInCaseOnlyHashAlikeWhenAsked) {
  const std::string upper = "SELECT_RECEIVER_NAME_FROM_STAOBAO_TRADES_";
  for (size_t n = 0; n <= upper.size(); ++n) {
    const std::string a = upper.substr(0, n);
    const std::string b = ToLowerAscii(a);
    EXPECT_EQ(QuickHash(a, true), QuickHash(b, true)) << n;
    EXPECT_EQ(QuickHash(a, true, 7), QuickHash(b, true, 7)) << n;
    if (n > 0) {
      EXPECT_NE(QuickHash(a), QuickHash(b)) << n;
      EXPECT_NE(QuickHash(a), QuickHash(upper.substr(0, n - 1))) << n;
    }
  }
  EXPECT_NE(QuickHash("ab"), QuickHash("ab", false, 1));
}

}  // namespace
}  // namespace ob
