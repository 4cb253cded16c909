// A fresh SQLite file per test, removed with its WAL companions afterwards.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "db/value.h"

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
  TempDbFile() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ob-sqlite-XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
    path_ = (std::filesystem::path(dir_) / "test.db").string();
  }
  ~TempDbFile() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TempDbFile(const TempDbFile&) = delete;
  TempDbFile& operator=(const TempDbFile&) = delete;
  const std::string& path() const { return path_; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::string path_;
};

}  // namespace ob::db::testing
