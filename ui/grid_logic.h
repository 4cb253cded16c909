// The grid's rules that need no window: how cells compare when a column is sorted, and how
// a filter condition decides whether a row stays. The model and the export use them, and
// tests check them without a display.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/value.h"

namespace ob::ui {

// A cell read as a number: integers keep all 64 bits (19-digit trade ids compare exactly),
// everything else is a double.
struct Number {
  bool is_integer = false;
  int64_t integer = 0;
  double real = 0;
};

// Integers, reals and texts that are a whole number after trimming (e.g. " 12.50 ", "-3",
// "1e3"); never infinities or NaN.
std::optional<Number> ParseNumber(std::string_view text);
std::optional<Number> AsNumber(const db::Value& value);
// Exact order of two numbers, also across integers and doubles: -1, 0 or 1.
int CompareNumbers(const Number& a, const Number& b);

// Null and blank cells.
bool IsEmptyCell(const db::Value& value);

enum class FilterOp {
  kEquals,
  kNotEquals,
  kContains,
  kNotContains,
  kGreater,
  kLess,
  kStartsWith,
  kEndsWith,
  kEmpty,
  kNotEmpty,
};

// The operators as the filter dialog lists them.
const std::vector<FilterOp>& AllFilterOps();
// "等于", "不等于", "包含", ...
const char* FilterOpCaption(FilterOp op);
bool FilterOpTakesValue(FilterOp op);

struct FilterCondition {
  std::string column;  // column name, compared without regard to ASCII case
  FilterOp op = FilterOp::kContains;
  std::string value;
};

// Texts compare without regard to ASCII case; equality and the order operators compare
// numerically when both sides are numbers. Empty cells are neither greater nor less than
// anything.
bool CellMatches(const db::Value& cell, FilterOp op, std::string_view value);

// The conditions of one grid (filter row, custom conditions, master-detail link), resolved
// against a result's columns. A condition on a column the result lacks keeps no row, so a
// mistyped link shows nothing instead of everything.
class RowFilter {
 public:
  RowFilter() = default;
  RowFilter(const std::vector<FilterCondition>& conditions,
            const std::vector<std::string>& columns);
  bool empty() const { return parts_.empty(); }
  bool Accepts(const db::Row& row) const;

 private:
  struct Part {
    int column;
    FilterOp op;
    std::string value;
  };
  std::vector<Part> parts_;
};

// Sort keys of one column, built once per column and reused while filters change.
// Order (ascending): empty cells, then numbers by value, then other texts by their bytes
// (code point order). A column that mixes numbers and texts keeps its numbers together;
// comparing such a pair "as text" would make the order inconsistent.
class SortKeys {
 public:
  SortKeys(const std::vector<db::Row>& rows, int column);
  // Stable: rows with equal keys keep their relative order.
  void Sort(std::vector<int>& row_indices, bool descending) const;
  bool Less(int a, int b) const;

 private:
  struct Key {
    uint8_t group;  // 0 empty, 1 number, 2 text
    Number number;
    std::string text;
  };
  std::vector<Key> keys_;
};

}  // namespace ob::ui
