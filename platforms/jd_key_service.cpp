#include "platforms/jd_key_service.h"

#include <sys/utsname.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "api/json_read.h"
#include "api/public_address.h"
#include "api/requests.h"
#include "core/crypto.h"
#include "core/text.h"

namespace ob::platforms {

const kit::ErrorShape kJdErrorShape{"error_response", {"code", "zh_desc", "en_desc", "msg"}};

namespace {

using Ordered = nlohmann::ordered_json;

bool IsSecretMember(std::string_view name) {
  for (std::string_view s : {"access_token", "voucher", "key", "key_string", "voucher_key"}) {
    if (name == s) return true;
  }
  return false;
}

void MaskSecrets(api::Json& j) {
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (IsSecretMember(it.key()) && !it.value().is_structured()) {
        it.value() = "***";
      } else {
        MaskSecrets(it.value());
      }
    }
  } else if (j.is_array()) {
    for (auto& e : j) MaskSecrets(e);
  }
}

// The answer object of a key-service call, or nullptr with the answer on the progress pane.
const api::Json* KeyServiceResponse(DownloadContext& ctx, const kit::Answer& answer,
                                    const char* member) {
  const api::Json* outer =
      kit::ResponseObject(ctx, kit::Answer(JdLoggable(answer.text)), member, "error_response");
  if (outer == nullptr) return nullptr;
  // ResponseObject looked at the masked copy; read the real one.
  const api::Json* real = kit::ObjectAt(*answer.json, {member, "response"});
  if (real == nullptr) ctx.log.Progress(JdLoggable(answer.text));
  return real;
}

bool CodeIsZero(const api::Json& object, const char* member) {
  return object.contains(member) && Trim(api::ReadJsonText(object, member)) == "0";
}

std::string ReadRelease(const char* path, std::string_view key) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (!StartsWith(line, key)) continue;
    std::string v = Trim(line.substr(key.size()));
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return v;
  }
  return {};
}

std::string ProcessorName() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (!StartsWith(line, "model name")) continue;
    const size_t colon = line.find(':');
    return colon == std::string::npos ? std::string() : Trim(line.substr(colon + 1));
  }
  return {};
}

void StoreServiceKeys(DownloadContext& ctx, const api::JdVoucher& voucher, const api::Json& entry) {
  const std::string service = Trim(api::ReadJsonText(entry, "service"));
  if (const api::Json* keys = kit::ArrayAt(entry, {"keys"})) {
    for (const api::Json& key : *keys) {
      if (!key.is_object()) continue;
      api::JdKeyRow row{ctx.shop().ShopNo,
                        service,
                        voucher.id,
                        voucher.key,
                        Trim(api::ReadJsonText(key, "id")),
                        Trim(api::ReadJsonText(key, "key_status", "0")),
                        Trim(api::ReadJsonText(key, "key_string")),
                        Trim(api::ReadJsonText(key, "version"))};
      if (row.key_id.empty() || row.key_string.empty()) continue;
      ctx.log.AddSecret(row.key_string);
      // Every key is kept whatever its status: fields written under an older version or
      // another granted service still name it. A key that is not what its digest says would
      // only turn fields into garbage.
      if (key.contains("key_digest") &&
          !api::JdKeyDigestMatches(row.key_string, api::ReadJsonText(key, "key_digest"))) {
        ctx.log.Progress(Stamped(ctx.clock, "：京东密钥（" + service + " 版本" + row.key_version +
                                                "）与摘要不符，未使用"));
        continue;
      }
      ctx.jd_keys->Add(std::move(row));
    }
  }
  SendJdKeyReport(ctx, "EVENT", service, voucher.id);
}

}  // namespace

std::string JdLoggable(std::string_view text) {
  auto json = api::ParseJson(text);
  if (!json || !json->is_structured()) return std::string(text);
  MaskSecrets(*json);
  return json->dump();
}

std::string FetchJd(DownloadContext& ctx, std::string_view method, const std::string& param_json) {
  return kit::Fetch(
      ctx, api::FormOf(api::Platform::kJd),
      [&] {
        api::ParamList list{"method=" + std::string(method), "360buy_param_json=" + param_json};
        return api::BuildJdRequest(list, ctx.auth(), ctx.request_env());
      },
      kit::OnFailure::kNetworkLine);
}

int64_t JdMillis(const Clock& clock) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now().time_since_epoch())
      .count();
}

bool JdKeyStep(DownloadContext& ctx) {
  api::JdKeyStore& store = *ctx.jd_keys;
  const std::string& shop_no = ctx.shop().ShopNo;
  if (!store.HasShop(shop_no)) FetchJdVoucher(ctx);
  auto row = store.FirstOf(shop_no);
  if (!row) return false;
  if (ctx.clock.ChinaNow().minute < kJdStatisticMinutes) {
    SendJdKeyReport(ctx, "STATISTIC", row->service, row->voucher_id, store.TakeCounts());
  }
  return true;
}

