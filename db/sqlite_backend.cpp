#include "db/sqlite_backend.h"

#include <sqlite3.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cctype>
#include <map>
#include <unordered_map>
#include <utility>

#include "core/hash.h"
#include "core/text.h"
#include "db/procedures.h"
#include "db/sqlserver_values.h"
#include "db/tsql.h"
#include "db/tsql_adapter.h"

namespace ob::db {
namespace {

const char* PrimaryCodeName(int code) {
  switch (code & 0xff) {
    case SQLITE_ERROR:
      return "SQLITE_ERROR";
    case SQLITE_INTERNAL:
      return "SQLITE_INTERNAL";
    case SQLITE_PERM:
      return "SQLITE_PERM";
    case SQLITE_ABORT:
      return "SQLITE_ABORT";
    case SQLITE_BUSY:
      return "SQLITE_BUSY";
    case SQLITE_LOCKED:
      return "SQLITE_LOCKED";
    case SQLITE_NOMEM:
      return "SQLITE_NOMEM";
    case SQLITE_READONLY:
      return "SQLITE_READONLY";
    case SQLITE_INTERRUPT:
      return "SQLITE_INTERRUPT";
    case SQLITE_IOERR:
      return "SQLITE_IOERR";
    case SQLITE_CORRUPT:
      return "SQLITE_CORRUPT";
    case SQLITE_NOTFOUND:
      return "SQLITE_NOTFOUND";
    case SQLITE_FULL:
      return "SQLITE_FULL";
    case SQLITE_CANTOPEN:
      return "SQLITE_CANTOPEN";
    case SQLITE_PROTOCOL:
      return "SQLITE_PROTOCOL";
    case SQLITE_SCHEMA:
      return "SQLITE_SCHEMA";
    case SQLITE_TOOBIG:
      return "SQLITE_TOOBIG";
    case SQLITE_CONSTRAINT:
      return "SQLITE_CONSTRAINT";
    case SQLITE_MISMATCH:
      return "SQLITE_MISMATCH";
    case SQLITE_MISUSE:
      return "SQLITE_MISUSE";
    case SQLITE_RANGE:
      return "SQLITE_RANGE";
    case SQLITE_NOTADB:
      return "SQLITE_NOTADB";
    default:
      return "SQLITE_ERROR";
  }
}

static_assert(SQLITE_IOERR == kSqliteIoErr && SQLITE_CORRUPT == kSqliteCorrupt &&
              SQLITE_CANTOPEN == kSqliteCantOpen && SQLITE_NOTADB == kSqliteNotADb);

DbError ErrorFromCode(int code, std::string message) {
  return DbError(std::move(message), PrimaryCodeName(code), code);
}

// len(x): the character count after trailing blanks are dropped, as SQL Server's LEN counts.
void LenFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  const auto* s = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  std::string_view text(s, static_cast<size_t>(sqlite3_value_bytes(argv[0])));
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  sqlite3_result_int64(ctx, static_cast<int64_t>(Utf8CharCount(text)));
}

// getdate(): the China clock, in the form the product stores date-times in.
void GetDateFunction(sqlite3_context* ctx, int, sqlite3_value**) {
  const auto* clock = static_cast<const Clock*>(sqlite3_user_data(ctx));
  std::string now = FormatDateTime(clock->ChinaNow());
  sqlite3_result_text(ctx, now.c_str(), static_cast<int>(now.size()), SQLITE_TRANSIENT);
}

// The parsed column type of a rule function's first argument. The schema names a few dozen
// types; each thread keeps them parsed, as a statement prepared once runs for many rows (a
// statement's own auxiliary data would be dropped and parsed again at every run).
const SqlServerType& RuleType(sqlite3_context*, sqlite3_value** argv) {
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return QuickHash(text); }
  };
  static thread_local std::unordered_map<std::string, SqlServerType, Hash, std::equal_to<>> parsed;
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const std::string_view text(p != nullptr ? p : "",
                              p != nullptr ? static_cast<size_t>(sqlite3_value_bytes(argv[0])) : 0);
  auto it = parsed.find(text);
  if (it != parsed.end()) return it->second;
  if (parsed.size() >= 512) parsed.clear();  // only a caller of its own could name so many
  return parsed.emplace(std::string(text), ParseSqlServerType(text)).first->second;
}

StoredValue Stored(sqlite3_value* v) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_NULL:
      return NullValue{};
    case SQLITE_INTEGER:
      return static_cast<int64_t>(sqlite3_value_int64(v));
    case SQLITE_FLOAT:
      return sqlite3_value_double(v);
    default: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
      return std::string(p != nullptr ? p : "", static_cast<size_t>(sqlite3_value_bytes(v)));
    }
  }
}

