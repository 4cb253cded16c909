// The Chinese areas (provinces, cities, districts) of the Taobao platform, replacing the
// contents of sTaobao_Area as one transaction.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "api/json_read.h"
#include "download/download_context.h"

namespace ob::extras {

inline constexpr const char* kAreasDoneMessage = "获得地址成功！";

struct AreasOutcome {
  bool ok = false;
  std::string error;  // why the table was left as it was
  size_t areas = 0;   // rows written
};

// Asks the platform with the context's shop credentials and, only when the whole list came
// back readable, deletes the old rows and inserts the new ones in one batch. Any failure
// leaves the previous table whole.
AreasOutcome RefreshAreas(DownloadContext& ctx);

// The statement batch that replaces the table with the areas of `list` (elements that are
// not objects are refused: nullopt).
std::optional<std::string> AreasBatch(const api::Json& list);

}  // namespace ob::extras
