/*
 * Computes the signature a request should carry from its values and a shared secret, and judges
 * request times. CheckMd5PairSign gives a verdict itself, while VipSignature, SuningSignInfo and
 * WebShopToken return the expected text and leave the comparison to the caller. The two schemes
 * over item lists share SortedWithoutSign, so a change to its order changes both results. Nothing
 * is kept between calls.
 */
#include "tools/sim/signing.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "core/crypto.h"
#include "core/text.h"

namespace ob::sim {

FormItems SortedWithoutSign(const FormItems& items, SortRule rule) {
  FormItems out;
  for (const auto& item : items) {
    if (item.first != "sign") out.push_back(item);
  }
  // The sort key joins name and value with "=", so the order can differ from sorting by name:
  // "a1=x" comes before "a=x", as "1" is a smaller byte than "=". Lowercasing affects the
  // comparison alone; the items returned keep their case and are hashed that way.
  auto whole = [rule](const std::pair<std::string, std::string>& it) {
    std::string t = it.first + "=" + it.second;
    return rule == SortRule::kCaseInsensitive ? ToLowerAscii(t) : t;
  };
  std::stable_sort(out.begin(), out.end(), [&](const auto& a, const auto& b) {
    // Bytewise: compare as unsigned characters.
    std::string x = whole(a), y = whole(b);
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(), [](char c, char d) {
      return static_cast<unsigned char>(c) < static_cast<unsigned char>(d);
    });
  });
  return out;
}

std::string Md5PairSignature(const FormItems& sorted, std::string_view secret) {
  std::string text(secret);
  for (const auto& [k, v] : sorted) {
    text += k;
    text += v;
  }
  text += secret;
  return HexEncode(Md5(text), true);
}

SignCheck CheckMd5PairSign(const FormItems& items, std::string_view secret, SortRule rule) {
  SignCheck r;
  if (items.empty() || items.back().first != "sign") {
    r.reason = "sign is missing or not the last item";
    return r;
  }
  size_t signs = 0;
  for (const auto& it : items) signs += it.first == "sign" ? 1 : 0;
  // Looking at the last item is not enough, because SortedWithoutSign would silently drop an
  // earlier "sign" as well.
  if (signs != 1) {
    r.reason = "more than one sign item";
    return r;
  }
  std::string expected = Md5PairSignature(SortedWithoutSign(items, rule), secret);
  if (items.back().second != expected) {
    r.reason = "signature mismatch";
    return r;
  }
  r.ok = true;
  return r;
}

std::string VipSignature(const FormItems& items_without_sign, std::string_view json_body,
                         std::string_view secret) {
  std::string text;
  for (const auto& [k, v] : SortedWithoutSign(items_without_sign, SortRule::kCaseInsensitive)) {
    text += k;
    text += v;
  }
  text += json_body;
  return HexEncode(HmacMd5(secret, text), true);
}

std::string SuningSignInfo(std::string_view secret, std::string_view method,
                           std::string_view request_time, std::string_view app_key,
                           std::string_view gbk_body) {
  std::string text(secret);
  text += method;
  text += request_time;
  text += app_key;
  text += "v1.2";
  text += Base64Encode(gbk_body);
  return HexEncode(Md5(text), false);
}

std::string WebShopToken(std::string_view method, std::string_view secret, const WebShopPairs& p) {
  std::string pairs = "appKey" + p.app_key + "orderStatus" + p.order_status + "timeType" +
                      p.time_type + "pageIndex" + p.page_index + "pageSize" + p.page_size +
                      "startTime" + p.start_time + "endTime" + p.end_time;
  // Spaces inside the values go too: "2024-01-05 09:00:00" enters as "2024-01-0509:00:00".
  pairs.erase(std::remove(pairs.begin(), pairs.end(), ' '), pairs.end());
  std::string text = ToLowerAscii(Trim(std::string(method) + std::string(secret) + pairs));
  std::sort(text.begin(), text.end(), [](char a, char b) {
    return static_cast<unsigned char>(a) < static_cast<unsigned char>(b);
  });
  return HexEncode(Md5(text), false);
}

bool TimestampFresh(const World& world, int64_t now, int64_t stamp) {
  const Json& limit_json = world.settings.value("timestamp_skew_seconds", Json(600));
  // A setting that is not an integer counts as 600. The limit is inclusive: a stamp 600 seconds
  // off passes, 601 fails.
  const int64_t limit = limit_json.is_number_integer() ? limit_json.get<int64_t>() : 600;
  if (limit <= 0) return true;
  auto near = [&](int64_t clock) { return std::llabs(stamp - clock) <= limit; };
  return near(now) || near(static_cast<int64_t>(std::time(nullptr)));
}

std::optional<int64_t> ParseRequestTime(const std::string& text) {
  if (auto t = TryParseSimTime(text)) return t;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, used = 0;
  // %n stores how many characters were read and does not count towards the 6, so comparing it with
  // the length refuses trailing text.
  if (std::sscanf(text.c_str(), "%4d/%2d/%2d %2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &used) !=
          6 ||
      static_cast<size_t>(used) != text.size()) {
    return std::nullopt;
  }
  char buf[32];
  // Zero padding turns "2024/1/5 9:03:00" into "2024-01-05 09:03:00", which leaves the conversion
  // to one parser.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
  return TryParseSimTime(buf);
}

}  // namespace ob::sim