std::string ArgText(sqlite3_value* v) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  return p != nullptr ? p : "";
}

// sqlserver_check(type, table, column, value): 1, or the error SQL Server would raise for
// the value. The embedded tables' CHECK constraints call it.
void SqlServerCheckFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const SqlServerType& type = RuleType(ctx, argv);
  // Most values are texts well inside their column; those pass without a copy (every row's
  // every column comes through here).
  if (sqlite3_value_type(argv[3]) == SQLITE_TEXT &&
      TextFitsByItsBytes(type, static_cast<size_t>(sqlite3_value_bytes(argv[3])))) {
    sqlite3_result_int(ctx, 1);
    return;
  }
  std::string refusal = SqlServerRefusal(type, Stored(argv[3]));
  if (refusal.empty()) {
    sqlite3_result_int(ctx, 1);
    return;
  }
  // Which column, as newer servers say for truncation; never the value (buyer data).
  const std::string where = "table '" + ArgText(argv[1]) + "', column '" + ArgText(argv[2]) + "'";
  static constexpr std::string_view kTruncated = "String or binary data would be truncated";
  if (StartsWith(refusal, kTruncated)) {
    refusal = std::string(kTruncated) + " in " + where + ".";
  } else {
    refusal += " T" + where.substr(1) + ".";
  }
  sqlite3_result_error(ctx, refusal.c_str(), static_cast<int>(refusal.size()));
}

// sqlserver_value(type, value): what SQL Server would store; the tables' triggers write it back.
void SqlServerValueFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const SqlServerType& type = RuleType(ctx, argv);
  // Texts, decimals and the like are stored as given; only a blob would change (to text).
  const bool converts = type.kind == SqlServerType::Kind::kBit ||
                        type.kind == SqlServerType::Kind::kInteger ||
                        type.kind == SqlServerType::Kind::kDateTime;
  if (!converts && sqlite3_value_type(argv[1]) != SQLITE_BLOB) {
    sqlite3_result_value(ctx, argv[1]);
    return;
  }
  StoredValue stored = SqlServerStored(type, Stored(argv[1]));
  if (const auto* i = std::get_if<int64_t>(&stored)) {
    sqlite3_result_int64(ctx, *i);
  } else if (const auto* d = std::get_if<double>(&stored)) {
    sqlite3_result_double(ctx, *d);
  } else if (const auto* t = std::get_if<std::string>(&stored)) {
    sqlite3_result_text(ctx, t->data(), static_cast<int>(t->size()), SQLITE_TRANSIENT);
  } else {
    sqlite3_result_null(ctx);
  }
}

int CaseInsensitiveCollation(void*, int na, const void* a, int nb, const void* b) {
  return CompareCaseInsensitive(std::string_view(static_cast<const char*>(a), na),
                                std::string_view(static_cast<const char*>(b), nb));
}

Value ColumnValue(sqlite3_stmt* st, int i) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER:
      return Value::Integer(sqlite3_column_int64(st, i));
    case SQLITE_FLOAT:
      return Value::Real(sqlite3_column_double(st, i));
    case SQLITE_NULL:
      return Value::Null();
    default: {
      const auto* p =
          static_cast<const char*>(sqlite3_column_type(st, i) == SQLITE_BLOB
                                       ? sqlite3_column_blob(st, i)
                                       : static_cast<const void*>(sqlite3_column_text(st, i)));
      int n = sqlite3_column_bytes(st, i);
      return Value::Text(p ? std::string(p, static_cast<size_t>(n)) : std::string());
    }
  }
}

bool StartsWithWord(std::string_view text, std::string_view word) {
  std::string t = Trim(text);
  return t.size() >= word.size() &&
         EqualsIgnoreCase(std::string_view(t).substr(0, word.size()), word) &&
         (t.size() == word.size() ||
          !(std::isalnum(static_cast<unsigned char>(t[word.size()])) || t[word.size()] == '_'));
}

class SqliteConnection final : public Connection {
 public:
  SqliteConnection(sqlite3* db, std::shared_ptr<const Clock> clock)
      : db_(db), clock_(std::move(clock)), context_(*this) {}
  ~SqliteConnection() override { Close(); }

  bool Connected() const override { return db_ != nullptr; }
  sqlite3* handle() const { return db_; }
  bool InTransaction() const override { return db_ != nullptr && !sqlite3_get_autocommit(db_); }

