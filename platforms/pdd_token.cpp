#include "platforms/pdd_token.h"

#include "api/answer_form.h"
#include "api/json_read.h"
#include "api/requests.h"
#include "core/text.h"
#include "download/exchange.h"

namespace ob::platforms {

namespace {

std::string FirstOf(const api::Json& object, std::string_view a, std::string_view b) {
  if (object.contains(a)) return Trim(api::ReadJsonText(object, a));
  if (object.contains(b)) return Trim(api::ReadJsonText(object, b));
  return {};
}

std::string ErrorText(const api::Json& root, std::string_view answer) {
  auto it = root.is_object() ? root.find("error_response") : root.end();
  if (it == root.end() || !it->is_object()) return std::string(answer);
  std::string text = api::ReadJsonText(*it, "error_msg");
  const std::string sub = Trim(api::ReadJsonText(*it, "sub_msg"));
  if (!IsBlank(sub) && !EqualsIgnoreCase(sub, "null")) text += "：" + sub;
  const std::string code = Trim(api::ReadJsonText(*it, "error_code"));
  if (!IsBlank(code)) text += "（" + code + "）";
  return IsBlank(text) ? std::string(answer) : text;
}

std::string ShopLine(const db::ShopRecord& shop, std::string_view text) {
  return "：【" + shop.ShopName + "】" + std::string(text);
}

}  // namespace

api::ParamList PddRefreshParams(std::string_view refresh_token) {
  return {std::string("type=") + kPddRefreshMethod, "refresh_token=" + std::string(refresh_token)};
}

PddRefreshAnswer ReadPddRefreshAnswer(std::string_view answer) {
  return ReadPddTokenAnswer(answer, kPddRefreshResponse);
}

PddRefreshAnswer ReadPddTokenAnswer(std::string_view answer, std::string_view response_member) {
  PddRefreshAnswer out;
  const std::string text = Trim(answer);
  if (text.empty()) {
    out.error = "拼多多授权中转没有回答";
    return out;
  }
  const auto root = api::ParseJson(text);
  if (!root || !root->is_object()) {
    out.error = text;
    return out;
  }
  auto it = root->find(std::string(response_member));
  if (it != root->end() && it->is_object()) {
    out.access_token = FirstOf(*it, "access_token", "accessToken");
    out.refresh_token = FirstOf(*it, "refresh_token", "refreshToken");
  }
  if (IsBlank(out.access_token)) {
    out.access_token.clear();
    out.refresh_token.clear();
    out.error = ErrorText(*root, text);
  }
  return out;
}

PddRefreshRun RefreshPddTokens(DownloadContext& ctx, db::ShopRegistry& registry,
                               std::string_view auth_relay_url, std::optional<int64_t> only_shop) {
  PddRefreshRun run;
  ctx.log.Progress(Stamped(ctx.clock, kPddRefreshStartLine));
  if (IsBlank(auth_relay_url)) {
    ctx.log.Progress(Stamped(
        ctx.clock,
        std::string("：拼多多令牌刷新未执行：deploy.ini 中没有设置 ") + deploy::kPddAuthRelayUrl));
    return run;
  }
  std::optional<db::ResultSet> shops;
  try {
    shops = registry.OpenShops();
  } catch (const std::exception&) {
  }
  if (!shops) {
    ctx.log.Progress(Stamped(ctx.clock, "：拼多多令牌刷新未执行：店铺列表打开失败"));
    return run;
  }
  for (size_t row = 0; row < shops->rows.size(); ++row) {
    const auto shop_no = db::ParseShopNo(shops->Get(row, "ShopNo").AsText());
    if (only_shop && shop_no != *only_shop) continue;
    if (db::ParsePlatformSource(shops->Get(row, "ShopSource").AsText()) !=
        db::PlatformSource::kPinduoduo) {
      continue;
    }
    const std::string name = shops->Get(row, "ShopName").AsText();
    auto record = registry.Load(*shops, row);
    if (!record || !shop_no) {
      ++run.skipped;
      ctx.log.Progress(Stamped(ctx.clock, "：【" + name + "】的授权信息无法解密，跳过该店铺" +
                                              (record ? std::string() : "：" + record.message())));
      continue;
    }
    if (IsBlank(record->RefreshToken)) {
      ++run.skipped;
      ctx.log.Progress(Stamped(ctx.clock, ShopLine(*record, "没有刷新令牌，跳过该店铺")));
      continue;
    }
    ctx.waiter.Wait(kPddRefreshShopWait);
    // The shop's secrets are masked from here on, the new tokens as soon as they are read.
    ctx.SetShop(*record);
    const std::string answer = kit::Fetch(
        ctx, api::FormOf(api::Platform::kPdd),
        [&] {
          return api::BuildPddRequest(PddRefreshParams(record->RefreshToken), record->AppKey,
                                      record->AppSecret, "", auth_relay_url, ctx.request_env());
        },
        kit::OnFailure::kSilent);
    PddRefreshAnswer tokens = ReadPddRefreshAnswer(answer);
    ctx.log.AddSecret(tokens.access_token);
    ctx.log.AddSecret(tokens.refresh_token);
    if (!tokens.error.empty()) {
      ++run.failed;
      ctx.log.Progress(
          Stamped(ctx.clock, ShopLine(*record, "拼多多令牌刷新失败：" + tokens.error)));
      continue;
    }
    if (IsBlank(tokens.refresh_token)) tokens.refresh_token = record->RefreshToken;
    std::string error;
    try {
      error = registry.SaveTokens(*shop_no, tokens.access_token, tokens.refresh_token);
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (!error.empty()) {
      ++run.failed;
      ctx.log.Progress(Stamped(ctx.clock, ShopLine(*record, "拼多多新令牌保存失败：" + error)));
      continue;
    }
    ++run.renewed;
    ctx.log.Progress(Stamped(ctx.clock, ShopLine(*record, "拼多多令牌已刷新")));
  }
  return run;
}

}  // namespace ob::platforms
