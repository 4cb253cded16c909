#include "api/json_read.h"

#include <gtest/gtest.h>

namespace ob::api {
namespace {

const Json& Sample() {
  static const Json sample = ParseJson(R"({
    "t": true, "f": false, "n": null, "s_true": "TRUE", "s_null": "Null", "s_NULL": "NULL",
    "name": "O'Brien", "obj": {"a": 1}, "arr": [1, 2], "empty": "",
    "int": 100, "zero": 0, "frac": 12.5, "frac_zeros": 12.500, "s_frac": "12.50",
    "neg": -2.5, "small": 0.4, "nine": 9.99, "exp": 1e3, "one": 1.0, "tenth": 0.1,
    "tid": 1234567890123456789, "u64": 18446744073709551615,
    "long": 123456789012345678901234567890, "longfrac": 0.12345678901234567890123,
    "s_num": "  42 ", "s_abc": "abc", "s_big": "123456789012345678901234567890.5", "s_huge": "1e400",
    "chinese": "张三"
  })")
                                 .value();
  return sample;
}

TEST(ParseJsonTest, KeepsEveryDigitAndRejectsNonJson) {
  auto j = ParseJson("\xEF\xBB\xBF{\"tid\": 1234567890123456789}");
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)["tid"].get<int64_t>(), 1234567890123456789);
  EXPECT_FALSE(ParseJson(""));
  EXPECT_FALSE(ParseJson("{\"a\":1"));
  EXPECT_FALSE(ParseJson("{\"a\":1} trailing"));
  EXPECT_FALSE(ParseJson("not json"));
  EXPECT_TRUE(ParseJson("[1,2]"));
}

TEST(ReadJsonTextTest, ValueTextsAndTheirFinalMapping) {
  struct Case {
    const char* member;
    const char* fallback;
    const char* expected;
  };
  const Case cases[] = {
      {"t", "", "1"},
      {"f", "", "0"},
      {"s_true", "", "1"},
      {"s_null", "", "null"},
      {"n", "x", ""},  // JSON null gives the empty text, not the default
      {"missing", "dflt", "dflt"},
      {"missing", "", ""},
      {"missing", "TRUE", "1"},  // the default goes through the mapping too
      {"obj", "", "null"},       // cannot be read as text
      {"arr", "", "null"},
      {"name", "", "O'Brien"},
      {"int", "", "100"},
      {"zero", "", "0"},
      {"frac", "", "12.5"},
      {"frac_zeros", "", "12.5"},
      {"s_frac", "", "12.50"},
      {"exp", "", "1000"},
      {"one", "", "1"},
      {"tenth", "", "0.1"},
      {"tid", "", "1234567890123456789"},
      {"u64", "", "18446744073709551615"},
      {"long", "", "123456789012345678901234567890"},
      {"longfrac", "", "0.12345678901234567890123"},
      {"chinese", "", "张三"},
      {"Name", "d", "d"},  // names are matched exactly
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadJsonText(Sample(), c.member, c.fallback), c.expected) << c.member;
  }
}

TEST(ReadJsonLiteralTest, QuotedLiteralsAndBareWords) {
  struct Case {
    const char* member;
    const char* fallback;
    const char* expected;
  };
  const Case cases[] = {
      {"name", "", "'O''Brien'"},
      {"n", "", "''"},
      {"s_NULL", "", "null"},
      {"missing", "", "''"},
      {"missing", "0", "'0'"},
      {"missing", "null", "null"},
      {"missing", "it's", "'it''s'"},
      {"obj", "", "null"},
      {"t", "", "1"},
      {"f", "", "0"},
      {"s_true", "", "1"},
      {"frac", "", "'12.5'"},
      {"s_frac", "", "'12.50'"},
      {"tid", "", "'1234567890123456789'"},
      {"empty", "x", "''"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadJsonLiteral(Sample(), c.member, c.fallback), c.expected) << c.member;
  }
}

TEST(ReadJsonIntegerTest, RoundsAndDropsZero) {
  struct Case {
    const char* member;
    int64_t fallback;
    const char* expected;
  };
  const Case cases[] = {
      {"frac", 0, "13"},
      {"zero", 5, ""},
      {"s_abc", 7, "7"},
      {"missing", 0, "0"},
      {"missing", -3, "-3"},
      {"neg", 0, "-3"},  // half away from zero
      {"small", 9, ""},
      {"nine", 0, "10"},
      {"exp", 0, "1000"},
      {"int", 0, "100"},
      {"t", 0, "-1"},
      {"f", 4, ""},
      {"n", 4, ""},  // null counts as 0
      {"s_num", 0, "42"},
      {"empty", 8, "8"},  // an empty string is not a number
      {"obj", 6, "6"},
      {"arr", 6, "6"},
      {"tid", 0, "1234567890123456789"},
      {"u64", 0, "18446744073709551615"},
      {"long", 0, "123456789012345678901234567890"},
      {"s_big", 0, "123456789012345678901234567891"},
      {"s_huge", 2, "2"},  // beyond any double: not a number to the reader
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadJsonInteger(Sample(), c.member, c.fallback), c.expected) << c.member;
  }
}

TEST(ReadJsonTest, NonObjectsHaveNoMembers) {
  Json arr = Json::array({1, 2});
  EXPECT_EQ(ReadJsonText(arr, "0", "d"), "d");
  EXPECT_EQ(ReadJsonLiteral(Json(), "a", ""), "''");
  EXPECT_EQ(ReadJsonInteger(Json("x"), "a", 3), "3");
}

}  // namespace
}  // namespace ob::api
