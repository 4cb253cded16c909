#include "download/columns.h"

#include <cstdlib>
#include <string_view>

#include "core/text.h"
#include "db/schema.h"

namespace ob::kit {

namespace {

enum class Kind { kUnicodeText, kOther, kWhole, kDecimal, kDateTime };

// The kind of a declared SQL Server type by how it begins, letter case ignored.
Kind KindOfType(std::string_view type) {
  static constexpr struct {
    std::string_view prefix;
    Kind kind;
  } kKinds[] = {
      {"nvarchar", Kind::kUnicodeText},
      {"nchar", Kind::kUnicodeText},
      {"ntext", Kind::kUnicodeText},
      {"datetime", Kind::kDateTime},
      {"smalldatetime", Kind::kDateTime},
      {"date", Kind::kDateTime},
      {"decimal", Kind::kDecimal},
      {"numeric", Kind::kDecimal},
      {"money", Kind::kDecimal},
      {"smallmoney", Kind::kDecimal},
      {"float", Kind::kDecimal},
      {"real", Kind::kDecimal},
      {"int", Kind::kWhole},
      {"bigint", Kind::kWhole},
      {"smallint", Kind::kWhole},
      {"tinyint", Kind::kWhole},
      {"bit", Kind::kWhole},
  };
  for (const auto& k : kKinds) {
    if (type.size() >= k.prefix.size() &&
        EqualsIgnoreCase(type.substr(0, k.prefix.size()), k.prefix)) {
      return k.kind;
    }
  }
  return Kind::kOther;
}

Kind KindOf(std::string_view table, std::string_view column) {
  const db::SchemaColumn* c = db::FindSchemaColumn(table, column);
  return c == nullptr ? Kind::kOther : KindOfType(c->type);
}

bool IsQuoted(std::string_view literal) {
  return literal.size() >= 2 && literal.front() == '\'' && literal.back() == '\'';
}

// What SQL Server would refuse or lose is written in the form it takes: a blank amount, count
// or date (a JSON null or "" from the platform) becomes the column's default or NULL instead
// of '' (which fails the whole page with a conversion error in a decimal column and stores
// 1900-01-01 in a date-time one), and
// non-ASCII text for a Unicode column gets the N prefix so characters outside the database's
// code page (emoji, rare characters) are not stored as '?'. The literal is the tail of `out`
// from `start`. Only a quoted literal that is blank or holds non-ASCII text can change, so
// only such a literal asks the schema for its column's kind.
void TypeLiteral(std::string& out, size_t start, std::string_view table,
                 std::string_view column_name, std::string_view fallback) {
  const std::string_view literal = std::string_view(out).substr(start);
  if (!IsQuoted(literal)) return;
  const std::string_view inner = literal.substr(1, literal.size() - 2);
  bool ascii = true;
  for (unsigned char c : inner) ascii = ascii && c < 0x80;
  const bool blank = IsBlank(TrimView(inner));
  if (ascii && !blank) return;
  const Kind kind = KindOf(table, column_name);
  switch (kind) {
    case Kind::kUnicodeText:
      // Plain ASCII loses nothing; the statement keeps its usual form then.
      if (!ascii) out.insert(start, 1, 'N');
      return;
    case Kind::kWhole:
    case Kind::kDecimal:
    case Kind::kDateTime: {
      if (!blank) return;
      const bool no_default = IsBlank(fallback) || EqualsIgnoreCase(TrimView(fallback), "null");
      // SQL Server reads '' as 0 in a whole-number or bit column; only a default changes it.
      if (kind == Kind::kWhole && no_default) return;
      out.resize(start);
      if (no_default) {
        out += "null";
      } else {
        AppendSqlLiteral(out, fallback);
      }
      return;
    }
    case Kind::kOther:
      return;
  }
}

// The column an UPDATE piece such as "    , seller_name =" sets.
std::string_view PieceColumn(std::string_view piece) {
  const size_t b = piece.find_first_not_of(" ,\t");
  if (b == std::string_view::npos) return {};
  const size_t e = piece.find_first_of(" =\t", b);
  return piece.substr(b, e == std::string_view::npos ? piece.npos : e - b);
}

// Statements are built by appending each value in place; a page holds thousands of them.
void AppendLiteralFor(std::string& out, const api::Json& object, std::string_view table,
                      const Column& column, std::string_view column_name) {
  const size_t start = out.size();
  if (column.form == Literal::kInteger) {
    AppendSqlLiteral(out, api::ReadJsonInteger(object, column.member,
                                               std::strtoll(column.fallback, nullptr, 10)));
  } else {
    api::AppendJsonLiteral(out, object, column.member, column.fallback);
  }
  TypeLiteral(out, start, table, column_name, column.fallback);
}

}  // namespace

std::string ColumnLiteral(const api::Json& object, std::string_view table, const Column& column) {
  std::string out;
  AppendLiteralFor(out, object, table, column, column.ColumnName());
  return out;
}

std::string ValuesList(const api::Json& object, std::string_view table,
                       std::initializer_list<Column> columns) {
  std::string out;
  bool first = true;
  for (const Column& c : columns) {
    if (!first) out += ",";
    first = false;
    AppendLiteralFor(out, object, table, c, c.ColumnName());
  }
  return out;
}

std::string SetList(const api::Json& object, std::string_view table,
                    std::initializer_list<SetColumn> pieces) {
  std::string out;
  for (const SetColumn& p : pieces) {
    out += p.piece;
    AppendLiteralFor(
        out, object, table, p.value,
        p.value.column != nullptr ? std::string_view(p.value.column) : PieceColumn(p.piece));
  }
  return out;
}

}  // namespace ob::kit
