// The tables the product reads and writes, described once: the embedded SQLite database is
// created from this description, the SQL Server script db/schema_sqlserver.sql is generated
// from it, and CheckSchema compares a configured database against it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"

namespace ob::db {

struct SchemaColumn {
  std::string name;
  // The SQL Server column type with its modifiers, e.g. "nvarchar(200)", "int IDENTITY(1,1)",
  // "int PRIMARY KEY", "int DEFAULT 1". The SQLite type is derived from it.
  std::string type;
  // Used only when present (CheckSchema does not report it missing).
  bool optional = false;
};

struct SchemaIndex {
  std::string name;
  std::vector<std::string> columns;
  bool unique = false;
};

struct SchemaTable {
  std::string name;
  std::vector<SchemaColumn> columns;
  std::vector<SchemaIndex> indexes;
};

const std::vector<SchemaTable>& SchemaTables();

// The described column, table and column names compared without regard to ASCII case;
// nullptr when either is unknown.
const SchemaColumn* FindSchemaColumn(std::string_view table, std::string_view column);
// True for an nvarchar, nchar or ntext column of the description (a literal for it needs the N
// prefix to keep characters outside the database's code page); false otherwise, also when the
// column is unknown.
bool IsUnicodeTextColumn(std::string_view table, std::string_view column);

// The SQLite affinity type of a SQL Server column type: INTEGER, TEXT or NUMERIC.
std::string SqliteType(const std::string& sqlserver_type);

// CREATE TABLE / CREATE INDEX ... IF NOT EXISTS for every table, for SQLite.
std::string EmbeddedSchemaSql();
// The T-SQL script for setting up a test ERP database (the text of db/schema_sqlserver.sql):
// the same tables and indexes plus empty stubs of the ERP procedures.
std::string SqlServerSchemaSql();

// Creates what is missing in an embedded (SQLite) database: tables, indexes, and columns
// added to older tables. Idempotent; one transaction. Throws DbError, also for a connection
// that is not SQLite (use the SQL Server script there).
void ApplyEmbeddedSchema(Connection& connection);

// What a configured database lacks, one line per gap in table order: "table" for a missing
// table, "table.column" for a missing column. Names compare without regard to case. SQLite
// is read through its catalogue, any other database through INFORMATION_SCHEMA.COLUMNS
// (SQL Server, PostgreSQL). Throws DbError when the catalogue cannot be read.
std::vector<std::string> CheckSchema(Connection& connection);

// A text column of a configured database narrower than the description: values the product
// writes (encrypted buyer data, platform ids) would be refused there.
struct NarrowColumn {
  std::string table;  // as the database spells it
  std::string column;
  int length = 0;  // the database's declared length
  int needed = 0;  // the description's
  // The statement that would widen it on SQL Server, keeping the database's text type and
  // nullability, e.g. "ALTER TABLE sTaoBao_Trades ALTER COLUMN receiver_mobile nvarchar(100) NULL".
  std::string alter;
};

// The narrow text columns of a configured database, read through INFORMATION_SCHEMA.COLUMNS in
// table order; changes nothing. Columns of unlimited length (max, text) are wide enough. An
// embedded database gives none (its lengths live in its CHECK constraints). Throws DbError
// when the catalogue cannot be read.
std::vector<NarrowColumn> CheckColumnWidths(Connection& connection);

}  // namespace ob::db
