// The Taobao/Tmall refund download (taobao.refunds.receive.get): one shop, one refund status,
// page by page on the refund page counter. New refunds are staged with the buyer nick
// deciphered; stored ones are refreshed in staging and, while the ERP refund order is not
// checked in, in the ERP's refund tables. Unshipped refunds that meet the shop owner's rules
// (sTaoBao_AG) get the shipment-cancel notice, which makes the platform refund the buyer at
// once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/json_read.h"
#include "api/params.h"
#include "db/database.h"
#include "download/download_context.h"
#include "download/paging.h"

namespace ob::refunds {

inline constexpr const char* kRefundFields =
    "refund_id,tid,title,buyer_nick,seller_nick,total_fee,status,created,refund_fee,oid,"
    "good_status,company_name,sid,payment,reason,desc,has_good_return,modified, order_status,"
    "good_return_time,cs_status,advance_status,refund_version,sku,outer_id";
inline constexpr const char* kDefaultRefundStatus = "WAIT_SELLER_AGREE";
inline constexpr const char* kEmptyRefundAnswerLine = "获取refunds.receive为空！";
inline constexpr const char* kRefundRuleQueryText = " SELECT * FROM sTaoBao_AG WITH(NOLOCK)";

// The shop owner's rule for the shipment-cancel notice: the first row of sTaoBao_AG.
struct RefundRule {
  double refund_fee = 0;  // only refunds strictly below it
  std::string reason;     // blank: any; else the refund's reason must occur within it
  std::string title;      // blank: any; else the item title must occur within it
};
std::optional<RefundRule> FirstRefundRule(const std::optional<db::ResultSet>& rules);

// The staged row of a refund joined to the ERP's refund tables: refund_id, buyer_nick, the
// highest stored refund_version, NoAccountNum, AccountNum, BuyerNickLen.
std::string RefundLookupText(std::string_view refund_id);

// refund_version as the statements write it: its digits, "0" when missing or zero.
std::string RefundVersionDigits(const api::Json& refund);

std::string RefundInsertText(int64_t shop_no, const api::Json& refund);
std::string RefundStagingUpdateText(const api::Json& refund);
std::string ErpRefundHeaderUpdateText(const api::Json& refund);
// jj_refunds: the detail follows its header's check-in state.
std::string ErpRefundDetailUpdateText(const api::Json& refund, bool jj_refunds);
std::string ErpBuyerNickUpdateText(std::string_view refund_id);
std::string ReapplicationUpdateText(std::string_view refund_id);

// The buyer applied again after the seller's refusal: no linked ERP refund row is open, at
// least one is accounted and refused, and the platform's version differs from the stored one.
bool IsReapplication(const db::QueryResult& stored, std::string_view version_digits);

// The checks of the shipment-cancel notice, in the order they run.
enum class CancelCheck {
  kAllHold = 0,
  kUnshippedAndWaiting,  // order WAIT_SELLER_SEND_GOODS, refund WAIT_SELLER_AGREE
  kRuleExists,           // sTaoBao_AG has a row
  kBelowAmount,
  kReasonListed,
  kTitleListed,
  kOrderNotCheckedIn,     // the ERP sales order of the trade's items
  kFeeOrderNotCheckedIn,  // the ERP sales order of the trade's other fees
};
struct CancelDecision {
  CancelCheck failed = CancelCheck::kAllHold;
  std::string erp_order;  // mRelCode of the trade's ERP sales order, when there is one
};
CancelDecision CheckCancelNotice(DownloadContext& ctx, const api::Json& refund,
                                 const std::optional<RefundRule>& rule);
// What the progress line says about a failed check.
std::string CancelCheckText(CancelCheck check);

// {"refund_id":…, "status":"SUCCESS", "tid":…}
std::string CancelNoticeParam(const api::Json& refund);

// The sTaoBao_RefundsAG row of an accepted notice: the full row when the platform confirmed
// the refund sent, the short one with the number it returned otherwise.
std::string RefundsAgInsertText(int64_t shop_no, std::string_view returned_id,
                                std::string_view sent_id, std::string_view buyer_nick,
                                const api::Json& refund, std::string_view erp_order);

// The refund list's parameters for one page; without a window, every refund of the status.
api::ParamList RefundListParams(const std::optional<kit::Window>& window, std::string_view status,
                                int page_no, int page_size, std::string_view fields);

struct RefundCall {
  std::string status = kDefaultRefundStatus;
  std::optional<kit::Window> window;  // none: every refund of the status
  std::optional<RefundRule> rule;     // none: no notice is sent
  bool dry_run = false;               // log the notices instead of sending them
  bool jj_refunds = false;            // JJRefundsTime
};

// Runs the download for ctx.shop(), from refund page 1; the counter is back at 1 after the
// last page.
void DownloadTaobaoRefunds(DownloadContext& ctx, const RefundCall& call);

}  // namespace ob::refunds