  // Batches write: take the write lock at the start so two writers queue on the busy
  // time-out instead of failing when one upgrades a read snapshot.
  void BeginTransaction() override { Control("BEGIN IMMEDIATE"); }
  void Commit() override {
    if (InTransaction()) Control("COMMIT");
  }
  void Rollback() override {
    if (InTransaction()) Control("ROLLBACK");
  }

  void Execute(const std::string& text) override {
    errors_.clear();
    RunText(text, nullptr);
  }
  ResultSet Query(const std::string& text) override {
    errors_.clear();
    ResultSet rows;
    RunText(text, &rows);
    return rows;
  }
  const std::vector<Diagnostic>& Errors() const override { return errors_; }

  void ExecuteScript(const std::string& sql) {
    errors_.clear();
    EnsureOpen();
    RunSql(sql, nullptr, nullptr);
  }

  void Close() override {
    if (db_ != nullptr) {
      for (auto& [shape, cached] : cache_) sqlite3_finalize(cached.st);
      cache_.clear();
      sqlite3_close_v2(db_);  // an open transaction is rolled back
      db_ = nullptr;
    }
  }

 private:
  // Handlers see a context of their own so their statements never clear the caller's
  // error list.
  class Context final : public ProcedureContext {
   public:
    explicit Context(SqliteConnection& c) : c_(c) {}
    void Execute(const std::string& text) override { c_.RunText(text, nullptr); }
    ResultSet Query(const std::string& text) override {
      ResultSet rows;
      c_.RunText(text, &rows);
      return rows;
    }
    void AddMessage(const std::string& message) override {
      c_.errors_.push_back({"01000", 0, message, true});
    }

   private:
    SqliteConnection& c_;
  };

  void EnsureOpen() {
    if (db_ == nullptr) throw Fail(ErrorFromCode(SQLITE_MISUSE, "connection is closed"));
  }

