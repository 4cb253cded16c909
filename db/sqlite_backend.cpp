#include "db/sqlite_backend.h"

namespace ob::db {
std::unique_ptr<Connection> OpenSqliteConnection(const std::string&) {
  throw DbError("SQLite backend not built yet");
}
}  // namespace ob::db
