// The statement trace: with SqlTrace on, every statement text the product hands to the
// database (before the backend adapts it) is appended to logs/sql-trace-yyyyMMdd.log as its
// shape, every literal value replaced by a placeholder, so the file holds no buyer data and
// no secret and can be checked against the ERP's dialect and schema offline.
#pragma once

#include <string>
#include <string_view>

namespace ob {
class SettingsFile;
}

namespace ob::db {

// The text with every string literal ('...', N'...') written as '?' and every number and
// hexadecimal literal as ?; names, keywords and layout stay. Carriage returns and line feeds
// come out as the two characters \r and \n, so one statement is one line.
std::string StatementShape(std::string_view text);

// Starts writing to dir (created when missing); an empty dir stops the trace.
void SetStatementTraceDir(const std::string& dir);
// SqlTrace of the settings: on writes to log_dir, off stops the trace. The environment
// variable OB_SQL_TRACE_DIR, when set, wins over both (the test runs use it).
void ApplyStatementTraceSetting(const SettingsFile& settings, const std::string& log_dir);
bool StatementTraceOn();

// One statement on its way out: `kind` is exec, value or open.
void TraceStatement(std::string_view kind, std::string_view text);

}  // namespace ob::db
