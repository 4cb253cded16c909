#include "extras/areas_refresh.h"

#include "api/requests.h"
#include "core/text.h"
#include "download/columns.h"
#include "download/exchange.h"

namespace ob::extras {

namespace {

constexpr std::string_view kTable = "sTaobao_Area";
constexpr const char* kMembers[] = {"id", "name", "parent_id", "type", "zip"};

// The platform's error as one line: code, msg, sub_code, sub_msg where present.
std::string ErrorText(const api::Json& error) {
  std::string out;
  for (const char* member : {"code", "msg", "sub_code", "sub_msg"}) {
    if (!error.contains(member)) continue;
    if (!out.empty()) out += " ";
    out += api::ReadJsonText(error, member);
  }
  return out;
}

std::string Shortened(const std::string& text) {
  constexpr size_t kShown = 300;
  if (text.size() <= kShown) return text;
  // Cut on a character boundary so the message stays readable UTF-8.
  size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + "...";
}

}  // namespace

std::optional<std::string> AreasBatch(const api::Json& list) {
  std::string batch = "DELETE sTaobao_Area ";
  for (const auto& area : list) {
    if (!area.is_object()) return std::nullopt;
    // Every column takes the member's text; a JSON null or a missing member is empty text.
    api::Json texts = api::Json::object();
    for (const char* m : kMembers) texts[m] = api::ReadJsonText(area, m);
    batch += "\rINSERT INTO sTaobao_Area(id,name,parent_id,type,zip)VALUES (";
    batch += kit::ValuesList(texts, kTable, {{"id"}, {"name"}, {"parent_id"}, {"type"}, {"zip"}});
    batch += ")";
  }
  return batch;
}

AreasOutcome RefreshAreas(DownloadContext& ctx) {
  AreasOutcome out;
  std::string text = kit::Fetch(
      ctx, api::FormOf(api::Platform::kTaobao),
      [&] {
        api::ParamList list{"method=taobao.areas.get", "fields=id,type,name,parent_id,zip"};
        return api::BuildTaobaoRequest(list, ctx.auth(), ctx.request_env());
      },
      kit::OnFailure::kSilent);
  if (IsBlank(text)) {
    out.error = std::string("没有收到地址列表（") + kit::kNetworkFailureLine + "）";
    return out;
  }
  const kit::Answer answer(std::move(text));
  if (!answer.json || !answer.json->is_object()) {
    ++ctx.tally.error_answers;
    out.error = "地址列表无法解析：" + Shortened(answer.text);
    return out;
  }
  if (const api::Json* error = kit::ObjectAt(*answer.json, {"error_response"})) {
    ++ctx.tally.error_answers;
    out.error = "平台返回错误：" + ErrorText(*error);
    return out;
  }
  const api::Json* list = kit::ArrayAt(*answer.json, {"areas_get_response", "areas", "area"});
  if (list == nullptr) {
    ++ctx.tally.error_answers;
    out.error = "地址列表缺少areas_get_response.areas.area：" + Shortened(answer.text);
    return out;
  }
  const auto batch = AreasBatch(*list);
  if (!batch) {
    ++ctx.tally.error_answers;
    out.error = "地址列表中有无法读取的地区：" + Shortened(answer.text);
    return out;
  }
  std::string error;
  try {
    error = ctx.db.ExecBatch(*batch);
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!error.empty()) {
    ++ctx.tally.failed_batches;
    out.error = "写入sTaobao_Area失败（原有地址保持不变）：" + error;
    ctx.log.Error(Stamped(ctx.clock, "Fail：" + error));
    return out;
  }
  out.ok = true;
  out.areas = list->size();
  ctx.log.Progress(Stamped(ctx.clock, "：" + std::string(kAreasDoneMessage) + "共" +
                                          std::to_string(out.areas) + "个地区"));
  return out;
}

}  // namespace ob::extras
