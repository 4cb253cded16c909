/*
 * Table-driven checks of the value rules behind filtering and sorting a grid. ParseNumber decides
 * whether a text is a number and whether it is an integer, and CompareNumbers orders such numbers
 * without losing digits. Filtering and sorting follow the same idea, so a text like 12.50 is
 * treated by its value. RowFilter combines conditions on named columns, while SortKeys takes one
 * column and reorders a list of row indexes, through which the tests then read the rows.
 */
#include "ui/grid_logic.h"

#include <gtest/gtest.h>

#include <numeric>

namespace ob::ui {
namespace {

using db::Value;

TEST(ParseNumberTest, Table) {
  // The integer flag is compared only when the text parses. Spaces around a number are accepted,
  // but inf, nan and 0x1A are refused although strtod would take them.
  struct Case {
    const char* text;
    bool number;
    bool integer;
  } cases[] = {
      {"12", true, true},
      {" -3 ", true, true},
      {"12.50", true, false},
      {"1e3", true, false},
      {"1234567890123456789", true, true},
      {"", false, false},
      {"abc", false, false},
      {"12a", false, false},
      {"inf", false, false},
      {"nan", false, false},
      {"0x1A", false, false},
      {"\xE3\x80\x80"
       "5",
       false, false},  // ideographic space is not trimmed
  };
  for (const auto& c : cases) {
    auto n = ParseNumber(c.text);
    EXPECT_EQ(n.has_value(), c.number) << c.text;
    if (n) {
      EXPECT_EQ(n->is_integer, c.integer) << c.text;
    }
  }
}

TEST(CompareNumbersTest, ExactAcrossIntegersAndReals) {
  // The lambda dereferences the result unchecked, so give it only texts that parse.
  auto n = [](const char* t) { return *ParseNumber(t); };
  // Two 19-digit ids one apart: a double cannot tell them apart, the integers can.
  EXPECT_LT(CompareNumbers(n("1234567890123456788"), n("1234567890123456789")), 0);
  EXPECT_EQ(CompareNumbers(n("12"), n("12.0")), 0);
  EXPECT_LT(CompareNumbers(n("12"), n("12.5")), 0);
  EXPECT_GT(CompareNumbers(n("-12"), n("-12.5")), 0);
  // 9223372036854775807 is the largest signed 64-bit integer. 1e19 lies beyond that range, so the
  // comparison cannot work by converting the real to an integer.
  EXPECT_GT(CompareNumbers(n("9223372036854775807"), n("9.2e18")), 0);
  EXPECT_LT(CompareNumbers(n("9223372036854775807"), n("1e19")), 0);
  EXPECT_EQ(CompareNumbers(*AsNumber(Value::Real(0.1)), n("0.1")), 0);
}

TEST(CellMatchesTest, OperatorTable) {
  // The filter value is text, as the cell may be. The two long ids differ only in the last digit;
  // near that size doubles are 256 apart, so equality must not go through a double. Text 10 is
  // greater than 9 only by value, since as texts the order is the reverse.
  struct Case {
    Value cell;
    FilterOp op;
    const char* value;
    bool match;
  } cases[] = {
      // 等于 / 不等于: numbers by value, texts without ASCII case
      {Value::Text("12.50"), FilterOp::kEquals, "12.5", true},
      {Value::Integer(12), FilterOp::kEquals, "12.0", true},
      {Value::Text("ABC"), FilterOp::kEquals, "abc", true},
      {Value::Text("店铺"), FilterOp::kEquals, "店铺A", false},
      {Value::Text("1234567890123456789"), FilterOp::kEquals, "1234567890123456788", false},
      {Value::Integer(7), FilterOp::kNotEquals, "7", false},
      {Value::Null(), FilterOp::kNotEquals, "7", true},
      // 包含 / 不包含
      {Value::Text("北京市朝阳区"), FilterOp::kContains, "朝阳", true},
      {Value::Text("Hello"), FilterOp::kContains, "ELL", true},
      {Value::Integer(12345), FilterOp::kContains, "234", true},
      {Value::Null(), FilterOp::kContains, "a", false},
      {Value::Text("abc"), FilterOp::kNotContains, "x", true},
      {Value::Text("abc"), FilterOp::kNotContains, "B", false},
      // 大于 / 小于: numerically when both are numbers, otherwise as text; empty never
      {Value::Text("10"), FilterOp::kGreater, "9", true},
      {Value::Real(9.5), FilterOp::kLess, "10", true},
      {Value::Text("2024-03-05 10:00:00"), FilterOp::kGreater, "2024-03-01", true},
      {Value::Text("b"), FilterOp::kLess, "a", false},
      {Value::Null(), FilterOp::kLess, "10", false},
      {Value::Text(" "), FilterOp::kGreater, "", false},
      // 开头是 / 结尾是
      {Value::Text("TB2024"), FilterOp::kStartsWith, "tb", true},
      {Value::Text("TB2024"), FilterOp::kStartsWith, "2024", false},
      {Value::Text("订单已发货"), FilterOp::kEndsWith, "发货", true},
      {Value::Text("订单已发货"), FilterOp::kEndsWith, "订单", false},
      // 为空 / 不为空: null and blank texts (including the ideographic space) are empty
      {Value::Null(), FilterOp::kEmpty, "", true},
      {Value::Text("\xE3\x80\x80 "), FilterOp::kEmpty, "", true},
      {Value::Integer(0), FilterOp::kEmpty, "", false},
      {Value::Text("x"), FilterOp::kNotEmpty, "", true},
      {Value::Null(), FilterOp::kNotEmpty, "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CellMatches(c.cell, c.op, c.value), c.match)
        << "[" << c.cell.AsText() << "] " << FilterOpCaption(c.op) << " [" << c.value << "]";
  }
}

TEST(RowFilterTest, AllConditionsHoldAndUnknownColumnsKeepNothing) {
  std::vector<std::string> columns = {"tid", "ShopNo"};
  db::Row a = {Value::Text("1"), Value::Integer(3)};
  db::Row b = {Value::Text("2"), Value::Integer(3)};
  // Column names match without regard to case, so TID finds tid. Row b meets the second condition
  // but fails the first.
  RowFilter both({{"TID", FilterOp::kEquals, "1"}, {"shopno", FilterOp::kEquals, "3"}}, columns);
  EXPECT_TRUE(both.Accepts(a));
  EXPECT_FALSE(both.Accepts(b));
  // A condition on an unknown column rejects the row rather than being skipped, whereas a filter
  // with no conditions accepts it.
  RowFilter unknown({{"tradeKey", FilterOp::kEquals, "1"}}, columns);
  EXPECT_FALSE(unknown.Accepts(a));
  EXPECT_TRUE(RowFilter({}, columns).Accepts(a));
}

TEST(SortKeysTest, EmptiesThenNumbersByValueThenTexts) {
  std::vector<db::Row> rows = {
      {Value::Text("10")}, {Value::Text("b")},    {Value::Null()},
      {Value::Integer(9)}, {Value::Real(-1.5)},   {Value::Text("A")},
      {Value::Text("")},   {Value::Text("9.75")}, {Value::Text("1a")},
  };
  std::vector<int> order(rows.size());
  // The list starts as the row indexes 0 to 8, and Sort rearranges it in place.
  std::iota(order.begin(), order.end(), 0);
  SortKeys keys(rows, 0);
  keys.Sort(order, false);
  auto texts = [&] {
    std::vector<std::string> out;
    // Nulls are spelled out to tell them from empty texts, which belong to the same sort group.
    for (int i : order) out.push_back(rows[i][0].IsNull() ? "<null>" : rows[i][0].AsText());
    return out;
  };
  // The text 9.75 falls between the integer 9 and the text 10, while 1a is not a number and goes
  // with the texts.
  EXPECT_EQ(texts(),
            (std::vector<std::string>{"<null>", "", "-1.5", "9", "9.75", "10", "1a", "A", "b"}));
  // This sort starts from the ascending order. Null and empty text are equal keys, so they keep
  // their order at the end instead of being swapped as a plain reversal would do.
  keys.Sort(order, true);
  EXPECT_EQ(texts(),
            (std::vector<std::string>{"b", "A", "1a", "10", "9.75", "9", "-1.5", "<null>", ""}));
}

TEST(SortKeysTest, StableForEqualKeys) {
  std::vector<db::Row> rows = {
      {Value::Integer(1)}, {Value::Text("1")}, {Value::Real(1.0)}, {Value::Integer(0)}};
  std::vector<int> order = {0, 1, 2, 3};
  SortKeys(rows, 0).Sort(order, false);
  // Rows 0, 1 and 2 all equal 1 in different types and keep their order behind the 0 in row 3.
  // Descending gives 0, 1, 2, 3, not 2, 1, 0, 3.
  EXPECT_EQ(order, (std::vector<int>{3, 0, 1, 2}));
  order = {0, 1, 2, 3};
  SortKeys(rows, 0).Sort(order, true);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

}  // namespace
}  // namespace ob::ui
