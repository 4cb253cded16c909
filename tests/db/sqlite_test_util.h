// A fresh SQLite file per test, removed with its WAL companions afterwards.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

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
