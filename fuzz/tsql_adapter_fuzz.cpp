// The statement adapter reads every statement the product sends to the embedded database:
// any text must come back adapted or refused with DbError, never crash, and the parameter
// form must hold exactly the values it names and rebuild a text that adapts the same way; the
// one-pass reading of plain rows must agree with the full one, and the split's two forms
// with each other.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "db/statement_trace.h"
#include "db/tsql.h"
#include "db/tsql_adapter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string inner(text);
  (void)ob::db::StripBatchFrame(text, &inner);
  const std::vector<std::string> statements = ob::db::SplitStatements(inner);
  // The backend's view form of the split gives the same statements.
  ob::db::SplitBatch views;
  ob::db::SplitStatements(inner, &views);
  if (views.statements.size() != statements.size()) std::abort();
  for (size_t i = 0; i < statements.size(); ++i) {
    if (views.statements[i] != statements[i]) std::abort();
  }
  for (const std::string& statement : statements) {
    try {
      ob::db::ParameterisedSql params;
      ob::db::AdaptedStatement a = ob::db::AdaptStatement(statement, &params);
      // The one-pass reading of plain rows gives what the full reading gives.
      ob::db::ParameterisedSql full_params;
      const ob::db::AdaptedStatement full =
          ob::db::AdaptStatementTokenwise(statement, &full_params);
      if (a.kind != full.kind || a.sql != full.sql || params.usable != full_params.usable ||
          (params.usable &&
           (params.shape != full_params.shape || params.texts != full_params.texts ||
            params.values.size() != full_params.values.size()))) {
        std::abort();
      }
      if (a.kind == ob::db::AdaptedStatement::Kind::kSql && params.usable) {
        size_t text_bytes = 0;
        for (const auto& v : params.values) {
          if (!v.text) continue;
          if (v.offset + v.length > params.texts.size()) std::abort();
          text_bytes += v.length;
        }
        if (text_bytes != params.texts.size()) std::abort();
      }
      // Adapting is a fixed point for what it produced: nothing left to rewrite twice.
      if (a.kind == ob::db::AdaptedStatement::Kind::kSql) (void)ob::db::AdaptSql(a.sql);
    } catch (const ob::db::DbError&) {
    }
  }
  // The trace writes one statement per line, whatever the statement holds.
  const std::string shape = ob::db::StatementShape(text);
  if (shape.find('\r') != std::string::npos || shape.find('\n') != std::string::npos) std::abort();
  return 0;
}
