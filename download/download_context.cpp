#include "download/download_context.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/text.h"

namespace ob {

namespace {

std::vector<std::string> SplitAt(std::string_view text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(sep, start);
    parts.emplace_back(text.substr(start, at == std::string_view::npos ? text.npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return parts;
}

// The boolean reading the ERP's own flags use: true/false words (any case) or a whole number,
// non-zero = true.
std::optional<bool> ParseBoolean(std::string_view raw) {
  std::string text = Trim(raw);
  if (EqualsIgnoreCase(text, "true")) return true;
  if (EqualsIgnoreCase(text, "false")) return false;
  if (text.empty()) return std::nullopt;
  size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (i == text.size()) return std::nullopt;
  bool nonzero = false;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    if (text[i] != '0') nonzero = true;
  }
  return nonzero;
}

}  // namespace

bool ErpGenerationEnabled(const SettingsFile& settings, bool embedded_database) {
  return settings.GetBool(kSectionBrindle, kErpGenerationKey, !embedded_database);
}

// The page counter takes exactly the sizes the PageSize key allows.
static_assert(SettingKeyFor(&BrindleSettings::PageSize).min == kTradePageBounds.min_size &&
              SettingKeyFor(&BrindleSettings::PageSize).max == kTradePageBounds.max_size);

DownloadOptions ReadDownloadOptions(const SettingsFile& settings, bool embedded_database) {
  const Settings s = settings.Read();
  DownloadOptions o;
  // Read keeps PageSize and IncHour within their keys' ranges.
  o.page_size = s.brindle.PageSize;
  o.inc_hour = s.brindle.IncHour;
  o.is_hc_log = s.brindle.IsHCLog;
  o.is_inc_log = s.brindle.IsIncLog;
  o.edition = s.server.QXRCaption;
  o.timeout_retries = settings.ReadInteger(kTimeoutRetriesSetting);
  o.wait_scale = settings.ReadScale(kWaitScaleSetting);
  o.erp_generation = ErpGenerationEnabled(settings, embedded_database);
  o.jj_refunds = s.brindle.JJRefundsTime;
  return o;
}

bool ReadStoreEncrypted(db::Database& db) {
  try {
    db::QueryResult r = db.QueryValue(kStoreEncryptedQuery);
    if (r.IsNull()) return false;
    auto pieces = SplitAt(r.value().AsText(), '|');
    if (pieces.size() < 35) return false;
    return ParseBoolean(pieces[34]).value_or(false);
  } catch (const std::exception&) {
    return false;
  }
}

ExchangeTally& ExchangeTally::operator+=(const ExchangeTally& o) {
  requests += o.requests;
  failed_exchanges += o.failed_exchanges;
  error_answers += o.error_answers;
  staged_new += o.staged_new;
  refreshed += o.refreshed;
  failed_batches += o.failed_batches;
  pending_new += o.pending_new;
  pending_refreshed += o.pending_refreshed;
  return *this;
}

void DownloadContext::SetShop(db::ShopRecord shop) {
  shop_ = std::move(shop);
  auth_ = api::TAuth{shop_.AppKey,     shop_.AppSecret,      shop_.SessionKey,
                     shop_.SessionUrl, shop_.APIUrl,         {},
                     shop_.RefreshToken, shop_.taobao_user_id, shop_.ShopNo};
  log.AddSecret(shop_.AppSecret);
  log.AddSecret(shop_.SessionKey);
  log.AddSecret(shop_.RefreshToken);
}

void RunErpGenerationIfEnabled(bool enabled, ErpGenerationForm form, db::Database& db,
                               ActivityLog& log, const Clock& clock) {
  if (!enabled) {
    log.Progress(Stamped(clock, kErpGenerationOffLine));
    return;
  }
  RunErpGeneration(form, db, log, clock);
}

}  // namespace ob
