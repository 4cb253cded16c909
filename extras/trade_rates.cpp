#include "extras/trade_rates.h"

#include <chrono>

#include "api/decrypt.h"
#include "api/requests.h"
#include "core/text.h"
#include "db/shop_registry.h"
#include "download/columns.h"
#include "download/exchange.h"
#include "download/page_batch.h"

namespace ob::extras {

namespace {

constexpr const char* kTable = "sTaoBao_TradeRate";
constexpr const char* kResponseMember = "traderates_get_response";
constexpr const char* kFeedMember = "tmall_traderate_feeds_get_response";

struct Nicks {
  std::string nick;
  std::string rated_nick;
};

// Each rating starts from the nicks the platform sent; only what the relay deciphered for
// this very rating replaces them.
Nicks DecipherNicks(DownloadContext& ctx, const api::Json& rate) {
  Nicks out{api::ReadJsonText(rate, "nick"), api::ReadJsonText(rate, "rated_nick")};
  const std::string tid = api::ReadJsonText(rate, "tid");
  const std::string answer = kit::Fetch(
      ctx, api::FormOf(api::Platform::kTaobao),
      [&] {
        return api::BuildTaobaoCryptRequest(tid, out.rated_nick, out.nick, "", "", "", "",
                                            ctx.auth().session_key, ctx.auth().session_url,
                                            ctx.request_env());
      },
      kit::OnFailure::kSilent);
  // A request that brought nothing has the exchange's line already.
  if (answer.empty()) return out;
  bool read = false;
  try {
    const std::string rated = api::TaobaoDecryptedField(answer, "receiver_name", tid);
    const std::string nick = api::TaobaoDecryptedField(answer, "buyer_nick", tid);
    auto usable = [](const std::string& v) { return !v.empty() && v != "null"; };
    if (usable(rated)) out.rated_nick = rated;
    if (usable(nick)) out.nick = nick;
    read = usable(rated) || usable(nick);
  } catch (const std::exception&) {
  }
  // The rating (one per sub-order) is staged with the nicks as sent and never sent for
  // decryption again.
  if (!read) {
    kit::LogUnreadDecryption(ctx, Trim(api::ReadJsonText(rate, "oid")), kit::LaterRun::kKeepsIt);
  }
  return out;
}

void HandleRate(DownloadContext& ctx, int64_t shop_no, const api::Json& rate,
                kit::PageBatch& batch) {
  const std::string oid = Trim(api::ReadJsonText(rate, "oid"));
  if (!batch.FirstSighting(oid)) return;
  const db::QueryResult count = kit::LookUpStaged(ctx, RateCountText(oid));
  if (!count.IsNull() && count.value().AsInteger(0) >= 1) {
    kit::LogAlreadyStaged(ctx, oid);
    batch.Add(RateContentUpdateText(rate));
    return;
  }
  kit::LogDownloading(ctx, oid);
  const Nicks nicks = DecipherNicks(ctx, rate);
  batch.Add(RateInsertText(shop_no, rate, nicks.nick, nicks.rated_nick));
  batch.Add(FetchRateAppend(ctx, oid));
}

std::optional<int64_t> RatePage(DownloadContext& ctx, int64_t shop_no, const kit::Window& window) {
  const kit::Answer answer(kit::Fetch(
      ctx, api::FormOf(api::Platform::kTaobao),
      [&] {
        api::ParamList list{"rate_type=get",
                            "role=buyer",
                            "start_date=" + window.FromText(),
                            "end_date=" + window.ToText(),
                            "page_no=" + std::to_string(ctx.page.number()),
                            "page_size=" + std::to_string(ctx.page.size()),
                            "method=taobao.traderates.get",
                            std::string("fields=") + kRateFields};
        return api::BuildTaobaoRequest(list, ctx.auth(), ctx.request_env());
      },
      kit::OnFailure::kAnswerAndError));
  if (IsBlank(answer.text)) return std::nullopt;
  const api::Json* response = kit::ResponseObject(ctx, answer, kResponseMember, "error_response");
  if (response == nullptr) return std::nullopt;
  if (!response->contains("total_results")) {
    kit::LogAnswer(ctx, answer);
    return std::nullopt;
  }
  const int64_t total = kit::ReadCount(*response, "total_results");
  const api::Json* rates = kit::ArrayAt(*response, {"trade_rates", "trade_rate"});
  if (total == 0 || rates == nullptr) return std::nullopt;

  kit::PageBatch batch;
  for (const auto& rate : *rates) {
    if (rate.is_object()) HandleRate(ctx, shop_no, rate, batch);
  }
  kit::RunPageBatch(ctx, batch);
  return total;
}

}  // namespace

std::string RateCountText(std::string_view oid) {
  return "select Num =count(*) from sTaoBao_TradeRate WITH(NOLOCK)  where oid =" + SqlLiteral(oid);
}

std::string RateContentUpdateText(const api::Json& rate) {
  return " UPDATE sTaoBao_TradeRate SET content =" + kit::ColumnLiteral(rate, kTable, {"content"}) +
         " WHERE oid =" + SqlLiteral(Trim(api::ReadJsonText(rate, "oid")));
}

std::string RateInsertText(int64_t shop_no, const api::Json& rate, std::string_view nick,
                           std::string_view rated_nick) {
  using kit::Column;
  using kit::Literal;
  return "INSERT INTO sTaoBao_TradeRate(shopno,tid,oid,role,nick,result,created,rated_nick,"
         "item_title,item_price,content,reply,num_iid,valid_score)VALUES (" +
         std::to_string(shop_no) + "," +
         kit::ValuesList(rate, kTable, {{"tid"}, {"oid"}, {"role"}}) + "," + SqlLiteral(nick) +
         "," + kit::ValuesList(rate, kTable, {{"result"}, {"created", "null"}}) + "," +
         SqlLiteral(rated_nick) + "," +
         kit::ValuesList(rate, kTable,
                         {{"item_title"},
                          {"item_price", "0"},
                          {"content"},
                          {"reply"},
                          {"num_iid", "0", Literal::kInteger},
                          {"valid_score", "0"}}) +
         ")";
}

std::string FetchRateAppend(DownloadContext& ctx, std::string_view oid) {
  const kit::Answer answer(kit::Fetch(
      ctx, api::FormOf(api::Platform::kTaobao),
      [&] {
        api::ParamList list{"child_trade_id=" + std::string(oid),
                            "method=tmall.traderate.feeds.get"};
        return api::BuildTaobaoRequest(list, ctx.auth(), ctx.request_env());
      },
      kit::OnFailure::kSilent));
  if (IsBlank(answer.text)) return {};
  const api::Json* response = kit::ResponseObject(ctx, answer, kFeedMember, "error_response");
  if (response == nullptr) return {};
  const api::Json* info = kit::ObjectAt(*response, {"tmall_rate_info"});
  if (info == nullptr || IsBlank(api::ReadJsonText(*info, "append_content"))) return {};
  return "UPDATE sTaoBao_TradeRate SET append_content = " +
         kit::ColumnLiteral(*info, kTable, {"append_content"}) +
         "  , append_time = " + kit::ColumnLiteral(*info, kTable, {"append_time", "null"}) +
         " WHERE oid = " + SqlLiteral(oid);
}

void DownloadTradeRates(DownloadContext& ctx, const kit::Window& window) {
  const auto shop_no = kit::ShopNumber(ctx);
  if (!shop_no) return;
  kit::PageThrough(ctx.page, ctx.waiter, std::chrono::milliseconds(0),
                   [&] { return RatePage(ctx, *shop_no, window); });
}

}  // namespace ob::extras
