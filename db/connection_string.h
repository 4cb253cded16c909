// The database connection string (setting ADOConnection) in its three forms:
//  - "sqlite:PATH": the embedded database;
//  - an ODBC connection string ("Driver={FreeTDS};Server=...;PWD=...");
//  - an OLE DB string left by an older installation ("Provider=SQLOLEDB.1;Data Source=...;
//    Initial Catalog=...;User ID=...;Password=..."), translated to the ODBC form.
//
// Stored form: the password item is kept as "PWD=enc:<hex>", where <hex> is the password
// enciphered exactly like the shops' credentials (4-byte little-endian length, AES-256-ECB,
// zero-filled last block, upper-case hex) under the StorageKey of deploy.ini. A plain
// password is still accepted when read, and is enciphered the next time the string is
// written back. Every copy that is shown or logged goes through MaskPassword first.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace ob::db {

inline constexpr std::string_view kSqlitePrefix = "sqlite:";
inline constexpr std::string_view kEncipheredPrefix = "enc:";

// One "key=value" item; values are unquoted / unbraced.
struct ConnectionItem {
  std::string key;
  std::string value;
};

// Splits at ";" outside {braces} (ODBC, "}}" inside is one "}") and "quotes" (OLE DB, a
// doubled quote inside is one). Keys and unquoted values are trimmed; empty items dropped.
std::vector<ConnectionItem> SplitConnectionString(std::string_view text);
// "key=value;..." in ODBC syntax; values that need it are braced.
std::string JoinConnectionString(const std::vector<ConnectionItem>& items);

bool IsEmbedded(std::string_view connection);  // "sqlite:" prefix, any letter case
bool IsOleDb(std::string_view connection);     // has a Provider item
std::string EmbeddedConnectionString(const std::string& database_file);  // "sqlite:" + path

struct OleDbTranslation {
  std::string odbc;                       // the ODBC form
  std::vector<std::string> dropped_keys;  // items with no ODBC counterpart (keys only)
};
// SQL Server providers (SQLOLEDB, SQLNCLI*, MSOLEDBSQL) become a FreeTDS string:
// Driver={FreeTDS};Server=host;Port=1433;Database=db;UID=u;PWD=p;TDS_Version=7.4;
// ClientCharset=UTF-8 ("host,port" gives the port; "host\instance" is kept whole and the
// port left to the server's browser service; Integrated Security becomes
// Trusted_Connection=Yes). MSDASQL (the ODBC bridge) keeps its ODBC items. Other providers
// fail with a message saying what to set instead.
Result<OleDbTranslation> TranslateOleDb(std::string_view oledb);

// The string the backends can open, from the stored form: blank -> the embedded default
// (sqlite:<default_database_file>); OLE DB translated; "enc:" password deciphered with the
// storage key. storage_key is only consulted when the password is enciphered; when it is
// not available its message explains why the string cannot be used.
Result<std::string> OpenableConnectionString(std::string_view stored,
                                             const std::string& default_database_file,
                                             const Result<std::string>& storage_key);

// The form to write into the settings file: OLE DB translated, the password enciphered.
// A string without a password needs no key. Fails (and nothing should be written) when a
// password is present and no storage key is available: a password is never stored plain.
Result<std::string> StoredConnectionString(std::string_view connection,
                                           const Result<std::string>& storage_key);

// Whether the string carries a password item with a value that is not enciphered.
bool HasPlainPassword(std::string_view connection);
// The string with a PWD item added (braced as needed); unchanged when it has a password
// item already or is the embedded form.
std::string WithPassword(std::string_view connection, std::string_view password);

// The same string with the value of every password item (PWD, Password; any letter case)
// replaced by asterisks; for the log and the screen. A string that does not parse is
// masked from the first password key to its end.
std::string MaskPassword(std::string_view connection);

}  // namespace ob::db
