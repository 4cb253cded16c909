#include "api/params.h"

#include <algorithm>

#include "core/crypto.h"

namespace ob::api {

std::string_view ParamKey(std::string_view item) {
  size_t eq = item.find('=');
  return eq == std::string_view::npos ? item : item.substr(0, eq);
}

std::string_view ParamValue(std::string_view item) {
  size_t eq = item.find('=');
  return eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
}

namespace {

int CompareLowered(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char ca = static_cast<unsigned char>(a[i]);
    unsigned char cb = static_cast<unsigned char>(b[i]);
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca + 32);
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb + 32);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace

void SortParamsCaseInsensitive(ParamList* items) {
  std::stable_sort(items->begin(), items->end(), [](const std::string& a, const std::string& b) {
    return CompareLowered(a, b) < 0;
  });
}

void SortParamsOrdinal(ParamList* items) {
  // std::string compares as unsigned bytes (char_traits<char>::compare uses memcmp).
  std::stable_sort(items->begin(), items->end());
}

std::string ParamSignature(const ParamList& items, std::string_view secret) {
  std::string text(secret);
  for (const auto& item : items) {
    text.append(ParamKey(item));
    text.append(ParamValue(item));
  }
  text.append(secret);
  return Md5Hex(text);
}

std::string JoinParams(const ParamList& items, bool encode_values) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back('&');
    std::string_view item = items[i];
    size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      out.append(item);
      continue;
    }
    out.append(item.substr(0, eq + 1));
    std::string_view value = item.substr(eq + 1);
    if (encode_values) {
      out.append(UrlEncodeValue(value));
    } else {
      out.append(value);
    }
  }
  return out;
}

std::string UrlEncodeValue(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr std::string_view kKept = "!$'()*,-.@_";
  std::string out;
  out.reserve(value.size() * 3);
  for (char ch : value) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == 0) break;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        kKept.find(ch) != std::string_view::npos) {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string Md5Hex(std::string_view bytes) { return HexEncode(Md5(bytes), true); }

std::string HmacMd5Hex(std::string_view key, std::string_view bytes) {
  return HexEncode(HmacMd5(key, bytes), false);
}

std::string FormatTimestamp(const Clock& clock) { return FormatDateTime(clock.ChinaNow()); }

}  // namespace ob::api
