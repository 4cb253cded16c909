#include "download/context_factory.h"

#include <algorithm>

namespace ob {

std::unique_ptr<DownloadContext> MakeDownloadContext(const ContextParts& parts) {
  auto ctx = std::make_unique<DownloadContext>(parts.db, parts.http, parts.log, parts.waiter,
                                               parts.clock, parts.relay_key);
  DownloadOptions options = ReadDownloadOptions(parts.settings, parts.embedded_database);
  if (parts.shown != nullptr) {
    const Settings& s = *parts.shown;
    options.page_size =
        std::clamp(s.brindle.PageSize, kTradePageBounds.min_size, kTradePageBounds.max_size);
    options.inc_hour = std::clamp(s.brindle.IncHour, 1, 1440);
    options.is_hc_log = s.brindle.IsHCLog;
    options.is_inc_log = s.brindle.IsIncLog;
    options.edition = s.server.QXRCaption;
    options.jj_refunds = s.brindle.JJRefundsTime;
  }
  ctx->ApplyOptions(options);
  ctx->risk = parts.risk;
  if (parts.deploy != nullptr) {
    ctx->jd_key_service.server_url = parts.deploy->GetOr(deploy::kJdGatewayUrl, "");
    ctx->jd_key_service.runtime_tag = parts.deploy->GetOr(deploy::kJdRuntimeTag, "");
    ctx->jd_key_service.address_echo_url = parts.deploy->GetOr(deploy::kAddressEchoUrl, "");
  }
  return ctx;
}

}  // namespace ob
