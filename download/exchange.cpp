#include "download/exchange.h"

#include <charconv>

#include "core/text.h"
#include "db/shop_registry.h"

namespace ob::kit {

namespace {

void ReportFailure(ActivityLog& log, OnFailure on_failure, const std::string& received,
                   const char* error) {
  switch (on_failure) {
    case OnFailure::kAnswerAndError:
      log.Progress(received);
      log.Progress(error);
      return;
    case OnFailure::kNetworkLine:
      log.Progress(kNetworkFailureLine);
      return;
    case OnFailure::kSilent:
      return;
  }
}

void ReportEmptyAnswer(DownloadContext& ctx, const std::string& method,
                       const std::string& address) {
  ++ctx.tally.failed_exchanges;
  ctx.log.Progress(Stamped(
      ctx.clock, "：【" + ctx.shop().ShopName + "】" + (method.empty() ? "" : method + " ") +
                     "请求没有收到可用的回答（" + std::string(kNetworkFailureLine) + "）：" +
                     (address.empty() ? "请求未能生成" : address)));
}

// An answer that came but cannot be read (cut short, broken coding) is shown as it is by the
// routine; this line before it says what happened, so a garbled text is not the only trace.
void SayUnreadable(DownloadContext& ctx, const Answer& answer) {
  if (answer.empty() || answer.json) return;
  const std::string& method = ctx.called_method();
  ctx.log.Progress(Stamped(ctx.clock, "：【" + ctx.shop().ShopName + "】" +
                                          (method.empty() ? "" : method + " ") +
                                          "回答读取失败（不是完整的JSON），这一页没有处理"));
}

// A direct request names its call in the query itself (Gome and the web shop say "method",
// Vipshop "service" and "method").
std::string MethodInQuery(const std::string& url) {
  const std::string query = api::SplitRequestUrl(url).body;
  std::string service, method;
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string_view item = std::string_view(query).substr(start, end - start);
    if (item.rfind("method=", 0) == 0) method = std::string(item.substr(7));
    if (item.rfind("service=", 0) == 0) service = std::string(item.substr(8));
    start = end + 1;
  }
  if (!service.empty() && !method.empty()) return service + "." + method;
  return method;
}

std::optional<int64_t> ParseWhole(std::string_view text) {
  const std::string t = Trim(text);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

}  // namespace

std::string Fetch(api::HttpClient& http, ActivityLog& log, const api::AnswerForm& form,
                  const std::function<std::string()>& build_url, OnFailure on_failure) {
  std::string received;
  try {
    received = http.FetchUrl(build_url());
    return api::DecodeAnswer(form, received);
  } catch (const std::exception& e) {
    ReportFailure(log, on_failure, received, e.what());
    return {};
  }
}

std::string Fetch(DownloadContext& ctx, const api::AnswerForm& form,
                  const std::function<std::string()>& build_url, OnFailure on_failure) {
  ++ctx.tally.requests;
  std::string address;
  std::string url;
  ctx.ForgetCalledMethod();
  std::string answer = Fetch(
      ctx.http, ctx.log, form,
      [&] {
        url = build_url();
        address = api::SplitRequestUrl(url).address;
        return url;
      },
      on_failure);
  // FetchUrl gives an empty answer for every failure; whatever the routine does next, the
  // failed exchange leaves its line (the log masks any secret in the address).
  if (answer.empty()) {
    const std::string method =
        ctx.called_method().empty() ? MethodInQuery(url) : ctx.called_method();
    ReportEmptyAnswer(ctx, method, address);
  }
  return answer;
}

std::string Post(DownloadContext& ctx, const std::function<api::JsonPostRequest()>& build,
                 OnFailure on_failure) {
  ++ctx.tally.requests;
  std::string address;
  std::string method;
  std::string answer;
  try {
    api::JsonPostRequest request = build();
    address = request.address.substr(0, request.address.find('?'));
    method = MethodInQuery(request.address);
    for (const auto& [name, value] : request.headers) {
      if (name == "appMethod") method = value;  // Suning names the call in a header
    }
    answer = ctx.http.PostJson(request);
  } catch (const std::exception& e) {
    ReportFailure(ctx.log, on_failure, {}, e.what());
  }
  if (answer.empty()) ReportEmptyAnswer(ctx, method, address);
  return answer;
}

Answer::Answer(std::string t) : text(std::move(t)) {
  if (!text.empty()) json = api::ParseJson(text);
}

bool ErrorAnswerHas(const Answer& answer, const ErrorShape& shape, std::string_view sign) {
  if (!answer.json) return Contains(answer.text, sign);
  const api::Json& root = *answer.json;
  if (!root.is_object()) return false;
  auto it = root.find(shape.object);
  if (it == root.end() || !it->is_object()) return false;
  for (std::string_view member : shape.members) {
    if (it->contains(member) && Contains(api::ReadJsonText(*it, member), sign)) return true;
  }
  return false;
}

std::optional<int64_t> ShopNumber(DownloadContext& ctx) {
  const auto shop_no = db::ParseShopNo(ctx.shop().ShopNo);
  if (!shop_no) ctx.log.Error(Stamped(ctx.clock, "：店铺编码不是数字，不能下载"));
  return shop_no;
}

bool HasToken(DownloadContext& ctx) {
  if (!IsBlank(ctx.auth().session_key)) return true;
  ctx.log.Progress(Stamped(
      ctx.clock, "：【" + ctx.shop().ShopName + "】没有授权（SessionKey为空），跳过该店铺"));
  return false;
}

void MarkTokenExpired(DownloadContext& ctx) {
  try {
    ctx.db.ExecBatch(db::ExpiryMark(ctx.shop().ShopNo));
  } catch (const std::exception&) {
  }
}

std::optional<Answer> FetchWithSigns(DownloadContext& ctx, const SignTable& signs,
                                     const std::function<std::string()>& fetch,
                                     const std::function<void()>& after_fetch) {
  int repeats = 0;
  for (;;) {
    Answer answer(fetch());
    if (after_fetch) after_fetch();
    if (answer.empty()) return std::nullopt;
    bool repeat = false;
    for (const ErrorSign& sign : signs.signs) {
      if (!ErrorAnswerHas(answer, signs.shape, sign.text)) continue;
      ++ctx.tally.error_answers;
      switch (sign.action) {
        case SignAction::kMarkExpired:
          MarkTokenExpired(ctx);
          continue;
        case SignAction::kMarkExpiredAndEnd:
          MarkTokenExpired(ctx);
          return std::nullopt;
        case SignAction::kEnd:
          return std::nullopt;
        case SignAction::kWaitAndRepeat:
          // Bounded: a platform that keeps answering so must not hold the pass for ever.
          if (repeats < ctx.options.timeout_retries) {
            ++repeats;
            ctx.log.Error(StampedIso(ctx.clock, "：" + answer.text));
            ctx.waiter.Wait(sign.wait);
            repeat = true;
            break;
          }
          ctx.log.Progress(answer.text);
          return std::nullopt;
      }
      if (repeat) break;
    }
    if (repeat) continue;
    return answer;
  }
}

const api::Json* ResponseObject(DownloadContext& ctx, const Answer& answer, std::string_view member,
                                std::string_view error_object, std::string_view prefix) {
  if (!Contains(answer.text, member)) {
    ++ctx.tally.error_answers;
    SayUnreadable(ctx, answer);
    ctx.log.Progress(std::string(prefix) + answer.text);
    return nullptr;
  }
  const api::Json* root = answer.json ? &*answer.json : nullptr;
  SayUnreadable(ctx, answer);
  if (root == nullptr || !root->is_object() ||
      (!error_object.empty() && root->contains(error_object))) {
    ++ctx.tally.error_answers;
    ctx.log.Progress(answer.text);
    return nullptr;
  }
  auto it = root->find(member);
  if (it == root->end() || !it->is_object()) {
    ++ctx.tally.error_answers;
    ctx.log.Progress(answer.text);
    return nullptr;
  }
  return &*it;
}

namespace {
const api::Json* Walk(const api::Json& parent, std::initializer_list<std::string_view> path) {
  const api::Json* at = &parent;
  for (std::string_view step : path) {
    if (!at->is_object()) return nullptr;
    auto it = at->find(step);
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at;
}
}  // namespace

const api::Json* ObjectAt(const api::Json& parent, std::initializer_list<std::string_view> path) {
  const api::Json* at = Walk(parent, path);
  return at != nullptr && at->is_object() ? at : nullptr;
}

const api::Json* ArrayAt(const api::Json& parent, std::initializer_list<std::string_view> path) {
  const api::Json* at = Walk(parent, path);
  return at != nullptr && at->is_array() ? at : nullptr;
}

int64_t ReadCount(const api::Json& object, std::string_view member) {
  return ParseWhole(api::ReadJsonText(object, member)).value_or(0);
}

void LogAnswer(DownloadContext& ctx, const Answer& answer) {
  SayUnreadable(ctx, answer);
  ctx.log.Progress(answer.text);
}

void LogUnreadDecryption(DownloadContext& ctx, std::string_view key, LaterRun later) {
  ctx.log.Progress(Stamped(ctx.clock, "：【" + ctx.shop().ShopName + "】" + std::string(key) +
                                          " 买家信息解密失败（解密回答无法读取），保持加密" +
                                          (later == LaterRun::kRetries ? "，下次重试" : "")));
}

}  // namespace ob::kit
