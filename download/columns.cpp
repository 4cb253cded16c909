#include "download/columns.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/hash.h"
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

// Every value of every staged row asks for its column's kind, so the schema is read once into
// an open table keyed by table and column name (ASCII case ignored, as the schema's look-up
// does), and a statement's table name is hashed once for all its values.
class KindIndex {
 public:
  KindIndex() {
    size_t count = 0;
    for (const db::SchemaTable& t : db::SchemaTables()) count += t.columns.size();
    size_t size = 16;
    while (size < 2 * count) size *= 2;
    slots_.resize(size);
    mask_ = size - 1;
    std::vector<std::string_view> seen;
    for (const db::SchemaTable& t : db::SchemaTables()) {
      // The first table of a name is the one the schema's look-up finds.
      bool again = false;
      for (std::string_view name : seen) again = again || EqualsIgnoreCase(name, t.name);
      if (again) continue;
      seen.push_back(t.name);
      const uint64_t table = TableHash(t.name);
      for (const db::SchemaColumn& c : t.columns) {
        Slot& slot = slots_[Probe(table, t.name, c.name)];
        if (!slot.used) slot = Slot{t.name, c.name, KindOfType(c.type), true};
      }
    }
  }
  static uint64_t TableHash(std::string_view table) { return QuickHash(table, true); }
  Kind Find(uint64_t table_hash, std::string_view table, std::string_view column) const {
    const Slot& slot = slots_[Probe(table_hash, table, column)];
    return slot.used ? slot.kind : Kind::kOther;
  }

 private:
  struct Slot {
    std::string_view table, column;
    Kind kind = Kind::kOther;
    bool used = false;
  };
  // The slot of the name, or the free slot where it would go (the table is never full).
  size_t Probe(uint64_t table_hash, std::string_view table, std::string_view column) const {
    for (size_t i = QuickHash(column, true, table_hash) & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (!slot.used ||
          (EqualsIgnoreCase(slot.column, column) && EqualsIgnoreCase(slot.table, table))) {
        return i;
      }
    }
  }
  std::vector<Slot> slots_;
  size_t mask_ = 0;
};

const KindIndex& Kinds() {
  static const auto* const index = new KindIndex();
  return *index;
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
      if (!IsBlank(TrimView(literal.substr(1, literal.size() - 2)))) return;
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
void AppendLiteralFor(std::string& out, const api::Json& object, uint64_t table_hash,
                      std::string_view table, const Column& column, std::string_view column_name) {
  const size_t start = out.size();
  if (column.form == Literal::kInteger) {
    AppendSqlLiteral(out, api::ReadJsonInteger(object, column.member,
                                               std::strtoll(column.fallback, nullptr, 10)));
  } else {
    api::AppendJsonLiteral(out, object, column.member, column.fallback);
  }
  TypeLiteral(out, start, Kinds().Find(table_hash, table, column_name), column.fallback);
}

}  // namespace

std::string ColumnLiteral(const api::Json& object, std::string_view table, const Column& column) {
  std::string out;
  AppendLiteralFor(out, object, KindIndex::TableHash(table), table, column, column.ColumnName());
  return out;
}

std::string ValuesList(const api::Json& object, std::string_view table,
                       std::initializer_list<Column> columns) {
  std::string out;
  const uint64_t table_hash = KindIndex::TableHash(table);
  bool first = true;
  for (const Column& c : columns) {
    if (!first) out += ",";
    first = false;
    AppendLiteralFor(out, object, table_hash, table, c, c.ColumnName());
  }
  return out;
}

std::string SetList(const api::Json& object, std::string_view table,
                    std::initializer_list<SetColumn> pieces) {
  std::string out;
  const uint64_t table_hash = KindIndex::TableHash(table);
  for (const SetColumn& p : pieces) {
    out += p.piece;
    AppendLiteralFor(
        out, object, table_hash, table, p.value,
        p.value.column != nullptr ? std::string_view(p.value.column) : PieceColumn(p.piece));
  }
  return out;
}

}  // namespace ob::kit
