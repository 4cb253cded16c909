#include "taobao/full_info.h"

#include "api/decrypt.h"
#include "api/envelope.h"
#include "api/json_read.h"
#include "core/text.h"
#include "taobao/trade_statements.h"

namespace ob::taobao {

namespace {

// Build, send and decode one relay request; any error there means "no answer".
std::string FetchDecoded(DownloadContext& ctx, const std::string& url) {
  try {
    return api::Base64Decode(ctx.http.FetchUrl(url));
  } catch (const std::exception&) {
    return {};
  }
}

std::string DecryptionStatement(DownloadContext& ctx, const api::Json& trade) {
  try {
    const auto& shop = ctx.shop();
    const std::string key = api::ReadJsonText(trade, "tid");
    const std::string url = api::BuildTaobaoCryptRequest(
        key, api::ReadJsonText(trade, "receiver_name"), api::ReadJsonText(trade, "buyer_nick"),
        api::ReadJsonText(trade, "receiver_mobile"), api::ReadJsonText(trade, "receiver_phone"),
        api::ReadJsonText(trade, "receiver_address"), api::ReadJsonText(trade, "buyer_alipay_no"),
        shop.SessionKey, shop.SessionUrl, ctx.request_env());
    const std::string answer = FetchDecoded(ctx, url);
    return api::TaobaoDecryptUpdate(answer, "sTaoBao_Trades", "tid", key);
  } catch (const std::exception&) {
    // The row keeps the data as the platform sent it.
    return {};
  }
}

}  // namespace

std::string FullInfoFetch(DownloadContext& ctx, std::string_view tid) {
  const auto& shop = ctx.shop();
  api::ParamList list{"tid=" + std::string(tid), "method=taobao.trade.fullinfo.get",
                      std::string("fields=") + kFullInfoFields};
  std::string answer;
  try {
    answer = FetchDecoded(
        ctx, api::BuildTaobaoRequest(list, shop.AppKey, shop.AppSecret, shop.SessionKey,
                                     shop.SessionUrl, ctx.request_env()));
  } catch (const std::exception&) {
    answer.clear();
  }
  if (answer.empty()) return {};
  if (!Contains(answer, "trade_fullinfo_get_response")) {
    ctx.log.Progress("trade_fullinfo_get_response:" + answer);
    return {};
  }
  auto parsed = api::ParseJson(answer);
  if (!parsed || !parsed->is_object()) {
    ctx.log.Progress(answer);
    return {};
  }
  if (parsed->contains("error_response")) {
    ctx.log.Progress(answer);
    return {};
  }
  const api::Json& response = (*parsed)["trade_fullinfo_get_response"];
  if (!response.is_object() || !response.contains("trade") || !response["trade"].is_object()) {
    ctx.log.Progress(answer);
    return {};
  }
  const api::Json& trade = response["trade"];

  std::string decryption;
  if (!ctx.options.store_encrypted) decryption = DecryptionStatement(ctx, trade);

  std::string result = FullInfoUpdateText(trade);
  if (trade.contains("service_orders")) {
    int64_t count = 0;
    try {
      db::QueryResult r = ctx.db.QueryValue(ServiceOrderCountText(tid));
      if (!r.IsNull()) count = r.value().AsInteger(0);
    } catch (const std::exception&) {
      count = 0;
    }
    const api::Json& holder = trade["service_orders"];
    if (count == 0 && holder.is_object() && holder.contains("service_order") &&
        holder["service_order"].is_array()) {
      for (const auto& element : holder["service_order"]) {
        if (!element.is_object()) continue;
        result += "\r" + ServiceOrderInsertText(tid, element);
      }
    }
  }
  result += "\r" + decryption;
  return result;
}

}  // namespace ob::taobao
