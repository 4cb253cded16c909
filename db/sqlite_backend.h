// The embedded SQLite backend: one file, WAL, a busy time-out, T-SQL adapted on the way in.
#pragma once

#include <memory>
#include <string>

#include "db/connection.h"

namespace ob::db {

// Opens (creating when missing) the SQLite file at path. Throws DbError.
std::unique_ptr<Connection> OpenSqliteConnection(const std::string& path);

}  // namespace ob::db
