// A fresh SQLite file per test, removed with its WAL companions afterwards.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "db/value.h"
#include "tests/support/temp_dir.h"

namespace ob::db {

// Readable values in test failure messages.
inline void PrintTo(const Value& v, std::ostream* os) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      *os << "NULL";
      break;
    case Value::Kind::kInteger:
      *os << "Integer(" << v.AsText() << ")";
      break;
    case Value::Kind::kReal:
      *os << "Real(" << v.AsText() << ")";
      break;
    case Value::Kind::kText:
      *os << "Text(\"" << v.AsText() << "\")";
      break;
  }
}

}  // namespace ob::db

namespace ob::db::testing {

class TempDbFile {
 public:
  const std::string& path() const { return path_; }
  const std::string& dir() const { return temp_.path(); }

 private:
  ob::test::TempDir temp_{"ob-sqlite"};
  std::string path_ = temp_.File("test.db");
};

}  // namespace ob::db::testing
