#include "taobao/full_info.h"

#include "api/decrypt.h"
#include "api/requests.h"
#include "core/text.h"
#include "download/exchange.h"
#include "download/page_batch.h"
#include "taobao/trade_statements.h"

namespace ob::taobao {

namespace {

constexpr const char* kResponseMember = "trade_fullinfo_get_response";

std::string DecryptionStatement(DownloadContext& ctx, const api::Json& trade) {
  const std::string key = api::ReadJsonText(trade, "tid");
  const std::string answer = kit::Fetch(
      ctx, api::FormOf(api::Platform::kTaobao),
      [&] {
        return api::BuildTaobaoCryptRequest(
            key, api::ReadJsonText(trade, "receiver_name"), api::ReadJsonText(trade, "buyer_nick"),
            api::ReadJsonText(trade, "receiver_mobile"), api::ReadJsonText(trade, "receiver_phone"),
            api::ReadJsonText(trade, "receiver_address"),
            api::ReadJsonText(trade, "buyer_alipay_no"), ctx.auth().session_key,
            ctx.auth().session_url, ctx.request_env());
      },
      kit::OnFailure::kSilent);
  std::string update;
  try {
    update = api::TaobaoDecryptUpdate(answer, "sTaoBao_Trades", "tid", key);
  } catch (const std::exception&) {
  }
  // The row keeps the data as the platform sent it; a decryption answer that could not be read
  // says so (one that never came has its line already).
  if (update.empty() && !answer.empty()) kit::LogUnreadDecryption(ctx, key);
  return update;
}

}  // namespace

std::string FullInfoFetch(DownloadContext& ctx, std::string_view tid) {
  const kit::Answer answer(kit::Fetch(
      ctx, api::FormOf(api::Platform::kTaobao),
      [&] {
        api::ParamList list{"tid=" + std::string(tid), "method=taobao.trade.fullinfo.get",
                            std::string("fields=") + kFullInfoFields};
        return api::BuildTaobaoRequest(list, ctx.auth(), ctx.request_env());
      },
      kit::OnFailure::kSilent));
  if (answer.empty()) return {};
  const api::Json* response = kit::ResponseObject(ctx, answer, kResponseMember, "error_response",
                                                  std::string(kResponseMember) + ":");
  if (response == nullptr) return {};
  const api::Json* found = kit::ObjectAt(*response, {"trade"});
  if (found == nullptr) {
    kit::LogAnswer(ctx, answer);
    return {};
  }
  const api::Json& trade = *found;

  std::string decryption;
  if (!ctx.options.store_encrypted) decryption = DecryptionStatement(ctx, trade);

  std::string result = FullInfoUpdateText(trade);
  if (trade.contains("service_orders")) {
    int64_t count = 0;
    const db::QueryResult r = kit::LookUpStaged(ctx, ServiceOrderCountText(tid));
    if (!r.IsNull()) count = r.value().AsInteger(0);
    const api::Json* service_orders = kit::ArrayAt(trade, {"service_orders", "service_order"});
    if (count == 0 && service_orders != nullptr) {
      for (const auto& element : *service_orders) {
        if (element.is_object()) result += "\r" + ServiceOrderInsertText(tid, element);
      }
    }
  }
  result += "\r" + decryption;
  return result;
}

}  // namespace ob::taobao
