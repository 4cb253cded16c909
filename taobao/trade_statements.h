// The statement texts of the Taobao order download and the full-info refresh, built from the
// platform's trade objects through the JSON value readers. Each returns one statement without
// the carriage return that joins it to a page's batch.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "api/json_read.h"

namespace ob::taobao {

// The existence test of a trade: a row of tid, receiver_state, receiver_name, ReceiverNameLen.
std::string TradeLookupText(std::string_view tid);

// A trade not yet staged, from an element of the incremental list.
std::string TradeInsertText(int64_t shop_no, const api::Json& trade);

// A sub-order of a new trade; trade_tid is the trade's (trimmed) tid.
std::string OrderInsertText(std::string_view trade_tid, const api::Json& order);
// The same columns into another sub-order table (the closed trades' sTaoBao_OrderClose).
std::string OrderRowInsertText(std::string_view table, std::string_view trade_tid,
                               const api::Json& order, const char* num_iid_fallback);

// A staged trade whose receiver data is missing.
std::string TradeRefreshText(std::string_view tid, const api::Json& trade);

// The full-info update from the "trade" object of taobao.trade.fullinfo.get.
std::string FullInfoUpdateText(const api::Json& trade);

// The service-order count and insert of the full-info refresh.
std::string ServiceOrderCountText(std::string_view tid);
std::string ServiceOrderInsertText(std::string_view tid, const api::Json& service_order);

}  // namespace ob::taobao
