#include "refunds/pdd_refunds.h"

#include <charconv>

#include "api/requests.h"
#include "core/text.h"
#include "db/shop_registry.h"
#include "download/columns.h"
#include "download/exchange.h"
#include "download/page_batch.h"

namespace ob::refunds {

namespace {

using kit::Column;
using kit::Literal;

constexpr const char* kResponse = "refund_increment_get_response";
constexpr const char* kTable = "sTaoBao_RefundsOrder";

// A plain decimal number: digits with at most one point, an optional leading minus.
bool IsPlainNumber(std::string_view text) {
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  if (text.empty()) return false;
  bool point = false, digit = false;
  for (char c : text) {
    if (c == '.') {
      if (point) return false;
      point = true;
    } else if (c >= '0' && c <= '9') {
      digit = true;
    } else {
      return false;
    }
  }
  return digit;
}

std::string Text(const api::Json& refund, std::string_view member) {
  return api::ReadJsonLiteral(refund, member);
}

std::string Nvarchar(const api::Json& refund, std::string_view member, const char* column) {
  return kit::ColumnLiteral(refund, kTable, Column{member.data(), "", Literal::kValue, column});
}

}  // namespace

api::ParamList PddRefundListParams(std::string_view status, const kit::Window& window, int page,
                                   int page_size) {
  return {"type=pdd.refund.list.increment.get",
          "after_sales_type=1",
          "after_sales_status=" + std::string(status),
          "start_updated_at=" + std::to_string(UnixSeconds(FromChinaTime(window.from))),
          "end_updated_at=" + std::to_string(UnixSeconds(FromChinaTime(window.to))),
          "page_size=" + std::to_string(page_size),
          "page=" + std::to_string(page)};
}

namespace {

std::optional<int64_t> PageOf(DownloadContext& ctx, int64_t shop_no, std::string_view status,
                              const kit::Window& window) {
  const std::string answer_text = kit::Fetch(
      ctx, api::FormOf(api::Platform::kPdd),
      [&] {
        return api::BuildPddRequest(
            PddRefundListParams(status, window, ctx.page.number(), ctx.page.size()), ctx.auth(),
            ctx.request_env());
      },
      kit::OnFailure::kSilent);
  const kit::Answer answer(answer_text);
  if (answer.empty()) return std::nullopt;
  const api::Json* response = kit::ResponseObject(ctx, answer, kResponse, "error_response");
  if (response == nullptr) return std::nullopt;
  if (!response->contains("total_count")) {
    kit::LogAnswer(ctx, answer);
    return std::nullopt;
  }
  const int64_t total = kit::ReadCount(*response, "total_count");
  if (total == 0) return std::nullopt;
  ctx.log.Status("共" + std::to_string(total) + "条");
  const api::Json* refunds = kit::ArrayAt(*response, {"refund_list"});
  if (refunds == nullptr) {
    kit::LogAnswer(ctx, answer);
    return std::nullopt;
  }
  kit::PageBatch batch;
  for (const auto& refund : *refunds) {
    if (!refund.is_object()) continue;
    const std::string id = Trim(api::ReadJsonText(refund, "id"));
    // A refund listed twice on one page is staged by its first sighting's insert.
    if (batch.FirstSighting(id) && kit::LookUpStaged(ctx, PddRefundLookup(id)).IsNull()) {
      kit::LogDownloading(ctx, id);
      batch.Add(PddRefundInsert(shop_no, id, refund));
      batch.Add(PddRefundBuyerUpdate(id));
    } else {
      kit::LogAlreadyStaged(ctx, id);
      batch.Add(PddRefundUpdates(id, refund));
    }
  }
  kit::RunPageBatch(ctx, batch);
  return total;
}

}  // namespace

std::string PddAmountLiteral(const api::Json& refund, std::string_view member) {
  std::string text = Trim(api::ReadJsonText(refund, member));
  if (IsBlank(text) || EqualsIgnoreCase(text, "null")) text = "0";
  // Anything but a number would fail the whole page's batch on the conversion.
  if (!IsPlainNumber(text)) return "null";
  return SqlLiteral(text) + "/100.0";
}

std::string PddTimeLiteral(const api::Json& refund, std::string_view member) {
  const std::string text = Trim(api::ReadJsonText(refund, member));
  if (IsBlank(text) || EqualsIgnoreCase(text, "null")) return "null";
  int64_t seconds = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (ec == std::errc() && end == text.data() + text.size()) {
    return SqlLiteral(FormatDateTime(ToChinaTime(FromUnixSeconds(seconds))));
  }
  if (ParseDateTime(text)) return SqlLiteral(text);
  return "null";
}

std::string PddRefundLookup(std::string_view refund_id) {
  return "select refund_id from sTaoBao_RefundsOrder WITH(NOLOCK)    where refund_id =" +
         SqlLiteral(refund_id);
}

std::string PddRefundInsert(int64_t shop_no, std::string_view refund_id, const api::Json& refund) {
  const std::string status = Nvarchar(refund, "after_sales_status", "status");
  const std::string reason = Nvarchar(refund, "after_sale_reason", "reason");
  const std::string confirmed = PddTimeLiteral(refund, "confirm_time");
  const std::string amount = PddAmountLiteral(refund, "order_amount");
  return "INSERT INTO sTaoBao_RefundsOrder(shopno,refund_id,tid,title,"
         "  total_fee,status,created,refund_fee,oid,good_status,"
         "  payment,reason,Pdesc,modified,old_status,"
         "  order_status,good_return_time,"
         "  refund_version)VALUES (" +
         std::to_string(shop_no) + "," + SqlLiteral(refund_id) + "," + Text(refund, "order_sn") +
         "," + Nvarchar(refund, "goods_name", "title") + "," + amount + "," + status + "," +
         confirmed + "," + PddAmountLiteral(refund, "refund_amount") + "," +
         Text(refund, "order_sn") + "," + Nvarchar(refund, "speed_refund_status", "good_status") +
         "," + amount + "," + reason + "," + reason + "," + PddTimeLiteral(refund, "updated_time") +
         "," + Text(refund, "after_sales_status") + "," + status + "," + confirmed + "," +
         SqlLiteral(refund_id) + ")";
}

std::string PddRefundBuyerUpdate(std::string_view refund_id) {
  return "UPDATE sTaoBao_RefundsOrder SET buyer_nick =T.receiver_name "
         " FROM sYHD_Trades AS T WITH(NOLOCK) WHERE tid =orderId AND refund_id =" +
         SqlLiteral(refund_id);
}

std::string PddRefundUpdates(std::string_view refund_id, const api::Json& refund) {
  const std::string id = SqlLiteral(refund_id);
  const std::string reason = Nvarchar(refund, "after_sale_reason", "reason");
  const std::string fee = PddAmountLiteral(refund, "refund_amount");
  return " UPDATE sTaoBao_RefundsOrder SET modified =" + PddTimeLiteral(refund, "updated_time") +
         "    , status =" + Nvarchar(refund, "after_sales_status", "status") +
         "    , refund_fee =" + fee + "    , reason =" + reason + "    , Pdesc =" + reason +
         "    , refund_version =" + id + " where refund_id =" + id +
         "\r UPDATE dTaobaoRefundsOrder SET reason =" + reason + "    , Pdesc =" + reason +
         "    , RefundFee =" + fee + " WHERE RefundId =" + id + " AND IsChkIn <> 1 " +
         "\r UPDATE dTaobaoRefundsOrderDtl SET reason =" + reason + "    , Pdesc =" + reason +
         "    , RefundFee =" + fee + " WHERE RefundId =" + id +
         // The lines of a refund order that was checked in stay as they were, like its head.
         "   AND EXISTS(SELECT ID FROM dTaobaoRefundsOrder H WITH(NOLOCK) WHERE "
         "dTaobaoRefundsOrderDtl.mRelCode =H.RelCode AND IsChkIn <> 1)";
}

void DownloadPddRefunds(DownloadContext& ctx, std::string_view status, const kit::Window& window) {
  if (IsBlank(ctx.auth().session_key)) {
    ctx.log.Progress(
        Stamped(ctx.clock, "：【" + ctx.shop().ShopName + "】没有可用的拼多多令牌，跳过该店铺"));
    return;
  }
  const auto shop_no = kit::ShopNumber(ctx);
  if (!shop_no) return;
  kit::PageThrough(ctx.page, ctx.waiter, std::chrono::milliseconds(0),
                   [&] { return PageOf(ctx, *shop_no, status, window); });
}

void DownloadPddRefundWindows(DownloadContext& ctx, const kit::Window& window) {
  struct Pass {
    const char* status;
    const char* caption;
  };
  static constexpr Pass kStatuses[] = {{kPddRefundWaitingSeller, "买家申请退款，待商家处理"},
                                       {kPddReturnWaitingSeller, "退货退款，待商家处理"}};
  for (const kit::Window& step : kit::Slices(window, 30)) {
    for (const Pass& p : kStatuses) {
      ctx.waiter.Wait(kPddRefundCallWait);
      ctx.log.Progress("正在下载【" + ctx.shop().ShopName + "】店铺【" + p.caption + "】...");
      // Each call from its first page, whatever the one before left on the counter.
      ctx.page.Reset();
      DownloadPddRefunds(ctx, p.status, step);
    }
  }
}

}  // namespace ob::refunds
