#include "db/odbc_backend.h"

namespace ob::db {
std::unique_ptr<Connection> OpenOdbcConnection(const std::string&) {
  throw DbError("ODBC backend not built yet");
}
}  // namespace ob::db
