// Sending a routine's request and reading what came back: the build-fetch-decode step with the
// failure lines the routines give, the answer parsed once, the platform's error signs and the
// members where a routine's records sit.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/answer_form.h"
#include "api/http_client.h"
#include "api/json_read.h"
#include "download/download_context.h"

namespace ob::kit {

// What a failure while building, sending or decoding a request writes to the progress pane.
enum class OnFailure {
  kAnswerAndError,  // what was received (possibly nothing), then the error
  kNetworkLine,     // "GET数据失败，可能网络问题！"
  kSilent,
};
inline constexpr const char* kNetworkFailureLine = "GET数据失败，可能网络问题！";

// Builds the request URL (the builder may throw), sends it with FetchUrl and decodes the
// answer as the form says. Empty when nothing usable came back.
std::string Fetch(DownloadContext& ctx, const api::AnswerForm& form,
                  const std::function<std::string()>& build_url, OnFailure on_failure);
// The same for senders that work without a routine's context (the risk reports).
std::string Fetch(api::HttpClient& http, ActivityLog& log, const api::AnswerForm& form,
                  const std::function<std::string()>& build_url, OnFailure on_failure);

// The direct JSON POST (Vipshop, Suning): the answer body, empty when nothing came back.
std::string Post(DownloadContext& ctx, const std::function<api::JsonPostRequest()>& build,
                 OnFailure on_failure);

// A decoded answer, parsed once.
struct Answer {
  std::string text;
  std::optional<api::Json> json;  // nullopt when the text is not JSON
  explicit Answer(std::string t);
  bool empty() const { return text.empty(); }
};

// Where a platform puts its error: the object and the members of it that may hold a sign.
struct ErrorShape {
  std::string_view object;
  std::vector<std::string_view> members;
};
inline const ErrorShape kTaobaoErrorShape{"error_response", {"code", "msg", "sub_code", "sub_msg"}};

// Whether the sign stands in the error object's members, or anywhere in an answer that is not
// JSON. A buyer's note or a title that happens to hold the words is not a sign.
bool ErrorAnswerHas(const Answer& answer, const ErrorShape& shape, std::string_view sign);

enum class SignAction {
  kMarkExpired,        // the shop's token is marked expired; the answer is read on
  kMarkExpiredAndEnd,  // marked, and the call ends
  kWaitAndRepeat,      // the same request again after the wait (at most TimeoutRetries times)
  kEnd,                // the call ends
};

struct ErrorSign {
  std::string_view text;
  SignAction action;
  std::chrono::milliseconds wait{0};
};

struct SignTable {
  ErrorShape shape;
  std::vector<ErrorSign> signs;
};

// Fetches with `fetch` (returning the decoded answer) until the answer passes the signs.
// `after_fetch` runs after every fetch (a routine's progress line). nullopt when the call ends
// here: nothing came back, a sign ended it, or the repeats ran out (the answer then goes to the
// progress pane; each repeated answer goes to the error pane).
std::optional<Answer> FetchWithSigns(DownloadContext& ctx, const SignTable& signs,
                                     const std::function<std::string()>& fetch,
                                     const std::function<void()>& after_fetch = {});

// The shop number, which the staging inserts carry bare: nullopt, with the error line, when
// the shop's ShopNo is no whole number (the routine then downloads nothing).
std::optional<int64_t> ShopNumber(DownloadContext& ctx);
// Whether the shop has a token to ask with; false, with the skip line, when its SessionKey is
// blank (a call without one would only be refused).
bool HasToken(DownloadContext& ctx);

// The token-expiry statement for the context's shop; a failure is ignored (the next answer
// with the sign runs it again).
void MarkTokenExpired(DownloadContext& ctx);

// The top-level member object of an answer: nullptr, with the answer (after `prefix`) on the
// progress pane, when the text does not name the member; nullptr with the answer when it is
// not a JSON object, carries the error object, or the member is no object.
const api::Json* ResponseObject(DownloadContext& ctx, const Answer& answer, std::string_view member,
                                std::string_view error_object, std::string_view prefix = {});

// The object or array at a path of members below `parent`; nullptr unless every step exists
// and the last has the asked kind.
const api::Json* ObjectAt(const api::Json& parent, std::initializer_list<std::string_view> path);
const api::Json* ArrayAt(const api::Json& parent, std::initializer_list<std::string_view> path);

// A whole number from a member's text (a count or total); 0 when it is none.
int64_t ReadCount(const api::Json& object, std::string_view member);

// The answer on the progress pane, as the routines write an answer they cannot use.
void LogAnswer(DownloadContext& ctx, const Answer& answer);

// Whether a record whose buyer data stayed encrypted is asked for again by a later run.
enum class LaterRun {
  kRetries,
  kKeepsIt,  // once staged, the record's buyer fields are not sent for decryption again
};

// The line of a buyer-data decryption whose answer came but could not be read (cut short,
// another record's, members missing): `key` is the record, which keeps what the platform sent.
// A request that brought nothing has the exchange's own line instead.
void LogUnreadDecryption(DownloadContext& ctx, std::string_view key,
                         LaterRun later = LaterRun::kRetries);

}  // namespace ob::kit