  DbError Fail(DbError error) {
    errors_.push_back({error.sqlstate(), error.native_code(), error.what(), false});
    return error;
  }
  DbError FailFromDb() {
    return Fail(ErrorFromCode(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)));
  }

  void Control(const char* sql) {
    EnsureOpen();
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      DbError error = ErrorFromCode(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_));
      errors_ = {{error.sqlstate(), error.native_code(), error.what(), false}};
      throw error;
    }
  }

  // A text as the product sends it: maybe framed, maybe several statements. Rows of the first
  // statement that yields columns go to *rows.
  void RunText(const std::string& text, ResultSet* rows) {
    EnsureOpen();
    const std::optional<std::string_view> inner = BatchFrameInner(text);
    const bool framed = inner.has_value();
    SplitBatch batch;
    SplitStatements(framed ? *inner : std::string_view(text), &batch);
    const std::vector<std::string_view>& pieces = batch.statements;
    bool own_transaction = false;
    try {
      if (framed && !InTransaction()) {
        bool reads_only = true;
        for (const auto& p : pieces) reads_only = reads_only && StartsWithWord(p, "SELECT");
        RawExec(reads_only ? "BEGIN" : "BEGIN IMMEDIATE");
        own_transaction = true;
      }
      bool captured = false;
      for (const auto& piece : pieces) RunStatement(piece, rows, &captured);
      if (own_transaction) RawExec("COMMIT");
    } catch (const DbError&) {
      // The frame's XACT_ABORT: a failed statement takes the whole transaction with it.
      if (framed && InTransaction()) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }

  void RawExec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw FailFromDb();
  }

  void RunStatement(std::string_view piece, ResultSet* rows, bool* captured) {
    // Most statements are plain staged rows that run bound: their SQLite text is made only
    // when the bound form cannot run. Any other statement goes straight to the full reading,
    // without the one pass being tried a second time.
    const bool plain = ReadPlainRow(piece, &parameters_);
    if (plain && RunBound(rows, captured) == Bound::kRan) return;
    AdaptedStatement adapted;
    try {
      adapted = plain ? AdaptStatement(piece, &parameters_)
                      : AdaptStatementTokenwise(piece, &parameters_);
    } catch (const DbError& e) {
      throw Fail(e);
    }
    switch (adapted.kind) {
      case AdaptedStatement::Kind::kEmpty:
        return;
      case AdaptedStatement::Kind::kExec:
        RunProcedure(adapted);
        return;
      case AdaptedStatement::Kind::kSql: {
        const Bound bound = parameters_.usable ? RunBound(rows, captured) : Bound::kNo;
        if (bound == Bound::kRan) return;
        std::string shape = bound == Bound::kFailedToPrepare ? parameters_.shape : std::string();
        RunSql(adapted.sql, rows, captured);
        // The literal form runs where the parameter form cannot (a literal SQLite reads as a
        // name, a length in a type): it is not tried again for that shape.
        if (!shape.empty()) Remember(std::move(shape), nullptr);
        return;
      }
    }
  }

  // A statement prepared once per shape; a null one marks a shape that runs with its literals.
  struct Cached {
    sqlite3_stmt* st = nullptr;
    uint64_t used = 0;
  };
  static constexpr size_t kCacheSize = 128;

  void Remember(std::string shape, sqlite3_stmt* st) {
    if (cache_.size() >= kCacheSize) {
      auto oldest = cache_.begin();
      for (auto it = cache_.begin(); it != cache_.end(); ++it) {
        if (it->second.used < oldest->second.used) oldest = it;
      }
      sqlite3_finalize(oldest->second.st);
      cache_.erase(oldest);
    }
    cache_[std::move(shape)] = Cached{st, ++uses_};
  }

  enum class Bound { kRan, kNo, kFailedToPrepare };

  // Runs the statement in parameters_ with its values bound; kNo or kFailedToPrepare when the
  // literal form has to run instead (nothing has run then).
  Bound RunBound(ResultSet* rows, bool* captured) {
    const ParameterisedSql& p = parameters_;
    sqlite3_stmt* st = nullptr;
    auto found = cache_.find(p.shape);
    if (found != cache_.end()) {
      found->second.used = ++uses_;
      st = found->second.st;
      if (st == nullptr) return Bound::kNo;
    } else {
      const char* tail = nullptr;
      if (sqlite3_prepare_v3(db_, p.shape.data(), static_cast<int>(p.shape.size()),
                             SQLITE_PREPARE_PERSISTENT, &st, &tail) != SQLITE_OK) {
        return Bound::kFailedToPrepare;
      }
      bool usable = st != nullptr &&
                    sqlite3_bind_parameter_count(st) == static_cast<int>(p.values.size()) &&
                    Trim(std::string_view(tail, p.shape.data() + p.shape.size() - tail)).empty();
      // A result column without a name of its own is named after its expression text.
      for (int i = 0; usable && i < sqlite3_column_count(st); ++i) {
        const char* name = sqlite3_column_name(st, i);
        usable = name != nullptr && std::string_view(name).find('?') == std::string_view::npos;
      }
      if (!usable) {
        sqlite3_finalize(st);
        Remember(p.shape, nullptr);
        return Bound::kNo;
      }
      Remember(p.shape, st);
    }
    struct Reset {
      sqlite3_stmt* st;
      ~Reset() {
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
      }
    } reset{st};
    for (size_t i = 0; i < p.values.size(); ++i) {
      const ParameterisedSql::Value& v = p.values[i];
      const int index = static_cast<int>(i) + 1;
      int rc;
      if (v.text) {
        const std::string_view text = p.TextOf(v);
        rc =
            sqlite3_bind_text(st, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
      } else {
        rc = sqlite3_bind_int64(st, index, v.number);
      }
      if (rc != SQLITE_OK) return Bound::kNo;
    }
    Step(st, rows, captured);
    return Bound::kRan;
  }

  void RunProcedure(const AdaptedStatement& call) {
    auto handler = FindProcedure(call.procedure);
    if (!handler) {
      throw Fail(
          ErrorFromCode(SQLITE_ERROR, "Could not find stored procedure '" + call.procedure + "'."));
    }
    const size_t before = errors_.size();
    auto failed_since = [&] {
      for (size_t i = before; i < errors_.size(); ++i) {
        if (!errors_[i].informational) return true;
      }
      return false;
    };
    try {
      (*handler)(context_, call.arguments);
    } catch (const DbError& e) {
      if (!failed_since()) Fail(e);
      throw;
    } catch (const std::exception& e) {
      throw Fail(ErrorFromCode(SQLITE_ERROR, e.what()));
    }
  }

  void RunSql(const std::string& sql, ResultSet* rows, bool* captured) {
    const char* tail = sql.c_str();
    const char* end = sql.c_str() + sql.size();
    while (tail < end) {
      // SQLite reads up to a NUL even when given the length: a NUL between statements is
      // skipped here, one inside a literal the adapter has already turned into char(0).
      if (*tail == '\0') {
        ++tail;
        continue;
      }
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail), &st, &tail) != SQLITE_OK) {
        throw FailFromDb();
      }
      if (st == nullptr) continue;  // only blanks or a comment
      struct Finalizer {
        sqlite3_stmt* st;
        ~Finalizer() { sqlite3_finalize(st); }
      } finalizer{st};
      Step(st, rows, captured);
    }
  }

  // Runs a prepared statement to its end; its rows go to *rows when it is the first with columns.
  void Step(sqlite3_stmt* st, ResultSet* rows, bool* captured) {
    const int columns = sqlite3_column_count(st);
    const bool capture = rows != nullptr && columns > 0 && !*captured;
    if (capture) {
      *captured = true;
      rows->columns.clear();
      rows->rows.clear();
      for (int i = 0; i < columns; ++i) {
        const char* name = sqlite3_column_name(st, i);
        rows->columns.emplace_back(name ? name : "");
      }
    }
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      if (!capture) continue;
      Row row;
      row.reserve(static_cast<size_t>(columns));
      for (int i = 0; i < columns; ++i) row.push_back(ColumnValue(st, i));
      rows->rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) throw FailFromDb();
  }

  sqlite3* db_;
  std::shared_ptr<const Clock> clock_;  // kept alive for getdate()
  Context context_;
  std::vector<Diagnostic> errors_;
  ParameterisedSql parameters_;  // reused: its buffers keep their capacity
  // Shapes run to kilobytes (a staged row's column list): hashed eight bytes a step.
  struct ShapeHash {
    size_t operator()(const std::string& shape) const { return QuickHash(shape); }
  };
  std::unordered_map<std::string, Cached, ShapeHash> cache_;
  uint64_t uses_ = 0;
};

}  // namespace

