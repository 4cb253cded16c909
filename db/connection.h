// One live connection to a database backend (SQLite file, or ODBC driver). The pool owns
// these; callers reach the database only through Database (database.h).
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/value.h"

namespace ob::db {

// One entry of a connection's error list: errors and informational messages alike, as the
// backend reported them during the last Execute/Query.
struct Diagnostic {
  std::string sqlstate;  // five characters for ODBC; SQLite uses its own codes (see sqlite)
  long native_code = 0;
  std::string message;  // UTF-8
  bool informational = false;
};

// Raised by Execute/Query when the backend fails the statement. what() is the backend's
// message (UTF-8); sqlstate and native code are kept for the fault classification.
class DbError : public std::runtime_error {
 public:
  DbError(std::string message, std::string sqlstate = {}, long native_code = 0)
      : std::runtime_error(std::move(message)),
        sqlstate_(std::move(sqlstate)),
        native_code_(native_code) {}
  const std::string& sqlstate() const { return sqlstate_; }
  long native_code() const { return native_code_; }

 private:
  std::string sqlstate_;
  long native_code_;
};

class Connection {
 public:
  virtual ~Connection() = default;

  virtual bool Connected() const = 0;
  virtual bool InTransaction() const = 0;
  virtual void BeginTransaction() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;

  // Runs a statement text (T-SQL as the product builds it, possibly several statements joined
  // by carriage returns, possibly wrapped in the XACT_ABORT/BEGIN/COMMIT frame; each backend
  // adapts what its engine needs). Clears and then fills Errors(). Throws DbError on failure.
  virtual void Execute(const std::string& text) = 0;
  // Runs a query and returns the rows of its first result set, detached. Same error rules.
  virtual ResultSet Query(const std::string& text) = 0;

  // The error list of the last Execute/Query: every diagnostic record, informational ones
  // included.
  virtual const std::vector<Diagnostic>& Errors() const = 0;

  // A cheap round trip: false when the server no longer answers on this connection. A link
  // the server dropped while the connection sat idle is only found out this way.
  virtual bool Ping() {
    if (!Connected()) return false;
    try {
      Query("SELECT 1");
      return true;
    } catch (...) {
      return false;
    }
  }

  virtual void Close() = 0;
};

// Opens a connection from a product connection string: "sqlite:PATH" for the embedded
// database, anything else is an ODBC connection string. Throws DbError when it cannot open.
// Defined in factory.cpp.
std::unique_ptr<Connection> OpenConnection(const std::string& connection_string);

}  // namespace ob::db
