// What the ERP's SQL Server (Chinese_PRC_CI_AS, code page 936) does with a value written into a
// column of a given type, so the embedded database can refuse and convert the same way.
//
// Values arrive as SQLite has stored them after column affinity: a number text in an integer
// or decimal column is already a number, so '12.0' or '1e3' in an int column (refused by SQL
// Server) cannot be told from 12 or 1000 and are let through.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ob::db {

// A column type of the table description ("nvarchar(200)", "decimal(18,2)", "int DEFAULT 1").
struct SqlServerType {
  enum class Kind { kUnicodeText, kText, kDecimal, kInteger, kBit, kDateTime, kOther };
  Kind kind = Kind::kOther;
  std::string base;  // lower case: "nvarchar", "bigint", ...
  int length = 0;    // texts: the declared length, 0 for none or max; decimals: precision
  int scale = 0;     // decimals
  int64_t min = 0;   // integers
  int64_t max = 0;
};
SqlServerType ParseSqlServerType(std::string_view type);

// A stored value as SQLite hands it over.
struct NullValue {};
using StoredValue = std::variant<NullValue, int64_t, double, std::string>;

// Whether a UTF-8 text of this many bytes surely fits a text column: no character takes more
// units than its bytes, in the code page or in UTF-16, so most values need no counting.
bool TextFitsByItsBytes(const SqlServerType& type, size_t bytes);

// The server's error text when the value cannot go into the column, empty when it can. The
// value itself is never part of the text (it may be buyer data).
std::string SqlServerRefusal(const SqlServerType& type, const StoredValue& value);

// The value the server would store: blanks in integer and bit columns become 0, a non-zero bit
// 1, 'true'/'false' in a bit column 1/0; a blank date-time becomes 1900-01-01 00:00:00 and every
// readable date-time its "yyyy-MM-dd HH:mm:ss[.fff]" form. Anything else (also values the server
// would refuse) comes back unchanged.
StoredValue SqlServerStored(const SqlServerType& type, const StoredValue& value);

// "yyyy-MM-dd HH:mm:ss" (with ".fff" when the milliseconds are not 0) of a text SQL Server
// converts to datetime; nullopt when it cannot. *out_of_range (optional) tells a readable text
// whose date or time does not exist from an unreadable one.
std::optional<std::string> SqlServerDateTime(std::string_view text, bool* out_of_range = nullptr);

// The length a text takes in the column: UTF-16 code units for nchar/nvarchar, code page 936
// bytes for char/varchar (a character outside the code page is stored as one '?' per code unit).
// Trailing spaces do not count: the server drops them instead of refusing the value.
size_t SqlServerTextLength(const SqlServerType& type, std::string_view utf8);

// Comparison of the database's collation: case- and width-insensitive, trailing spaces ignored.
// <0, 0, >0.
int CompareCaseInsensitive(std::string_view a, std::string_view b);

}  // namespace ob::db
