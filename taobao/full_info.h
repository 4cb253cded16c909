// The full-info refresh of one trade: taobao.trade.fullinfo.get through the shop's relay,
// the decryption of its buyer data, and the statements that complete the staged row.
#pragma once

#include <string>
#include <string_view>

#include "download/download_context.h"

namespace ob::taobao {

inline constexpr const char* kFullInfoFields =
    "tid,pay_time,status,modified,buyer_alipay_no,receiver_name,buyer_nick,receiver_mobile,"
    "receiver_phone,receiver_address,buyer_message,seller_memo,receiver_state,receiver_city,"
    "receiver_district,receiver_town,service_orders,credit_card_fee,o2o_shop_name,"
    "o2o_guide_name,o2o";

// Statements separated by carriage returns, possibly empty; not run here. Uses the context's
// shop, StoreEncrypted option, database (service-order count) and log.
std::string FullInfoFetch(DownloadContext& ctx, std::string_view tid);

}  // namespace ob::taobao
