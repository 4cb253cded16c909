#include "ui/grid_logic.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/text.h"

namespace ob::ui {

namespace {

// Trims ASCII blanks only; a cell of ideographic spaces is text, not a number.
std::string_view TrimAscii(std::string_view t) {
  while (!t.empty() && static_cast<unsigned char>(t.front()) <= ' ') t.remove_prefix(1);
  while (!t.empty() && static_cast<unsigned char>(t.back()) <= ' ') t.remove_suffix(1);
  return t;
}

int CompareIntegerReal(int64_t a, double b) {
  // 2^63 is exactly representable; every double at or beyond it lies outside int64.
  if (b >= 9223372036854775808.0) return -1;
  if (b < -9223372036854775808.0) return 1;
  double floor_b = std::floor(b);
  auto whole = static_cast<int64_t>(floor_b);
  if (a < whole) return -1;
  if (a > whole) return 1;
  return floor_b < b ? -1 : 0;
}

int CompareTexts(std::string_view a, std::string_view b) {
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

std::optional<Number> ParseNumber(std::string_view text) {
  text = TrimAscii(text);
  if (text.empty()) return std::nullopt;
  const char* first = text.data();
  const char* last = first + text.size();
  Number n;
  int64_t i = 0;
  auto ri = std::from_chars(first, last, i);
  if (ri.ec == std::errc() && ri.ptr == last) {
    n.is_integer = true;
    n.integer = i;
    n.real = static_cast<double>(i);
    return n;
  }
  double d = 0;
  auto rd = std::from_chars(first, last, d);
  if (rd.ec != std::errc() || rd.ptr != last || !std::isfinite(d)) return std::nullopt;
  n.real = d;
  return n;
}

std::optional<Number> AsNumber(const db::Value& value) {
  switch (value.kind()) {
    case db::Value::Kind::kNull:
      return std::nullopt;
    case db::Value::Kind::kInteger: {
      Number n;
      n.is_integer = true;
      n.integer = value.AsInteger();
      n.real = static_cast<double>(n.integer);
      return n;
    }
    case db::Value::Kind::kReal:
    case db::Value::Kind::kText:
      return ParseNumber(value.AsText());
  }
  return std::nullopt;
}

int CompareNumbers(const Number& a, const Number& b) {
  if (a.is_integer && b.is_integer) return a.integer < b.integer ? -1 : (a.integer > b.integer);
  if (a.is_integer) return CompareIntegerReal(a.integer, b.real);
  if (b.is_integer) return -CompareIntegerReal(b.integer, a.real);
  return a.real < b.real ? -1 : (a.real > b.real);
}

bool IsEmptyCell(const db::Value& value) {
  return value.IsNull() || (value.kind() == db::Value::Kind::kText && IsBlank(value.AsText()));
}

const std::vector<FilterOp>& AllFilterOps() {
  static const std::vector<FilterOp> ops = {
      FilterOp::kEquals,  FilterOp::kNotEquals, FilterOp::kContains,   FilterOp::kNotContains,
      FilterOp::kGreater, FilterOp::kLess,      FilterOp::kStartsWith, FilterOp::kEndsWith,
      FilterOp::kEmpty,   FilterOp::kNotEmpty,
  };
  return ops;
}

const char* FilterOpCaption(FilterOp op) {
  switch (op) {
    case FilterOp::kEquals:
      return "等于";
    case FilterOp::kNotEquals:
      return "不等于";
    case FilterOp::kContains:
      return "包含";
    case FilterOp::kNotContains:
      return "不包含";
    case FilterOp::kGreater:
      return "大于";
    case FilterOp::kLess:
      return "小于";
    case FilterOp::kStartsWith:
      return "开头是";
    case FilterOp::kEndsWith:
      return "结尾是";
    case FilterOp::kEmpty:
      return "为空";
    case FilterOp::kNotEmpty:
      return "不为空";
  }
  return "";
}

bool FilterOpTakesValue(FilterOp op) { return op != FilterOp::kEmpty && op != FilterOp::kNotEmpty; }

bool CellMatches(const db::Value& cell, FilterOp op, std::string_view value) {
  switch (op) {
    case FilterOp::kEmpty:
      return IsEmptyCell(cell);
    case FilterOp::kNotEmpty:
      return !IsEmptyCell(cell);
    case FilterOp::kNotEquals:
      return !CellMatches(cell, FilterOp::kEquals, value);
    case FilterOp::kNotContains:
      return !CellMatches(cell, FilterOp::kContains, value);
    default:
      break;
  }
  if ((op == FilterOp::kGreater || op == FilterOp::kLess) && IsEmptyCell(cell)) return false;
  if (op == FilterOp::kEquals || op == FilterOp::kGreater || op == FilterOp::kLess) {
    auto a = AsNumber(cell);
    auto b = ParseNumber(value);
    if (a && b) {
      int c = CompareNumbers(*a, *b);
      return op == FilterOp::kEquals ? c == 0 : (op == FilterOp::kGreater ? c > 0 : c < 0);
    }
  }
  std::string text = ToLowerAscii(cell.AsText());
  std::string wanted = ToLowerAscii(value);
  switch (op) {
    case FilterOp::kEquals:
      return text == wanted;
    case FilterOp::kGreater:
      return CompareTexts(text, wanted) > 0;
    case FilterOp::kLess:
      return CompareTexts(text, wanted) < 0;
    case FilterOp::kContains:
      return text.find(wanted) != std::string::npos;
    case FilterOp::kStartsWith:
      return text.starts_with(wanted);
    case FilterOp::kEndsWith:
      return text.ends_with(wanted);
    default:
      return false;
  }
}

RowFilter::RowFilter(const std::vector<FilterCondition>& conditions,
                     const std::vector<std::string>& columns) {
  for (const auto& c : conditions) {
    int index = -1;
    for (size_t i = 0; i < columns.size(); ++i) {
      if (EqualsIgnoreCase(columns[i], c.column)) {
        index = static_cast<int>(i);
        break;
      }
    }
    parts_.push_back({index, c.op, c.value});
  }
}

bool RowFilter::Accepts(const db::Row& row) const {
  static const db::Value kNull;
  for (const auto& p : parts_) {
    if (p.column < 0) return false;
    const db::Value& cell = static_cast<size_t>(p.column) < row.size() ? row[p.column] : kNull;
    if (!CellMatches(cell, p.op, p.value)) return false;
  }
  return true;
}

SortKeys::SortKeys(const std::vector<db::Row>& rows, int column) {
  keys_.resize(rows.size());
  for (size_t r = 0; r < rows.size(); ++r) {
    Key& k = keys_[r];
    if (column < 0 || static_cast<size_t>(column) >= rows[r].size() ||
        IsEmptyCell(rows[r][column])) {
      k.group = 0;
      continue;
    }
    const db::Value& v = rows[r][column];
    if (auto n = AsNumber(v)) {
      k.group = 1;
      k.number = *n;
    } else {
      k.group = 2;
      k.text = v.AsText();
    }
  }
}

bool SortKeys::Less(int a, int b) const {
  const Key& x = keys_[a];
  const Key& y = keys_[b];
  if (x.group != y.group) return x.group < y.group;
  if (x.group == 1) return CompareNumbers(x.number, y.number) < 0;
  if (x.group == 2) return x.text < y.text;
  return false;
}

void SortKeys::Sort(std::vector<int>& row_indices, bool descending) const {
  if (descending) {
    std::stable_sort(row_indices.begin(), row_indices.end(),
                     [this](int a, int b) { return Less(b, a); });
  } else {
    std::stable_sort(row_indices.begin(), row_indices.end(),
                     [this](int a, int b) { return Less(a, b); });
  }
}

}  // namespace ob::ui
