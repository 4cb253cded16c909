#include "db/odbc_backend.h"

// clang-format off
#include <sql.h>
#include <sqlext.h>
// clang-format on

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "core/text.h"
#include "db/tsql.h"

namespace ob::db {

namespace {

static_assert(sizeof(SQLWCHAR) == 2, "unixODBC's SQLWCHAR is UTF-16");

// The command time-out of every statement; the connection time-out covers the other calls.
constexpr SQLULEN kQueryTimeoutSeconds = 50;
constexpr SQLULEN kConnectionTimeoutSeconds = 50;

using Utf16 = std::basic_string<SQLWCHAR>;

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string FromUtf16(const SQLWCHAR* s, size_t n) {
  std::string out;
  out.reserve(n * 3);
  for (size_t i = 0; i < n; ++i) {
    char32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;  // a lone surrogate
    }
    AppendUtf8(out, cp);
  }
  return out;
}

// Program text is UTF-8; a malformed byte becomes U+FFFD rather than cutting the statement.
Utf16 ToUtf16(std::string_view s) {
  Utf16 out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    char32_t cp = 0xFFFD;
    size_t len = 1;
    if (b < 0x80) {
      cp = b;
    } else if ((b & 0xE0) == 0xC0) {
      len = 2;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4;
    }
    if (len > 1) {
      bool ok = i + len <= s.size();
      char32_t v = b & (0x7F >> len);
      for (size_t k = 1; ok && k < len; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        ok = (c & 0xC0) == 0x80;
        v = (v << 6) | (c & 0x3F);
      }
      static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      if (ok && v >= kMin[len] && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
        cp = v;
      } else {
        len = 1;
      }
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<SQLWCHAR>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<SQLWCHAR>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<SQLWCHAR>(cp));
    }
    i += len;
  }
  return out;
}

bool Ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

bool IsLinkLost(const std::string& sqlstate) {
  return StartsWith(sqlstate, "08") || sqlstate == "57P01";
}

// Reads every diagnostic record of a handle. Records of a call that succeeded with
// information, and warnings (class 01) and notices (class 00) of a failed one, are
// informational.
void ReadDiagnostics(SQLSMALLINT type, SQLHANDLE handle, SQLRETURN rc,
                     std::vector<Diagnostic>& out) {
  for (SQLSMALLINT rec = 1;; ++rec) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    std::vector<SQLWCHAR> message(1024);
    SQLSMALLINT length = 0;
    SQLRETURN r = SQLGetDiagRecW(type, handle, rec, state, &native, message.data(),
                                 static_cast<SQLSMALLINT>(message.size()), &length);
    if (r == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(message.size())) {
      message.resize(static_cast<size_t>(length) + 1);
      r = SQLGetDiagRecW(type, handle, rec, state, &native, message.data(),
                         static_cast<SQLSMALLINT>(message.size()), &length);
    }
    if (!Ok(r)) break;
    Diagnostic d;
    d.sqlstate = FromUtf16(state, 5);
    d.native_code = native;
    size_t n = std::min<size_t>(static_cast<size_t>(length), message.size() - 1);
    d.message = FromUtf16(message.data(), n);
    d.informational = rc == SQL_SUCCESS_WITH_INFO || rc == SQL_NO_DATA ||
                      StartsWith(d.sqlstate, "01") || StartsWith(d.sqlstate, "00");
    out.push_back(std::move(d));
  }
}

// The first record that is an error, else the first record.
DbError ErrorFrom(const std::vector<Diagnostic>& records, size_t from, const char* fallback) {
  for (size_t i = from; i < records.size(); ++i) {
    if (!records[i].informational) {
      return DbError(records[i].message, records[i].sqlstate, records[i].native_code);
    }
  }
  if (from < records.size()) {
    return DbError(records[from].message, records[from].sqlstate, records[from].native_code);
  }
  return DbError(fallback);
}

