#include "taobao/presale.h"

#include "api/decrypt.h"
#include "api/requests.h"
#include "core/text.h"
#include "db/shop_registry.h"
#include "download/columns.h"
#include "download/erp_generation.h"
#include "download/exchange.h"
#include "download/page_batch.h"
#include "download/paging.h"
#include "taobao/full_info.h"

namespace ob::taobao {

namespace {

using kit::ValuesList;

constexpr const char* kListMember = "trades_sold_increment_get_response";
constexpr const char* kFullInfoMember = "trade_fullinfo_get_response";
constexpr std::string_view kBooking = "dTaobao_booking";
constexpr std::string_view kBookingSku = "dTaobao_bookingSku";

std::string DecryptionStatement(DownloadContext& ctx, const api::Json& trade,
                                std::string_view table, std::string_view key_column) {
  const std::string key = api::ReadJsonText(trade, "tid");
  const std::string answer = kit::Fetch(
      ctx, api::FormOf(api::Platform::kTaobao),
      [&] {
        // The booking keeps no Alipay account: that member is not sent for decryption.
        return api::BuildTaobaoCryptRequest(
            key, api::ReadJsonText(trade, "receiver_name"), api::ReadJsonText(trade, "buyer_nick"),
            api::ReadJsonText(trade, "receiver_mobile"), api::ReadJsonText(trade, "receiver_phone"),
            api::ReadJsonText(trade, "receiver_address"), "", ctx.auth().session_key,
            ctx.auth().session_url, ctx.request_env());
      },
      kit::OnFailure::kSilent);
  std::string update;
  try {
    update = api::TaobaoDecryptUpdate(answer, table, key_column, key);
  } catch (const std::exception&) {
  }
  if (update.empty() && !answer.empty()) kit::LogUnreadDecryption(ctx, key);
  return update;
}

std::optional<int64_t> PresalePage(DownloadContext& ctx, int64_t shop_no, std::string_view status,
                                   const kit::Window& window) {
  const kit::Answer answer(kit::Fetch(
      ctx, api::FormOf(api::Platform::kTaobao),
      [&] {
        api::ParamList list{"start_modified=" + window.FromText(),
                            "end_modified=" + window.ToText()};
        if (!IsBlank(status)) list.push_back("status=" + std::string(status));
        list.push_back("type=step");
        list.push_back("page_no=" + std::to_string(ctx.page.number()));
        list.push_back("page_size=" + std::to_string(ctx.page.size()));
        list.push_back("method=taobao.trades.sold.increment.get");
        list.push_back(std::string("fields=") + kPresaleFields);
        return api::BuildTaobaoRequest(list, ctx.auth(), ctx.request_env());
      },
      kit::OnFailure::kSilent));
  if (IsBlank(answer.text) || !Contains(answer.text, kListMember)) return std::nullopt;
  const api::Json* response = kit::ResponseObject(ctx, answer, kListMember, "error_response");
  if (response == nullptr) return std::nullopt;
  if (!response->contains("total_results")) {
    kit::LogAnswer(ctx, answer);
    return std::nullopt;
  }
  const int64_t total = kit::ReadCount(*response, "total_results");
  if (total == 0) return std::nullopt;
  const api::Json* trades = kit::ArrayAt(*response, {"trades", "trade"});
  if (trades == nullptr) {
    kit::LogAnswer(ctx, answer);
    return std::nullopt;
  }

  kit::PageBatch batch;
  kit::ReportList report;
  for (const auto& trade : *trades) {
    if (!trade.is_object()) continue;
    const std::string tid = Trim(api::ReadJsonText(trade, "tid"));
    if (!ctx.options.is_inc_log) report.Add(tid);
    if (api::ReadJsonText(trade, "step_trade_status") != kDepositPaid) continue;
    // The same trade twice on a page is staged once: a second insert would fail the page.
    if (!batch.FirstSighting(tid)) continue;
    ctx.waiter.Wait(kPresaleTradeWait);
    const db::QueryResult count = kit::LookUpStaged(ctx, BookingCountText(tid));
    if (count.IsNull() || count.value().AsInteger(0) < 1) {
      kit::LogDownloading(ctx, tid);
      if (ctx.options.is_inc_log) report.Add(tid);
      batch.Add(BookingInsertText(shop_no, tid, trade));
      if (const api::Json* orders = kit::ArrayAt(trade, {"orders", "order"})) {
        for (const auto& order : *orders) {
          if (order.is_object()) batch.Add(BookingSkuInsertText(tid, order));
        }
      }
    } else {
      kit::LogAlreadyStaged(ctx, tid);
      batch.Add(BookingUpdateText(tid, trade));
    }
    batch.Add(FetchBookingFullInfo(ctx, "tid", kBooking, tid));
  }

  if (batch.blank()) {
    kit::RunPageBatch(ctx, batch);
    return total;
  }
  if (ctx.risk)
    ctx.risk->ReportRiskEvent(ctx.shop().ShopNo, report.Text(), "order", "下载预售订单");
  kit::PageBatch run;
  run.Add(kOrphanSkuDelete);
  run.Add(batch.text());
  if (ctx.options.erp_generation) {
    run.Add(std::string(" EXEC ") + kBookingProcedure + " " + SqlLiteral(kProgramName) + " ");
  } else {
    // The embedded database has no ERP procedures behind it.
    ctx.log.Progress(Stamped(ctx.clock, kBookingProcedureOffLine));
  }
  kit::RunPageBatch(ctx, run);
  return total;
}

}  // namespace

std::string BookingCountText(std::string_view tid) {
  return "select COUNT(*) from dTaobao_booking WITH(NOLOCK)    where tid =" + SqlLiteral(tid);
}

std::string BookingInsertText(int64_t shop_no, std::string_view tid, const api::Json& trade) {
  std::string text =
      "INSERT INTO dTaobao_booking(creDpt,tid,total_fee,status,"
      "  seller_flag,receiver_phone,receiver_state,receiver_name,"
      "  receiver_mobile,receiver_district,receiver_city,"
      "  receiver_address,post_fee,payment,pay_time,modified_time,"
      "  buyer_nick,step_trade_status,step_paid_fee, Filed1, Filed2, Filed3)"
      "VALUES (";
  text += std::to_string(shop_no) + "," + SqlLiteral(tid) + ",";
  text += ValuesList(trade, kBooking,
                     {{"total_fee", "0"},
                      {"status"},
                      {"seller_flag", "0"},
                      {"receiver_phone"},
                      {"receiver_state"},
                      {"receiver_name"},
                      {"receiver_mobile"},
                      {"receiver_district"},
                      {"receiver_city"},
                      {"receiver_address"},
                      {"post_fee", "0"},
                      {"payment", "0"},
                      {"pay_time", "null"},
                      {"modified", "null", kit::Literal::kValue, "modified_time"},
                      {"buyer_nick"},
                      {"step_trade_status"},
                      {"step_paid_fee", "0"},
                      {"o2o_shop_name", "", kit::Literal::kValue, "Filed1"},
                      {"o2o_guide_name", "", kit::Literal::kValue, "Filed2"},
                      {"o2o", "", kit::Literal::kValue, "Filed3"}});
  text += ")";
  return text;
}

std::string BookingSkuInsertText(std::string_view tid, const api::Json& order) {
  std::string text =
      "INSERT INTO dTaobao_bookingSku(sTid, oid, title, pic_path,"
      "   outer_iid, outer_sku_id, Number, total_fee, payment, "
      "   part_mjz_discount, divide_order_fee, sku_properties_name) "
      "VALUES (";
  text += SqlLiteral(tid) + ",";
  text += ValuesList(order, kBookingSku,
                     {{"oid"},
                      {"title"},
                      {"pic_path"},
                      {"outer_iid"},
                      {"outer_sku_id"},
                      {"num", "0", kit::Literal::kValue, "Number"},
                      {"total_fee", "0"},
                      {"payment", "0"},
                      {"part_mjz_discount", "0"},
                      {"divide_order_fee", "0"},
                      {"sku_properties_name"}});
  text += ")";
  return text;
}

std::string BookingUpdateText(std::string_view tid, const api::Json& trade) {
  const std::string status = kit::ColumnLiteral(trade, kBooking, {"status"});
  std::string text = " UPDATE dTaobao_booking SET status =" + status;
  text += kit::SetList(
      trade, kBooking,
      {{"    , modified_time = ", {"modified", "null", kit::Literal::kValue, "modified_time"}},
       {"    , step_trade_status =", {"step_trade_status"}},
       {"    , Filed1 =", {"o2o_shop_name", "", kit::Literal::kValue, "Filed1"}},
       {"    , Filed2 =", {"o2o_guide_name", "", kit::Literal::kValue, "Filed2"}},
       {"    , Filed3 =", {"o2o", "", kit::Literal::kValue, "Filed3"}}});
  text += " WHERE tid = " + SqlLiteral(tid) + "  AND status <>" + status;
  return text;
}

std::string FetchBookingFullInfo(DownloadContext& ctx, std::string_view key_column,
                                 std::string_view table, std::string_view tid) {
  const std::string trimmed = Trim(tid);
  const kit::Answer answer(kit::Fetch(
      ctx, api::FormOf(api::Platform::kTaobao),
      [&] {
        api::ParamList list{"tid=" + trimmed, "method=taobao.trade.fullinfo.get",
                            std::string("fields=") + kBookingFullInfoFields};
        return api::BuildTaobaoRequest(list, ctx.auth(), ctx.request_env());
      },
      kit::OnFailure::kSilent));
  if (IsBlank(answer.text)) return {};
  const api::Json* response = kit::ResponseObject(ctx, answer, kFullInfoMember, "error_response");
  if (response == nullptr) return {};
  const api::Json* trade = kit::ObjectAt(*response, {"trade"});
  if (trade == nullptr) {
    kit::LogAnswer(ctx, answer);
    return {};
  }
  std::string decryption;
  if (!ctx.options.store_encrypted)
    decryption = DecryptionStatement(ctx, *trade, table, key_column);
  std::string result =
      "UPDATE " + std::string(table) +
      " SET buyer_message =" + kit::ColumnLiteral(*trade, table, {"buyer_message"}) +
      "  , seller_memo =" + kit::ColumnLiteral(*trade, table, {"seller_memo"}) + " WHERE " +
      std::string(key_column) + " = " + SqlLiteral(trimmed);
  result += "\r" + decryption;
  return result;
}

void DownloadPresaleTrades(DownloadContext& ctx, std::string_view status, const ChinaTime& start,
                           const ChinaTime& end) {
  const auto shop_no = kit::ShopNumber(ctx);
  if (!shop_no) return;
  const kit::Window window{start, end};
  kit::PageThrough(ctx.page, ctx.waiter, std::chrono::milliseconds(0),
                   [&] { return PresalePage(ctx, *shop_no, status, window); });
}

}  // namespace ob::taobao
