// The ODBC backend: SQL Server through FreeTDS (or any driver the connection string names);
// PostgreSQL through psqlODBC for the tests.
#pragma once

#include <memory>
#include <string>

#include "db/connection.h"

namespace ob::db {

// Opens an ODBC connection. A login time-out is always set. Throws DbError.
std::unique_ptr<Connection> OpenOdbcConnection(const std::string& connection_string);

}  // namespace ob::db
