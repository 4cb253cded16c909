#include "refunds/taobao_refunds.h"

#include <chrono>

#include "api/decrypt.h"
#include "api/requests.h"
#include "core/settings.h"
#include "core/text.h"
#include "db/shop_registry.h"
#include "download/columns.h"
#include "download/exchange.h"
#include "download/page_batch.h"

namespace ob::refunds {

namespace {

using std::chrono::milliseconds;

constexpr const char* kTable = "sTaoBao_RefundsOrder";
constexpr const char* kErpHeader = "dTaobaoRefundsOrder";
constexpr const char* kErpDetail = "dTaobaoRefundsOrderDtl";
constexpr const char* kResponseMember = "refunds_receive_get_response";
constexpr const char* kNoticeMember = "rdc_aligenius_sendgoods_cancel_response";
constexpr const char* kNoticeMethod = "taobao.rdc.aligenius.sendgoods.cancel";
// A stored nick longer than this is still the platform's cipher text.
constexpr int64_t kCipherNickLength = 30;

const kit::SignTable& RefundSigns() {
  // Only the error object carries the sign: a buyer may write anything in a refund reason.
  static const kit::SignTable kSigns{kit::kTaobaoErrorShape,
                                     {{"invalid-sessionkey", kit::SignAction::kMarkExpired}}};
  return kSigns;
}

double AmountOf(const api::Json& refund, std::string_view member) {
  return ParseFiniteNumber(Trim(api::ReadJsonText(refund, member))).value_or(0);
}

double AmountOf(const db::Value& v) {
  return v.IsNull() ? 0 : ParseFiniteNumber(Trim(v.AsText())).value_or(0);
}

std::string StampedLine(DownloadContext& ctx, const std::string& text) {
  return Stamped(ctx.clock, "：" + text);
}

// The nick as deciphered by the relay and its staging update; both empty when anything fails.
struct Deciphered {
  std::string nick;
  std::string update;
};

Deciphered DecipherNick(DownloadContext& ctx, std::string_view refund_id, const api::Json& refund,
                        milliseconds before, milliseconds after) {
  if (before.count() > 0) ctx.waiter.Wait(before);
  const std::string answer = kit::Fetch(
      ctx, api::FormOf(api::Platform::kTaobao),
      [&] {
        return api::BuildTaobaoCryptRequest(refund_id, "", api::ReadJsonText(refund, "buyer_nick"),
                                            "", "", "", "", ctx.auth().session_key,
                                            ctx.auth().session_url, ctx.request_env());
      },
      kit::OnFailure::kSilent);
  ctx.waiter.Wait(after);
  // A request that brought nothing has the exchange's line already.
  if (answer.empty()) return {};
  Deciphered out;
  try {
    std::string nick = api::TaobaoDecryptedField(answer, "buyer_nick", refund_id);
    if (nick == "null") nick.clear();
    out.update = api::TaobaoDecryptUpdate(answer, kTable, "refund_id", refund_id);
    out.nick = nick;
  } catch (const std::exception&) {
    out = Deciphered{};
  }
  // The row keeps the nick as the platform sent it; the answer that could not be read says so,
  // and whether a later download sends the stored cipher nick again.
  if (out.update.empty()) {
    const bool sent_again =
        !ctx.options.store_encrypted &&
        static_cast<int64_t>(Utf8CharCount(api::ReadJsonText(refund, "buyer_nick"))) >
            kCipherNickLength;
    kit::LogUnreadDecryption(ctx, refund_id,
                             sent_again ? kit::LaterRun::kRetries : kit::LaterRun::kKeepsIt);
  }
  return out;
}

// Sends the notice (or, in a dry run, says what it would send) and adds the sTaoBao_RefundsAG
// row of an accepted one to the page.
void CancelNotice(DownloadContext& ctx, const RefundCall& call, int64_t shop_no,
                  const api::Json& refund, std::string_view buyer_nick, milliseconds after,
                  kit::PageBatch& batch) {
  const std::string refund_id = Trim(api::ReadJsonText(refund, "refund_id"));
  const CancelDecision decision = CheckCancelNotice(ctx, refund, call.rule);
  if (decision.failed != CancelCheck::kAllHold) {
    ctx.log.Progress(StampedLine(ctx, refund_id + "不推AG：" + CancelCheckText(decision.failed)));
    return;
  }
  const std::string param = CancelNoticeParam(refund);
  if (call.dry_run) {
    ctx.log.Progress(StampedLine(ctx, refund_id + "试运行，未发送推AG：" + param));
    return;
  }
  ctx.waiter.Wait(milliseconds(50));
  const std::string answer = kit::Fetch(
      ctx, api::FormOf(api::Platform::kTaobao),
      [&] {
        api::ParamList list{"param=" + param, std::string("method=") + kNoticeMethod};
        return api::BuildTaobaoRequest(list, ctx.auth(), ctx.request_env());
      },
      kit::OnFailure::kSilent);
  ctx.waiter.Wait(after);
  if (IsBlank(answer) || !Contains(answer, kNoticeMember) || !Contains(answer, "result_data")) {
    return;
  }
  const kit::Answer parsed(answer);
  const api::Json* response = parsed.json ? kit::ObjectAt(*parsed.json, {kNoticeMember}) : nullptr;
  const api::Json* result = response ? kit::ObjectAt(*response, {"result"}) : nullptr;
  if (result == nullptr) {
    ctx.log.Progress("解析问题AG：" + answer + "\r" + "no readable result");
    return;
  }
  if (api::ReadJsonText(*result, "success") != "1") return;
  const api::Json* data = kit::ObjectAt(*result, {"result_data"});
  const std::string returned = data ? Trim(api::ReadJsonText(*data, "refund_id")) : std::string();
  ctx.log.Progress("成功推AG：" + answer);
  batch.Add(
      RefundsAgInsertText(shop_no, returned, refund_id, buyer_nick, refund, decision.erp_order));
}

void NewRefund(DownloadContext& ctx, const RefundCall& call, int64_t shop_no,
               const api::Json& refund, const std::string& refund_id, kit::PageBatch& batch) {
  ctx.log.Progress(StampedLine(ctx, refund_id + " " + RefundVersionDigits(refund) + "正在下载！"));
  // Deciphered whatever StoreEncrypted says: the refund list has no other use for the nick.
  const Deciphered nick = DecipherNick(ctx, refund_id, refund, milliseconds(50), milliseconds(200));
  CancelNotice(ctx, call, shop_no, refund, nick.nick, milliseconds(50), batch);
  batch.Add(RefundInsertText(shop_no, refund));
  batch.Add(nick.update);
}

void StoredRefund(DownloadContext& ctx, const RefundCall& call, int64_t shop_no,
                  const api::Json& refund, const std::string& refund_id,
                  const db::QueryResult& stored, kit::PageBatch& batch) {
  const std::string version = RefundVersionDigits(refund);
  ctx.log.Progress(StampedLine(ctx, refund_id + " " + version + "已经下载！"));
  batch.Add(RefundStagingUpdateText(refund));
  const int64_t stored_nick_length = stored.size() > 5 ? stored.at(5).AsInteger(0) : 0;
  if (!ctx.options.store_encrypted && stored_nick_length > kCipherNickLength) {
    const Deciphered nick =
        DecipherNick(ctx, refund_id, refund, milliseconds(0), milliseconds(200));
    if (!IsBlank(nick.update)) {
      batch.Add(nick.update);
      batch.Add(ErpBuyerNickUpdateText(refund_id));
    }
  }
  batch.Add(ErpRefundHeaderUpdateText(refund));
  batch.Add(ErpRefundDetailUpdateText(refund, call.jj_refunds));
  if (call.jj_refunds && IsReapplication(stored, version)) {
    batch.Add(ReapplicationUpdateText(refund_id));
  }
  const std::string stored_nick = stored.size() > 1 ? stored.at(1).AsText() : std::string();
  CancelNotice(ctx, call, shop_no, refund, stored_nick, milliseconds(200), batch);
}

}  // namespace

api::ParamList RefundListParams(const std::optional<kit::Window>& window, std::string_view status,
                                int page_no, int page_size, std::string_view fields) {
  api::ParamList list;
  if (window) {
    list.push_back("start_modified=" + window->FromText());
    list.push_back("end_modified=" + window->ToText());
  }
  list.push_back("status=" + std::string(status));
  list.push_back("page_no=" + std::to_string(page_no));
  list.push_back("page_size=" + std::to_string(page_size));
  list.push_back("method=taobao.refunds.receive.get");
  list.push_back("fields=" + std::string(fields));
  return list;
}

namespace {

std::optional<int64_t> RefundPage(DownloadContext& ctx, const RefundCall& call, int64_t shop_no) {
  auto answer = kit::FetchWithSigns(ctx, RefundSigns(), [&] {
    return kit::Fetch(
        ctx, api::FormOf(api::Platform::kTaobao),
        [&] {
          return api::BuildTaobaoRequest(
              RefundListParams(call.window, call.status, ctx.refund_page.number(),
                               ctx.refund_page.size(), kRefundFields),
              ctx.auth(), ctx.request_env());
        },
        kit::OnFailure::kAnswerAndError);
  });
  if (!answer || IsBlank(answer->text)) {
    ctx.log.Progress(kEmptyRefundAnswerLine);
    return std::nullopt;
  }
  const api::Json* response = kit::ResponseObject(ctx, *answer, kResponseMember, "error_response");
  if (response == nullptr) return std::nullopt;
  if (!response->contains("total_results")) {
    kit::LogAnswer(ctx, *answer);
    return std::nullopt;
  }
  const int64_t total = kit::ReadCount(*response, "total_results");
  const api::Json* refunds = kit::ArrayAt(*response, {"refunds", "refund"});
  if (total == 0 || refunds == nullptr) return std::nullopt;

  kit::PageBatch batch;
  for (const auto& refund : *refunds) {
    if (!refund.is_object()) continue;
    const std::string refund_id = Trim(api::ReadJsonText(refund, "refund_id"));
    if (!batch.FirstSighting(refund_id)) continue;
    const db::QueryResult stored = kit::LookUpStaged(ctx, RefundLookupText(refund_id));
    if (stored.IsNull()) {
      NewRefund(ctx, call, shop_no, refund, refund_id, batch);
    } else {
      StoredRefund(ctx, call, shop_no, refund, refund_id, stored, batch);
    }
  }
  kit::RunPageBatch(ctx, batch);
  return total;
}

}  // namespace

std::optional<RefundRule> FirstRefundRule(const std::optional<db::ResultSet>& rules) {
  if (!rules || rules->rows.empty()) return std::nullopt;
  RefundRule rule;
  rule.refund_fee = AmountOf(rules->Get(0, "RefundFee"));
  rule.reason = rules->Get(0, "reason").AsText();
  rule.title = rules->Get(0, "title").AsText();
  return rule;
}

std::string RefundLookupText(std::string_view refund_id) {
  return "SELECT refund_id, buyer_nick,    refund_version =max(refund_version),   NoAccountNum "
         "=sum(case when (isnull(M.IsAccount, 0) <>1) then 1 else 0 end),    AccountNum =sum(case "
         "when (isnull(M.IsAccount, 0) =1 and M.RefusedStatus ='拒绝退款') then 1 else 0 end),    "
         "BuyerNickLen =len(buyer_nick)  FROM sTaoBao_RefundsOrder R WITH(NOLOCK)    LEFT JOIN "
         "dTaobaoRefundsOrderDtl D WITH(NOLOCK)  ON R.refund_id =D.RefundId    LEFT JOIN "
         "dTaobaoRefundsOrder M WITH(NOLOCK) ON D.mRelCode =M.RelCode  WHERE R.refund_id =" +
         SqlLiteral(refund_id) + " GROUP BY refund_id, buyer_nick";
}

std::string RefundVersionDigits(const api::Json& refund) {
  // Written quoted: a bare empty value would be a syntax error that rolls back the page.
  const std::string digits = api::ReadJsonInteger(refund, "refund_version", 0);
  return digits.empty() ? "0" : digits;
}

std::string RefundInsertText(int64_t shop_no, const api::Json& refund) {
  using kit::Column;
  return "INSERT INTO sTaoBao_RefundsOrder(shopno,refund_id,tid,title,buyer_nick,"
         "  seller_nick,total_fee,status,created,refund_fee,oid,good_status,"
         "  payment,reason,Pdesc,has_good_return,modified,old_status,"
         "  order_status,good_return_time,cs_status,advance_status,"
         "  refund_version,attribute,operation_contraint)VALUES (" +
         std::to_string(shop_no) + "," +
         kit::ValuesList(refund, kTable,
                         {{"refund_id"},
                          {"tid"},
                          {"title"},
                          {"buyer_nick"},
                          {"seller_nick"},
                          {"total_fee", "0"},
                          {"status"},
                          {"created", "null"},
                          {"refund_fee", "0"},
                          {"oid"},
                          {"good_status"},
                          {"payment", "0"},
                          {"reason"},
                          {"desc", "", kit::Literal::kValue, "Pdesc"},
                          {"has_good_return", "0"},
                          {"modified", "null"},
                          {"status", "", kit::Literal::kValue, "old_status"},
                          {"order_status"},
                          {"good_return_time", "null"},
                          {"cs_status"},
                          {"advance_status"}}) +
         "," + SqlLiteral(RefundVersionDigits(refund)) + "," +
         kit::ValuesList(refund, kTable,
                         {{"sku", "", kit::Literal::kValue, "attribute"},
                          {"outer_id", "", kit::Literal::kValue, "operation_contraint"}}) +
         ")";
}

std::string RefundStagingUpdateText(const api::Json& refund) {
  return " UPDATE sTaoBao_RefundsOrder SET modified =" +
         kit::SetList(refund, kTable,
                      {{"", {"modified", "null", kit::Literal::kValue, "modified"}},
                       {"    , order_status =", {"order_status"}},
                       {"    , status =", {"status"}},
                       {"    , old_status =", {"status"}},
                       {"    , has_good_return =", {"has_good_return", "0"}},
                       {"    , refund_fee =", {"refund_fee", "0"}},
                       {"    , reason =", {"reason"}},
                       {"    , Pdesc =", {"desc"}}}) +
         "    , refund_version =" + SqlLiteral(RefundVersionDigits(refund)) +
         " where refund_id =" + SqlLiteral(Trim(api::ReadJsonText(refund, "refund_id")));
}

std::string ErpRefundHeaderUpdateText(const api::Json& refund) {
  return " UPDATE dTaobaoRefundsOrder SET reason =" +
         kit::SetList(refund, kErpHeader,
                      {{"", {"reason", "", kit::Literal::kValue, "reason"}},
                       {"    , Pdesc =", {"desc"}},
                       {"    , RefundFee =", {"refund_fee", "0"}}}) +
         " WHERE RefundId =" + SqlLiteral(Trim(api::ReadJsonText(refund, "refund_id"))) +
         " AND IsChkIn <> 1 ";
}

std::string ErpRefundDetailUpdateText(const api::Json& refund, bool jj_refunds) {
  std::string text = " UPDATE dTaobaoRefundsOrderDtl SET reason =" +
                     kit::SetList(refund, kErpDetail,
                                  {{"", {"reason", "", kit::Literal::kValue, "reason"}},
                                   {"    , Pdesc =", {"desc"}},
                                   {"    , RefundFee =", {"refund_fee", "0"}}}) +
                     " WHERE RefundId =" + SqlLiteral(Trim(api::ReadJsonText(refund, "refund_id")));
  if (jj_refunds) {
    text +=
        "   AND EXISTS(SELECT ID FROM dTaobaoRefundsOrder H WITH(NOLOCK) WHERE "
        "dTaobaoRefundsOrderDtl.mRelCode =H.RelCode AND IsChkIn <> 1)";
  }
  return text;
}

std::string ErpBuyerNickUpdateText(std::string_view refund_id) {
  return " UPDATE dTaobaoRefundsOrder SET BuyerNick =T.buyer_nick "
         " FROM sTaoBao_RefundsOrder T WITH(NOLOCK) "
         " WHERE T.refund_id =dTaobaoRefundsOrder.RefundId AND T.refund_id =" +
         SqlLiteral(refund_id) + "  AND dTaobaoRefundsOrder.IsChkIn <> 1";
}

std::string ReapplicationUpdateText(std::string_view refund_id) {
  return " UPDATE sTaoBao_RefundsOrder SET tradeno ='' "
         " WHERE refund_id =" +
         SqlLiteral(refund_id);
}

bool IsReapplication(const db::QueryResult& stored, std::string_view version_digits) {
  if (stored.size() < 5) return false;
  return stored.at(3).AsInteger(0) == 0 && stored.at(4).AsInteger(0) > 0 &&
         stored.at(2).AsText() != version_digits;
}

CancelDecision CheckCancelNotice(DownloadContext& ctx, const api::Json& refund,
                                 const std::optional<RefundRule>& rule) {
  CancelDecision d;
  auto fail = [&](CancelCheck c) {
    d.failed = c;
    return d;
  };
  if (api::ReadJsonLiteral(refund, "order_status") != "'WAIT_SELLER_SEND_GOODS'" ||
      api::ReadJsonLiteral(refund, "status") != "'WAIT_SELLER_AGREE'") {
    return fail(CancelCheck::kUnshippedAndWaiting);
  }
  if (!rule) return fail(CancelCheck::kRuleExists);
  if (!(AmountOf(refund, "refund_fee") < rule->refund_fee)) return fail(CancelCheck::kBelowAmount);
  // An empty reason or title is never found within a listed one.
  const std::string reason = api::ReadJsonText(refund, "reason");
  if (!IsBlank(rule->reason) && (reason.empty() || !Contains(rule->reason, reason))) {
    return fail(CancelCheck::kReasonListed);
  }
  const std::string title = api::ReadJsonText(refund, "title");
  if (!IsBlank(rule->title) && (title.empty() || !Contains(rule->title, title))) {
    return fail(CancelCheck::kTitleListed);
  }
  const std::string tid = api::ReadJsonLiteral(refund, "tid");
  struct OrderTable {
    const char* table;
    CancelCheck check;
  };
  for (const OrderTable& t :
       {OrderTable{"dTaobaoPdtOdrDtl", CancelCheck::kOrderNotCheckedIn},
        OrderTable{"dTaoBaoPdtOdrDtlOthrFee", CancelCheck::kFeeOrderNotCheckedIn}}) {
    const db::QueryResult r = kit::LookUpStaged(
        ctx, std::string("SELECT mRelCode, P.IsChkIn  FROM ") + t.table +
                 " D WITH(NOLOCK)    left join dTaobaoPdtOdr P WITH(NOLOCK) on P.RelCode "
                 "=D.mRelCode  WHERE D.tid =" +
                 tid);
    if (r.IsNull()) continue;
    d.erp_order = r.value().AsText();
    if (r.size() > 1 && r.at(1).AsBool()) return fail(t.check);
  }
  return d;
}

std::string CancelCheckText(CancelCheck check) {
  switch (check) {
    case CancelCheck::kAllHold:
      return "全部条件满足";
    case CancelCheck::kUnshippedAndWaiting:
      return "订单不是等待卖家发货，或退款不是等待卖家同意";
    case CancelCheck::kRuleExists:
      return "没有推AG设置（sTaoBao_AG）";
    case CancelCheck::kBelowAmount:
      return "退款金额不低于设置的金额";
    case CancelCheck::kReasonListed:
      return "退款原因不在设置的原因中";
    case CancelCheck::kTitleListed:
      return "商品标题不在设置的标题中";
    case CancelCheck::kOrderNotCheckedIn:
      return "ERP订单已审核";
    case CancelCheck::kFeeOrderNotCheckedIn:
      return "ERP订单（其他费用）已审核";
  }
  return {};
}

std::string CancelNoticeParam(const api::Json& refund) {
  api::Json p = api::Json::object();
  p["refund_id"] = Trim(api::ReadJsonText(refund, "refund_id"));
  p["status"] = "SUCCESS";
  p["tid"] = Trim(api::ReadJsonText(refund, "tid"));
  return p.dump(-1, ' ', false, api::Json::error_handler_t::replace);
}

std::string RefundsAgInsertText(int64_t shop_no, std::string_view returned_id,
                                std::string_view sent_id, std::string_view buyer_nick,
                                const api::Json& refund, std::string_view erp_order) {
  if (returned_id == sent_id) {
    return "INSERT INTO sTaoBao_RefundsAG(IsFromSource,shopno,refund_id,buyer_nick,refund_fee,"
           "tradeno)VALUES (1," +
           std::to_string(shop_no) + "," + SqlLiteral(returned_id) + "," + SqlLiteral(buyer_nick) +
           "," + kit::ColumnLiteral(refund, "sTaoBao_RefundsAG", {"refund_fee", "0"}) + "," +
           SqlLiteral(erp_order) + ")";
  }
  return "INSERT INTO sTaoBao_RefundsAG(IsFromSource,shopno,refund_id)VALUES (1," +
         std::to_string(shop_no) + "," + SqlLiteral(returned_id) + ")";
}

void DownloadTaobaoRefunds(DownloadContext& ctx, const RefundCall& call) {
  const auto shop_no = kit::ShopNumber(ctx);
  if (!shop_no) return;
  // Every shop and every call starts at the first page, whatever a previous one left.
  ctx.refund_page.Reset();
  kit::PageThrough(ctx.refund_page, ctx.waiter, milliseconds(0),
                   [&] { return RefundPage(ctx, call, *shop_no); });
}

}  // namespace ob::refunds
