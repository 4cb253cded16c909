#include "extras/stock_routines.h"

#include <charconv>

#include "api/requests.h"
#include "core/text.h"
#include "download/exchange.h"

namespace ob::extras {

namespace {

struct StockRow {
  int64_t sid = 0;
  std::string goods_id;
  int64_t goods_num = 0;
};

std::optional<int64_t> WholeNumber(std::string_view text) {
  const std::string t = Trim(text);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

int64_t WholeOrZero(std::string_view text) { return WholeNumber(text).value_or(0); }

std::string BatchQuery(int64_t after_sid) {
  return "SELECT top 20 SID, GoodsID, GoodsNum FROM GoodsBagStore  WHERE SID >" +
         std::to_string(after_sid) + " ORDER BY SID";
}

std::vector<StockRow> ReadBatch(DownloadContext& ctx, int64_t after_sid) {
  std::vector<StockRow> rows;
  std::optional<db::ResultSet> set;
  try {
    set = ctx.db.OpenQuery(BatchQuery(after_sid));
  } catch (const std::exception&) {
  }
  if (!set) return rows;
  for (size_t r = 0; r < set->rows.size(); ++r) {
    StockRow row;
    row.sid = WholeOrZero(set->Get(r, "SID").AsText());
    row.goods_id = Trim(set->Get(r, "GoodsID").AsText());
    row.goods_num = WholeOrZero(set->Get(r, "GoodsNum").AsText());
    rows.push_back(std::move(row));
  }
  return rows;
}

// The answer of a Taobao call through the relay; empty when nothing usable came back.
std::string Call(DownloadContext& ctx, api::ParamList list) {
  return kit::Fetch(
      ctx, api::FormOf(api::Platform::kTaobao),
      [&] { return api::BuildTaobaoRequest(list, ctx.auth(), ctx.request_env()); },
      kit::OnFailure::kNetworkLine);
}

// "yyyyMMddHHmmss" of the China clock: the adjustment's order number.
std::string BatchStamp(const Clock& clock) {
  std::string t = FormatDateTime(clock.ChinaNow());  // yyyy-MM-dd HH:mm:ss
  std::string out;
  for (char c : t) {
    if (c >= '0' && c <= '9') out += c;
  }
  return out;
}

// One warehouse's details, in answer order.
struct Warehouse {
  std::string store_code;
  api::Json details = api::Json::array();
  std::vector<StockAdjustment> adjustments;
};

std::string AdjustmentLine(const StockAdjustment& a, bool dry_run) {
  return std::string(dry_run ? "：库存同步预演（未发送）" : "：调整天猫库存") + " 仓库【" +
         a.store_code + "】 后台商品【" + a.sc_item_id + "】 原库存" +
         std::to_string(a.platform_quantity) + " 新库存" + std::to_string(a.new_quantity()) +
         "（调整" + (a.change >= 0 ? "+" : "") + std::to_string(a.change) + "）";
}

// The warehouses of one inventory answer with the details that bring each listed item of the
// batch to the ERP's figure. Items the batch does not hold are skipped; their positions
// still count in the sub-order numbers.
std::vector<Warehouse> PlanAdjustments(const api::Json& sums, const std::vector<StockRow>& rows,
                                       const std::string& stamp) {
  std::vector<Warehouse> out;
  int position = 0;
  for (const auto& sum : sums) {
    ++position;
    if (!sum.is_object()) continue;
    const std::string id = Trim(api::ReadJsonText(sum, "sc_item_id"));
    const StockRow* row = nullptr;
    for (const StockRow& r : rows) {
      if (r.goods_id == id) {
        row = &r;
        break;
      }
    }
    if (row == nullptr) continue;
    StockAdjustment a;
    a.store_code = api::ReadJsonText(sum, "store_code");
    a.sc_item_id = id;
    a.platform_quantity = WholeOrZero(api::ReadJsonText(sum, "quantity", "0"));
    const int64_t reserved = WholeOrZero(api::ReadJsonText(sum, "reserve_quantity", "0"));
    const int64_t occupied = WholeOrZero(api::ReadJsonText(sum, "occupy_quantity", "0"));
    // What is reserved or occupied stays so; the rest becomes the ERP's figure.
    const int64_t target = row->goods_num < 1 ? 0 : row->goods_num;
    a.change = target + reserved + occupied - a.platform_quantity;

    Warehouse* w = nullptr;
    for (Warehouse& candidate : out) {
      if (candidate.store_code == a.store_code) w = &candidate;
    }
    if (w == nullptr) {
      out.push_back(Warehouse{a.store_code});
      w = &out.back();
    }
    w->details.push_back({{"inv_biz_code", "ONLINE_INVENTORY"},
                          {"quantity", a.change},
                          {"sc_item_id", WholeNumber(id).value_or(0)},
                          {"sub_order_id", stamp + "-" + std::to_string(position)}});
    w->adjustments.push_back(std::move(a));
  }
  return out;
}

bool AdjustSucceeded(const std::string& reply) {
  const kit::Answer a(reply);
  if (!a.json || !a.json->is_object() || a.json->contains("error_response")) return false;
  const api::Json* response = kit::ObjectAt(*a.json, {"inventory_merchant_adjust_response"});
  if (response == nullptr) return false;
  const api::Json* result = kit::ObjectAt(*response, {"result"});
  return result == nullptr || api::ReadJsonText(*result, "success", "true") != "false";
}

// One batch; false when the walk ends with it.
bool SyncBatch(DownloadContext& ctx, const std::vector<StockRow>& rows, bool dry_run,
               StockOutcome& out) {
  std::string ids;
  for (const StockRow& r : rows) {
    if (!ids.empty()) ids += "^";
    ids += r.goods_id;
  }
  const std::string text = Call(ctx, {"sc_item_ids=" + ids, "method=taobao.inventory.query"});
  if (IsBlank(text)) return false;
  ctx.log.Progress(text);
  const kit::Answer answer(text);
  if (!answer.json || !answer.json->is_object() || answer.json->contains("error_response")) {
    ++ctx.tally.error_answers;
    return false;
  }
  const api::Json* inventory =
      kit::ObjectAt(*answer.json, {"inventory_query_response", "item_inventorys"});
  if (inventory == nullptr) {
    ++ctx.tally.error_answers;
    return false;
  }
  api::Json sums = api::Json::array();
  if (auto it = inventory->find("inventory_sum"); it != inventory->end()) {
    if (it->is_array()) sums = *it;
    if (it->is_object()) sums.push_back(*it);
  }

  const std::string stamp = BatchStamp(ctx.clock);
  // One adjustment per warehouse, each with only its own items: an adjustment names one
  // store_code for all of its details.
  for (Warehouse& w : PlanAdjustments(sums, rows, stamp)) {
    ++out.adjust_requests;
    for (const StockAdjustment& a : w.adjustments) {
      ctx.log.Progress(Stamped(ctx.clock, AdjustmentLine(a, dry_run)));
      out.adjustments.push_back(a);
    }
    if (dry_run) continue;
    const api::Json check = {{"check_mode", 2},
                             {"inv_store_type", 2},
                             {"store_code", w.store_code},
                             {"order_id", stamp},
                             {"detail_list", w.details}};
    const std::string reply = Call(
        ctx, {"inventory_check=" + check.dump(-1, ' ', false, api::Json::error_handler_t::replace),
              "method=taobao.inventory.merchant.adjust"});
    if (!reply.empty()) ctx.log.Progress(reply);
    // A rejected adjustment is only logged: the next warehouse and batch go on.
    if (!AdjustSucceeded(reply)) ++out.rejected_adjusts;
  }
  return true;
}

}  // namespace

StockOutcome SyncTmallStock(DownloadContext& ctx, bool dry_run) {
  StockOutcome out;
  int64_t after_sid = 0;
  for (;;) {
    const std::vector<StockRow> rows = ReadBatch(ctx, after_sid);
    if (rows.empty()) return out;
    ++out.batches;
    bool go_on = false;
    try {
      go_on = SyncBatch(ctx, rows, dry_run, out);
    } catch (const std::exception& e) {
      // A failure inside one batch does not keep the next batch from its turn.
      ctx.log.Progress(e.what());
      go_on = true;
    }
    if (!go_on) {
      out.stopped_early = true;
      return out;
    }
    if (static_cast<int>(rows.size()) < kStockBatchRows) return out;
    after_sid = rows.back().sid;
  }
}

void AddStockRoutines(RoutineTable& table) {
  Routine stock;
  stock.name = "SyncTmallStock";
  stock.platforms = {db::PlatformSource::kTmall};
  stock.run = [](DownloadContext& ctx, const RoutineRequest& /*request*/) {
    SyncTmallStock(ctx, false);
  };
  table.Add(std::move(stock));
}

}  // namespace ob::extras
