// The one place where the product's T-SQL statement texts are adapted for SQLite.
//
// The statements are built for SQL Server and stay that way; the embedded database receives
// each statement (after the ExecBatch frame is removed and the batch split at carriage
// returns, see tsql.h) through AdaptStatement. Every rewrite works on tokens, so string
// literals, quoted identifiers and comments are never changed: a carriage return, a quote
// or the words WITH(NOLOCK) inside a literal are data.
//
// Rewrites, in the order they are applied:
//   N'text'                     -> 'text'            (SQLite has no N prefix)
//   t WITH(NOLOCK)              -> t                 (any table-hint list of WITH ( ... ))
//   ISNULL(a, b)                -> IFNULL(a, b)      (ISNULL is an SQLite keyword)
//   a +'-' + b                  -> a ||'-' || b      (string concatenation, see below)
//   SELECT TOP n ... [ORDER BY] -> SELECT ... LIMIT n   (n a number or (number))
//   SELECT name =expr, ...      -> SELECT expr AS name, ...   (select lists only)
//   UPDATE t SET t.col =v, ...  -> UPDATE t SET col =v, ...
//   DELETE t [WHERE ...]        -> DELETE FROM t [WHERE ...]
//   EXEC[UTE] name arg, ...     -> a procedure call (see procedures.h), not SQL
//   'a<NUL>b'                   -> ('a'||char(0)||'b')   (SQLite's tokenizer stops at a NUL)
// LEN and GETDATE need no rewrite: the SQLite backend registers len() and getdate().
//
// Limits (the product's statements stay inside them; the statement-form tests prove it):
// - Concatenation: without column types, "+" cannot be told from addition. A chain of
//   operands joined by "+" becomes a chain of "||" when one of its operands is a string
//   literal ('a' + b + c, b + '-' + c); "+" between columns or functions only stays
//   addition. A literal holding a number ('5' + 3) is taken as text, where SQL Server would
//   add.
// - TOP n PERCENT / WITH TIES are not adapted; TOP in a SELECT that is followed by UNION
//   limits the whole compound.
// - Only the WITH (...) hint form is removed, not the old "t (NOLOCK)" form.
// - One EXEC per statement; arguments are positional literals (texts, numbers, NULL, bare
//   words as texts); named @parameters are refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/value.h"

namespace ob::db {

struct AdaptedStatement {
  enum class Kind { kSql, kExec, kEmpty };
  Kind kind = Kind::kSql;
  std::string sql;               // kSql: the SQLite text
  std::string procedure;         // kExec: the name as written (owner prefix removed)
  std::vector<Value> arguments;  // kExec
};

// An adapted SQLite text in the form the embedded backend prepares once per shape: each
// string literal and each whole number of the text replaced by a numbered parameter (?1, ?2,
// ...), with the values to bind, in order. A text bound as text and a number bound as a 64-bit
// integer take the same type affinity, column checks and collation as the literals would, so
// the statement stores and finds exactly what its literal form does. Numbers stay in the text
// of statements with ORDER BY or GROUP BY (a number there names a column).
struct ParameterisedSql {
  struct Value {
    bool text = false;
    size_t offset = 0, length = 0;  // text: the value's bytes in `texts`
    int64_t number = 0;
  };
  bool usable = false;  // false: the text must run as it stands
  std::string shape;
  std::vector<Value> values;
  std::string texts;  // the text values, quotes undoubled, one after another
  std::string_view TextOf(const Value& v) const {
    return std::string_view(texts).substr(v.offset, v.length);
  }
};

// Adapts one statement (no carriage-return separators outside literals). Throws DbError
// for an EXEC it cannot read. The statement is read once; only the rewrites it has something
// for run. With `parameters`, a kSql statement's parameter form is filled in too (usable is
// false for statements other than SELECT, INSERT, UPDATE and DELETE, and for texts that hold
// what binding could change: comments, blob literals, SQLite's own parameter marks, an
// unterminated literal).
AdaptedStatement AdaptStatement(std::string_view statement, ParameterisedSql* parameters = nullptr);

// The same, always through the token list and every rewrite that applies. AdaptStatement reads
// a plain staged row (nothing to rewrite but N prefixes, every value bindable) in one pass
// instead; the tests and the fuzz target hold the two equal.
AdaptedStatement AdaptStatementTokenwise(std::string_view statement,
                                         ParameterisedSql* parameters = nullptr);

// The parameter form of a plain staged row alone, read in one pass as AdaptStatement reads it,
// for a caller that runs it bound and needs the SQLite text only if that fails; false (and
// usable false) when the statement needs AdaptStatement.
bool ReadPlainRow(std::string_view statement, ParameterisedSql* parameters);

// The parameter form of a text already adapted; false when it must run as it stands.
bool ParameteriseSql(std::string_view sql, ParameterisedSql* out);

// The SQL rewrites alone (everything above but EXEC recognition), for tests and tools.
std::string AdaptSql(std::string_view statement);

}  // namespace ob::db
