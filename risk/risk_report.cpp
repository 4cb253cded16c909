#include "risk/risk_report.h"

#include "core/text.h"
#include "download/exchange.h"

namespace ob::risk {

std::string OprLogStatement(std::string_view machine_id, std::string_view public_address,
                            std::string_view kind, std::string_view subject,
                            std::string_view text) {
  const std::string mid = SqlLiteral(machine_id);
  const std::string detail = "IP:" + std::string(public_address) + ";接口:" + std::string(kind) +
                             ";操作:" + std::string(text) + ";tradeIds:" + std::string(subject);
  return "INSERT INTO sOprLogHis(DptID, FilialeID, RelCode, FuncID, FuncName,   OprType, OprID, "
         "OprName, OprComputer, OprComputerNO, ExecSQL)  VALUES (9999,9999," +
         mid + ",9999," + SqlLiteral("淘宝日志错误") + "," + SqlLiteral(kind) + ",9999," +
         SqlLiteral("API") + "," + mid + "," + mid + "," + SqlLiteral(detail) + ")";
}

RiskService::RiskService(RiskConfig config, std::function<bool()> is_hc_log, std::string machine_id,
                         std::string report_session_id, api::HttpClient& http, db::Database& db,
                         ActivityLog& log, const Clock& clock,
                         api::PublicAddressLookup::WaitFn wait)
    : config_(std::move(config)),
      is_hc_log_(std::move(is_hc_log)),
      machine_id_(std::move(machine_id)),
      report_session_id_(std::move(report_session_id)),
      http_(http),
      db_(db),
      log_(log),
      clock_(clock),
      address_(config_.address_echo_url, std::move(wait)) {
  log_.AddSecret(config_.secret);
}

std::string RiskService::ReportRiskEvent(std::string_view /*shop_no*/, std::string_view subject,
                                         std::string_view kind, std::string_view text) {
  // Checked before the address lookup, so that with reports off nothing leaves the machine.
  if (!is_hc_log_ || !is_hc_log_() || IsBlank(subject)) return {};
  const std::string public_address = address_.LookupPublicAddress(http_);
  if (!IsBlank(public_address) && !IsBlank(machine_id_)) {
    std::string url;
    const std::string answer = kit::Fetch(
        http_, log_, api::AnswerForm{},
        [&] {
          url = BuildRiskRequest(config_, clock_, kind, report_session_id_, public_address,
                                 machine_id_, subject, text);
          return url;
        },
        kit::OnFailure::kAnswerAndError);
    log_.Progress(url);
    log_.Progress(answer);
    return answer;
  }
  try {
    db_.ExecBatch(OprLogStatement(machine_id_, public_address, kind, subject, text));
  } catch (const std::exception&) {
    // The operation log is best effort.
  }
  return {};
}

}  // namespace ob::risk