void FetchJdVoucher(DownloadContext& ctx) {
  constexpr const char* kMember = "jingdong_jos_voucher_info_get_responce";
  Ordered param;
  param["access_token"] = ctx.auth().session_key;
  for (int retries = 0;;) {
    kit::Answer answer(FetchJd(ctx, kJdVoucherMethod, param.dump()));
    if (IsBlank(answer.text)) return;
    const api::Json* response = KeyServiceResponse(ctx, answer, kMember);
    if (response == nullptr) return;
    const std::string message = api::ReadJsonText(*response, "errorMsg");
    // JD's own clients go by the codes; the words are what the answer says beside them.
    const bool ok = message == "成功" || (CodeIsZero(*response, "errorCode") &&
                                          (!(*answer.json)[kMember].contains("code") ||
                                           CodeIsZero((*answer.json)[kMember], "code")));
    if (!ok) {
      ++retries;
      ctx.log.Progress(JdLoggable(answer.text));
      if (retries <= kJdVoucherRetries && !Contains(message, "The voucher is null")) continue;
      return;
    }
    const api::Json* data = kit::ObjectAt(*response, {"data"});
    auto voucher = data ? api::ReadJdVoucher(api::ReadJsonText(*data, "voucher")) : std::nullopt;
    if (!voucher) {
      ctx.log.Progress(Stamped(ctx.clock, "：京东密钥凭证无法读取，本次不解密"));
      return;
    }
    ctx.log.AddSecret(voucher->key);
    if (!voucher->service.empty()) SendJdKeyReport(ctx, "INIT", voucher->service, voucher->id);
    FetchJdMasterKeys(ctx, *voucher);
    return;
  }
}

void FetchJdMasterKeys(DownloadContext& ctx, const api::JdVoucher& voucher) {
  constexpr const char* kMember = "jingdong_jos_master_key_get_responce";
  for (int retries = 0;;) {
    // True epoch milliseconds, as JD's own clients send them; JD refuses a stale request.
    const int64_t ts = JdMillis(ctx.clock);
    Ordered param;
    param["sdk_ver"] = 2;
    param["ts"] = ts;
    param["tid"] = voucher.id;
    param["sig"] = api::JdHmacSha256(api::JdMasterKeySigningText(ts, voucher.id), voucher.key);
    kit::Answer answer(FetchJd(ctx, kJdMasterKeyMethod, param.dump()));
    if (IsBlank(answer.text)) return;
    const api::Json* response = KeyServiceResponse(ctx, answer, kMember);
    if (response == nullptr) return;
    const bool ok = Contains(api::ReadJsonText(*response, "errorMsg"), "Success") ||
                    CodeIsZero(*response, "status_code");
    if (!ok) {
      ++retries;
      ctx.log.Progress(JdLoggable(answer.text));
      if (retries <= kJdMasterKeyRetries) continue;
      return;
    }
    if (const api::Json* list = kit::ArrayAt(*response, {"service_key_list"})) {
      for (const api::Json& entry : *list) {
        if (entry.is_object()) StoreServiceKeys(ctx, voucher, entry);
      }
    }
    return;
  }
}

std::string JdKeyReportAttribute(std::string_view kind, std::string_view host,
                                 std::string_view service, std::string_view voucher_id,
                                 std::string_view env, int64_t ts_ms, api::JdCounts counts) {
  Ordered a;
  a["type"] = kind == "INIT" ? 1 : kind == "EVENT" ? 4 : 3;
  a["host"] = std::string(host);
  a["level"] = 1;
  a["service"] = std::string(service);
  a["sdk_ver"] = "2";
  a["tid"] = std::string(voucher_id);
  a["env"] = std::string(env);
  a["ts"] = ts_ms;
  if (kind == "EVENT") {
    a["code"] = "229";
    a["event"] = "CurKeyVer=0";
  } else if (kind == "STATISTIC") {
    a["enccnt"] = "0";
    a["deccnt"] = std::to_string(counts.decrypted);
    a["encerrcnt"] = "0";
    a["decerrcnt"] = std::to_string(counts.failed);
  }
  return a.dump();
}

std::string JdClientEnvironment(std::string_view runtime_tag) {
  static const std::string machine = [] {
    std::string product = ReadRelease("/etc/os-release", "PRETTY_NAME=");
    std::string version;
    utsname u{};
    if (uname(&u) == 0) version = u.release;
    return product + "|" + version + "|";
  }();
  static const std::string processor = ProcessorName();
  return machine + std::string(runtime_tag) + "|" + processor;
}

std::string JdBusinessId() {
  static constexpr std::string_view kAlphabet =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmno";
  std::string id;
  for (int i = 0; i < 40; ++i) {
    id += kAlphabet[RandomBelow(static_cast<uint32_t>(kAlphabet.size()))];
  }
  return id;
}

void SendJdKeyReport(DownloadContext& ctx, std::string_view kind, std::string_view service,
                     std::string_view voucher_id, api::JdCounts counts) {
  api::JdKeyStore& store = *ctx.jd_keys;
  std::string host = store.public_host();
  if (host.empty() && !IsBlank(ctx.jd_key_service.address_echo_url)) {
    api::PublicAddressLookup lookup(ctx.jd_key_service.address_echo_url,
                                    [&ctx](std::chrono::milliseconds ms) { ctx.waiter.Wait(ms); });
    host = lookup.LookupPublicAddress(ctx.http);
    store.set_public_host(host);
  }
  const std::string attribute = JdKeyReportAttribute(
      kind, host, service, voucher_id, JdClientEnvironment(ctx.jd_key_service.runtime_tag),
      JdMillis(ctx.clock), counts);
  Ordered request;
  request["access_token"] = ctx.auth().session_key;
  request["businessId"] = JdBusinessId();
  request["text"] = std::string(kind);
  request["attribute"] = attribute;
  request["server_url"] = ctx.jd_key_service.server_url;
  Ordered logged = request;
  logged["access_token"] = "***";
  ctx.log.Progress(logged.dump());
  const std::string answer = FetchJd(ctx, kJdReportMethod, request.dump());
  ctx.log.Progress(JdLoggable(answer));
}

}  // namespace ob::platforms
