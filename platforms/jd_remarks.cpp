#include "platforms/jd_remarks.h"

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "core/time.h"
#include "download/columns.h"
#include "download/exchange.h"
#include "download/page_batch.h"
#include "platforms/jd_key_service.h"

namespace ob::platforms {

namespace {

constexpr const char* kMethod = "jingdong.order.venderRemark.queryByOrderId";
constexpr const char* kMember = "jingdong_order_venderRemark_queryByOrderId_responce";
constexpr std::string_view kTable = "sJD_VenderRemark";

}  // namespace

std::string JdUnixText(std::string_view text) {
  if (text.size() != 10 && text.size() != 13) return {};
  for (char c : text) {
    if (c < '0' || c > '9') return {};
  }
  const int64_t seconds = std::stoll(std::string(text.substr(0, 10)));
  // Read as the calendar time of the count itself, with no zone added.
  return FormatDateTime(ToChinaTime(FromUnixSeconds(seconds - kChinaOffsetSeconds)));
}

std::string QueryJdSellerRemark(DownloadContext& ctx, std::string_view order_id) {
  nlohmann::ordered_json param;
  param["order_id"] = std::string(order_id);
  kit::Answer answer(FetchJd(ctx, kMethod, param.dump()));
  if (IsBlank(answer.text)) return {};
  const api::Json* response = kit::ResponseObject(ctx, answer, kMember, "error_response");
  if (response == nullptr) return {};
  const api::Json* result = kit::ObjectAt(*response, {"venderRemarkQueryResult"});
  if (result == nullptr) {
    kit::LogAnswer(ctx, answer);
    return {};
  }
  const api::Json* jos = kit::ObjectAt(*result, {"api_jos_result"});
  const api::Json* remark = kit::ObjectAt(*result, {"vender_remark"});
  if (jos == nullptr || remark == nullptr || api::ReadJsonText(*jos, "success") != "1") return {};
  // The remark is for the order asked about; an answer for another order writes nothing.
  const std::string remark_order = Trim(api::ReadJsonText(*remark, "order_id"));
  if (remark_order != Trim(order_id)) return {};

  api::Json row = *remark;
  row["created"] = JdUnixText(Trim(api::ReadJsonText(*remark, "created")));
  row["modified"] = JdUnixText(Trim(api::ReadJsonText(*remark, "modified")));
  const std::string key = SqlLiteral(remark_order);
  const db::QueryResult count = kit::LookUpStaged(
      ctx, "select Num =count(*) from sJD_VenderRemark WITH(NOLOCK)  where order_id =" + key);
  if (count.IsNull() || count.value().AsInteger() <= 0) {
    return "INSERT INTO sJD_VenderRemark(order_id,created,modified,remark,flag)VALUES (" + key +
           "," +
           kit::ValuesList(row, kTable, {{"created"}, {"modified"}, {"remark"}, {"flag", "0"}}) +
           ")";
  }
  return "UPDATE sJD_VenderRemark SET created =" + kit::ColumnLiteral(row, kTable, {"created"}) +
         kit::SetList(row, kTable,
                      {{", modified =", {"modified"}},
                       {", remark =", {"remark", "null"}},
                       {", flag =", {"flag", "null"}}}) +
         " WHERE order_id =" + key;
}

}  // namespace ob::platforms