enum class Dialect {
  kAsIs,       // SQL Server (and any other driver): the T-SQL text goes as it is
  kPostgreSql  // the test server: no T-SQL batch frame, one statement per call
};

class Statement {
 public:
  explicit Statement(SQLHDBC dbc) {
    if (!Ok(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &handle_))) handle_ = SQL_NULL_HSTMT;
  }
  ~Statement() {
    if (handle_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, handle_);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  SQLHSTMT get() const { return handle_; }

 private:
  SQLHSTMT handle_ = SQL_NULL_HSTMT;
};

class OdbcConnection final : public Connection {
 public:
  OdbcConnection(const std::string& connection_string, const OdbcOptions& options) {
    if (!Ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_))) {
      throw DbError("ODBC: cannot allocate an environment handle");
    }
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!Ok(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_))) {
      SQLFreeHandle(SQL_HANDLE_ENV, env_);
      throw DbError("ODBC: cannot allocate a connection handle");
    }
    SQLSetConnectAttrW(dbc_, SQL_ATTR_LOGIN_TIMEOUT,
                       reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(
                           options.login_timeout_seconds > 0 ? options.login_timeout_seconds : 15)),
                       0);
    // Not every driver knows this one; the login time-out above is the one that matters.
    SQLSetConnectAttrW(dbc_, SQL_ATTR_CONNECTION_TIMEOUT,
                       reinterpret_cast<SQLPOINTER>(kConnectionTimeoutSeconds), 0);

    Utf16 in = ToUtf16(connection_string);
    SQLWCHAR out[1024];
    SQLSMALLINT out_length = 0;
    SQLRETURN rc = SQLDriverConnectW(dbc_, nullptr, in.data(), static_cast<SQLSMALLINT>(in.size()),
                                     out, 1024, &out_length, SQL_DRIVER_NOPROMPT);
    if (!Ok(rc)) {
      std::vector<Diagnostic> records;
      ReadDiagnostics(SQL_HANDLE_DBC, dbc_, rc, records);
      FreeHandles();
      // Driver messages name the server and the user, never the password.
      throw ErrorFrom(records, 0, "ODBC: the connection could not be opened");
    }
    open_ = true;
    on_own_statement_ = options.on_own_statement;

    std::string dbms = options.dbms_name;
    if (dbms.empty()) {
      SQLWCHAR name[128] = {};
      SQLSMALLINT name_length = 0;
      if (Ok(SQLGetInfoW(dbc_, SQL_DBMS_NAME, name, sizeof name, &name_length))) {
        dbms = FromUtf16(name, std::min<size_t>(static_cast<size_t>(name_length) / 2, 127));
      }
    }
    const std::string lower = ToLowerAscii(dbms);
    sql_server_ = Contains(lower, "sql server");
    if (options.adapt_for_postgresql && Contains(lower, "postgres")) {
      dialect_ = Dialect::kPostgreSql;
    }

    // The statements write dates as 'yyyy-MM-dd HH:mm:ss'; under a login whose language
    // orders dates day first the server would swap day and month, or refuse the value.
    if (sql_server_) {
      try {
        RunOwn("SET DATEFORMAT ymd");
      } catch (...) {
        Close();
        throw;
      }
    }
  }

  ~OdbcConnection() override { Close(); }

  bool Connected() const override {
    if (!open_ || lost_) return false;
    SQLUINTEGER dead = SQL_CD_FALSE;
    if (Ok(SQLGetConnectAttrW(dbc_, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) &&
        dead == SQL_CD_TRUE) {
      return false;
    }
    return true;
  }

  bool InTransaction() const override { return in_transaction_; }

  void BeginTransaction() override {
    RequireOpen();
    SQLRETURN rc = SQLSetConnectAttrW(dbc_, SQL_ATTR_AUTOCOMMIT,
                                      reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    if (!Ok(rc)) throw ConnectionError(rc, "ODBC: cannot start a transaction");
    in_transaction_ = true;
  }

  void Commit() override { EndTransaction(SQL_COMMIT); }

  void Rollback() override { EndTransaction(SQL_ROLLBACK); }

  void Execute(const std::string& text) override {
    errors_.clear();
    RequireOpen();
    for (const auto& piece : Pieces(text)) Run(piece, nullptr);
  }

  ResultSet Query(const std::string& text) override {
    errors_.clear();
    RequireOpen();
    ResultSet rows;
    bool have_rows = false;
    for (const auto& piece : Pieces(text)) {
      if (Run(piece, have_rows ? nullptr : &rows)) have_rows = true;
    }
    return rows;
  }

  const std::vector<Diagnostic>& Errors() const override { return errors_; }

  // The error list of the last statement stays as it was.
  bool Ping() override {
    if (!Connected()) return false;
    if (Answers()) return true;
    lost_ = true;
    return false;
  }

  void Close() override {
    if (dbc_ == SQL_NULL_HDBC) return;
    if (open_) {
      // A manual-commit connection with an open transaction refuses to disconnect.
      if (in_transaction_) SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
      SQLDisconnect(dbc_);
      open_ = false;
    }
    FreeHandles();
  }

 private:
  void FreeHandles() {
    if (dbc_ != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    if (env_ != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env_);
    dbc_ = SQL_NULL_HDBC;
    env_ = SQL_NULL_HENV;
  }

  void RequireOpen() const {
    if (!open_) throw DbError("ODBC: the connection is closed", "08003");
  }

  // The records of a call outside the error list; a lost link among them is noted.
  std::vector<Diagnostic> Records(SQLSMALLINT type, SQLHANDLE handle, SQLRETURN rc) {
    std::vector<Diagnostic> records;
    ReadDiagnostics(type, handle, rc, records);
    for (const auto& d : records) {
      if (IsLinkLost(d.sqlstate)) lost_ = true;
    }
    return records;
  }

  DbError ConnectionError(SQLRETURN rc, const char* fallback) {
    return ErrorFrom(Records(SQL_HANDLE_DBC, dbc_, rc), 0, fallback);
  }

  void EndTransaction(SQLSMALLINT completion) {
    RequireOpen();
    SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_, completion);
    if (!Ok(rc)) {
      const std::vector<Diagnostic> records = Records(SQL_HANDLE_DBC, dbc_, rc);
      if (completion == SQL_ROLLBACK && !lost_) {
        // With XACT_ABORT ON a failed statement has made the server roll the whole
        // transaction back already, and the driver's own rollback then finds none to end.
        // That is what was wanted, provided the server still answers.
        if (NothingToRollBack(records)) {
          if (Connected() && Answers()) {
            EndManualCommit();
            return;
          }
        }
        // Otherwise the server may still hold a transaction this connection cannot end: it
        // must not serve another batch (closing it ends the transaction on the server).
        lost_ = true;
      }
      throw ErrorFrom(records, 0,
                      completion == SQL_COMMIT ? "ODBC: commit failed" : "ODBC: rollback failed");
    }
    EndManualCommit();
  }

  void EndManualCommit() {
    in_transaction_ = false;
    SQLSetConnectAttrW(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON),
                       0);
  }

  // SQL Server's "The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION".
  static bool NothingToRollBack(const std::vector<Diagnostic>& records) {
    return std::any_of(records.begin(), records.end(),
                       [](const Diagnostic& d) { return d.native_code == 3903; });
  }

  // A statement of the connection's own, outside the error list. Throws DbError.
  void RunOwn(const std::string& text) {
    if (on_own_statement_) on_own_statement_(text);
    Statement stmt(dbc_);
    if (stmt.get() == SQL_NULL_HSTMT) throw ConnectionError(SQL_ERROR, "ODBC: no statement handle");
    SQLSetStmtAttrW(stmt.get(), SQL_ATTR_QUERY_TIMEOUT,
                    reinterpret_cast<SQLPOINTER>(kQueryTimeoutSeconds), 0);
    Utf16 wide = ToUtf16(text);
    SQLRETURN rc = SQLExecDirectW(stmt.get(), wide.data(), static_cast<SQLINTEGER>(wide.size()));
    if (Ok(rc) || rc == SQL_NO_DATA) return;
    throw ErrorFrom(Records(SQL_HANDLE_STMT, stmt.get(), rc), 0, "ODBC: the statement failed");
  }

  // Whether the server still answers a trivial query on this connection.
  bool Answers() {
    try {
      RunOwn("SELECT 1");
      return true;
    } catch (const DbError&) {
      return false;
    }
  }

  std::vector<std::string> Pieces(const std::string& text) const {
    if (dialect_ == Dialect::kAsIs) return {text};
    // PostgreSQL knows neither the T-SQL frame nor statements joined by bare carriage
    // returns: the frame is dropped (the caller's transaction takes its place) and the pieces
    // run one by one inside that transaction, so the batch still commits or fails as one.
    std::string inner;
    if (!StripBatchFrame(text, &inner)) inner = text;
    return SplitStatements(inner);
  }

  void Collect(SQLHSTMT stmt, SQLRETURN rc) {
    const size_t before = errors_.size();
    ReadDiagnostics(SQL_HANDLE_STMT, stmt, rc, errors_);
    for (size_t i = before; i < errors_.size(); ++i) {
      if (IsLinkLost(errors_[i].sqlstate)) lost_ = true;
    }
  }

  // Runs one statement text and walks every result it produces, collecting each diagnostic
  // record on the way. The first result set with columns goes to *rows when asked for;
  // returns whether it did.
  bool Run(const std::string& text, ResultSet* rows) {
    bool filled = false;
    Statement stmt(dbc_);
    if (stmt.get() == SQL_NULL_HSTMT) throw ConnectionError(SQL_ERROR, "ODBC: no statement handle");
    SQLSetStmtAttrW(stmt.get(), SQL_ATTR_QUERY_TIMEOUT,
                    reinterpret_cast<SQLPOINTER>(kQueryTimeoutSeconds), 0);
    Utf16 wide = ToUtf16(text);
    const size_t first_record = errors_.size();
    SQLRETURN rc = SQLExecDirectW(stmt.get(), wide.data(), static_cast<SQLINTEGER>(wide.size()));
    bool failed = false;
    // Records may come with SQL_NO_DATA too (a statement that touched no row but printed).
    if (rc != SQL_SUCCESS) Collect(stmt.get(), rc);
    if (rc == SQL_ERROR) {
      failed = true;
    } else if (rc == SQL_INVALID_HANDLE) {
      throw DbError("ODBC: invalid statement handle");
    }

    // Every further result of the batch: later statements report their errors and messages
    // here. After a failure the driver may have nothing more (function sequence error).
    bool at_result = !failed;
    for (int guard = 0; guard < 100000; ++guard) {
      if (at_result) {
        SQLSMALLINT columns = 0;
        SQLNumResultCols(stmt.get(), &columns);
        if (columns > 0) {
          if (rows != nullptr && !filled) {
            ReadRows(stmt.get(), columns, *rows);
            filled = true;
          } else {
            SkipRows(stmt.get());
          }
        }
      }
      rc = SQLMoreResults(stmt.get());
      if (rc == SQL_INVALID_HANDLE) break;
      if (rc == SQL_NO_DATA) {
        // The messages of the batch's last statement may arrive with the end of the results.
        Collect(stmt.get(), rc);
        break;
      }
      if (rc == SQL_ERROR) {
        std::vector<Diagnostic> records;
        ReadDiagnostics(SQL_HANDLE_STMT, stmt.get(), rc, records);
        bool sequence_error = !records.empty() && records.front().sqlstate == "HY010";
        if (sequence_error) break;
        for (auto& d : records) {
          if (IsLinkLost(d.sqlstate)) lost_ = true;
          errors_.push_back(std::move(d));
        }
        failed = true;
        at_result = false;
        if (lost_) break;
        continue;
      }
      if (rc == SQL_SUCCESS_WITH_INFO) Collect(stmt.get(), rc);
      at_result = true;
    }
    if (failed) throw ErrorFrom(errors_, first_record, "ODBC: the statement failed");
    return filled;
  }

  void FetchChecked(SQLHSTMT stmt, SQLRETURN rc) {
    if (rc == SQL_SUCCESS_WITH_INFO || rc == SQL_ERROR) Collect(stmt, rc);
    if (rc == SQL_ERROR) throw ErrorFrom(errors_, 0, "ODBC: fetch failed");
  }

  void SkipRows(SQLHSTMT stmt) {
    for (;;) {
      SQLRETURN rc = SQLFetch(stmt);
      if (rc == SQL_NO_DATA) {
        Collect(stmt, rc);
        return;
      }
      FetchChecked(stmt, rc);
    }
  }

  void ReadRows(SQLHSTMT stmt, SQLSMALLINT columns, ResultSet& out) {
    std::vector<SQLSMALLINT> types(static_cast<size_t>(columns));
    std::vector<SQLSMALLINT> scales(static_cast<size_t>(columns));
    out.columns.clear();
    out.rows.clear();
    for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
      SQLWCHAR name[256] = {};
      SQLSMALLINT name_length = 0, type = 0, scale = 0, nullable = 0;
      SQLULEN size = 0;
      SQLDescribeColW(stmt, c, name, 256, &name_length, &type, &size, &scale, &nullable);
      out.columns.push_back(
          FromUtf16(name, std::min<size_t>(static_cast<size_t>(name_length), 255)));
      types[c - 1] = type;
      scales[c - 1] = scale;
    }
    for (;;) {
      SQLRETURN rc = SQLFetch(stmt);
      if (rc == SQL_NO_DATA) {
        Collect(stmt, rc);
        break;
      }
      FetchChecked(stmt, rc);
      Row row;
      row.reserve(static_cast<size_t>(columns));
      for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
        row.push_back(ReadValue(stmt, c, types[c - 1], scales[c - 1]));
      }
      out.rows.push_back(std::move(row));
    }
  }

  Value ReadValue(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT type, SQLSMALLINT scale) {
    SQLLEN indicator = 0;
    switch (type) {
      case SQL_BIT:
      case SQL_TINYINT:
      case SQL_SMALLINT:
      case SQL_INTEGER:
      case SQL_BIGINT: {
        SQLBIGINT v = 0;
        SQLRETURN rc = SQLGetData(stmt, column, SQL_C_SBIGINT, &v, sizeof v, &indicator);
        if (!Ok(rc)) break;  // read it as text below
        return indicator == SQL_NULL_DATA ? Value::Null() : Value::Integer(v);
      }
      case SQL_REAL:
      case SQL_FLOAT:
      case SQL_DOUBLE: {
        double v = 0;
        SQLRETURN rc = SQLGetData(stmt, column, SQL_C_DOUBLE, &v, sizeof v, &indicator);
        if (!Ok(rc)) break;
        return indicator == SQL_NULL_DATA ? Value::Null() : Value::Real(v);
      }
      case SQL_TYPE_TIMESTAMP:
      case SQL_TYPE_DATE: {
        // The product's own form, as the embedded database stores it: "yyyy-MM-dd HH:mm:ss"
        // (milliseconds only when there are any), "yyyy-MM-dd" for dates.
        SQL_TIMESTAMP_STRUCT t{};
        SQLRETURN rc = SQLGetData(stmt, column, SQL_C_TYPE_TIMESTAMP, &t, sizeof t, &indicator);
        if (!Ok(rc)) break;
        if (indicator == SQL_NULL_DATA) return Value::Null();
        char buf[96];
        if (type == SQL_TYPE_DATE) {
          std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", t.year, t.month, t.day);
        } else if (t.fraction / 1000000 != 0) {
          std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u.%03u", t.year, t.month,
                        t.day, t.hour, t.minute, t.second, t.fraction / 1000000);
        } else {
          std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day,
                        t.hour, t.minute, t.second);
        }
        return Value::Text(buf);
      }
      case SQL_BINARY:
      case SQL_VARBINARY:
      case SQL_LONGVARBINARY:
        return ReadBinary(stmt, column);
      default:
        break;
    }
    auto text = ReadText(stmt, column);
    if (!text) return Value::Null();
    // Whole-number decimals (identity and numeric(18,0) keys) read as integers; other
    // decimals keep their exact text.
    if ((type == SQL_DECIMAL || type == SQL_NUMERIC) && scale == 0) {
      int64_t v = 0;
      auto r = std::from_chars(text->data(), text->data() + text->size(), v);
      if (r.ec == std::errc() && r.ptr == text->data() + text->size()) return Value::Integer(v);
    }
    return Value::Text(std::move(*text));
  }

  // Text is always read as wide characters, so the client's code page never matters.
  std::optional<std::string> ReadText(SQLHSTMT stmt, SQLUSMALLINT column) {
    Utf16 all;
    std::vector<SQLWCHAR> buffer(4096);
    const SQLLEN buffer_bytes = static_cast<SQLLEN>(buffer.size() * sizeof(SQLWCHAR));
    for (;;) {
      SQLLEN indicator = 0;
      SQLRETURN rc = SQLGetData(stmt, column, SQL_C_WCHAR, buffer.data(), buffer_bytes, &indicator);
      if (rc == SQL_NO_DATA) break;
      if (!Ok(rc)) {
        Collect(stmt, rc);
        throw ErrorFrom(errors_, 0, "ODBC: reading a column failed");
      }
      if (indicator == SQL_NULL_DATA) return std::nullopt;
      size_t chars;
      if (indicator == SQL_NO_TOTAL || indicator >= buffer_bytes) {
        chars = buffer.size() - 1;  // a full chunk (the buffer keeps room for the terminator)
      } else {
        chars = static_cast<size_t>(indicator) / sizeof(SQLWCHAR);
      }
      all.append(buffer.data(), chars);
      if (rc == SQL_SUCCESS) break;
    }
    return FromUtf16(all.data(), all.size());
  }

  Value ReadBinary(SQLHSTMT stmt, SQLUSMALLINT column) {
    std::string all;
    std::vector<char> buffer(8192);
    for (;;) {
      SQLLEN indicator = 0;
      SQLRETURN rc = SQLGetData(stmt, column, SQL_C_BINARY, buffer.data(),
                                static_cast<SQLLEN>(buffer.size()), &indicator);
      if (rc == SQL_NO_DATA) break;
      if (!Ok(rc)) {
        Collect(stmt, rc);
        throw ErrorFrom(errors_, 0, "ODBC: reading a column failed");
      }
      if (indicator == SQL_NULL_DATA) return Value::Null();
      size_t n = (indicator == SQL_NO_TOTAL || indicator > static_cast<SQLLEN>(buffer.size()))
                     ? buffer.size()
                     : static_cast<size_t>(indicator);
      all.append(buffer.data(), n);
      if (rc == SQL_SUCCESS) break;
    }
    return Value::Text(std::move(all));
  }

  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  bool open_ = false;
  bool lost_ = false;  // a record said the link is gone
  bool in_transaction_ = false;
  bool sql_server_ = false;
  Dialect dialect_ = Dialect::kAsIs;
  std::function<void(const std::string&)> on_own_statement_;
  std::vector<Diagnostic> errors_;
};

}  // namespace

std::unique_ptr<Connection> OpenOdbcConnection(const std::string& connection_string) {
  return OpenOdbcConnection(connection_string, OdbcOptions{});
}

std::unique_ptr<Connection> OpenOdbcConnection(const std::string& connection_string,
                                               const OdbcOptions& options) {
  return std::make_unique<OdbcConnection>(connection_string, options);
}

}  // namespace ob::db
