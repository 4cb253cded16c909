// Backend-neutral values and detached result sets. Rows are materialised when a query is
// read, so a result never holds on to the connection it came from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ob::db {

class Value {
 public:
  enum class Kind { kNull, kInteger, kReal, kText };

  Value() = default;
  static Value Null() { return Value(); }
  static Value Integer(int64_t v) {
    Value x;
    x.kind_ = Kind::kInteger;
    x.int_ = v;
    return x;
  }
  static Value Real(double v) {
    Value x;
    x.kind_ = Kind::kReal;
    x.real_ = v;
    return x;
  }
  static Value Text(std::string v) {
    Value x;
    x.kind_ = Kind::kText;
    x.text_ = std::move(v);
    return x;
  }

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::kNull; }
  // Text form: integers in decimal, reals in shortest round-trip form, null as "".
  std::string AsText() const;
  // Integer value; texts are parsed (leading/trailing blanks allowed), otherwise fallback.
  int64_t AsInteger(int64_t fallback = 0) const;
  bool AsBool() const { return AsInteger(0) != 0; }

  friend bool operator==(const Value&, const Value&) = default;

 private:
  Kind kind_ = Kind::kNull;
  int64_t int_ = 0;
  double real_ = 0;
  std::string text_;
};

using Row = std::vector<Value>;

struct ResultSet {
  std::vector<std::string> columns;
  std::vector<Row> rows;

  // Column position by name, compared without regard to ASCII case; -1 when absent.
  int ColumnIndex(const std::string& name) const;
  // The value of a named column in a row; null when the column does not exist.
  const Value& Get(size_t row, const std::string& name) const;
};

}  // namespace ob::db
