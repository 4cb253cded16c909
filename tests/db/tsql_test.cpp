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

}  // namespace
}  // namespace ob::db