bool IsSqliteConnection(const Connection& connection) {
  return dynamic_cast<const SqliteConnection*>(&connection) != nullptr;
}

sqlite3* SqliteHandle(Connection& connection) {
  auto* sqlite = dynamic_cast<SqliteConnection*>(&connection);
  return sqlite != nullptr ? sqlite->handle() : nullptr;
}

void ExecuteSqliteScript(Connection& connection, const std::string& sql) {
  auto* sqlite = dynamic_cast<SqliteConnection*>(&connection);
  if (sqlite == nullptr) {
    throw DbError("not an embedded database connection", "SQLITE_MISUSE", SQLITE_MISUSE);
  }
  sqlite->ExecuteScript(sql);
}

std::unique_ptr<Connection> OpenSqliteConnection(const std::string& path) {
  return OpenSqliteConnection(path, SqliteOptions{});
}

namespace {

// Failed batches in the file carry decrypted buyer data: a new file is the owner's alone,
// whatever the umask. SQLite gives its -wal and -shm companions the main file's mode.
void CreateOwnerOnly(const std::string& path) {
#ifndef _WIN32
  if (path.empty() || path == ":memory:" || StartsWith(path, "file:")) return;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;  // there already, or not creatable: sqlite3_open_v2 reports the latter
  ::fchmod(fd, 0600);
  ::close(fd);
#else
  (void)path;
#endif
}

}  // namespace

std::unique_ptr<Connection> OpenSqliteConnection(const std::string& path,
                                                 const SqliteOptions& options) {
  CreateOwnerOnly(path);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  auto fail = [&](int code) -> DbError {
    std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    int extended = db != nullptr ? sqlite3_extended_errcode(db) : code;
    if (db != nullptr) sqlite3_close_v2(db);
    return ErrorFromCode(extended, message + ": " + path);
  };
  if (rc != SQLITE_OK) throw fail(rc);
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, options.busy_timeout_ms);
  // WAL lets the grids read while a page batch is being written. The first statement also
  // proves the file is a database. No foreign keys: the ERP tables declare no relations.
  rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw fail(rc);

  std::shared_ptr<const Clock> clock =
      options.clock ? options.clock : std::make_shared<SystemClock>();
  sqlite3_create_function_v2(db, "len", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, LenFunction,
                             nullptr, nullptr, nullptr);
  // The tables' CHECK constraints, triggers and text collations name these: a file of this
  // product opened without them refuses every write to those tables.
  constexpr int kRule = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  sqlite3_create_function_v2(db, kSqlServerCheckFunction, 4, kRule, nullptr, SqlServerCheckFunction,
                             nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(db, kSqlServerValueFunction, 2, kRule, nullptr, SqlServerValueFunction,
                             nullptr, nullptr, nullptr);
  sqlite3_create_collation_v2(db, kSqlServerCollation, SQLITE_UTF8, nullptr,
                              CaseInsensitiveCollation, nullptr);
  sqlite3_create_function_v2(db, "getdate", 0, SQLITE_UTF8, const_cast<Clock*>(clock.get()),
                             GetDateFunction, nullptr, nullptr, nullptr);
  return std::make_unique<SqliteConnection>(db, std::move(clock));
}

}  // namespace ob::db
