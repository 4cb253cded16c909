#include "refunds/jd_refunds.h"

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "db/shop_registry.h"
#include "download/columns.h"
#include "download/exchange.h"
#include "download/page_batch.h"
#include "platforms/jd_key_service.h"

namespace ob::refunds {

namespace {

constexpr const char* kMember = "jingdong_pop_afs_soa_refundapply_queryPageList_responce";
constexpr std::string_view kTable = "sTaoBao_RefundsOrder";
constexpr std::chrono::milliseconds kPageWait{0};

std::optional<int64_t> RefundsPage(DownloadContext& ctx, int64_t shop_no,
                                   const kit::Window& window) {
  kit::Answer answer(platforms::FetchJd(
      ctx, kJdRefundMethod, JdRefundSearchJson(window, ctx.page.number(), ctx.page.size())));
  if (IsBlank(answer.text)) return std::nullopt;
  // JD's refund service says every refusal in errorMsg, wherever it puts it.
  if (!Contains(answer.text, kMember) || Contains(answer.text, "errorMsg")) {
    kit::LogAnswer(ctx, answer);
    return std::nullopt;
  }
  const api::Json* response = kit::ResponseObject(ctx, answer, kMember, "error_response");
  if (response == nullptr) return std::nullopt;
  const api::Json* result = kit::ObjectAt(*response, {"queryResult"});
  if (result == nullptr) {
    kit::LogAnswer(ctx, answer);
    return std::nullopt;
  }
  kit::PageBatch batch;
  if (const api::Json* list = kit::ArrayAt(*result, {"result"})) {
    for (const api::Json& refund : *list) {
      if (!refund.is_object()) continue;
      const std::string id = Trim(api::ReadJsonText(refund, "id"));
      if (id.empty() || !batch.FirstSighting(id)) continue;
      const db::QueryResult stored = kit::LookUpStaged(ctx, JdRefundLookupText(id, shop_no));
      if (stored.IsNull() || stored.value().AsInteger() < 1) {
        kit::LogDownloading(ctx, id);
        batch.Add(JdRefundInsertText(shop_no, id, refund));
      } else {
        kit::LogAlreadyStaged(ctx, id);
        batch.Add(JdRefundFeeUpdates(shop_no, id, refund, ctx.options.jj_refunds).substr(1));
      }
    }
  }
  kit::RunPageBatch(ctx, batch);
  return kit::ReadCount(*result, "totalCount");
}

}  // namespace

std::string JdRefundSearchJson(const kit::Window& window, int page, int page_size) {
  nlohmann::ordered_json j;
  j["applyTimeStart"] = window.FromText();
  j["applyTimeEnd"] = window.ToText();
  j["pageIndex"] = std::to_string(page);
  j["pageSize"] = std::to_string(page_size);
  return j.dump();
}

std::string JdRefundFee(const api::Json& refund) {
  const std::string literal = kit::ColumnLiteral(
      refund, kTable, {"applyRefundSum", "0", kit::Literal::kValue, "refund_fee"});
  return literal + "/100.0";
}

std::string JdRefundLookupText(std::string_view refund_id, int64_t shop_no) {
  return "select Num =count(*) from sTaoBao_RefundsOrder WITH(NOLOCK)  where refund_id =" +
         SqlLiteral(refund_id) + "   and shopno =" + std::to_string(shop_no);
}

std::string JdRefundInsertText(int64_t shop_no, std::string_view refund_id,
                               const api::Json& refund) {
  return "INSERT INTO sTaoBao_RefundsOrder(shopno,refund_id,tid,oid,buyer_nick,"
         "  seller_nick,status,refund_fee,modified,refund_version)VALUES (" +
         std::to_string(shop_no) + "," + SqlLiteral(refund_id) + "," +
         kit::ValuesList(refund, kTable,
                         {{"orderId", "", kit::Literal::kValue, "tid"},
                          {"orderId", "", kit::Literal::kValue, "oid"},
                          {"buyerId", "", kit::Literal::kValue, "buyer_nick"},
                          {"buyerName", "", kit::Literal::kValue, "seller_nick"},
                          {"status"}}) +
         "," + JdRefundFee(refund) + "," +
         kit::ValuesList(refund, kTable,
                         {{"applyTime", "null", kit::Literal::kValue, "modified"},
                          {"orderId", "", kit::Literal::kValue, "refund_version"}}) +
         ")";
}

std::string JdRefundFeeUpdates(int64_t shop_no, std::string_view refund_id, const api::Json& refund,
                               bool jj_refunds) {
  const std::string fee = JdRefundFee(refund);
  const std::string id = SqlLiteral(refund_id);
  // The staged row of this shop only: another platform's refund may carry the same number.
  std::string text = "\r UPDATE sTaoBao_RefundsOrder SET refund_fee =" + fee +
                     " WHERE refund_id =" + id + " AND shopno =" + std::to_string(shop_no);
  text += "\r UPDATE dTaobaoRefundsOrder SET RefundFee =" + fee + " WHERE RefundId =" + id +
          " AND IsChkIn <> 1 ";
  text += "\r UPDATE dTaobaoRefundsOrderDtl SET RefundFee =" + fee + " WHERE RefundId =" + id;
  if (jj_refunds) {
    text +=
        "   AND EXISTS(SELECT ID FROM dTaobaoRefundsOrder H WITH(NOLOCK) WHERE "
        "dTaobaoRefundsOrderDtl.mRelCode =H.RelCode AND IsChkIn <> 1)";
  }
  return text;
}

void DownloadJdRefunds(DownloadContext& ctx, const kit::Window& window) {
  if (!kit::HasToken(ctx)) return;
  const auto shop_no = kit::ShopNumber(ctx);
  if (!shop_no) return;
  ctx.page.Reset();
  kit::PageThrough(ctx.page, ctx.waiter, kPageWait,
                   [&] { return RefundsPage(ctx, *shop_no, window); });
}

}  // namespace ob::refunds
