#include "platforms/suning_orders.h"

#include <charconv>
#include <chrono>
#include <nlohmann/json.hpp>

#include "api/requests.h"
#include "core/text.h"
#include "db/shop_registry.h"
#include "download/columns.h"
#include "download/exchange.h"
#include "download/page_batch.h"

namespace ob::platforms {

namespace {

using kit::Column;
using OrderedJson = nlohmann::ordered_json;

constexpr const char* kTrades = "sSuning_Trades";
constexpr const char* kLines = "sSuning_Order";
constexpr const char* kNotes = "sSuning_TradesrNote";

std::string Post(DownloadContext& ctx, std::string_view method, const std::string& body) {
  return kit::Post(
      ctx,
      [&] {
        const api::TAuth& a = ctx.auth();
        return api::BuildSuningRequest(a.app_key, a.app_secret, a.session_key, method, body,
                                       a.session_url, ctx.clock)
            .post;
      },
      kit::OnFailure::kNetworkLine);
}

// The answer's content object, or nullptr with the answer on the progress pane.
const api::Json* Content(DownloadContext& ctx, const kit::Answer& answer) {
  const api::Json* root = answer.json ? &*answer.json : nullptr;
  if (!SuningAnswerFault(root).empty()) {
    kit::LogAnswer(ctx, answer);
    return nullptr;
  }
  return &(*root)["sn_responseContent"];
}

std::optional<int64_t> WholeNumber(std::string_view text) {
  const std::string t = Trim(text);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

// How many rows of the order are staged: the look-up for the order pass's new orders; every
// other status counts its orders as staged. nullopt when the count is no number.
std::optional<int64_t> StagedCount(DownloadContext& ctx, const SuningQuery& query,
                                   const std::string& code) {
  if (query.status != kSuningNewStatus) return 1;
  const db::QueryResult r = kit::LookUpStaged(
      ctx, "select Num = count(*) from sSuning_Trades WITH(NOLOCK)    where orderCode =" +
               SqlLiteral(code));
  return WholeNumber(r.IsNull() ? "0" : r.value().AsText());
}

std::optional<int64_t> OnePage(DownloadContext& ctx, int64_t shop_no, const SuningQuery& query,
                               const kit::Window& window) {
  const std::string body = SuningOrderQueryBody(query, window, ctx.page.number(), ctx.page.size());
  ctx.log.Progress(body);
  const kit::Answer answer(Post(ctx, query.method, body));
  if (IsBlank(answer.text)) return std::nullopt;
  const api::Json* content = Content(ctx, answer);
  if (content == nullptr) return std::nullopt;
  const api::Json* head = kit::ObjectAt(*content, {"sn_head"});
  if (head == nullptr) {
    kit::LogAnswer(ctx, answer);
    return std::nullopt;
  }
  if (!head->contains("totalSize")) return std::nullopt;
  const int64_t total = kit::ReadCount(*head, "totalSize");
  const api::Json* orders = kit::ArrayAt(*content, {"sn_body", "orderQuery"});
  if (total == 0 || orders == nullptr) return std::nullopt;

  kit::PageBatch batch;
  for (const api::Json& order : *orders) {
    if (!order.is_object()) continue;
    const std::string code = Trim(api::ReadJsonText(order, "orderCode"));
    if (!batch.FirstSighting(code)) {
      kit::LogAlreadyStaged(ctx, code);
      continue;
    }
    const auto staged = StagedCount(ctx, query, code);
    if (!staged) break;  // the count cannot be read: the page's batch so far still runs
    const api::Json* lines = kit::ArrayAt(order, {"orderDetail"});
    if (*staged < 1) {
      // An order staged without the note it has would never get it: a staged order is not
      // downloaded again. So an order whose note could not be had waits for the next run.
      const std::optional<std::string> note = FetchSuningOrderNote(ctx, code);
      if (!note) {
        ctx.log.Progress(code + "：卖家备注没有取到，这个订单下次再下载");
        continue;
      }
      kit::LogDownloading(ctx, code);
      batch.Add(*note);
      batch.Add(SuningTradeInsert(shop_no, order, !query.by_line()));
      if (lines != nullptr) {
        for (const api::Json& line : *lines) {
          if (line.is_object()) batch.Add(SuningLineInsert(code, line, query.by_line()));
        }
      }
      continue;
    }
    kit::LogAlreadyStaged(ctx, code);
    if (query.status != kSuningFinishedStatus || !query.by_line()) continue;
    batch.Add(SuningTradeStatusUpdate(code, order));
    if (lines != nullptr) {
      for (const api::Json& line : *lines) {
        if (line.is_object()) batch.Add(SuningLineStatusUpdate(code, line));
      }
    }
  }
  kit::RunPageBatch(ctx, batch);
  return total;
}

}  // namespace

std::optional<SuningQuery> ParseSuningStatusWord(std::string_view word) {
  const std::string w = Trim(word);
  const size_t eq = w.find('=');
  const std::string member = eq == std::string::npos ? "orderStatus" : Trim(w.substr(0, eq));
  const std::string status = Trim(eq == std::string::npos ? w : w.substr(eq + 1));
  if (IsBlank(status)) return std::nullopt;
  if (member == "orderLineStatus") return SuningQuery{kSuningLineQueryMethod, member, status};
  if (member == "orderStatus") return SuningQuery{kSuningOrderQueryMethod, member, status};
  return std::nullopt;
}

std::string SuningOrderQueryBody(const SuningQuery& query, const kit::Window& window, int page_no,
                                 int page_size) {
  OrderedJson q = OrderedJson::object();
  q["startTime"] = window.FromText();
  q["endTime"] = window.ToText();
  q[query.status_member] = query.status;
  q["pageNo"] = std::to_string(page_no);
  q["pageSize"] = std::to_string(page_size);
  return OrderedJson{{"sn_request", {{"sn_body", {{"orderQuery", q}}}}}}.dump();
}

std::string SuningNoteBody(std::string_view order_code) {
  return OrderedJson{
      {"sn_request", {{"sn_body", {{"orderNote", {{"orderCode", std::string(order_code)}}}}}}}}
      .dump();
}

std::string SuningTradeInsert(int64_t shop_no, const api::Json& order, bool with_remarks) {
  std::string columns =
      "INSERT INTO sSuning_Trades(shopno, orderCode, orderTotalStatus, userName, customerName, "
      "provinceCode, cityCode, districtCode, provinceName, cityName, districtName, "
      "customerAddress, mobNum, orderSaleTime, invoiceHead, invoiceType, invoice, "
      "vatTaxpayerNumber, registerAddress, registerPhone, bank, account, "
      "invoiceRecipientAddress, invoiceRecipientName, invoiceRecipientPhone, "
      "invoiceRecipientHandPhone, ";
  std::string values = std::to_string(shop_no) + "," +
                       kit::ValuesList(order, kTrades,
                                       {{"orderCode"},
                                        {"orderTotalStatus"},
                                        {"userName"},
                                        {"customerName"},
                                        {"provinceCode"},
                                        {"cityCode"},
                                        {"districtCode"},
                                        {"provinceName"},
                                        {"cityName"},
                                        {"districtName"},
                                        {"customerAddress"},
                                        {"mobNum"},
                                        {"orderSaleTime"},
                                        {"invoiceHead"},
                                        {"invoiceType"},
                                        {"invoice"},
                                        {"vatTaxpayerNumber"},
                                        {"registerAddress"},
                                        {"registerPhone"},
                                        {"bank"},
                                        {"account"},
                                        {"invoiceRecipientAddress"},
                                        {"invoiceRecipientName"},
                                        {"invoiceRecipientPhone"},
                                        {"invoiceRecipientHandPhone"}});
  if (with_remarks) {
    columns += "sellerOrdRemark, buyerOrdRemark, evaluationMark, ";
    values += "," + kit::ValuesList(order, kTrades,
                                    {{"sellerOrdRemark"}, {"buyerOrdRemark"}, {"evaluationMark"}});
  }
  columns += " payType, payTotalAmount)";
  values += "," + kit::ValuesList(order, kTrades, {{"payType"}, {"payTotalAmount", "0"}});
  return columns + "VALUES (" + values + ")";
}

std::string SuningLineInsert(std::string_view order_code, const api::Json& line,
                             bool with_change_time) {
  std::string columns = "INSERT INTO sSuning_Order(sOrderCode, ";
  std::string values = SqlLiteral(order_code) + ",";
  if (with_change_time) {
    columns += "orderLineStatusChangeTime, ";
    values += kit::ColumnLiteral(line, kLines, {"orderLineStatusChangeTime", "null"}) + ",";
  }
  columns +=
      "invCode, orderLineNumber, productCode, itemCode, productName, unitPrice, payAmount, "
      "saleNum, orderLineStatus, coupontotalMoney, vouchertotalMoney, returnOrderFlag, "
      "transportFee, receivezipCode, hwgFlag, disType, orderchannel, prmtcode)";
  values += kit::ValuesList(line, kLines,
                            {{"invCode"},
                             {"orderLineNumber"},
                             {"productCode"},
                             {"itemCode"},
                             {"productName"},
                             {"unitPrice"},
                             {"payAmount"},
                             {"saleNum"},
                             {"orderLineStatus"},
                             {"coupontotalMoney"},
                             {"vouchertotalMoney"},
                             {"returnOrderFlag"},
                             {"transportFee"},
                             {"receivezipCode"},
                             {"hwgFlag"},
                             {"disType"},
                             {"orderchannel"},
                             {"prmtcode"}});
  return columns + "VALUES (" + values + ")";
}

std::string SuningNoteInsert(const api::Json& note) {
  return "INSERT INTO sSuning_TradesrNote(nOrderCode,noteContent,colorMarkFlag)VALUES (" +
         kit::ValuesList(note, kNotes,
                         {{"orderCode", "", kit::Literal::kValue, "nOrderCode"},
                          {"noteContent"},
                          {"colorMarkFlag"}}) +
         ")";
}

std::string SuningTradeStatusUpdate(std::string_view order_code, const api::Json& order) {
  const std::string status = kit::ColumnLiteral(order, kTrades, {"orderTotalStatus"});
  return " UPDATE sSuning_Trades SET orderTotalStatus =" + status +
         " WHERE orderCode =" + SqlLiteral(order_code) + " AND orderTotalStatus <>" + status;
}

std::string SuningLineStatusUpdate(std::string_view order_code, const api::Json& line) {
  const std::string status = kit::ColumnLiteral(line, kLines, {"orderLineStatus"});
  const std::string changed =
      kit::ColumnLiteral(line, kLines, {"orderLineStatusChangeTime", "null"});
  const std::string number = kit::ColumnLiteral(line, kLines, {"orderLineNumber"});
  // The order code binds both line tests: grouped the other way round, a line number that
  // another order shares (or a blank one) would move that order's lines too.
  return " UPDATE sSuning_Order SET orderLineStatus =" + status +
         ", orderLineStatusChangeTime =" + changed +
         " WHERE sorderCode =" + SqlLiteral(order_code) +
         " AND (ISNULL(orderLineNumber,'') ='' OR orderLineNumber = " + number +
         ") AND orderLineStatus <>" + status;
}

std::string SuningAnswerFault(const api::Json* root) {
  if (root == nullptr || !root->is_object()) return "not a JSON object";
  if (root->contains("error_response")) return "error_response";
  const api::Json* content = kit::ObjectAt(*root, {"sn_responseContent"});
  if (content == nullptr) return "no sn_responseContent";
  if (content->contains("sn_error")) return "sn_error";
  if (const api::Json* head = kit::ObjectAt(*content, {"sn_head"})) {
    for (const char* member : {"error_code", "errorCode"}) {
      if (head->contains(member) && !IsBlank(api::ReadJsonText(*head, member))) return member;
    }
  }
  return {};
}

std::optional<std::string> FetchSuningOrderNote(DownloadContext& ctx, std::string_view order_code) {
  const kit::Answer answer(Post(ctx, kSuningNoteMethod, SuningNoteBody(order_code)));
  if (IsBlank(answer.text)) return std::nullopt;
  if (!answer.json) {
    kit::LogAnswer(ctx, answer);
    return std::nullopt;
  }
  const api::Json* content = Content(ctx, answer);
  if (content == nullptr) return std::string();
  const api::Json* body = kit::ObjectAt(*content, {"sn_body"});
  if (body == nullptr) {
    kit::LogAnswer(ctx, answer);
    return std::string();
  }
  const api::Json* note = kit::ObjectAt(*body, {"orderNote"});
  return note == nullptr ? std::string() : SuningNoteInsert(*note);
}

void DownloadSuningOrders(DownloadContext& ctx, const SuningQuery& query,
                          const kit::Window& window) {
  const auto shop_no = kit::ShopNumber(ctx);
  if (!shop_no) return;
  if (!kit::HasToken(ctx)) return;
  kit::PageThrough(ctx.page, ctx.waiter, std::chrono::milliseconds(0),
                   [&] { return OnePage(ctx, *shop_no, query, window); });
}

std::string PostSuning(DownloadContext& ctx, std::string_view method, const std::string& body) {
  return Post(ctx, method, body);
}

}  // namespace ob::platforms
