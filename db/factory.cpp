#include "core/text.h"
#include "db/connection.h"
#include "db/odbc_backend.h"
#include "db/sqlite_backend.h"

namespace ob::db {

std::unique_ptr<Connection> OpenConnection(const std::string& connection_string) {
  static constexpr std::string_view kSqlitePrefix = "sqlite:";
  if (connection_string.size() >= kSqlitePrefix.size() &&
      EqualsIgnoreCase(std::string_view(connection_string).substr(0, kSqlitePrefix.size()),
                       kSqlitePrefix)) {
    return OpenSqliteConnection(connection_string.substr(kSqlitePrefix.size()));
  }
  return OpenOdbcConnection(connection_string);
}

}  // namespace ob::db
