#include "db/value.h"

#include <charconv>
#include <cstdio>

#include "core/text.h"

namespace ob::db {

std::string Value::AsText() const {
  switch (kind_) {
    case Kind::kNull:
      return {};
    case Kind::kInteger:
      return std::to_string(int_);
    case Kind::kReal: {
      char buf[64];
      auto r = std::to_chars(buf, buf + sizeof buf, real_);
      return std::string(buf, r.ptr);
    }
    case Kind::kText:
      return text_;
  }
  return {};
}

int64_t Value::AsInteger(int64_t fallback) const {
  switch (kind_) {
    case Kind::kNull:
      return fallback;
    case Kind::kInteger:
      return int_;
    case Kind::kReal:
      return static_cast<int64_t>(real_);
    case Kind::kText: {
      std::string t = Trim(text_);
      int64_t v = 0;
      auto r = std::from_chars(t.data(), t.data() + t.size(), v);
      if (r.ec != std::errc() || r.ptr != t.data() + t.size()) {
        if (EqualsIgnoreCase(t, "true")) return 1;
        if (EqualsIgnoreCase(t, "false")) return 0;
        return fallback;
      }
      return v;
    }
  }
  return fallback;
}

int ResultSet::ColumnIndex(const std::string& name) const {
  for (size_t i = 0; i < columns.size(); ++i) {
    if (EqualsIgnoreCase(columns[i], name)) return static_cast<int>(i);
  }
  return -1;
}

const Value& ResultSet::Get(size_t row, const std::string& name) const {
  static const Value kNull;
  int i = ColumnIndex(name);
  if (i < 0 || row >= rows.size() || static_cast<size_t>(i) >= rows[row].size()) return kNull;
  return rows[row][static_cast<size_t>(i)];
}

}  // namespace ob::db
