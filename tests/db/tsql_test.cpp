#include "db/tsql.h"

#include <gtest/gtest.h>

namespace ob::db {
namespace {

TEST(TsqlTest, FrameRoundTrip) {
  std::string wrapped = WrapBatch("UPDATE t SET a =1");
  EXPECT_EQ(wrapped, "SET XACT_ABORT ON\r BEGIN TRAN \rUPDATE t SET a =1 COMMIT TRAN ");
  std::string inner;
  ASSERT_TRUE(StripBatchFrame(wrapped, &inner));
  EXPECT_EQ(inner, "UPDATE t SET a =1");
  EXPECT_FALSE(StripBatchFrame("SELECT 1", &inner));
}

TEST(TsqlTest, SplitKeepsSeparatorsInsideLiteralsAsData) {
  auto parts = SplitStatements(
      "\rINSERT INTO t(a)VALUES ('x\ry;z')\r\rUPDATE t SET a ='it''s\r' WHERE b =\"c\rd\"\r-- "
      "note\r");
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0], "INSERT INTO t(a)VALUES ('x\ry;z')");
  EXPECT_EQ(parts[1], "UPDATE t SET a ='it''s\r' WHERE b =\"c\rd\"");
}

TEST(TsqlTest, SplitHandlesUnterminatedLiteralWithoutReadingPastEnd) {
  auto parts = SplitStatements("SELECT 'abc\rdef");
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0], "SELECT 'abc\rdef");
}

// Comments are cut out of the statement they stand in, so such a statement is joined from the
// text around them; the view form must give the same statements as the copying one.
TEST(TsqlTest, SplitCutsCommentsOutInBothForms) {
  const struct {
    const char* text;
    std::vector<std::string> parts;
  } cases[] = {
      {"SELECT 1 -- one\rSELECT 2", {"SELECT 1 ", "SELECT 2"}},
      {"SELECT /* a\rb */ 1;SELECT 2", {"SELECT   1", "SELECT 2"}},
      {"UPDATE t SET a = '--x' /* c */ WHERE b = 1 -- d\n\rX",
       {"UPDATE t SET a = '--x'   WHERE b = 1 \n", "X"}},
      {"SELECT 1 /* never closed\rSELECT 2", {"SELECT 1  "}},
      {"-- only a note\r/* and another */\r", {}},
      {"SELECT a/**/b -- x", {"SELECT a b "}},
      {"SELECT [x--y], \"p/*q\" ; DELETE t", {"SELECT [x--y], \"p/*q\" ", " DELETE t"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitStatements(c.text), c.parts) << c.text;
    SplitBatch batch;
    SplitStatements(c.text, &batch);
    EXPECT_EQ(std::vector<std::string>(batch.statements.begin(), batch.statements.end()), c.parts)
        << c.text;
  }
}

}  // namespace
}  // namespace ob::db
