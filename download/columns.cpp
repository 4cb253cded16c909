#include "download/columns.h"

#include <cstdlib>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/text.h"
#include "db/schema.h"

namespace ob::kit {

namespace {

enum class Kind { kUnicodeText, kOther, kWhole, kDecimal, kDateTime };

Kind KindOfType(std::string_view declared) {
  const std::string type = ToLowerAscii(declared);
  for (const char* t : {"nvarchar", "nchar", "ntext"}) {
    if (StartsWith(type, t)) return Kind::kUnicodeText;
  }
  for (const char* t : {"datetime", "smalldatetime", "date"}) {
    if (StartsWith(type, t)) return Kind::kDateTime;
  }
  for (const char* t : {"decimal", "numeric", "money", "smallmoney", "float", "real"}) {
    if (StartsWith(type, t)) return Kind::kDecimal;
  }
  for (const char* t : {"int", "bigint", "smallint", "tinyint", "bit"}) {
    if (StartsWith(type, t)) return Kind::kWhole;
  }
  return Kind::kOther;
}

// Every value of every staged row asks for its column's kind, so the schema is read into an
// index once; names match without regard to ASCII case, as the schema's look-up does.
struct ColumnKey {
  std::string_view table, column;
};
struct FoldedHash {
  size_t operator()(const ColumnKey& k) const {
    size_t h = 1469598103934665603u;
    const auto add = [&h](std::string_view text) {
      for (char c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        h = (h ^ static_cast<unsigned char>(c)) * 1099511628211u;
      }
      h = (h ^ 0xFFu) * 1099511628211u;  // no byte of a name: keeps "ab"+"c" from "a"+"bc"
    };
    add(k.table);
    add(k.column);
    return h;
  }
};
struct FoldedEqual {
  bool operator()(const ColumnKey& a, const ColumnKey& b) const {
    return EqualsIgnoreCase(a.table, b.table) && EqualsIgnoreCase(a.column, b.column);
  }
};

Kind KindOf(std::string_view table, std::string_view column) {
  static const auto* const kinds = [] {
    auto* index = new std::unordered_map<ColumnKey, Kind, FoldedHash, FoldedEqual>();
    std::vector<std::string_view> seen;
    for (const db::SchemaTable& t : db::SchemaTables()) {
      // The first table of a name is the one the schema's look-up finds.
      bool again = false;
      for (std::string_view name : seen) again = again || EqualsIgnoreCase(name, t.name);
      if (again) continue;
      seen.push_back(t.name);
      for (const db::SchemaColumn& c : t.columns)
        index->emplace(ColumnKey{t.name, c.name}, KindOfType(c.type));
    }
    return index;
  }();
  const auto it = kinds->find(ColumnKey{table, column});
  return it == kinds->end() ? Kind::kOther : it->second;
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
// from `start`.
void TypeLiteral(std::string& out, size_t start, Kind kind, std::string_view fallback) {
  const std::string_view literal = std::string_view(out).substr(start);
  if (!IsQuoted(literal)) return;
  switch (kind) {
    case Kind::kUnicodeText:
      // Plain ASCII loses nothing; the statement keeps its usual form then.
      for (unsigned char c : literal) {
        if (c >= 0x80) {
          out.insert(start, 1, 'N');
          return;
        }
      }
      return;
    case Kind::kWhole:
    case Kind::kDecimal:
    case Kind::kDateTime: {
      if (!IsBlank(Trim(literal.substr(1, literal.size() - 2)))) return;
      const bool no_default = IsBlank(fallback) || EqualsIgnoreCase(Trim(fallback), "null");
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
  TypeLiteral(out, start, KindOf(table, column_name), column.fallback);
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
