// The ODBC backend: SQL Server through FreeTDS (or any driver the connection string names);
// PostgreSQL through psqlODBC for the tests.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "db/connection.h"

namespace ob::db {

struct OdbcOptions {
  // PostgreSQL (the test server) gets the T-SQL batch frame removed and the pieces run one by
  // one; off sends every text as it is, as for SQL Server (tests of the multi-result path).
  bool adapt_for_postgresql = true;
  // Always set: FreeTDS waits for ever on a server that accepts and never answers otherwise.
  unsigned login_timeout_seconds = 15;
  // Acts as if the driver had reported this DBMS name (empty: the driver's own). With
  // on_own_statement, lets tests see what a connection to another server would send.
  std::string dbms_name;
  // Called with each statement the connection sends of its own accord (session set-up when
  // it opens, round-trip checks), just before it is sent.
  std::function<void(const std::string&)> on_own_statement;
};

// Opens an ODBC connection. A login time-out is always set. Throws DbError.
std::unique_ptr<Connection> OpenOdbcConnection(const std::string& connection_string);
std::unique_ptr<Connection> OpenOdbcConnection(const std::string& connection_string,
                                               const OdbcOptions& options);

}  // namespace ob::db
