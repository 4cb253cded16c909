// Stored procedures for backends that have none (the embedded SQLite database): "EXEC name
// args" is dispatched to a handler registered under the procedure's name. The registry is
// process-wide so every pooled connection sees the same procedures.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/value.h"

namespace ob::db {

// What a handler may do with the connection that runs the EXEC: statements run inside that
// connection's current transaction, through the same T-SQL adaptation as the caller's text.
class ProcedureContext {
 public:
  virtual ~ProcedureContext() = default;
  // Throws DbError like Connection::Execute.
  virtual void Execute(const std::string& text) = 0;
  virtual ResultSet Query(const std::string& text) = 0;
  // Adds an informational message to the connection's error list (like a PRINT on SQL
  // Server). ExecBatch counts it as an error entry and rolls the batch back.
  virtual void AddMessage(const std::string& message) = 0;
};

// Arguments are the literals of the EXEC as written: quoted texts as Text, whole numbers as
// Integer, other numbers as Real, NULL as Null. A handler fails by throwing DbError (any other
// exception is reported with its what()).
using ProcedureHandler =
    std::function<void(ProcedureContext& context, const std::vector<Value>& args)>;

// Names are matched without regard to ASCII case; registering a name again replaces the
// handler.
void RegisterProcedure(std::string_view name, ProcedureHandler handler);
void UnregisterProcedure(std::string_view name);
std::optional<ProcedureHandler> FindProcedure(std::string_view name);

// Registers a handler for the life of the object (tests, the demo service).
class ScopedProcedure {
 public:
  ScopedProcedure(std::string name, ProcedureHandler handler);
  ~ScopedProcedure();
  ScopedProcedure(const ScopedProcedure&) = delete;
  ScopedProcedure& operator=(const ScopedProcedure&) = delete;

 private:
  std::string name_;
};

// The ERP procedures the product calls at the end of its passes. An embedded database has no
// ERP behind it, so these do nothing; the service registers them so its generation batches
// succeed on the embedded default.
inline constexpr const char* kErpProcedureNames[] = {
    "AdjustTaoBaoTradeOdr", "AdjustTaoBaoRefundsOrder", "dCtrStoreAutoStore",
    "AdjustTaoBaoBookingSKUtoDtl"};
void RegisterErpProcedureStubs();

}  // namespace ob::db
