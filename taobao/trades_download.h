// The Taobao/Tmall incremental order download (taobao.trades.sold.increment.get): one shop,
// one time window, one status, page by page; each page ends in one transaction.
#pragma once

#include <string>
#include <string_view>

#include "api/params.h"
#include "core/time.h"
#include "download/download_context.h"
#include "download/paging.h"

namespace ob::taobao {

inline constexpr const char* kIncrementFields =
    "seller_nick,buyer_nick,title,type,created,tid,status,payment,discount_fee,adjust_fee,"
    "post_fee,total_fee,pay_time,end_time,modified,consign_time,pic_path,num_iid,num,price,"
    "receiver_town,receiver_name,receiver_state,receiver_city,receiver_district,"
    "receiver_address,receiver_zip,receiver_mobile,receiver_phone,alipay_id,alipay_no,"
    "is_lgtype,is_force_wlb,is_brand_sale,credit_card_fee,mark_desc,orders,alipay_id,"
    "seller_flag";

// What the status label reads until the first page.
inline constexpr const char* kInitialStatusLabel = "淘宝店铺数据加解密版本V3.0";
inline constexpr const char* kDefaultTradeStatus = "WAIT_SELLER_SEND_GOODS";

// The platform's error signs.
inline constexpr const char* kExpirySign = "invalid-sessionkey";
inline constexpr const char* kTimeoutSign = "API调用服务超时";

inline constexpr std::chrono::milliseconds kPageWait{4000};
inline constexpr std::chrono::milliseconds kTimeoutWait{10000};

// Whether a sign stands in the platform's error answer: in the code, msg, sub_code or
// sub_msg of its "error_response" object, or anywhere in an answer that is not JSON. A buyer's
// note or a title that happens to hold the words is not a sign.
bool ErrorAnswerHas(std::string_view answer, std::string_view sign);

// "当前" + S + "条/共" + T + "条", S = page number × page size, at most T.
std::string PageStatusLabel(int64_t page_number, int64_t page_size, int64_t total);

// The increment list's parameters for one page of the window; `fields` names the members each
// trade carries.
api::ParamList TradeIncrementParams(std::string_view status, const kit::Window& window, int page_no,
                                    int page_size, std::string_view fields);

// Runs the download for ctx.shop(). The page counter runs from its current number (the caller
// sets it to 1 before a shop) and is back at 1 after the last page; a page that ends early
// leaves it where it is.
void DownloadTaobaoTrades(DownloadContext& ctx, std::string_view status, const ChinaTime& start,
                          const ChinaTime& end);

}  // namespace ob::taobao
