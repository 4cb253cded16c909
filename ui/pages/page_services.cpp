#include "ui/pages/page_services.h"

#include <exception>

#include "core/text.h"

namespace ob::ui {

bool CanRun(const PageServices& services, std::string_view routine) {
  if (services.actions == nullptr) return false;
  const Routine* r = services.actions->routines().Find(routine);
  return r != nullptr && r->built();
}

QueryFill RunPageQuery(db::Database& db, const std::string& text,
                       const std::vector<std::string>& columns_when_failed) {
  QueryFill fill;
  try {
    std::optional<db::ResultSet> rows = db.OpenQuery(text);
    if (rows) {
      fill.rows = std::move(*rows);
      fill.ok = true;
      return fill;
    }
    fill.error = "数据库查询失败";
  } catch (const std::exception& e) {
    // The pool raises when it cannot lend a connection; the page stays usable.
    fill.error = e.what();
  }
  fill.rows.columns = columns_when_failed;
  return fill;
}

void MaskColumns(db::ResultSet& rows, const std::vector<std::string>& columns) {
  for (const auto& name : columns) {
    int c = rows.ColumnIndex(name);
    if (c < 0) continue;
    for (auto& row : rows.rows) {
      if (static_cast<size_t>(c) >= row.size()) continue;
      db::Value& v = row[c];
      v = (v.IsNull() || IsBlank(v.AsText())) ? db::Value::Text("") : db::Value::Text(kSecretMask);
    }
  }
}

std::string DateText(const ChinaTime& t) { return FormatDate(t); }

}  // namespace ob::ui
