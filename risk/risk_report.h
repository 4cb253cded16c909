// The one place every risk-service report goes through. Reports are made only when the
// setting IsHCLog is on; a report that cannot be made because the public address or the
// machine id is unknown is recorded in the ERP's operation log (sOprLogHis) instead.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "api/http_client.h"
#include "api/public_address.h"
#include "core/time.h"
#include "db/database.h"
#include "download/activity_log.h"
#include "download/download_context.h"
#include "risk/risk_request.h"

namespace ob::risk {

// The sOprLogHis record of a report that could not be sent.
std::string OprLogStatement(std::string_view machine_id, std::string_view public_address,
                            std::string_view kind, std::string_view subject, std::string_view text);

class RiskService final : public RiskReporter {
 public:
  // is_hc_log is asked at every report, so ticking or unticking "回传订单日志" in a running
  // window counts from the next report on. machine_id: MachineId() in production;
  // report_session_id: MakeReportSessionId(), made once per start. The address lookup asks
  // config.address_echo_url.
  RiskService(RiskConfig config, std::function<bool()> is_hc_log, std::string machine_id,
              std::string report_session_id, api::HttpClient& http, db::Database& db,
              ActivityLog& log, const Clock& clock, api::PublicAddressLookup::WaitFn wait = {});

  // The answer of the service (JSON), or empty: reports off, blank subject, no address or
  // machine id (then the sOprLogHis row is written), or no answer. The shop number is
  // accepted and not used.
  std::string ReportRiskEvent(std::string_view shop_no, std::string_view subject,
                              std::string_view kind, std::string_view text) override;

  const std::string& machine_id() const { return machine_id_; }
  const std::string& report_session_id() const { return report_session_id_; }

 private:
  RiskConfig config_;
  std::function<bool()> is_hc_log_;
  std::string machine_id_;
  std::string report_session_id_;
  api::HttpClient& http_;
  db::Database& db_;
  ActivityLog& log_;
  const Clock& clock_;
  api::PublicAddressLookup address_;
};

}  // namespace ob::risk
