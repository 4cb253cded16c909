// The embedded SQLite backend: one file, WAL, a busy time-out, T-SQL adapted on the way in.
//
// Texts are run the way SQL Server would run them: the ExecBatch/QueryValue frame is not
// sent to the engine but done natively (its pieces run in the connection's transaction, one
// opened for the text when none is), the batch is split at carriage returns outside
// literals, every statement passes through the T-SQL adapter (tsql_adapter.h), and EXEC is
// dispatched to the handlers of procedures.h. As with XACT_ABORT ON, an error inside a
// framed text rolls the whole transaction back.
//
// Errors: DbError with SQLite's message; Errors() holds one Diagnostic per failure with
//   sqlstate    = the primary result code's name ("SQLITE_CONSTRAINT", "SQLITE_IOERR", ...);
//                 every error of this backend has a sqlstate starting "SQLITE_"
//   native_code = SQLite's extended result code (primary code = native_code & 0xff).
// A lost database file is reported with these primary codes, which count as a network
// fault (the connection is discarded and the next borrow opens the file afresh):
//   SQLITE_IOERR (10), SQLITE_CORRUPT (11), SQLITE_CANTOPEN (14), SQLITE_NOTADB (26).
// IsSqliteLinkFault tells them apart from ODBC errors with the same native numbers.
#pragma once

#include <memory>
#include <string>

#include "core/time.h"
#include "db/connection.h"

struct sqlite3;

namespace ob::db {

struct SqliteOptions {
  int busy_timeout_ms = 5000;
  // The clock behind getdate(); the system clock when null.
  std::shared_ptr<const Clock> clock;
};

// Opens (creating when missing) the SQLite file at path. Throws DbError.
std::unique_ptr<Connection> OpenSqliteConnection(const std::string& path);
std::unique_ptr<Connection> OpenSqliteConnection(const std::string& path,
                                                 const SqliteOptions& options);

// True when the connection is one of this backend's (the schema reads SQLite's catalogue).
bool IsSqliteConnection(const Connection& connection);

// The engine's handle of one of this backend's open connections, with the rule functions and
// the collation registered; nullptr otherwise. For measuring the engine alone on the same file.
sqlite3* SqliteHandle(Connection& connection);

// Runs SQLite's own statements as they stand (no T-SQL adaptation, no splitting at ';' or
// carriage returns), for the embedded schema's triggers. Throws DbError, also for a connection
// of another backend.
void ExecuteSqliteScript(Connection& connection, const std::string& sql);

// Registered on every connection and named by the embedded schema: the CHECK function
// (type, table, column, value), the function giving the value SQL Server would store
// (type, value), and the collation of the text columns (case- and width-insensitive, trailing
// spaces ignored). See sqlserver_values.h.
inline constexpr const char* kSqlServerCheckFunction = "sqlserver_check";
inline constexpr const char* kSqlServerValueFunction = "sqlserver_value";
inline constexpr const char* kSqlServerCollation = "sqlserver_ci";

inline constexpr long kSqliteIoErr = 10;
inline constexpr long kSqliteCorrupt = 11;
inline constexpr long kSqliteCantOpen = 14;
inline constexpr long kSqliteNotADb = 26;

// True for an error of this backend whose primary code means the file is gone or unusable.
inline bool IsSqliteLinkFault(const std::string& sqlstate, long native_code) {
  if (sqlstate.rfind("SQLITE_", 0) != 0) return false;
  long primary = native_code & 0xff;
  return primary == kSqliteIoErr || primary == kSqliteCorrupt || primary == kSqliteCantOpen ||
         primary == kSqliteNotADb;
}

}  // namespace ob::db
