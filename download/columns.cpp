#include "download/columns.h"

#include <cstdlib>

#include "core/text.h"

namespace ob::kit {

std::string ColumnLiteral(const api::Json& object, std::string_view /*table*/,
                          const Column& column) {
  if (column.form == Literal::kInteger) {
    return SqlLiteral(
        api::ReadJsonInteger(object, column.member, std::strtoll(column.fallback, nullptr, 10)));
  }
  return api::ReadJsonLiteral(object, column.member, column.fallback);
}

std::string ValuesList(const api::Json& object, std::string_view table,
                       std::initializer_list<Column> columns) {
  std::string out;
  bool first = true;
  for (const Column& c : columns) {
    if (!first) out += ",";
    first = false;
    out += ColumnLiteral(object, table, c);
  }
  return out;
}

std::string SetList(const api::Json& object, std::string_view table,
                    std::initializer_list<SetColumn> pieces) {
  std::string out;
  for (const SetColumn& p : pieces) {
    out += p.piece;
    out += ColumnLiteral(object, table, p.value);
  }
  return out;
}

}  // namespace ob::kit
