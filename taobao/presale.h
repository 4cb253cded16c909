// Presale (two-step payment) trades of a Tmall shop: the step trades changed within a window,
// page by page; those whose deposit is paid and balance is not are staged in dTaobao_booking
// and dTaobao_bookingSku for the ERP's booking procedure.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "api/json_read.h"
#include "core/time.h"
#include "download/download_context.h"

namespace ob::taobao {

// Exactly as the platform is asked for them, the empty entry included.
inline constexpr const char* kPresaleFields =
    "seller_nick,buyer_nick,title,created,tid,status,payment,discount_fee,post_fee,total_fee,"
    "pay_time,modified,consign_time,receiver_town,receiver_name,receiver_state,receiver_city,"
    "receiver_district,receiver_address,receiver_zip,receiver_mobile,receiver_phone,,"
    "step_trade_status,step_paid_fee,orders,seller_flag,o2o_shop_name,o2o_guide_name,o2o";
inline constexpr const char* kBookingFullInfoFields =
    "tid,status,modified,buyer_alipay_no,receiver_name,buyer_nick,receiver_mobile,"
    "receiver_phone,receiver_address,buyer_message,seller_memo,credit_card_fee";
inline constexpr const char* kDefaultPresaleStatus = "WAIT_BUYER_PAY";
inline constexpr const char* kDepositPaid = "FRONT_PAID_FINAL_NOPAID";
inline constexpr std::chrono::milliseconds kPresaleTradeWait{400};

inline constexpr const char* kOrphanSkuDelete =
    "DELETE FROM dTaobao_bookingsku  WHERE NOT EXISTS (SELECT ID FROM dTaobao_booking "
    "WITH(NOLOCK) WHERE Tid =sTid)";
inline constexpr const char* kBookingProcedure = "AdjustTaoBaoBookingSKUtoDtl";
inline constexpr const char* kBookingProcedureOffLine =
    "：ERP订单生成已关闭（设置 ErpGeneration=0），预售订单未执行 AdjustTaoBaoBookingSKUtoDtl";

std::string BookingCountText(std::string_view tid);
std::string BookingInsertText(int64_t shop_no, std::string_view tid, const api::Json& trade);
std::string BookingSkuInsertText(std::string_view tid, const api::Json& order);
std::string BookingUpdateText(std::string_view tid, const api::Json& trade);

// The booking's buyer note and seller memo, and (unless StoreEncrypted) the decrypted buyer
// data, as statements for `table` keyed by `key_column`; empty when nothing usable came back.
std::string FetchBookingFullInfo(DownloadContext& ctx, std::string_view key_column,
                                 std::string_view table, std::string_view tid);

// Runs the download for ctx.shop(); the status is left out of the request when blank.
void DownloadPresaleTrades(DownloadContext& ctx, std::string_view status, const ChinaTime& start,
                           const ChinaTime& end);

}  // namespace ob::taobao
