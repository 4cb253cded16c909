// Every download routine of the routine table reads answers from outside: the first byte of
// an input picks the routine, the rest is the answer every request of the run receives (coded
// as its peer codes it). Whatever the answer holds, the routine must not crash, and every
// statement it sends must keep the answer's texts inside quoted literals: a word outside them
// is a schema name, an SQL word or the statement's own alias, never a word of the answer.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "core/text.h"
#include "core/time.h"
#include "db/schema.h"
#include "db/statement_trace.h"
#include "download/activity_log.h"
#include "download/waiter.h"
#include "shell/routine_table.h"
#include "tests/support/fakes.h"

namespace {

constexpr const char* kRelayKey = "Rk7#pQ2!xZ9m";

// The words a statement of the product may hold outside its literals.
const std::set<std::string>& KnownWords() {
  static const std::set<std::string> words = [] {
    std::set<std::string> w;
    for (const auto& t : ob::db::SchemaTables()) {
      w.insert(ob::ToLowerAscii(t.name));
      for (const auto& c : t.columns) w.insert(ob::ToLowerAscii(c.name));
    }
    for (const char* k :
         {"select",   "from",    "where",     "and",      "or",     "not",     "null",
          "is",       "in",      "insert",    "into",     "values", "update",  "set",
          "delete",   "exec",    "top",       "order",    "by",     "desc",    "asc",
          "with",     "nolock",  "isnull",    "getdate",  "len",    "convert", "cast",
          "as",       "varchar", "nvarchar",  "datetime", "int",    "bigint",  "decimal",
          "exists",   "if",      "begin",     "end",      "case",   "when",    "then",
          "else",     "like",    "between",   "count",    "max",    "min",     "sum",
          "group",    "having",  "distinct",  "join",     "left",   "inner",   "on",
          "dbo",      "n",       "substring", "replace",  "ltrim",  "rtrim",   "dateadd",
          "datediff", "day",     "minute",    "second",   "hour",   "union",   "all",
          "abs",      "round",   "e"}) {
      w.insert(k);
    }
    return w;
  }();
  return words;
}

bool IsWordChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// The word stands on its own in the text (not inside a longer word).
bool HasWord(const std::string& text, const std::string& word) {
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const bool left = at == 0 || !IsWordChar(text[at - 1]);
    const bool right = at + word.size() >= text.size() || !IsWordChar(text[at + word.size()]);
    if (left && right) return true;
  }
  return false;
}

// "SELECT a, Name =expr": the statement's own alias, in T-SQL's select-list form.
bool IsSelectAlias(const std::string& shape, size_t begin, size_t end) {
  size_t after = end;
  while (after < shape.size() && shape[after] == ' ') ++after;
  if (after >= shape.size() || shape[after] != '=') return false;
  size_t before = begin;
  while (before > 0 && shape[before - 1] == ' ') --before;
  if (before > 0 && shape[before - 1] == ',') return true;
  return before >= 6 && ob::ToLowerAscii(shape.substr(before - 6, 6)) == "select";
}

// A word outside the literals that is neither a name the product knows nor an SQL word, and
// that the answer holds, came from the answer: pasted bare.
bool BareWordsKnown(const std::string& statement, const std::string& answer_lower) {
  const std::string shape = ob::db::StatementShape(statement);
  for (size_t i = 0; i < shape.size();) {
    const unsigned char c = static_cast<unsigned char>(shape[i]);
    if (shape[i] == '[' || shape[i] == '"') {
      const size_t end = shape.find(shape[i] == '[' ? ']' : '"', i + 1);
      i = end == std::string::npos ? shape.size() : end + 1;
      continue;
    }
    if (std::isalpha(c) || c == '_' || c >= 0x80) {
      size_t j = i;
      while (j < shape.size() &&
             (std::isalnum(static_cast<unsigned char>(shape[j])) || shape[j] == '_' ||
              static_cast<unsigned char>(shape[j]) >= 0x80)) {
        ++j;
      }
      const std::string word = ob::ToLowerAscii(shape.substr(i, j - i));
      // The \r and \n of the shape's line form.
      if (!(i > 0 && shape[i - 1] == '\\') && !KnownWords().count(word) && word.size() >= 4 &&
          !IsSelectAlias(shape, i, j) && HasWord(answer_lower, word)) {
        std::fprintf(stderr, "bare word '%s' in: %s\n", word.c_str(), shape.c_str());
        return false;
      }
      i = j;
      continue;
    }
    ++i;
  }
  return true;
}

struct FixedClock final : public ob::Clock {
  ob::TimePoint Now() const override {
    return ob::FromChinaTime(*ob::ParseDateTime("2026-03-05 12:00:00"));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::vector<const ob::Routine*> routines;
  for (const auto& r : ob::ProductRoutines().all()) {
    if (r.built()) routines.push_back(&r);
  }
  const ob::Routine& routine = *routines[data[0] % routines.size()];
  const std::string answer(reinterpret_cast<const char*>(data + 1), size - 1);

  ob::test::RecordingDatabase database;
  // A few answers, then nothing: a fuzzed total must not page on for ever.
  int served = 0;
  ob::test::FakeRelay relay(kRelayKey,
                            [&](const ob::test::RelayRequest&) -> std::optional<std::string> {
                              if (++served > 6) return std::nullopt;
                              return answer;
                            });
  ob::MemoryActivityLog log;
  ob::SleepWaiter waiter(0);
  FixedClock clock;
  ob::DownloadContext ctx(database, relay, log, waiter, clock, kRelayKey);
  ob::db::ShopRecord shop;
  shop.AppKey = "21234567";
  shop.AppSecret = "5e0c2f1a9b8d7e6f5a4b3c2d1e0f9a8b";
  shop.SessionKey = "6102a3b4c5d6e7f8091a2b3c4d5e6f70812SessionKey";
  shop.SessionUrl = "http://127.0.0.1:9/relay";
  shop.APIUrl = "http://127.0.0.1:9/api";
  shop.ShopNo = "101";
  shop.ShopName = "店";
  shop.taobao_user_id = "u101";
  shop.ShopSource = std::string(ob::db::PlatformSourceText(routine.platforms.front()));
  ctx.SetShop(shop);
  ob::DownloadOptions options;
  options.page_size = 40;
  options.wait_scale = 0;
  options.timeout_retries = 1;
  ctx.ApplyOptions(options);

  ob::RoutineRequest request;
  request.window = {*ob::ParseDateTime("2026-03-05 11:00:00"),
                    *ob::ParseDateTime("2026-03-05 12:00:00")};
  request.status = routine.default_status;
  request.dry_run = true;
  try {
    routine.run(ctx, request);
  } catch (const std::exception&) {
    // A routine may end with an error its pass reports; a crash is what counts here.
  }
  const std::string answer_lower = ob::ToLowerAscii(answer);
  for (const auto& batch : database.batches) {
    if (!BareWordsKnown(batch, answer_lower)) std::abort();
  }
  for (const auto& query : database.queries) {
    if (!BareWordsKnown(query, answer_lower)) std::abort();
  }
  return 0;
}
