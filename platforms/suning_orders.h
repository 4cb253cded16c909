// Suning orders and their seller notes: the signed JSON post to the shop's gateway, one page of
// orders staged in sSuning_Trades with their lines in sSuning_Order and the note in
// sSuning_TradesrNote, and the status of already staged orders brought up to date.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/json_read.h"
#include "download/download_context.h"
#include "download/paging.h"

namespace ob::platforms {

inline constexpr const char* kSuningLineQueryMethod = "suning.custom.ord.query";
inline constexpr const char* kSuningOrderQueryMethod = "suning.custom.order.query";
inline constexpr const char* kSuningNoteMethod = "suning.custom.ordernote.get";

inline constexpr const char* kSuningNewStatus = "10";
inline constexpr const char* kSuningFinishedStatus = "30";

// One download's question: the method, the member the status goes in and its value.
struct SuningQuery {
  std::string method;
  std::string status_member;  // orderLineStatus (ord.query) or orderStatus (order.query)
  std::string status;         // "10", "30"

  // The line-status query keeps line change times and moves the statuses of staged orders;
  // the order-status query carries the buyer's and seller's remarks.
  bool by_line() const { return method == kSuningLineQueryMethod; }
};

// The status word a caller gives: "orderLineStatus=S" asks suning.custom.ord.query by line
// status (the timed passes), "orderStatus=S" or a bare "S" asks suning.custom.order.query by
// order status (the history downloads). nullopt for a word that names another member or no
// status.
std::optional<SuningQuery> ParseSuningStatusWord(std::string_view word);

// The words the timed passes use.
inline constexpr const char* kSuningOrderPassStatus = "orderLineStatus=10";
inline constexpr const char* kSuningFinishedPassStatus = "orderLineStatus=30";

// Pages through the orders of the window for the context's shop; the page counter is back at
// 1 after the last page and left where it stopped after a failed one.
void DownloadSuningOrders(DownloadContext& ctx, const SuningQuery& query,
                          const kit::Window& window);

// The note INSERT of one order, the empty text when it has none (or the platform names an
// error), nullopt when it could not be had: nothing came back or the answer cannot be read.
std::optional<std::string> FetchSuningOrderNote(DownloadContext& ctx, std::string_view order_code);

// A signed post of `method` with `body` to the shop's gateway: the answer body, empty (after
// the network line) when nothing came back.
std::string PostSuning(DownloadContext& ctx, std::string_view method, const std::string& body);

// The request bodies, compact JSON.
std::string SuningOrderQueryBody(const SuningQuery& query, const kit::Window& window, int page_no,
                                 int page_size);
std::string SuningNoteBody(std::string_view order_code);

// The staging statements of one order object.
std::string SuningTradeInsert(int64_t shop_no, const api::Json& order, bool with_remarks);
std::string SuningLineInsert(std::string_view order_code, const api::Json& line,
                             bool with_change_time);
std::string SuningNoteInsert(const api::Json& note);
std::string SuningTradeStatusUpdate(std::string_view order_code, const api::Json& order);
// Only lines of this order: its line without a number, or its line of this number.
std::string SuningLineStatusUpdate(std::string_view order_code, const api::Json& line);

// Why an answer cannot be used (empty when it can): it is not a JSON object, it carries
// "error_response", it has no "sn_responseContent" object, that object holds "sn_error", or
// its "sn_head" names an error code. Words inside order data never count.
std::string SuningAnswerFault(const api::Json* root);

}  // namespace ob::platforms
