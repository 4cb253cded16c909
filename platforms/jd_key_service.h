// JD's data-encryption key service as the order download uses it: the voucher for the shop's
// token, the master keys it opens, the INIT, EVENT and STATISTIC reports, and the key step
// before a page's consignee fields are decrypted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "api/jd_keys.h"
#include "download/download_context.h"
#include "download/exchange.h"

namespace ob::platforms {

// Repeats after an answer that is not a success, besides the first request.
inline constexpr int kJdVoucherRetries = 8;
inline constexpr int kJdMasterKeyRetries = 10;
// The statistics report goes out on every call in these first minutes of the hour.
inline constexpr int kJdStatisticMinutes = 15;

inline constexpr const char* kJdVoucherMethod = "jingdong.jos.voucher.info.get";
inline constexpr const char* kJdMasterKeyMethod = "jingdong.jos.master.key.get";
inline constexpr const char* kJdReportMethod = "jingdong.jos.secret.api.report.get";

// Where JD puts its error and the members that may carry a sign.
extern const kit::ErrorShape kJdErrorShape;

// A JD request ("method=" and "360buy_param_json=") through the relay; the answer as UTF-8,
// empty (after the network line) when nothing usable came back.
std::string FetchJd(DownloadContext& ctx, std::string_view method, const std::string& param_json);

// True epoch milliseconds: JD refuses key requests whose time is off.
int64_t JdMillis(const Clock& clock);

// The key step of a JD order page: fetches the shop's keys when the store has none, and in
// the first minutes of the hour sends the statistics report. True when the shop has keys.
bool JdKeyStep(DownloadContext& ctx);

// The voucher for the shop's token, then its master keys into the store (both repeated up to
// their limits when JD does not answer with a success).
void FetchJdVoucher(DownloadContext& ctx);
void FetchJdMasterKeys(DownloadContext& ctx, const api::JdVoucher& voucher);

// kind "INIT", "EVENT" or "STATISTIC"; counts only go into the statistics report.
void SendJdKeyReport(DownloadContext& ctx, std::string_view kind, std::string_view service,
                     std::string_view voucher_id, api::JdCounts counts = {});

// The report's attribute text (compact JSON, members in JD's order).
std::string JdKeyReportAttribute(std::string_view kind, std::string_view host,
                                 std::string_view service, std::string_view voucher_id,
                                 std::string_view env, int64_t ts_ms, api::JdCounts counts);
// "product|version|tag|processor" of this machine; a part that cannot be read stays empty.
std::string JdClientEnvironment(std::string_view runtime_tag);
// 40 characters from 0-9, A-Z and a-o.
std::string JdBusinessId();
// An answer or request as it may be logged: tokens, vouchers and keys replaced by "***".
std::string JdLoggable(std::string_view text);

}  // namespace ob::platforms
