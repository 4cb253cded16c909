// Text rules shared by every layer: the blank test, trimming, SQL literals and the one
// place where UTF-8 meets GBK (code page 936).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ob {

// Empty, or made only of NUL, CR, space and the ideographic space U+3000 (GBK A1A1).
bool IsBlank(std::string_view text);

// Removes every character with a code of 32 or less from both ends (the classic Trim rule:
// spaces, tabs, CR/LF, NUL and other control characters).
std::string Trim(std::string_view text);
// The same rule, as a view into `text`.
std::string_view TrimView(std::string_view text);

// 'text' with every single quote doubled; no N prefix.
std::string SqlLiteral(std::string_view text);
// The same literal appended to `out`, for statements built piece by piece.
void AppendSqlLiteral(std::string& out, std::string_view text);

bool IsValidUtf8(std::string_view text);
// Characters of a UTF-8 text: its bytes that do not continue a character.
size_t Utf8CharCount(std::string_view text);

// One code point of UTF-8 at s[*i]; an invalid byte stands for itself (as U+DC80..U+DCFF
// would), so every byte string has a decoding and comparisons stay a total order.
inline uint32_t NextCodePoint(std::string_view s, size_t* i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(*i);
  const size_t extra = c < 0x80           ? 0
                       : (c >> 5) == 0x6  ? 1
                       : (c >> 4) == 0xE  ? 2
                       : (c >> 3) == 0x1E ? 3
                                          : 4;  // 4: not a lead byte
  if (extra == 0) {
    ++*i;
    return c;
  }
  if (extra < 4 && *i + extra < s.size()) {
    uint32_t cp = c & (0x3Fu >> extra);
    size_t k = 1;
    for (; k <= extra && (b(*i + k) & 0xC0) == 0x80; ++k) cp = (cp << 6) | (b(*i + k) & 0x3F);
    if (k > extra) {
      *i += extra + 1;
      return cp;
    }
  }
  ++*i;
  return 0xDC00 + c;
}

// Conversions report invalid input with std::nullopt instead of guessing.
std::optional<std::string> Utf8ToGbk(std::string_view utf8);
std::optional<std::string> GbkToUtf8(std::string_view gbk);

// Case-insensitive comparison for ASCII letters (keys, method names); other bytes compare
// exactly.
// Inline: names and keywords are compared thousands of times a page, mostly of another length.
inline bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}
std::string ToLowerAscii(std::string_view text);
std::string ToUpperAscii(std::string_view text);

bool StartsWith(std::string_view text, std::string_view prefix);
bool Contains(std::string_view text, std::string_view part);
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

}  // namespace ob
