// Record mapping as column tables: each staging column names the answer member it is read from,
// the default for a missing member and the literal form, and the VALUES and SET lists of the
// staging statements are produced from the table.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "api/json_read.h"

namespace ob::kit {

enum class Literal {
  kValue,    // ReadJsonLiteral: quoted text, true/false 1/0, null bare
  kInteger,  // ReadJsonInteger, quoted (ids the platforms send as numbers)
};

struct Column {
  const char* member;
  const char* fallback = "";
  Literal form = Literal::kValue;
  // The staging column when it is not named like the member.
  const char* column = nullptr;
  std::string_view ColumnName() const { return column != nullptr ? column : member; }
};

// One "    , column =" piece of an UPDATE followed by its value.
struct SetColumn {
  const char* piece;
  Column value;
};

// The literal of one column's value for `table`.
std::string ColumnLiteral(const api::Json& object, std::string_view table, const Column& column);

// "v1,v2,...", in table order.
std::string ValuesList(const api::Json& object, std::string_view table,
                       std::initializer_list<Column> columns);
// piece1 v1 piece2 v2 ..., in table order.
std::string SetList(const api::Json& object, std::string_view table,
                    std::initializer_list<SetColumn> pieces);

}  // namespace ob::kit
