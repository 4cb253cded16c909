// The ERP procedures that turn staged rows into ERP orders, run at fixed points of the
// schedule and by the manual button, with their timing logged.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "core/time.h"
#include "db/database.h"
#include "download/activity_log.h"

namespace ob {

enum class ErpGenerationForm {
  kOrderPass,          // end of the order pass
  kEveryThreeMinutes,  // the 3-minute generation
  kTradeSuccess,       // end of the trade-success pass
  kRefundPass,         // end of the refund pass
  kManual,             // the "手动生成订单" button
};

// The program name every procedure gets, as a quoted literal.
inline constexpr const char* kProgramName = "BRINDLE";

std::string ErpGenerationText(ErpGenerationForm form);

using TickSource = std::function<std::chrono::steady_clock::time_point()>;

// Runs one timed form: Begin line, ExecBatch, OK/Fail line with the elapsed seconds, on
// failure the statement and the error on the error pane. Never throws.
void RunErpGeneration(ErpGenerationForm form, db::Database& db, ActivityLog& log,
                      const Clock& clock, const TickSource& ticks = {});

// The manual form: true when the batch committed ("生成ERP订单成功！"), false otherwise
// ("生成ERP订单失败！"), exceptions included. Writes nothing to the log.
bool RunManualErpGeneration(db::Database& db);
// The same, keeping the reason of a failure (ExecBatch's error text or the exception's
// message) for callers that can show it, such as the command line.
struct ManualGenerationResult {
  bool ok = false;
  std::string error;
};
ManualGenerationResult RunManualErpGenerationWithReason(db::Database& db);
inline constexpr const char* kManualGenerationOk = "生成ERP订单成功！";
inline constexpr const char* kManualGenerationFailed = "生成ERP订单失败！";

}  // namespace ob
